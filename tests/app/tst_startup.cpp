/*
 * Runs the client's start-up in child processes and checks what it printed, how it ended and which
 * files it left. Each such test fills a temporary program folder and starts this same program
 * again with --child, the folder and a mode; main hands that to runChild, which calls runClient
 * with services that print a line instead of doing their work. The parent then compares those
 * lines in order, so they also show the sequence of the start-up steps. Parent and child normally
 * share one runtime folder, through which a lock held by the parent is seen by the child.
 */
#include "Globals.h"
#include "HintSeam.h"
#include "PasswordScramble.h"
#include "ProgramDir.h"
#include "SingleInstance.h"
#include "Startup.h"
#include "TempProgramDir.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The flush matters most in the crash mode, where the process dies by a signal and buffered lines
// would be lost.
void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The write has to reach the processor and raise a real SIGSEGV. With the sanitizers on they would
// check the access first and report it themselves, and inlining could put it into a function where
// they are on. Address 0x10 lies in the first page, which Linux does not map.
__attribute__((noinline, no_sanitize("address", "undefined"))) void writeToBadAddress()
{
    // Through a volatile so the compiler cannot see the address it writes to.
    volatile std::uintptr_t address = 0x10;
    *reinterpret_cast<volatile int *>(address) = 1;
}

// Child mode: the client's real start-up in a program folder of the test's, with the
// Hint seam installed and the outside services replaced by reporters.
int runChild(int argc, char **argv)
{
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString mode = QString::fromLocal8Bit(argv[3]);
    setProgramDir(folder);
    HintSeam seam;

    StartupServices services;
    // In this mode openDatabase stays unset, and runClient opens the real database. The tests of
    // database trouble depend on that.
    if (mode != QLatin1String("real-database")) {
        services.openDatabase = [] {
            // Leaves a file behind, so that a test can tell from its absence that start-up did not
            // get as far as the database.
            QFile db(QStringLiteral("Client.db"));
            db.open(QIODevice::WriteOnly);
            say(QStringLiteral("DATABASE"));
        };
    }
    services.registerMetaTypes = [] { say(QStringLiteral("METATYPES")); };
    // Prints whether the password arrived in plain form, not the password itself: "ok" means the
    // scrambled entry in login.ini was read back properly. Only the mode cloud-accepts lets the
    // login succeed, so the other modes show what follows a refusal.
    services.cloudLogin = [mode](const QString &account, const QString &password) {
        say(QStringLiteral("CLOUD %1 %2").arg(account, password == QLatin1String("cloud-secret") ? "ok" : "wrong"));
        return mode == QLatin1String("cloud-accepts");
    };
    services.runLogin = [mode] {
        if (mode == QLatin1String("crash-in-login"))
            writeToBadAddress();
        say(QStringLiteral("LOGIN"));
        // Reports the look of the application at the moment the dialog would open, which shows
        // that font, style sheet and icon are set before it. The two flags print as 0 or 1.
        say(QStringLiteral("FONT %1 STYLE %2 ICON %3")
                .arg(QApplication::font().pixelSize())
                .arg(!qApp->styleSheet().isEmpty())
                .arg(!QApplication::windowIcon().isNull()));
        return 0;
    };
    services.runMainWindow = [] {
        say(QStringLiteral("MAINWINDOW mode=%1").arg(g_loginMode.load()));
        return 0;
    };

    // argv[0] only, as the client itself is started.
    int childArgc = 1;
    const int code = runClient(childArgc, argv, services);
    // Hints are printed after runClient has returned, so they follow the service lines whenever
    // they were shown. An unexpected one lands before EXE and upsets the comparison there.
    for (const HintSeam::Shown &s : seam.shown())
        say(QStringLiteral("HINT %1 buttons=%2 font=%3 styled=%4")
                .arg(s.text)
                .arg(s.buttonsShown)
                .arg(s.fontPixelSize)
                .arg(s.styled));
    say(QStringLiteral("EXE %1").arg(g_exeName));
    say(QStringLiteral("EXIT %1").arg(code));
    Q_UNUSED(argc);
    return code;
}

struct ChildRun {
    QStringList lines;
    QProcess::ExitStatus status = QProcess::NormalExit;
};

