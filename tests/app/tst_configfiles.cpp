/*
 * Runs the configuration loaders against temporary program folders and checks both the globals
 * they fill and the ini files they leave behind. A typical test writes its input into a
 * TempProgramDir, calls a loader such as loadPathIni() or ensureDefaultAdmin(), then opens the
 * resulting file with a QSettings of its own. The loaders take no folder argument: they work on
 * the shared program folder and on the path and version globals, so cleanup() has to reset these
 * between tests.
 */
#include "ConfigFiles.h"
#include "DeviceTypes.h"
#include "Globals.h"
#include "PasswordScramble.h"
#include "ProgramDir.h"
#include "RegistryStore.h"
#include "TempProgramDir.h"

#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Gives the permission bits alone, so a result can be compared directly with 0600. A failed stat,
// for example on a file that was never written, gives -1, which no masked mode can equal.
int fileMode(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and the set-id and sticky bits: a regular file with st_mode
    // 0100600 gives 0600.
    return st.st_mode & 0777;
}

} // namespace

class TestConfigFiles : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this slot after each test function and each data row, passed or failed, so a
    // path or version left in a global cannot satisfy the next comparison.
    void cleanup()
    {
        setProgramDir(QString());
        g_manualVideoPath.clear();
        g_capturePath.clear();
        g_videoBackupPath.clear();
        g_versionText.clear();
    }

    void pathIniDefaults_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("expected"); // relative to the program folder unless absolute
        QTest::newRow("missing file") << QByteArray() << QStringList{"video", "picture", "record"};
        QTest::newRow("only capture path")
            << QByteArray("[CapturePath]\npath=/srv/shots\n") << QStringList{"video", "/srv/shots", "record"};
        // The first key is present but blank and must fall back to video; the capture section is
        // absent and falls back too, while the backup path is kept as given.
        QTest::newRow("empty values count as missing")
            << QByteArray("[ManualVideoPath]\npath=\n[VideoBackupPath]\npath=/srv/backup\n")
            << QStringList{"video", "picture", "/srv/backup"};
    }

    void pathIniDefaults()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, expected);
        TempProgramDir dir;
        setProgramDir(dir.path());
        // An empty column skips the write, so the "missing file" row runs with no path.ini at all
        // rather than with an empty one.
        if (!ini.isEmpty())
            QVERIFY(dir.writeFile("config/path.ini", ini));

        loadPathIni();

        QStringList want;
        // Defaults are expected as absolute paths: with a program folder /tmp/a, video becomes
        // /tmp/a/video, while /srv/shots starts with a slash and stays as it is.
        for (const QString &e : expected)
            want << (e.startsWith('/') ? e : dir.path() + '/' + e);
        QCOMPARE((QStringList{g_manualVideoPath, g_capturePath, g_videoBackupPath}), want);

        // Every value, default or not, is now in the file.
        QSettings written(dir.filePath("config/path.ini"), QSettings::IniFormat);
        QCOMPARE((QStringList{written.value("ManualVideoPath/path").toString(), written.value("CapturePath/path").toString(),
                              written.value("VideoBackupPath/path").toString()}),
                 want);
    }

    // Without a registry value the load leaves the text empty and creates no version.ini; with one
    // it fills the global and copies the value to the file. The store must hold no DisplayVersion
    // when the test begins, or the first half fails.
    void versionFromRegistry()
    {
        TempProgramDir dir;
        loadVersion();
        QVERIFY(g_versionText.isEmpty());
        QVERIFY(!QFile::exists(dir.filePath("config/version.ini")));

        orvex::RegistryStore::setValue(QLatin1String(kVersionRegistryKey), QStringLiteral("DisplayVersion"),
                                       QStringLiteral("V2.1.0 build 240305"));
        loadVersion();
        QCOMPARE(g_versionText, QStringLiteral("V2.1.0 build 240305"));
        QSettings ini(dir.filePath("config/version.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value("Version/Version").toString(), QStringLiteral("V2.1.0 build 240305"));
    }

    // One call meets three cases: video has an existing parent and is created, picture lacks its
    // parent and is skipped without creating that parent, and record already exists and must
    // remain.
    void mediaDirsOneLevelOnly()
    {
        TempProgramDir dir;
        g_manualVideoPath = dir.filePath("video");
        g_capturePath = dir.filePath("missing-parent/picture");
        g_videoBackupPath = dir.filePath("record");
        QVERIFY(QDir().mkdir(g_videoBackupPath));

        createMediaDirs();
        QVERIFY(QFileInfo(g_manualVideoPath).isDir());
        QVERIFY(!QFileInfo::exists(g_capturePath));
        QVERIFY(!QFileInfo::exists(dir.filePath("missing-parent")));
        QVERIFY(QFileInfo(g_videoBackupPath).isDir());
    }

    // The return value tells whether the entry was written: true on the first start, false on the
    // second, which finds it in place.
    void defaultAdminWrittenOwnerOnly()
    {
        TempProgramDir dir;
        QVERIFY(dir.writeFile("config/defaults.ini", "[Login]\ndefaultAdminPassword=908172\n"));
        QVERIFY(ensureDefaultAdmin());

        const QString path = dir.filePath("config/login.ini");
        QCOMPARE(fileMode(path), 0600);
        QSettings ini(path, QSettings::IniFormat);
        const QString stored = ini.value("LocalUser/admin").toString();
        // Both checks are needed: the stored text must differ from the plain password, and
        // unscrambling must give the password back.
        QVERIFY(stored != QLatin1String("908172"));
        QCOMPARE(unscramblePassword(stored), QStringLiteral("908172"));

        // A second start keeps the entry.
        QVERIFY(!ensureDefaultAdmin());
        QSettings again(path, QSettings::IniFormat);
        QCOMPARE(again.value("LocalUser/admin").toString(), stored);
    }

    // Uses a password unlike the shipped one, because a value fixed in the code would pass the
    // previous test but not this one.
    void defaultAdminFollowsShippedSetting()
    {
        TempProgramDir dir;
        QVERIFY(dir.writeFile("config/defaults.ini", "[Login]\ndefaultAdminPassword=changed-at-install\n"));
        QVERIFY(ensureDefaultAdmin());
        QSettings ini(dir.filePath("config/login.ini"), QSettings::IniFormat);
        QCOMPARE(unscramblePassword(ini.value("LocalUser/admin").toString()), QStringLiteral("changed-at-install"));
    }

    // Reads defaults.ini from the source resources; the tests above write their own copy and would
    // not notice a change there.
    void shippedDefaultsHoldTheAdminPassword()
    {
        QSettings shipped(sourceResourcesDir() + "/config/defaults.ini", QSettings::IniFormat);
        QCOMPARE(shipped.value("Login/defaultAdminPassword").toString(), QStringLiteral("908172"));
    }

    void defaultAdminLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("loginIni");
        QTest::addColumn<QString>("expectedAdmin");
        QTest::newRow("admin present") << QByteArray("[LocalUser]\nadmin=keep-me-as-is-123456\n") << "keep-me-as-is-123456";
        // One local user of another name is enough to hold back the default: admin stays absent,
        // which value() reports as an empty string.
        QTest::newRow("other key only") << QByteArray("[LocalUser]\noperator=x\n") << "";
    }

    void defaultAdminLeftAlone()
    {
        QFETCH(QByteArray, loginIni);
        QFETCH(QString, expectedAdmin);
        TempProgramDir dir;
        QVERIFY(dir.writeFile("config/defaults.ini", "[Login]\ndefaultAdminPassword=908172\n"));
        QVERIFY(dir.writeFile("config/login.ini", loginIni));
        // Sets mode 0644 first, so the 0600 checked at the end can only come from
        // ensureDefaultAdmin().
        QFile::setPermissions(dir.filePath("config/login.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                    | QFileDevice::ReadOther | QFileDevice::ReadGroup);

        QVERIFY(!ensureDefaultAdmin());
        QSettings ini(dir.filePath("config/login.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value("LocalUser/admin").toString(), expectedAdmin);
        // An existing file with wider rights is narrowed to its owner.
        QCOMPARE(fileMode(dir.filePath("config/login.ini")), 0600);
    }

    void noShippedDefaultNoAdmin()
    {
        TempProgramDir dir;
        // Must be installed before the call. Qt Test also fails the function if an ignored message
        // never arrives, so this line checks the logging as well.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("default administrator password missing"));
        QVERIFY(!ensureDefaultAdmin());
        QSettings ini(dir.filePath("config/login.ini"), QSettings::IniFormat);
        QVERIFY(!ini.contains("LocalUser/admin"));
    }

    // The two lists together cover 0 to 17 without a gap, plus -1 and 100 outside that range, so a
    // type that changes sides fails under its own number.
    void ipcTypes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("ipc");
        for (int t : {3, 6, 7, 8, 10, 11, 13, 14, 15, 16})
            QTest::addRow("%d", t) << t << true;
        for (int t : {-1, 0, 1, 2, 4, 5, 9, 12, 17, 100})
            QTest::addRow("%d", t) << t << false;
    }

    void ipcTypes()
    {
        QFETCH(int, type);
        QFETCH(bool, ipc);
        QCOMPARE(isIpcType(type), ipc);
    }
};

QTEST_GUILESS_MAIN(TestConfigFiles)
#include "tst_configfiles.moc"
