// Freezes a filesystem as a test does and then hangs, for a test to end it one way or
// another (killed, interrupted, aborted, told to exit) or leave it hung:
//   fsfreeze_child <mount point> <bound ms> <step> [<disk image> <tmpfs path>]
// With a disk image, it first makes the disk itself (a loop device mounted at the mount
// point) and mounts a memory filesystem at the tmpfs path. It goes as far as the step
// says and prints what it did on the way:
//   attached  "DEVICE <device>" once its disk is attached (with a disk image only)
//   mounted   "MOUNTED" once its disk and memory filesystem are mounted (likewise)
//   frozen    "FROZEN" once the filesystem at the mount point is frozen
//   held      "HELD" once a thread of its own waits in mkdir on it besides
//   mainheld  as frozen, and after "READY" its main thread waits in mkdir on it
//   released  "RELEASED <device>" once it unmounted its disk and let its device go,
//             which another may take then (with a disk image only)
// then "READY <its pid>", and waits for ever; "REFUSED <why>" where the machine refuses a step.
// It ends as a QtTest does: SIGINT and SIGTERM end it with a fatal error (an abort);
// SIGUSR1 makes it exit at once, its guards left as they are, as a test calls exit().
// It dies with the test that runs it: no stopped child outlives a test killed while it
// killed the child.
#include "FsFreeze.h"
#include "LoopDisk.h"
#include "TmpfsMount.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

volatile std::sig_atomic_t g_exitAsked = 0;

void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

void endsFatally(int)
{
    std::abort();
}

void asksExit(int)
{
    g_exitAsked = 1;
}

bool refused(const QByteArray &why)
{
    say("REFUSED " + why);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // Its abort dumps no core into the build folder; the dump's wait for every thread,
    // which a frozen drive holds, is what it stands for.
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        return 3;
    struct sigaction fatal {};
    fatal.sa_handler = &endsFatally;
    ::sigaction(SIGINT, &fatal, nullptr);
    ::sigaction(SIGTERM, &fatal, nullptr);
    struct sigaction exits {};
    exits.sa_handler = &asksExit;
    ::sigaction(SIGUSR1, &exits, nullptr);
    // Taken only while it waits, so that no word to exit comes between its look and its wait.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t waiting;
    ::pthread_sigmask(SIG_BLOCK, &usr1, &waiting);

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QStringList steps {"attached", "mounted", "frozen", "held", "released", "mainheld"};
    if ((args.size() != 4 && args.size() != 6) || !steps.contains(args.at(3))) {
        say("usage: fsfreeze_child <mount point> <bound ms> <attached|mounted|frozen|held|mainheld|released> "
            "[<image> <tmpfs path>]");
        return 2;
    }
    const QString mountPoint = args.at(1);
    const int step = steps.indexOf(args.at(3));
    const bool mainHeld = args.at(3) == QLatin1String("mainheld");
    const bool ownsDisk = args.size() == 6;
    if (!ownsDisk && (step < 2 || step == 4)) {
        say("usage: attached, mounted and released need a disk image");
        return 2;
    }
    std::unique_ptr<LoopDisk> disk;
    std::unique_ptr<TmpfsMount> memory;
    std::unique_ptr<FsFreeze> freeze;
    const bool ready = [&] {
        if (ownsDisk) {
            disk = std::make_unique<LoopDisk>(args.at(4), 16 << 20);
            if (!disk->ok())
                return refused("no disk image could be made");
            const QString device = disk->attach();
            if (device.isEmpty())
                return refused("loop devices were refused");
            say("DEVICE " + device.toLocal8Bit());
            if (step == 0)
                return true;
            memory = std::make_unique<TmpfsMount>(args.at(5), 1 << 20);
            if (!disk->mount(device, mountPoint) || !memory->ok())
                return refused("mounting was refused");
            say("MOUNTED");
            if (step == 1)
                return true;
            // Data not yet written makes the freeze take a while (it writes it first), as
            // on a busy drive: a test may be killed while it freezes.
            QFile unwritten(mountPoint + "/unwritten");
            if (!unwritten.open(QIODevice::WriteOnly) || unwritten.write(QByteArray(8 << 20, 'u')) != (8 << 20))
                return refused("its disk took no data");
            unwritten.close();
            if (step == 4) {
                if (!disk->unmount(mountPoint) || !disk->detach(device))
                    return refused("the disk could not be let go");
                say("RELEASED " + device.toLocal8Bit());
                return true;
            }
        }
        freeze = std::make_unique<FsFreeze>(mountPoint, args.at(2).toLongLong());
        if (!freeze->ok())
            return refused("freezing");
        say("FROZEN");
        if (step == 2 || mainHeld)
            return true;
        const QByteArray held = QFile::encodeName(mountPoint + "/held");
        std::thread([held] { ::mkdir(held.constData(), 0755); }).detach();
        QElapsedTimer waited;
        waited.start();
        while (!FsFreeze::holdsAThread() && waited.elapsed() < 60000)
            QThread::msleep(20);
        say(FsFreeze::holdsAThread() ? "HELD" : "NOT HELD");
        return true;
    }();
    if (!ready)
        return 0;
    say("READY " + QByteArray::number(::getpid()));
    if (mainHeld)
        ::mkdir(QFile::encodeName(mountPoint + "/held").constData(), 0755);
    while (!g_exitAsked)
        ::sigsuspend(&waiting);
    std::exit(1);
}