// locale: settings such as "LANG=de_DE.UTF-8" that replace every locale setting of ours.
// An empty runtimeDir starts the child without XDG_RUNTIME_DIR.
ChildRun startChild(const QString &folder, const QString &mode, const QString &runtimeDir,
                    const QStringList &locale = QStringList(), const QStringList &settings = QStringList())
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!locale.isEmpty()) {
        // These go first because LC_ALL and LANGUAGE outrank LANG: with LC_ALL=C left over from
        // the caller, a test's LANG=de_DE.UTF-8 would have no effect.
        for (const char *var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANG"})
            env.remove(QLatin1String(var));
        // Splits at the first equals sign: "LC_ALL=de_AT.UTF-8" gives the name LC_ALL and the
        // value de_AT.UTF-8. Further equals signs stay in the value.
        for (const QString &setting : locale)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    }
    if (runtimeDir.isEmpty())
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    for (const QString &setting : settings)
        env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    // Leaves SIGSEGV and SIGABRT to the client's own crash handler, whose report a test looks for;
    // the sanitizer would otherwise take them. It is set last, so a test's settings cannot replace
    // it.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_segv=0:handle_abort=0:detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), folder, mode});
    ChildRun run;
    // After two minutes the child is killed, which shows as CrashExit and fails the tests that
    // expect a normal end. The second wait lets the exit status arrive before it is read.
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
    }
    run.status = child.exitStatus();
    for (const QByteArray &l : child.readAllStandardOutput().split('\n'))
        if (!l.trimmed().isEmpty())
            run.lines << QString::fromUtf8(l.trimmed());
    return run;
}

// Copies the files that start-up needs from the source tree. A failed QVERIFY marks the running
// test as failed but returns from this function only.
void prepareProgramFolder(const TempProgramDir &dir)
{
    const QString res = sourceResourcesDir();
    for (const char *f : {"config/defaults.ini", "qss/orvexclient.qss", "Resources/icon.png"}) {
        QFile src(res + '/' + f);
        QVERIFY(src.open(QIODevice::ReadOnly));
        QVERIFY(dir.writeFile(f, src.readAll()));
    }
}

// Takes the right to make files in a folder away for its lifetime, also from root (for
// whom the folder's mode is no bar): by its mode, else by the file system's immutable
// flag. reason is what the system then says to a new file; empty when neither worked.
class UnwritableFolder
{
public:
    // The mode is tried first, as it is enough for an ordinary user. 0555 still lets the child
    // read the folder and enter it. Root gets past the mode, so the probe succeeds in making a
    // file and the immutable flag is tried next.
    explicit UnwritableFolder(const QString &path) : m_path(QFile::encodeName(path))
    {
        ::chmod(m_path.constData(), 0555);
        if (probe())
            return;
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // The flags are read, changed and written back, so the others set on the folder stay
            // as they were.
            flags |= FS_IMMUTABLE_FL;
            m_immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
        // Probes again, since setting the flag may have failed. If a file can still be made,
        // reason stays empty and the test skips itself.
        probe();
    }
    ~UnwritableFolder()
    {
        // The flag has to go before the mode is put back, because an immutable folder refuses a
        // change of mode. It is cleared only if this object set it. Afterwards the temporary
        // folder can be removed again.
        if (m_immutable) {
            const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0)
                ::close(fd);
        }
        ::chmod(m_path.constData(), 0700);
    }
    // A copy would lift the lock when destroyed, while the other object still counts on it.
    UnwritableFolder(const UnwritableFolder &) = delete;
    UnwritableFolder &operator=(const UnwritableFolder &) = delete;

    QString reason;

private:
    // True when a new file is refused, and why.
    bool probe()
    {
        const QByteArray file = m_path + "/probe";
        // O_EXCL makes sure that a new file is asked for, since opening an existing one needs no
        // write access to the folder.
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // errno is read at once, before another call can change it. The text depends on the
            // way the folder was locked: a mode gives "Permission denied", the immutable flag
            // "Operation not permitted". Taking it from the system lets the test expect the right
            // one.
            reason = QString::fromLocal8Bit(::strerror(errno));
            return true;
        }
        ::close(fd);
        ::unlink(file.constData());
        return false;
    }

    QByteArray m_path;
    bool m_immutable = false;
};

} // namespace

using IniValues = QMap<QString, QString>;
// Lets QFETCH and addColumn carry the map. It must stand outside any namespace, and the alias
// keeps the map's comma out of the macro.
Q_DECLARE_METATYPE(IniValues)

