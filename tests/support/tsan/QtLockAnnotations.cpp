// Linked into every test of a ThreadSanitizer build (ORVEX_TSAN). Qt is not built with
// the sanitizer, and QMutex locks with atomics and futexes inside QtCore, so the
// sanitizer sees no order between two threads that take turns at a QMutex and reports
// every access it guards as a race. These definitions stand in for Qt's own (a
// definition in the executable comes before QtCore's), call Qt's and tell the sanitizer
// what was locked and released. Only the client's calls pass here; Qt's calls inside
// QtCore stay bound to QtCore.
#include <QMutex>
#include <QWaitCondition>

#include <cstdlib>
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {

// Qt's definition of a member function, found past this executable, called as a plain
// function with the object first.
template <typename F>
F qtCore(const char *mangled)
{
    void *symbol = dlsym(RTLD_NEXT, mangled);
    if (!symbol)
        std::abort();
    return reinterpret_cast<F>(symbol);
}

using LockFn = void (*)(QMutex *);
using TryLockFn = bool (*)(QMutex *, int);
using WaitDeadlineFn = bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer);
using WaitMsFn = bool (*)(QWaitCondition *, QMutex *, unsigned long);

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const LockFn real = qtCore<LockFn>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(this, 0);
    real(this);
    __tsan_mutex_post_lock(this, 0, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const TryLockFn real = qtCore<TryLockFn>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    const bool locked = real(this, timeout);
    __tsan_mutex_post_lock(this, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const LockFn real = qtCore<LockFn>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    real(this);
    __tsan_mutex_post_unlock(this, 0);
}

// The wait gives the mutex up and takes it again inside QtCore.
bool QWaitCondition::wait(QMutex *lockedMutex, QDeadlineTimer deadline)
{
    static const WaitDeadlineFn real = qtCore<WaitDeadlineFn>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_mutex_pre_unlock(lockedMutex, 0);
    __tsan_mutex_post_unlock(lockedMutex, 0);
    const bool woken = real(this, lockedMutex, deadline);
    __tsan_mutex_pre_lock(lockedMutex, 0);
    __tsan_mutex_post_lock(lockedMutex, 0, 0);
    return woken;
}

bool QWaitCondition::wait(QMutex *lockedMutex, unsigned long time)
{
    static const WaitMsFn real = qtCore<WaitMsFn>("_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_mutex_pre_unlock(lockedMutex, 0);
    __tsan_mutex_post_unlock(lockedMutex, 0);
    const bool woken = real(this, lockedMutex, time);
    __tsan_mutex_pre_lock(lockedMutex, 0);
    __tsan_mutex_post_lock(lockedMutex, 0, 0);
    return woken;
}
