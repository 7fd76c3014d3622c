// The ways the client ends and starts, each in a child process of its own: closing the
// main window tears everything down in order and ends the process; Cancel in the Login
// dialog ends it; start-up runs the real Login dialog or, after an automatic login, the
// real main window. Services are recorded and printed, not run.
#include "Globals.h"
#include "Login.h"
#include "MainDlg.h"
#include "PasswordScramble.h"
#include "Preview.h"
#include "ProgramDir.h"
#include "ShellFixture.h"
#include "StandInTrace.h"
#include "Startup.h"
#include "Translate.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstring>

namespace {

// stdout is a pipe here and would be buffered. The flush after each line keeps what was printed
// even when the process leaves without the usual clean-up.
void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Says what is on the screen and leaves through the window's own exit.
void describeAndLeave()
{
    // The main window is looked for first and the Login dialog second. Each branch prints its line
    // before the click, because the click is expected to end the process.
    if (MainDlg *w = topLevel<MainDlg>()) {
        say(QStringLiteral("MAINDLG mode=%1 page=%2 maximized=%3").arg(g_loginMode.load()).arg(g_currentPage.load()).arg(w->isMaximized()));
        QTest::mouseClick(w->findChild<QPushButton *>("btn_close"), Qt::LeftButton);
    } else if (Login *login = topLevel<Login>()) {
        say(QStringLiteral("LOGIN %1").arg(login->findChild<QLabel *>("label_hint")->text()));
        QTest::mouseClick(login->findChild<QPushButton *>("btn_cancel"), Qt::LeftButton);
    } else {
        say(QStringLiteral("NO WINDOW"));
        return;
    }
    // Reached when the click comes back, so the window did not end the process. The tests compare
    // whole lists of lines, and this extra one makes them fail.
    say(QStringLiteral("STILL RUNNING"));
}

// argv: --child folder mode [action]
int runChild(int argc, char **argv)
{
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString mode = QString::fromLocal8Bit(argv[3]);
    setProgramDir(folder);
    QDir::setCurrent(folder);
    Preview::setFirstSearchEnabled(false);
    RecordingServices services;
    bool pagesTold = false;
    // Calls made while the main window is alive are passed over. The first one after that prints
    // the page count, then its own SERVICE line, so the parent can see that the pages were gone
    // before any service was stopped. The lambda refers to pagesTold in this frame, which lasts as
    // long as the event loop runs.
    services.onCall = [&pagesTold](const QString &call) {
        if (!pagesTold && g_mainWindowAlive == false) {
            // The teardown has begun: the pages went first.
            int previews = 0;
            // Preview is a real widget that leaves no record of its end, so it is counted by its
            // absence: no Preview left adds 1 to the number of recorded calls that contain "~".
            for (QWidget *widget : QApplication::allWidgets())
                previews += qobject_cast<Preview *>(widget) ? 1 : 0;
            say(QStringLiteral("PAGES GONE %1")
                    .arg(standInCalls().filter(QStringLiteral("~")).size() + (previews == 0 ? 1 : 0)));
            pagesTold = true;
        }
        if (!g_mainWindowAlive)
            say(QStringLiteral("SERVICE ") + call);
    };

    // This branch comes before the QApplication below, since runClient is started without one and
    // a process may hold just one.
    if (mode.startsWith(QLatin1String("start"))) {
        // Static, so the lambdas can read it without a capture. Without an action the last
        // argument is the mode itself, and logIn stays false.
        static bool logIn = false;
        logIn = std::strcmp(argv[argc - 1], "log-in") == 0;
        StartupServices startup;
        startup.openDatabase = [] {
            // The event loop of the first window runs this.
            QTimer::singleShot(0, [] {
                if (topLevel<Login>() && logIn) {
                    QTest::mouseClick(topLevel<Login>()->findChild<QPushButton *>("btn_login"), Qt::LeftButton);
                    // The description waits for another turn of the event loop, so that it finds
                    // the window that the login opened and not the dialog just clicked.
                    QTimer::singleShot(0, describeAndLeave);
                    return;
                }
                describeAndLeave();
            });
        };
        startup.registerMetaTypes = [] {};
        int childArgc = 1;
        const int code = runClient(childArgc, argv, startup);
        say(QStringLiteral("RETURNED %1").arg(code)); // never: both windows leave by the exit path
        return code;
    }

    // QApplication keeps a reference to this count, so it must outlive app. The value 1 hides the
    // test's own arguments from Qt.
    int childArgc = 1;
    QApplication app(childArgc, argv);
    g_exeName = QStringLiteral("OrvexClient");
    if (mode == QLatin1String("cancel")) {
        auto *login = new Login;
        login->show();
    } else {
        // The mode is set before the window is built, so the constructor already finds it.
        g_loginMode = mode == QLatin1String("close-cloud") ? LoginModeCloud : LoginModeLocal;
        auto *w = new MainDlg;
        // Moves to page 3, the number the parent expects, so that the teardown starts from a page
        // other than the first.
        QTest::mouseClick(w->findChild<QPushButton *>("btn_device_playback"), Qt::LeftButton);
    }
    // Drops the records of building the window and changing the page, so that the PAGES GONE count
    // covers the teardown alone.
    clearStandInCalls();
    QTimer::singleShot(0, describeAndLeave);
    return app.exec();
}

// The starting values are those of a failure. A child that ran out of time is returned with code
// -1 and CrashExit, and fails both comparisons.
struct ChildRun {
    QStringList lines;
    int code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
};

ChildRun startChild(const QString &folder, const QStringList &args)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Leaving through the exit path skips static destructors: no leak report.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    // The child's home, settings and runtime folders all lie in the test's folder, which keeps the
    // user's own settings and a client already running out of the result.
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child"), folder} + args);
    ChildRun run;
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return run;
    }
    run.status = child.exitStatus();
    run.code = child.exitCode();
    // The final line break leaves an empty piece, which is dropped. Trimming also turns "LOGIN "
    // with an empty hint into "LOGIN", which the tests compare with.
    for (const QByteArray &l : child.readAllStandardOutput().split('\n'))
        if (!l.trimmed().isEmpty())
            run.lines << QString::fromUtf8(l.trimmed());
    return run;
}