class TestStartup : public QObject
{
    Q_OBJECT
    QTemporaryDir m_runtime;

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        // Set in this process as well, so that a guard taken here lies in the folder that the
        // children are given.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void programFileName_data()
    {
        QTest::addColumn<QByteArray>("argv0");
        QTest::addColumn<QString>("name");
        // Backslashes count as separators on Linux too.
        QTest::newRow("windows path") << QByteArray("C:\\Program Files\\X\\client.exe") << "client.exe";
        QTest::newRow("bare name") << QByteArray("client.exe") << "client.exe";
        QTest::newRow("unix path") << QByteArray("/opt/orvex/bin/OrvexClient") << "OrvexClient";
        QTest::newRow("relative path") << QByteArray("./OrvexClient") << "OrvexClient";
    }

    void programFileName()
    {
        QFETCH(QByteArray, argv0);
        QFETCH(QString, name);
        // The leading colons reach the free function, which the test slot of the same name hides
        // inside the class.
        QCOMPARE(::programFileName(argv0.constData()), name);
        // A null argument gives an empty name instead of being read.
        QCOMPARE(::programFileName(nullptr), QString());
    }

    void secondInstanceOnlyTellsAndEnds()
    {
        TempProgramDir dir(true);
        prepareProgramFolder(dir);
        // Held until the test function ends, so the child finds the name taken for its whole run.
        orvex::SingleInstance first{QLatin1String(kSingleInstanceName)};
        QVERIFY(first.tryAcquire());

        const ChildRun run = startChild(dir.path(), QStringLiteral("plain"), m_runtime.path());
        QCOMPARE(run.status, QProcess::NormalExit);

        QFile en(sourceResourcesDir() + "/language/en-ww.json");
        QVERIFY(en.open(QIODevice::ReadOnly));
        const QString appExist =
            QJsonDocument::fromJson(en.readAll()).object()["Hint"].toObject()["AppExist"].toString();
        // A missing key would read as an empty string, and the comparison below would then expect
        // a hint without words.
        QVERIFY(!appExist.isEmpty());
        // Shown in the client's font and style, like every other window.
        QCOMPARE(run.lines, (QStringList{QStringLiteral("HINT %1 buttons=0 font=14 styled=1").arg(appExist),
                                         QStringLiteral("EXE"), QStringLiteral("EXIT 0")}));

        // None of the files and folders that start-up makes may be there: the second instance has
        // to give up before it touches the program folder. The bare EXE line above fits this, as
        // the program's name was not yet set.
        QVERIFY(!QFile::exists(dir.filePath("Client.db")));
        QVERIFY(!QFile::exists(dir.filePath("config/login.ini")));
        QVERIFY(!QFile::exists(dir.filePath("config/path.ini")));
        QVERIFY(!QFile::exists(dir.filePath("config/version.ini")));
        QVERIFY(!QFile::exists(dir.filePath("video")));
    }

