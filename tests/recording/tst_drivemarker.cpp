#include "DriveMarker.h"
#include "FileHandle.h"
#include "OtherClient.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The drive marker as clients of two users, and on drives without every kind of
// rename, place and read it.
class TestDriveMarker : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString root;

    QString markerPath() const { return root + DriveMarker::fileName(); }

    QByteArray markerContent() const
    {
        QFile f(markerPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // What a client notes for the drive: the id found, or one of its own placed where
    // none is found; -1 when it could not run, else 0.
    static int noteAs(const OtherClient &client, const QString &root, const QByteArray &ownId)
    {
        return client.run([&root, &ownId] {
            const FileHandle folder(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const DriveMarker::Found found = DriveMarker::readAt(folder.get());
            if (found.state != DriveMarker::State::Id)
                DriveMarker::writeAt(folder.get(), ownId, found);
            return 0;
        });
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        root = dir->path() + "/";
        // A drive both users may write to.
        QVERIFY(::chmod(QFile::encodeName(dir->path()).constData(), 0777) == 0);
    }
    void cleanup() { dir.reset(); }

    // The first client to note the drive places its id; a client of another user finds
    // that id and keeps it, whatever umask the first one had. A marker its user's umask
    // left unreadable to others (as clients used to place them) stays too: taking it
    // for no marker and placing another id would make the drive another disk to its
    // first client.
    void anotherUserKeepsTheMarker_data()
    {
        QTest::addColumn<int>("firstUmask");
        QTest::addColumn<int>("oldMarkerMode");   // 0: the first client places it
        QTest::newRow("placed under umask 077") << 077 << 0;
        QTest::newRow("placed under umask 022") << 022 << 0;
        QTest::newRow("left readable to its user only") << 022 << 0600;
    }
    void anotherUserKeepsTheMarker()
    {
        QFETCH(int, firstUmask);
        QFETCH(int, oldMarkerMode);
        if (geteuid() != 0)
            QSKIP("needs root to act as two other users");
        OtherClient first;
        first.uid = OtherClient::kWriter;
        first.umask = firstUmask;
        OtherClient second;
        second.uid = OtherClient::kCleaner;
        second.umask = 022;
        if (oldMarkerMode) {
            QFile f(markerPath());
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("first-id") == 8);
            f.close();
            QVERIFY(::chown(QFile::encodeName(markerPath()).constData(), OtherClient::kWriter, OtherClient::kWriter) == 0);
            QVERIFY(::chmod(QFile::encodeName(markerPath()).constData(), mode_t(oldMarkerMode)) == 0);
        } else {
            QCOMPARE(noteAs(first, root, "first-id"), 0);
        }
        QCOMPARE(markerContent(), QByteArray("first-id"));
        QCOMPARE(noteAs(second, root, "second-id"), 0);
        QCOMPARE(markerContent(), QByteArray("first-id"));
        if (!oldMarkerMode) {
            // The second client read the first one's id.
            const int read = second.run([this] {
                const FileHandle folder(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                const DriveMarker::Found found = DriveMarker::readAt(folder.get());
                return found.state == DriveMarker::State::Id && found.id == QLatin1String("first-id") ? 0 : 1;
            });
            QCOMPARE(read, 0);
        }
    }

    // Whether the id read may have been put there by another local user in place of the
    // drive's, as the kernel lets them: whoever may write a root without the sticky bit
    // may replace any entry of it; with the sticky bit only the entry's owner, the root's
    // owner and root may. Read by a client of one user, the root and the marker owned as
    // the row says: only an id that another user could have placed says who wrote it
    // rather than which disk it is.
    void whoMayHaveReplacedTheMarker_data()
    {
        QTest::addColumn<int>("rootMode");
        QTest::addColumn<uint>("rootOwner");
        QTest::addColumn<uint>("markerOwner");
        QTest::addColumn<bool>("othersMay");
        const uint self = OtherClient::kWriter;
        const uint other = OtherClient::kCleaner;
        const uint admin = 40003;
        QTest::newRow("closed to others, another's id") << 0755 << admin << other << false;
        QTest::newRow("open to all, its own id") << 0777 << admin << self << true;
        QTest::newRow("open to its group, its own id") << 0775 << admin << self << true;
        QTest::newRow("sticky, its own id") << 01777 << admin << self << false;
        QTest::newRow("sticky, root's id") << 01777 << admin << 0u << false;
        QTest::newRow("sticky, the root's owner's id") << 01777 << admin << admin << false;
        QTest::newRow("sticky, another user's id") << 01777 << admin << other << true;
        QTest::newRow("sticky group root, another user's id") << 01775 << admin << other << true;
        QTest::newRow("its own sticky root, another user's id") << 01777 << self << other << true;
    }
    void whoMayHaveReplacedTheMarker()
    {
        QFETCH(int, rootMode);
        QFETCH(uint, rootOwner);
        QFETCH(uint, markerOwner);
        QFETCH(bool, othersMay);
        if (geteuid() != 0)
            QSKIP("needs root to own the files as other users");
        const QString shared = root + "shared/";
        QVERIFY(QDir().mkpath(shared));
        {
            QFile marker(shared + DriveMarker::fileName());
            QVERIFY(marker.open(QIODevice::WriteOnly));
            QCOMPARE(marker.write("some-id"), qint64(7));
        }
        const QByteArray folder = QFile::encodeName(shared);
        const QByteArray marker = QFile::encodeName(shared + DriveMarker::fileName());
        QCOMPARE(::chown(marker.constData(), markerOwner, markerOwner), 0);
        QCOMPARE(::chmod(marker.constData(), 0644), 0);
        QCOMPARE(::chown(folder.constData(), rootOwner, rootOwner), 0);
        QCOMPARE(::chmod(folder.constData(), mode_t(rootMode)), 0);
        OtherClient client;
        client.uid = OtherClient::kWriter;
        // 0: an id another user may have put there, 1: not, 2: no id read.
        const int result = client.run([&shared] {
            const FileHandle root(::open(QFile::encodeName(shared).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const DriveMarker::Found found = DriveMarker::readAt(root.get());
            if (found.state != DriveMarker::State::Id || found.id != QLatin1String("some-id"))
                return 2;
            return found.othersMayReplace ? 0 : 1;
        });
        QCOMPARE(result, othersMay ? 0 : 1);
    }

    // Where a rename cannot be told not to replace (the filesystem does not know the
    // flag, or the system does not know the call), a link puts the marker in place: it
    // does not replace either, and leaves nothing else behind.
    void placedByLinkWithoutNoReplaceRename_data()
    {
        QTest::addColumn<int>("renameError");
        QTest::newRow("flag unknown to the filesystem") << int(EINVAL);
        QTest::newRow("call unknown to the system") << int(ENOSYS);
    }
    void placedByLinkWithoutNoReplaceRename()
    {
        QFETCH(int, renameError);
        if (!OtherClient::callsCanBeAnswered())
            QSKIP("this system cannot make a process's renames answer otherwise");
        OtherClient client;
        client.answers.append(OtherClient::Answer{SYS_renameat2, renameError});
        const QString rootPath = root;
        const int result = client.run([&rootPath] {
            const FileHandle folder(
                ::open(QFile::encodeName(rootPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            DriveMarker::Found missing;
            missing.state = DriveMarker::State::Missing;
            if (!DriveMarker::writeAt(folder.get(), "first-id", missing))
                return 1;
            // A second writer that also found none meanwhile does not replace it.
            if (DriveMarker::writeAt(folder.get(), "second-id", missing))
                return 2;
            const DriveMarker::Found found = DriveMarker::readAt(folder.get());
            return found.state == DriveMarker::State::Id && found.id == QLatin1String("first-id") ? 0 : 3;
        });
        QCOMPARE(result, 0);
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{DriveMarker::fileName()});
        QCOMPARE(markerContent(), QByteArray("first-id"));
    }
};

QTEST_GUILESS_MAIN(TestDriveMarker)
#include "tst_drivemarker.moc"
