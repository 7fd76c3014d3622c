// The client without a screen: it says what is missing and ends with exit code 1, where
// Qt's X11 platform would abort; any other platform (offscreen, Wayland, a virtual
// screen) is left to Qt.
#include "DisplayCheck.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// says() calls missingDisplay() in this process with made-up environments and arguments; the other
// two tests start the client program as a child and read its standard error. Both children use
// m_dir as data home and working directory.
class TestDisplayCheck : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // An empty "said" column means that no message may come and Qt is left to start; otherwise it
    // is a piece the message must contain. Empty strings in the other columns stand for an unset
    // variable or an absent argument.
    void says_data()
    {
        QTest::addColumn<QString>("platformVariable");
        QTest::addColumn<QString>("platformArgument");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("said");

        QTest::newRow("nothing set") << "" << "" << "" << "" << "DISPLAY is not set";
        QTest::newRow("x11 asked, nothing set") << "xcb" << "" << "" << "" << "DISPLAY is not set";
        QTest::newRow("local display without server") << "" << "" << ":97" << "" << "DISPLAY is :97, but no X server";
        QTest::newRow("screen of a local display without server")
            << "" << "" << ":97.0" << "" << "DISPLAY is :97.0, but no X server";
        // The argument wins over the variable: with offscreen in the variable alone no message is
        // expected, as the next row shows.
        QTest::newRow("x11 argument, nothing set") << "offscreen" << "xcb" << "" << "" << "DISPLAY is not set";
        QTest::newRow("offscreen") << "offscreen" << "" << "" << "" << "";
        QTest::newRow("offscreen argument") << "" << "offscreen" << "" << "" << "";
        // Qt tries the platforms of such a list in turn, so offscreen can still start after xcb
        // has failed.
        QTest::newRow("fallback list") << "xcb;offscreen" << "" << "" << "" << "";
        QTest::newRow("wayland session") << "" << "" << "" << "wayland-0" << "";
        // A display on another host passes without a message, although nothing here shows that a
        // server answers there.
        QTest::newRow("remote display") << "" << "" << "host.example:10" << "" << "";
    }

    void says()
    {
        QFETCH(QString, platformVariable);
        QFETCH(QString, platformArgument);
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(QString, said);
        // The rows with :97 need a display number without a server; an existing socket file of
        // that number would make their result depend on the machine.
        QVERIFY(!QFileInfo::exists("/tmp/.X11-unix/X97"));
        // An empty value removes the variable instead of setting it to an empty text, so the rows
        // meet a truly absent DISPLAY.
        const auto set = [](const char *name, const QString &value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value.toLocal8Bit());
        };
        set("QT_QPA_PLATFORM", platformVariable);
        set("DISPLAY", display);
        set("WAYLAND_DISPLAY", wayland);
        // Kept in a variable because argv stores the pointer from constData(); a temporary would
        // be gone before missingDisplay() reads it.
        const QByteArray argument = platformArgument.toLocal8Bit();
        std::vector<const char *> argv{"/opt/orvex/OrvexClient"};
        if (!argument.isEmpty()) {
            argv.push_back("-platform");
            argv.push_back(argument.constData());
        }
        const QString answer = missingDisplay(int(argv.size()), argv.data());
        // Set before the checks, since a failing QVERIFY2 returns at once and would leave this
        // row's platform in the environment.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (said.isEmpty()) {
            QVERIFY2(answer.isEmpty(), qPrintable(answer));
        } else {
            QVERIFY2(answer.contains(said), qPrintable(answer));
            QVERIFY2(answer.contains("start /opt/orvex/OrvexClient from a terminal"), qPrintable(answer));
            QVERIFY2(answer.contains("ssh -X"), qPrintable(answer));
            QVERIFY2(!answer.contains("xvfb-run"), qPrintable(answer));
        }
    }

    // The program itself: a plain sentence and exit code 1, not Qt's abort (134).
    void clientWithoutScreenEndsWithASentence()
    {
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // says() leaves offscreen in this process's environment, and a child that inherited it
        // would not miss a display, so all three variables are taken out.
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("XDG_DATA_HOME", m_dir.path());
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(m_dir.path());
        client.start(QStringLiteral(ORVEX_CLIENT_PROGRAM), QStringList());
        QVERIFY(client.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(client.readAllStandardError());
        // Checked before the exit code, which means nothing after a crash. An abort would show
        // here as CrashExit; 134 is the shell's form of it, 128 plus signal 6.
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 1);
        QVERIFY2(said.contains("There is no display (DISPLAY is not set)"), qPrintable(said));
        QVERIFY2(!said.contains("could not connect to display"), qPrintable(said));
    }

    // A second start for the same user ends with its message, on the terminal as well as
    // in its window, so a start from a terminal never seems to do nothing.
    void secondStartSaysSoOnTheTerminal()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        // Name and folder must match those of the client's own guard, or the child would find no
        // lock and start as the first client. XDG_RUNTIME_DIR below leads it to this folder.
        const QByteArray lockPath = QFile::encodeName(runtime.filePath("OrvexClient_43826432fdhjfhu.lock"));
        const int held = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(held >= 0);
        // The lock lasts as long as this descriptor stays open, so it is closed only after the
        // child has ended. O_CLOEXEC keeps the child from inheriting it, and LOCK_NB turns a clash
        // into a failure instead of a hang.
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);   // the first client's guard

        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("XDG_DATA_HOME", m_dir.path());
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(m_dir.path());
        client.start(QStringLiteral(ORVEX_CLIENT_PROGRAM), QStringList());
        QVERIFY(client.waitForStarted(60000));
        // Its window waits for a click; the terminal line comes before it.
        QString said;
        QDeadlineTimer deadline(90000);
        // Output may arrive in pieces, so it is gathered in steps of up to a second until the text
        // is there, 90 seconds have passed or the client has ended.
        while (!said.contains("already running") && !deadline.hasExpired() && client.state() == QProcess::Running) {
            client.waitForReadyRead(1000);
            said += QString::fromLocal8Bit(client.readAllStandardError());
        }
        said += QString::fromLocal8Bit(client.readAllStandardError());
        // Nobody clicks the message window away, so the client would keep running; it is killed
        // and waited for before the QProcess goes out of scope.
        client.kill();
        client.waitForFinished(60000);
        ::close(held);
        QVERIFY2(said.contains("OrvexClient is already running."), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(TestDisplayCheck)
#include "tst_displaycheck.moc"