    // The operator is told when the device database had to be started anew (and where
    // the damaged one was kept), cannot be used or cannot take changes (naming the data
    // folder and the reason); a sound one passes without a word.
    void databaseTroubleIsReported_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("hint"); // the damaged file's new name, or folder and reason
        QFile en(sourceResourcesDir() + "/language/en-ww.json");
        QVERIFY(en.open(QIODevice::ReadOnly));
        const QJsonObject hints = QJsonDocument::fromJson(en.readAll()).object()["Hint"].toObject();
        // A null hint means that no message may be shown. The other rows carry the English text
        // with its placeholders still open.
        QTest::newRow("none yet") << "none" << QString();
        QTest::newRow("damaged") << "damaged" << hints["DatabaseRecreated"].toString();
        QTest::newRow("link to nowhere") << "dangling" << hints["DatabaseUnavailable"].toString();
        QTest::newRow("unwritable folder") << "unwritable" << hints["DatabaseUnavailable"].toString();
        QTest::newRow("unwritable folder, database there")
            << "unwritable with database" << hints["DataFolderReadOnly"].toString();
    }

    void databaseTroubleIsReported()
    {
        QFETCH(QString, state);
        QFETCH(QString, hint);
        TempProgramDir dir(true);
        prepareProgramFolder(dir);
        if (state == QLatin1String("damaged"))
            QVERIFY(dir.writeFile("Client.db", QByteArray(4096, 'x')));
        else if (state == QLatin1String("dangling"))
            QVERIFY(QFile::link(dir.filePath("gone/Client.db"), dir.filePath("Client.db")));
        else if (state == QLatin1String("unwritable with database"))
            QVERIFY(dir.writeFile("Client.db", QByteArray()));
        // The reason for the dangling link: the folder "gone" does not exist, so making the
        // database through the link fails with ENOENT. The unwritable states replace it below.
        QString reason = QString::fromLocal8Bit(::strerror(ENOENT));
        // Declared after dir and so destroyed before it, which gives the folder its rights back
        // before it is removed, also when a check returns early.
        std::unique_ptr<UnwritableFolder> unwritable;
        if (state.startsWith(QLatin1String("unwritable"))) {
            // Comes after the files have been written, since nothing can be added to the folder
            // from here on.
            unwritable = std::make_unique<UnwritableFolder>(dir.path());
            if (unwritable->reason.isEmpty())
                QSKIP("this file system lets this user write into any folder");
            reason = unwritable->reason;
        }

        const ChildRun run = startChild(dir.path(), QStringLiteral("real-database"), m_runtime.path());
        unwritable.reset();
        QCOMPARE(run.status, QProcess::NormalExit);
        const QStringList shown = run.lines.filter(QRegularExpression(QStringLiteral("^HINT ")));
        // The ending of the new name varies, so the name is looked up in the folder and then
        // expected in the hint.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("Client.db.damaged-*")}, QDir::Files);
        if (hint.isEmpty()) {
            QVERIFY2(shown.isEmpty(), qPrintable(shown.join('\n')));
        } else {
            const QString folder = QFileInfo(dir.path()).canonicalFilePath();
            // The text for a damaged database has one place to fill, the new file name. The others
            // have two, the folder and the reason.
            const QString text = state == QLatin1String("damaged") ? hint.arg(aside.value(0)) : hint.arg(folder, reason);
            QCOMPARE(shown, QStringList{QStringLiteral("HINT %1 buttons=0 font=14 styled=1").arg(text)});
        }
        QCOMPARE(aside.size(), state == QLatin1String("damaged") ? 1 : 0);
        // The link must still be a link afterwards: start-up may neither replace it nor, as the
        // next check shows, make a database at its far end.
        QCOMPARE(QFileInfo(dir.filePath("Client.db")).isSymLink(), state == QLatin1String("dangling"));
        QVERIFY(!QFile::exists(dir.filePath("gone/Client.db")));
        QVERIFY(run.lines.contains(QStringLiteral("LOGIN"))); // start-up goes on
    }

    void loginDecision_data()
    {
        QTest::addColumn<IniValues>("login");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("expected"); // lines between METATYPES and EXE

        const QString admin = scramblePassword(QStringLiteral("908172"));
        const QString sameAgain = scramblePassword(QStringLiteral("908172"));
        const QString other = scramblePassword(QStringLiteral("123456"));
        const QString cloud = scramblePassword(QStringLiteral("cloud-secret"));
        // The two lines that the runLogin reporter prints, expected wherever start-up decides to
        // ask the user.
        const QStringList loginShown{QStringLiteral("LOGIN"), QStringLiteral("FONT 14 STYLE 1 ICON 1")};

        QTest::newRow("no login.ini") << IniValues{} << "plain" << loginShown;
        // A complete automatic local login. The rows below copy it and change one value each, so a
        // different outcome is due to that value.
        const IniValues localAuto{{"Login/type", "Local"}, {"Local/isAutoLogin", "true"},
                                  {"Local/username", "admin"}, {"Local/password", sameAgain},
                                  {"LocalUser/admin", admin}};
        QTest::newRow("local automatic login") << localAuto << "plain" << QStringList{"MAINWINDOW mode=0"};
        IniValues v = localAuto;
        v["Local/username"] = "Admin";
        QTest::newRow("user name is case-sensitive") << v << "plain" << loginShown;
        v = localAuto;
        v["Local/password"] = other;
        QTest::newRow("remembered password differs") << v << "plain" << loginShown;
        v = localAuto;
        v["Local/isAutoLogin"] = "false";
        QTest::newRow("automatic login off") << v << "plain" << loginShown;
        v = localAuto;
        // Anything but the exact word "Local" takes the cloud branch. This row has no Cloud keys,
        // so no cloud login is tried and there is no CLOUD line before the dialog.
        v["Login/type"] = "local";
        QTest::newRow("type in lower case takes the cloud branch") << v << "plain" << loginShown;

        const IniValues cloudAuto{{"Login/type", "Cloud"}, {"Cloud/isAutoLogin", "true"},
                                  {"Cloud/username", "viewer"}, {"CloudUser/viewer", cloud},
                                  {"LocalUser/admin", admin}};
        // The password comes from the CloudUser entry named after the user, here CloudUser/viewer.
        // The mode name decides the answer: cloud-accepts leads to the main window with mode 1,
        // while cloud-refuses adds the dialog after the same CLOUD line.
        QTest::newRow("cloud automatic login")
            << cloudAuto << "cloud-accepts" << QStringList{"CLOUD viewer ok", "MAINWINDOW mode=1"};
        QTest::newRow("cloud login refused")
            << cloudAuto << "cloud-refuses" << (QStringList{"CLOUD viewer ok"} + loginShown);
    }

    void loginDecision()
    {
        QFETCH(IniValues, login);
        QFETCH(QString, mode);
        QFETCH(QStringList, expected);

        TempProgramDir dir(true);
        prepareProgramFolder(dir);
        // Without values no login.ini is written, and start-up has to make it. Otherwise the block
        // ends the QSettings object, which writes the file before the child starts.
        if (!login.isEmpty()) {
            QSettings ini(dir.filePath("config/login.ini"), QSettings::IniFormat);
            for (auto it = login.cbegin(); it != login.cend(); ++it)
                ini.setValue(it.key(), it.value());
        }

        const ChildRun run = startChild(dir.path(), mode, m_runtime.path());
        QCOMPARE(run.status, QProcess::NormalExit);
        // DATABASE, METATYPES, EXE and EXIT are there in any complete run. With fewer lines, the
        // index and the length used below would go wrong.
        QVERIFY2(run.lines.size() >= 4, qPrintable(run.lines.join('\n')));
        QCOMPARE(run.lines.mid(0, 2), (QStringList{"DATABASE", "METATYPES"}));
        // Takes what lies between the first two lines and the last two. The automatic local login
        // prints 5 lines, so mid(2, 1) is "MAINWINDOW mode=0"; a run that shows the dialog prints
        // 6 and leaves two.
        QCOMPARE(run.lines.mid(2, run.lines.size() - 4), expected);
        QCOMPARE(run.lines.at(run.lines.size() - 2), QStringLiteral("EXE tst_startup"));
        QCOMPARE(run.lines.last(), QStringLiteral("EXIT 0"));

        // Start-up's files: login.ini private with an administrator, the media folders.
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(dir.filePath("config/login.ini")).constData(), &st), 0);
        // The mask drops the file type bits. The file must be private to its owner even where the
        // test wrote it beforehand with ordinary rights.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QSettings ini(dir.filePath("config/login.ini"), QSettings::IniFormat);
        // Holds for every row, also for the one without a login.ini, where start-up adds the
        // administrator itself.
        QCOMPARE(unscramblePassword(ini.value("LocalUser/admin").toString()), QStringLiteral("908172"));
        for (const char *sub : {"video", "picture", "record"})
            QVERIFY(QFileInfo(dir.filePath(sub)).isDir());
        QSettings lang(dir.filePath("config/language.ini"), QSettings::IniFormat);
        QCOMPARE(lang.value("Language/LanguageType").toString(), QStringLiteral("en-ww"));
    }

    void firstStartTakesTheSystemLanguage_data()
    {
        QTest::addColumn<QStringList>("locale");
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("expected");
        const QStringList deEn{"de-de", "en-ww"};
        // The language decides and not the country: de_AT finds de-de, and es_MX in the next row
        // finds es-es.
        QTest::newRow("German, delivered") << QStringList{"LC_ALL=de_AT.UTF-8"} << deEn << "de-de";
        QTest::newRow("Spanish, delivered") << QStringList{"LANG=es_MX.UTF-8"} << QStringList{"en-ww", "es-es"} << "es-es";
        // Without a file for the system's language the choice falls back to en-ww.
        QTest::newRow("German, not delivered") << QStringList{"LANG=de_DE.UTF-8"} << QStringList{"en-ww"} << "en-ww";
        QTest::newRow("English") << QStringList{"LANG=en_GB.UTF-8"} << deEn << "en-ww";
        QTest::newRow("C locale") << QStringList{"LANG=C"} << deEn << "en-ww";
        // The display language counts, not the region of the number formats.
        QTest::newRow("English texts, German formats")
            << QStringList{"LANG=en_US.UTF-8", "LC_NUMERIC=de_DE.UTF-8"} << deEn << "en-ww";
        QTest::newRow("German texts, English formats")
            << QStringList{"LANG=en_US.UTF-8", "LC_MESSAGES=de_DE.UTF-8"} << deEn << "de-de";
        // LANGUAGE outranks LANG and lists languages in order of preference. Its first entry,
        // de_CH, leads to de-de although LANG is English.
        QTest::newRow("language list") << QStringList{"LANG=en_US.UTF-8", "LANGUAGE=de_CH:en"} << deEn << "de-de";
    }

    void firstStartTakesTheSystemLanguage()
    {
        QFETCH(QStringList, locale);
        QFETCH(QStringList, languages);
        QFETCH(QString, expected);

        TempProgramDir dir;
        prepareProgramFolder(dir);
        // A language counts as delivered when its file is in the language folder. A name and one
        // hint are enough content for this test.
        for (const QString &code : languages)
            QVERIFY(dir.writeFile("language/" + code + ".json",
                                  R"({"Name":")" + code.toUtf8() + R"(","Hint":{"AppExist":"x"}})"));

        const ChildRun run = startChild(dir.path(), QStringLiteral("plain"), m_runtime.path(), locale);
        QCOMPARE(run.status, QProcess::NormalExit);
        QVERIFY2(run.lines.contains(QStringLiteral("LOGIN")), qPrintable(run.lines.join('\n')));
        QSettings lang(dir.filePath("config/language.ini"), QSettings::IniFormat);
        QCOMPARE(lang.value("Language/LanguageType").toString(), expected);
    }

    // What Qt says while the application object is made, before the log's folder is
    // known, still goes to the log: a start without XDG_RUNTIME_DIR, which Qt warns about.
    void earlyWarningsGoToTheLog()
    {
        TempProgramDir dir;
        prepareProgramFolder(dir);
        QTemporaryDir temp; // the single-instance guard and Qt's runtime folder go there
        QVERIFY(temp.isValid());
        // The empty runtime folder is what brings on Qt's warning. TMPDIR points to a folder of
        // the test's own, so a client or test running elsewhere cannot hold the guard.
        const ChildRun run = startChild(dir.path(), QStringLiteral("plain"), QString(), QStringList(),
                                        {QStringLiteral("TMPDIR=") + temp.path()});
        QCOMPARE(run.status, QProcess::NormalExit);
        QVERIFY2(run.lines.contains(QStringLiteral("LOGIN")), qPrintable(run.lines.join('\n')));
        QFile log(dir.filePath("OrvexClient.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        // The multiline option lets ^ match at the start of any line, as the warning need not be
        // the first entry in the log.
        QVERIFY2(logged.contains(QRegularExpression(QStringLiteral("^\\S+ W \\S+: QStandardPaths: XDG_RUNTIME_DIR not set"),
                                                    QRegularExpression::MultilineOption)),
                 qPrintable(logged));
    }

    void crashDuringStartupLeavesReportInProgramFolder()
    {
        TempProgramDir dir(true);
        prepareProgramFolder(dir);
        const ChildRun run = startChild(dir.path(), QStringLiteral("crash-in-login"), m_runtime.path());
        // Qt reports CrashExit when a signal ended the process. The crash handler must therefore
        // write its report and still let the process die, not turn the crash into an ordinary
        // exit.
        QCOMPARE(run.status, QProcess::CrashExit);
        const QStringList dumps = QDir(dir.path()).entryList({QStringLiteral("OrvexClient_crash_*.dmp")}, QDir::Files);
        QCOMPARE(dumps.size(), 1);
        // The name carries date and time with a double underscore between them, as in
        // OrvexClient_crash_2024_01_31__09_05_07.dmp.
        QVERIFY(QRegularExpression(QStringLiteral("^OrvexClient_crash_\\d{4}_\\d\\d_\\d\\d__\\d\\d_\\d\\d_\\d\\d\\.dmp$"))
                    .match(dumps.first()).hasMatch());
    }
};

int main(int argc, char **argv)
{
    // startChild passes exactly three arguments after the program name. The child branches off
    // before the QApplication below, because runClient is started without one.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