// Builds the expected lines with the same prefix that the child prints. The lists are compared in
// order, so the order of stopCalls is checked too.
QStringList serviceLines(int mode)
{
    QStringList lines;
    for (const QString &call : stopCalls(mode))
        lines << QStringLiteral("SERVICE ") + call;
    return lines;
}

} // namespace

using IniValues = QMap<QString, QString>;
// Needed to carry the map through a test data column. The alias is needed as well, because the
// macro would split the map type at its comma.
Q_DECLARE_METATYPE(IniValues)

class TestShellExit : public QObject
{
    Q_OBJECT
private slots:
    void closeTearsDownInOrderAndEnds_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("loginMode");
        QTest::newRow("local") << "close-local" << int(LoginModeLocal);
        QTest::newRow("cloud") << "close-cloud" << int(LoginModeCloud);
    }

    void closeTearsDownInOrderAndEnds()
    {
        QFETCH(QString, mode);
        QFETCH(int, loginMode);
        ShellFolder folder;
        const ChildRun run = startChild(folder.path(), {mode});
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.code, 0);
        // In local mode this gives "MAINDLG mode=0 page=3 maximized=1", "PAGES GONE 1" and then
        // the SERVICE lines for that mode.
        const QStringList expected =
            QStringList{QStringLiteral("MAINDLG mode=%1 page=3 maximized=1").arg(loginMode),
                        // every page is a real one now: only the preview page is counted
                        QStringLiteral("PAGES GONE 1")}
            + serviceLines(loginMode);
        QCOMPARE(run.lines, expected);
    }

    void cancelEndsTheProgram()
    {
        ShellFolder folder;
        const ChildRun run = startChild(folder.path(), {QStringLiteral("cancel")});
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.code, 0);
        QCOMPARE(run.lines, QStringList{"LOGIN"}); // and nothing after the click
    }

    // Start-up with the real windows: which one opens, and that each leaves cleanly.
    void startUp_data()
    {
        QTest::addColumn<bool>("defaults");
        QTest::addColumn<IniValues>("ini");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("first"); // the first line

        const IniValues autoLocal{{"Login/type", "Local"}, {"Local/isAutoLogin", "true"}, {"Local/username", "admin"}};
        IniValues v = autoLocal;
        v["Local/password"] = scramblePassword("s3cret");
        v["LocalUser/admin"] = scramblePassword("s3cret");
        QTest::newRow("automatic local login") << true << v << "" << "MAINDLG mode=0 page=0 maximized=1";
        v = autoLocal;
        v["Local/password"] = "";
        v["LocalUser/admin"] = "";
        QTest::newRow("no administrator entry, nothing remembered") << true << v << "" << "LOGIN";
        // The administrator entry is still empty from the row before. The main window is expected
        // because the remembered password is the default one.
        v["Local/password"] = scramblePassword("908172");
        QTest::newRow("no administrator entry, default remembered")
            << true << v << "" << "MAINDLG mode=0 page=0 maximized=1";
        // An entry that cannot be read must not count as equal to an empty remembered password.
        v["Local/password"] = scramblePassword("");
        v["LocalUser/admin"] = "damaged";
        QTest::newRow("damaged entry, empty remembered") << true << v << "" << "LOGIN";
        QTest::newRow("no defaults at all") << false << IniValues{} << "" << "LOGIN %DefaultsMissing";
        QTest::newRow("first start, log in") << true << IniValues{} << "log-in" << "MAINDLG mode=0 page=0 maximized=1";
    }

    void startUp()
    {
        QFETCH(bool, defaults);
        QFETCH(IniValues, ini);
        QFETCH(QString, action);
        QFETCH(QString, first);
        ShellFolder folder(defaults);
        {
            // The inner block destroys the QSettings object, which writes the file before the
            // child reads it.
            QSettings login(folder.filePath("config/login.ini"), QSettings::IniFormat);
            for (auto it = ini.cbegin(); it != ini.cend(); ++it)
                login.setValue(it.key(), it.value());
        }
        QStringList args{QStringLiteral("start")};
        if (!action.isEmpty())
            args << action;
        const ChildRun run = startChild(folder.path(), args);
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.code, 0);
        QVERIFY2(!run.lines.isEmpty(), "no output");
        // The marker stands for a text from the language file. The English table is loaded in this
        // process so that translate gives the wording the dialog should show.
        if (first.endsWith(QLatin1String("%DefaultsMissing"))) {
            QFile en(sourceResourcesDir() + "/language/en-ww.json");
            QVERIFY(en.open(QIODevice::ReadOnly));
            g_languageTable = QJsonDocument::fromJson(en.readAll()).object();
            first = QStringLiteral("LOGIN ") + translate("Hint.DefaultsMissing");
        }
        QCOMPARE(run.lines.first(), first);
        // mid(2) leaves out the MAINDLG and PAGES GONE lines. The rest must be the stop calls of
        // local mode, which every main window row uses.
        if (first.startsWith(QLatin1String("MAINDLG")))
            QCOMPARE(run.lines.mid(2), serviceLines(LoginModeLocal));
        else
            QCOMPARE(run.lines.size(), 1); // Cancel ends the process at once
    }
};

int main(int argc, char **argv)
{
    // A child has four arguments, or five with an action. It is sent off before a QApplication
    // exists, since runChild sees to its own.
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestShellExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shellexit.moc"
