// orvex-devicesim: a simulated camera or recorder for tests. See --help.

#include "DeviceSimulator.h"
#include "MediaBridge.h"
#include "RtspMediaServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

const char kDescription[] =
    "A simulated camera or recorder for tests: answers the device HTTP protocol (digest\n"
    "authentication, JSON commands POSTed to /digest/<form>, firmware and configuration\n"
    "uploads, the configuration download) from a device profile, and prints\n"
    "\"READY http=<port>\" (and \" download=<port>\", \" rtsp=<port>\") on stdout once it listens.\n"
    "With --rtsp-port it also serves RTSP media (see tools/devicesim/README.md): live\n"
    "video, recorded video and talk-back, behind digest authentication with the same\n"
    "credentials; its port becomes the RTSP port the device reports.\n"
    "\n"
    "Profiles: \"ipc\" (a camera) and \"nvr\" (an 8-channel recorder) are built in; any\n"
    "other value is read as the path of a profile file (JSON, see tools/devicesim/profiles).\n"
    "\n"
    "Test control, on the HTTP port, without authentication and never logged:\n"
    "  GET    /__sim/log                      every device request in order\n"
    "  DELETE /__sim/log                      forget them\n"
    "  POST   /__sim/fault   {\"form\": f, \"status\": n | \"body\": text | \"result\": n |\n"
    "                         \"dropResult\": true | \"delayMs\": n | \"drop\": true |\n"
    "                         \"truncate\": true, \"headers\": {name: value},\n"
    "                         \"count\": n (only the next n)}\n"
    "                         (form \"*\": every form; uploads use their form name,\n"
    "                         the configuration download \"download\")\n"
    "  DELETE /__sim/fault                    clear every fault\n"
    "  GET    /__sim/store?form=f[&ch=n]      the settings of a form (and channel)\n"
    "  POST   /__sim/store   {\"form\": f, \"ch\": n, \"data\": {...}}   replace them\n"
    "  POST   /__sim/profile-value {\"key\": k, \"value\": v}   k: user, password, realm,\n"
    "                         nonceLifetimeMs, hashPolicy (record|require), authRequired,\n"
    "                         loginForm, hashes.S-HASH, hashes.C-HASH, hashes.X-HASH\n"
    "  POST   /__sim/expire-nonces            every nonce handed out becomes stale\n"
    "  GET    /__sim/info                     profile, ports, channel count\n"
    "  GET    /__sim/rtsp                     RTSP server: running, port, audio received\n"
    "                                         on each talk back-channel\n"
    "  POST   /__sim/rtsp    {\"running\": b}  close the RTSP port with every connection on\n"
    "                                         it, or open it again on the same port\n"
    "  GET    /__sim/rtsp/log                 every RTSP request that passed authentication\n"
    "  DELETE /__sim/rtsp/log                 forget them and the back-channel counts";

QJsonObject loadProfile(const QString &nameOrPath, QString *error)
{
    const bool builtIn = !nameOrPath.contains(QLatin1Char('/')) && !nameOrPath.endsWith(QLatin1String(".json"));
    QFile file(builtIn ? QStringLiteral(":/profiles/%1.json").arg(nameOrPath) : nameOrPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read profile %1").arg(nameOrPath);
        return QJsonObject();
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("profile %1 is not a JSON object: %2").arg(nameOrPath, parseError.errorString());
        return QJsonObject();
    }
    QString formError;
    if (!FormEngine::validateForms(doc.object().value(QStringLiteral("forms")).toObject(), &formError)) {
        *error = QStringLiteral("profile %1: %2").arg(nameOrPath, formError);
        return QJsonObject();
    }
    return doc.object();
}

