// Freezes a filesystem as a test does and then hangs, for a test to kill or leave hung:
//   fsfreeze_child <mount point> <bound ms> <hold: 0|1> [<disk image> <tmpfs path>]
// With a disk image, it first makes the disk itself (a loop device mounted at the mount
// point) and mounts a memory filesystem at the tmpfs path, printing "DEVICE <device>".
// Prints "FROZEN" once the filesystem is frozen ("REFUSED" where the kernel refuses), and
// with hold 1 "HELD" once a thread of its own waits in mkdir on it; then waits for ever.
#include "FsFreeze.h"
#include "LoopDisk.h"
#include "TmpfsMount.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <memory>
#include <thread>

#include <sys/stat.h>

namespace {

void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 && args.size() != 6) {
        say("usage: fsfreeze_child <mount point> <bound ms> <hold> [<image> <tmpfs path>]");
        return 2;
    }
    const QString mountPoint = args.at(1);
    std::unique_ptr<LoopDisk> disk;
    std::unique_ptr<TmpfsMount> memory;
    if (args.size() == 6) {
        disk = std::make_unique<LoopDisk>(args.at(4), 16 << 20);
        QString whyNot;
        const QString device = disk->attachAndMount(mountPoint, &whyNot);
        memory = std::make_unique<TmpfsMount>(args.at(5), 1 << 20);
        if (device.isEmpty() || !memory->ok()) {
            say("REFUSED " + whyNot.toLocal8Bit());
            return 0;
        }
        say("DEVICE " + device.toLocal8Bit());
    }
    FsFreeze freeze(mountPoint, args.at(2).toLongLong());
    if (!freeze.ok()) {
        say("REFUSED freezing");
        return 0;
    }
    say("FROZEN");
    if (args.at(3) == QLatin1String("1")) {
        const QByteArray held = QFile::encodeName(mountPoint + "/held");
        std::thread([held] { ::mkdir(held.constData(), 0755); }).detach();
        QElapsedTimer waited;
        waited.start();
        while (!FsFreeze::holdsAThread() && waited.elapsed() < 60000)
            QThread::msleep(20);
        say(FsFreeze::holdsAThread() ? "HELD" : "NOT HELD");
    }
    for (;;)
        ::pause();
}
