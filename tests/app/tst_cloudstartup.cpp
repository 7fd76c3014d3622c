// The automatic cloud login at start-up through the real cloud login: with the build's
// own SDK backend it fails promptly and the Login dialog opens; with the fake cloud
// platform the main window opens in cloud mode. The OAuth endpoint is a scripted
// server on loopback in the test; start-up runs in a child process.
#include "DeviceIOT.h"
#include "FakeIotBackend.h"
#include "Globals.h"
#include "HintSeam.h"
#include "PasswordScramble.h"
#include "ProgramDir.h"
#include "ScriptedHttpServer.h"
#include "Startup.h"
#include "TempProgramDir.h"

#include <QApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QUrlQuery>
#include <QtTest>

#include <cstdio>
#include <cstring>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Child: start-up as the client runs it, with the real cloud login; only the two
// windows are replaced by reporters. argv: --child folder backend [fixture]
int runChild(int argc, char **argv)
{
    setProgramDir(QString::fromLocal8Bit(argv[2]));
    HintSeam seam;
    std::shared_ptr<FakeIotBackend> fake;
    if (std::strcmp(argv[3], "fake") == 0 && argc > 4) {
        QString error;
        fake = FakeIotBackend::fromFile(QString::fromLocal8Bit(argv[4]), &error);
        if (!fake) {
            say(QStringLiteral("FIXTURE %1").arg(error));
            return 2;
        }
    }
    ScopedIotBackend installed(fake);

    StartupServices services;
    services.openDatabase = [] {};
    services.registerMetaTypes = [] {};
    services.runLogin = [] {
        say(QStringLiteral("LOGIN"));
        return 0;
    };
    services.runMainWindow = [] {
        say(QStringLiteral("MAINWINDOW mode=%1 devices=%2").arg(g_loginMode.load()).arg(DeviceIOT::loadCloudDevices().size()));
        return 0;
    };
    int childArgc = 1;
    const int code = runClient(childArgc, argv, services);
    if (fake) {
        const QJsonArray sessions = fake->calls(QStringLiteral("ims_iot_sdk_createSessionByOauth2"));
        for (const QJsonValue &call : sessions)
            say(QStringLiteral("SESSION ") + QString::fromUtf8(QJsonDocument(call.toObject()["args"].toArray()).toJson(QJsonDocument::Compact)));
    }
    say(QStringLiteral("EXIT %1").arg(code));
    return code;
}

QStringList startChild(const QString &folder, const QString &runtimeDir, const QStringList &args)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child"), folder} + args);
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
    }
    QStringList lines;
    for (const QByteArray &l : child.readAllStandardOutput().split('\n'))
        if (!l.trimmed().isEmpty())
            lines << QString::fromUtf8(l.trimmed());
    return lines;
}

} // namespace

class TestCloudStartup : public QObject
{
    Q_OBJECT
    QTemporaryDir m_runtime;

    // A program folder whose remembered cloud account logs in automatically, against
    // the given OAuth endpoint.
    void prepare(const TempProgramDir &dir, quint16 oauthPort)
    {
        for (const char *f : {"config/defaults.ini", "config/aliIot.ini"}) {
            QFile src(sourceResourcesDir() + '/' + f);
            QVERIFY(src.open(QIODevice::ReadOnly));
            QVERIFY(dir.writeFile(f, src.readAll()));
        }
        QSettings ali(dir.filePath("config/aliIot.ini"), QSettings::IniFormat);
        ali.setValue("iotconfig/app_key", "key-1");
        ali.setValue("iotconfig/app_secret", "secret-1");
        ali.setValue("iotconfig/oauth_host", "127.0.0.1");
        ali.setValue("iotconfig/oauth_port", oauthPort);
        QSettings login(dir.filePath("config/login.ini"), QSettings::IniFormat);
        login.setValue("Login/type", "Cloud");
        login.setValue("Cloud/isAutoLogin", true);
        login.setValue("Cloud/username", "viewer");
        login.setValue("CloudUser/viewer", scramblePassword("cloud-secret"));
    }

    static ScriptedHttpServer::Response granted()
    {
        ScriptedHttpServer::Response r;
        r.body = R"({"resultCode":0,"authCode":"code-42","serverSite":"SG","location":""})";
        return r;
    }

private slots:
    void initTestCase() { QVERIFY(m_runtime.isValid()); }

    void defaultBackendShowsTheLoginDialog()
    {
        ScriptedHttpServer server;
        server.setDefault(granted());
        TempProgramDir dir(true);
        prepare(dir, server.port());

        // The child is waited for with a generous bound; a login that gave up late
        // would never reach the dialog within it.
        const QStringList lines = startChild(dir.path(), m_runtime.path(), {QStringLiteral("default")});
        QCOMPARE(lines, (QStringList{"LOGIN", "EXIT 0"}));
        QCOMPARE(server.requests().size(), 1);
    }

    void fakePlatformOpensTheMainWindowInCloudMode()
    {
        ScriptedHttpServer server;
        server.setDefault(granted());
        TempProgramDir dir(true);
        prepare(dir, server.port());
        const QJsonObject fixture{
            {"session", QJsonObject{{"authCode", "code-42"}}},
            {"devices", QJsonArray{QJsonObject{{"id", "cam-1"}, {"name", "IPC"}, {"status", 1}},
                                   QJsonObject{{"id", "cam-2"}, {"name", "IPC"}, {"status", 0}}}}};
        QVERIFY(dir.writeFile("fixture.json", QJsonDocument(fixture).toJson()));

        const QStringList lines = startChild(dir.path(), m_runtime.path(),
                                             {QStringLiteral("fake"), dir.filePath("fixture.json")});
        QCOMPARE(lines, (QStringList{"MAINWINDOW mode=1 devices=2",
                                     R"(SESSION ["key-1","secret-1","code-42","SG"])", "EXIT 0"}));
        const QUrlQuery query(QUrl(QString::fromLatin1(server.requests().first().path)));
        QCOMPARE(query.queryItemValue("account"), QStringLiteral("viewer"));
        QCOMPARE(query.queryItemValue("password"), QStringLiteral("cloud-secret"));
    }
};

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestCloudStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cloudstartup.moc"