// "profile" takes the profile's port, "none" (or -1) none at all, a number that port.
int portOption(const QString &value, int profilePort, bool *ok)
{
    *ok = true;
    if (value == QLatin1String("profile"))
        return profilePort;
    if (value == QLatin1String("none"))
        return -1;
    const int port = value.toInt(ok);
    *ok = *ok && port >= -1 && port <= 65535;
    return port;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvex-devicesim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    const QCommandLineOption profileOpt(QStringLiteral("profile"), QStringLiteral("Device profile: ipc, nvr or a file path."),
                                        QStringLiteral("name|path"), QStringLiteral("ipc"));
    const QCommandLineOption addressOpt(QStringLiteral("address"), QStringLiteral("Address to bind (a loopback address in tests)."),
                                        QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption httpPortOpt(QStringLiteral("http-port"),
                                         QStringLiteral("HTTP port: a number (0: any free port) or \"profile\"."),
                                         QStringLiteral("port"), QStringLiteral("profile"));
    const QCommandLineOption downloadPortOpt(QStringLiteral("download-port"),
                                             QStringLiteral("A second port serving the same (the configuration download "
                                                            "goes to the default HTTP port): a number, \"profile\" or \"none\"."),
                                             QStringLiteral("port"), QStringLiteral("none"));
    const QCommandLineOption rtspPortOpt(QStringLiteral("rtsp-port"),
                                         QStringLiteral("RTSP port: a number (0: any free port), \"profile\" or "
                                                        "\"none\" (no media)."),
                                         QStringLiteral("port"), QStringLiteral("none"));
    const QCommandLineOption mediaDirOpt(QStringLiteral("media-dir"),
                                         QStringLiteral("Folder of the clips the RTSP server loops."),
                                         QStringLiteral("path"), QStringLiteral(ORVEX_DEVICESIM_MEDIA_DIR));
    const QCommandLineOption userOpt(QStringLiteral("user"), QStringLiteral("User name the device accepts."),
                                     QStringLiteral("name"), QStringLiteral("admin"));
    const QCommandLineOption passwordOpt(QStringLiteral("password"), QStringLiteral("Password the device accepts."),
                                         QStringLiteral("password"), QStringLiteral("admin123"));
    const QCommandLineOption watchStdinOpt(QStringLiteral("watch-stdin"),
                                           QStringLiteral("Exit when stdin closes (so a crashed test leaves no device behind)."));
    parser.addOptions({profileOpt, addressOpt, httpPortOpt, downloadPortOpt, rtspPortOpt, mediaDirOpt, userOpt, passwordOpt,
                       watchStdinOpt});
    parser.process(app);

    QString error;
    const QJsonObject profile = loadProfile(parser.value(profileOpt), &error);
    if (profile.isEmpty()) {
        std::fprintf(stderr, "orvex-devicesim: %s\n", qPrintable(error));
        return 2;
    }
    const QHostAddress address(parser.value(addressOpt));
    if (address.isNull()) {
        std::fprintf(stderr, "orvex-devicesim: not an address: %s\n", qPrintable(parser.value(addressOpt)));
        return 2;
    }
    const QJsonObject ports = profile.value(QStringLiteral("ports")).toObject();
    bool httpOk = false;
    bool downloadOk = false;
    const int httpPort = portOption(parser.value(httpPortOpt), ports.value(QStringLiteral("http")).toInt(80), &httpOk);
    const int downloadPort = portOption(parser.value(downloadPortOpt), ports.value(QStringLiteral("download")).toInt(80),
                                        &downloadOk);
    bool rtspOk = false;
    const int rtspPort = portOption(parser.value(rtspPortOpt), ports.value(QStringLiteral("rtsp")).toInt(554), &rtspOk);
    if (!httpOk || httpPort < 0 || !downloadOk || !rtspOk) {
        std::fprintf(stderr, "orvex-devicesim: bad port\n");
        return 2;
    }

    DeviceSimulator simulator(profile, parser.value(userOpt), parser.value(passwordOpt));
    if (!simulator.listen(address, httpPort, downloadPort, &error)) {
        std::fprintf(stderr, "orvex-devicesim: %s\n", qPrintable(error));
        return 1;
    }

    RtspMediaServer rtsp(parser.value(mediaDirOpt));
    if (rtspPort >= 0 && !startMediaServer(simulator, rtsp, address, rtspPort, &error)) {
        std::fprintf(stderr, "orvex-devicesim: %s\n", qPrintable(error));
        return 1;
    }

    QSocketNotifier *stdinWatch = nullptr;
    if (parser.isSet(watchStdinOpt)) {
        stdinWatch = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(stdinWatch, &QSocketNotifier::activated, &app, [&app, stdinWatch] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                stdinWatch->setEnabled(false);
                app.quit();
            }
        });
    }

    QByteArray ready = "READY http=" + QByteArray::number(simulator.httpPort());
    if (downloadPort >= 0)
        ready += " download=" + QByteArray::number(simulator.downloadPort());
    if (rtspPort >= 0)
        ready += " rtsp=" + QByteArray::number(rtsp.port());
    std::printf("%s\n", ready.constData());
    std::fflush(stdout);
    return app.exec();
}
