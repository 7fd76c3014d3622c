// Linked into every test of a ThreadSanitizer build (ORVEX_TSAN). Qt is not built with
// the sanitizer, and QMutex locks with atomics and futexes inside QtCore, so the
// sanitizer sees no order between two threads that take turns at a QMutex and reports
// every access it guards as a race. The same holds for the end of a QThread and the
// wait() that sees it, so a thread's object destroyed after wait() looks raced by the
// thread's last steps. These definitions stand in for Qt's own (a definition in the
// executable comes before QtCore's), call Qt's and tell the sanitizer what was locked,
// released and waited for. Only the client's calls pass here; Qt's calls inside QtCore
// stay bound to QtCore.
#include <QMetaObject>
#include <QMutex>
#include <QThread>
#include <QThreadStorage>
#include <QWaitCondition>

#include <cstdlib>
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

// In the sanitizer's runtime, not in its header: the calling thread's reads and writes
// are not recorded between the two.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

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
using StartFn = void (*)(QThread *, QThread::Priority);
using QuitFn = void (*)(QThread *);
using ExitFn = void (*)(QThread *, int);
using JoinDeadlineFn = bool (*)(QThread *, QDeadlineTimer);
using JoinMsFn = bool (*)(QThread *, unsigned long);
using InvokeFn = bool (*)(QObject *, const char *, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                          QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                          QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);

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

namespace {

// Released when the thread's own storage is destroyed: QtCore does that on the thread
// after finished() and after the deleteLater() calls made on it (a worker deleted on
// finished, say), so everything the thread did comes before the wait() that sees it end.
struct ThreadEnd
{
    explicit ThreadEnd(QThread *t) : thread(t) {}
    ~ThreadEnd() { __tsan_release(thread); }
    QThread *thread;
};

QThreadStorage<ThreadEnd *> &threadEnds()
{
    static QThreadStorage<ThreadEnd *> ends;
    return ends;
}

} // namespace

void QThread::start(Priority priority)
{
    static const StartFn real = qtCore<StartFn>("_ZN7QThread5startENS_8PriorityE");
    QThread *thread = this;
    // started() is emitted on the new thread before run(), finished() after its event
    // loop saw quit(): what came before quit() comes before the thread's last steps.
    connect(
        this, &QThread::started, this, [thread] { threadEnds().setLocalData(new ThreadEnd(thread)); },
        Qt::DirectConnection);
    connect(
        this, &QThread::finished, this, [thread] { __tsan_acquire(thread); }, Qt::DirectConnection);
    real(this, priority);
}

void QThread::quit()
{
    static const QuitFn real = qtCore<QuitFn>("_ZN7QThread4quitEv");
    __tsan_release(this);
    real(this);
}

void QThread::exit(int returnCode)
{
    static const ExitFn real = qtCore<ExitFn>("_ZN7QThread4exitEi");
    __tsan_release(this);
    real(this, returnCode);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const JoinDeadlineFn real = qtCore<JoinDeadlineFn>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    static const JoinMsFn real = qtCore<JoinMsFn>("_ZN7QThread4waitEm");
    const bool ended = real(this, time);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

// A queued call only posts an event: QtCore appends it to the receiver's queue under a
// lock of its own, and the receiving thread takes it off under the same lock. Nothing of
// the client runs inside, so what the posting thread touches in there is left out.
bool QMetaObject::invokeMethod(QObject *obj, const char *member, Qt::ConnectionType type, QGenericReturnArgument ret,
                               QGenericArgument val0, QGenericArgument val1, QGenericArgument val2,
                               QGenericArgument val3, QGenericArgument val4, QGenericArgument val5,
                               QGenericArgument val6, QGenericArgument val7, QGenericArgument val8,
                               QGenericArgument val9)
{
    static const InvokeFn real = qtCore<InvokeFn>("_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE"
                                                  "22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    const bool queued = type == Qt::QueuedConnection;
    if (queued)
        __tsan_ignore_thread_begin();
    const bool invoked = real(obj, member, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8, val9);
    if (queued)
        __tsan_ignore_thread_end();
    return invoked;
}
