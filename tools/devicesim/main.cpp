// orvex-devicesim: a simulated camera or recorder for tests. See --help.

#include "DeviceSimulator.h"
#include "MediaBridge.h"
#include "RtspMediaServer.h"
#include "LanResponder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <vector>
#include <unistd.h>

namespace {

// The text --help prints. main() fills %1 and %2 with the two body limits through arg(), which
// takes the lowest-numbered marker each time, so a percent sign followed by a digit added anywhere
// in this text would be filled in as well. It is read as Latin-1, so characters beyond that set
// would come out garbled.
const char kDescription[] =
    "A simulated camera or recorder for tests: answers the device HTTP protocol (digest\n"
    "authentication, JSON commands POSTed to /digest/<form>, firmware and configuration\n"
    "uploads, the configuration download) from a device profile, and prints\n"
    "\"READY http=<port>\" (and \" download=<port>\", \" search=<port>\", \" rtsp=<port>\") on stdout\n"
    "once it listens. With --rtsp-port it also serves RTSP media (tools/devicesim/README.md):\n"
    "live video, recorded video and talk-back, behind digest authentication with the same\n"
    "credentials; its port becomes the RTSP port the device reports.\n"
    "With --search-port it also answers the LAN search and address changes\n"
    "(UDP): by broadcast as a device does, or with --search-reply sender to the sender\n"
    "(loopback tests). An accepted address change moves the device, HTTP included.\n"
    "Each form accepts only the requests its profile declares (tools/devicesim/README.md);\n"
    "others get the profile's error answer and are logged with the reason (\"refused\").\n"
    "Request bodies: commands up to %1 MiB, uploads up to %2 MiB (413 beyond).\n"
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
    "                         \"data\": {key: value} (into the answer's Data),\n"
    "                         \"count\": n (only the next n)}\n"
    "                         (form \"*\": every form; uploads use their form name,\n"
    "                         the configuration download \"download\", the LAN\n"
    "                         search \"search\" (drop), the address change\n"
    "                         \"ipChange\" (result: refuse; drop: change without\n"
    "                         answer; dropResult: answer without Result))\n"
    "  DELETE /__sim/fault                    clear every fault\n"
    "  GET    /__sim/store?form=f[&ch=n]      the settings of a form (and channel)\n"
    "  POST   /__sim/store   {\"form\": f, \"ch\": n, \"data\": {...}}   replace them\n"
    "  POST   /__sim/profile-value {\"key\": k, \"value\": v}   k: user, password, realm,\n"
    "                         nonceLifetimeMs, hashPolicy (record|require), authRequired,\n"
    "                         loginForm, hashes.S-HASH, hashes.C-HASH, hashes.X-HASH\n"
    "  POST   /__sim/expire-nonces            every nonce handed out becomes stale\n"
    "  GET    /__sim/info                     profile, address, ports, channel count\n"
    "  GET    /__sim/upgrade                  firmware upgrade: reboot time, failure step,\n"
    "                                         offline, upgrades done, version\n"
    "  POST   /__sim/upgrade {\"rebootMs\": n, \"failAt\": p, \"version\": {...}}\n"
    "                                         how long a reboot keeps the device away, the\n"
    "                                         progress at which it fails (-1: never), the\n"
    "                                         version it comes back with\n"
    "  GET    /__sim/rtsp                     RTSP server: running, port, audio received\n"
    "                                         on each talk back-channel\n"
    "  POST   /__sim/rtsp    {\"running\": b}  close the RTSP port with every connection on\n"
    "                                         it, or open it again on the same port\n"
    "                         {\"stalled\": b}  live media stop (or go on) with their\n"
    "                                         connections left open\n"
    "                         {\"playback\": {\"skipGaps\": b, \"dropFrom\": s, \"dropPictures\": n,\n"
    "                                       \"stopAt\": s}}  recorded video set up from now\n"
    "                                         on passes over unrecorded times, loses n\n"
    "                                         pictures from s seconds into its span, stops\n"
    "                                         at s seconds ({}: none of these)\n"
    "                         {\"liveStepBack\": {\"stepsMs\": [ms, ...], \"everyMs\": n}}\n"
    "                                         every n ms of a live video stream its stamps\n"
    "                                         go back by the next step, in turn ({}: never)\n"
    "                         {\"liveClock\": {\"alike\": b, \"random\": b, \"cycleMs\": [ms, ...],\n"
    "                                        \"strayAtMs\": n, \"strayMs\": n, \"bPicturesMs\": n}}\n"
    "                                         live video stamped all alike, at random, each\n"
    "                                         shifted by the next of the cycle, the picture\n"
    "                                         n ms in stamped strayMs later, B-pictures\n"
    "                                         shifted ({}: none of these)\n"
    "                         {\"playback\": {\"strayAt\": s, \"straySeconds\": n}}\n"
    "                                         the first picture from s seconds into the\n"
    "                                         span that is no key frame carries a recording\n"
    "                                         time n s later\n"
    "                         {\"liveShape\": {\"beginWithin\": n, \"paceMs\": ms,\n"
    "                                        \"picturelessAfterMs\": ms,\n"
    "                                        \"videoStopsAfterMs\": ms}}  live video set up\n"
    "                                         from now on begins n pictures into a group,\n"
    "                                         sends a picture every ms, sends its pictures\n"
    "                                         without their slices after ms, stops after\n"
    "                                         ms while its sound goes on ({}: none)\n"
    "                         {\"linkHold\": {\"holdMs\": ms, \"everyMs\": n}}  every n ms of a\n"
    "                                         live stream its link holds its video and\n"
    "                                         sound for ms, then hands them over at once,\n"
    "                                         stamped as made ({}: never; GET counts the\n"
    "                                         holds handed over by path, \"linkHolds\")\n"
    "  GET    /__sim/rtsp/backchannel         per talk path, the first 256 KiB of audio\n"
    "                                         received (base64)\n"
    "  GET    /__sim/rtsp/log                 every RTSP request that passed authentication\n"
    "  DELETE /__sim/rtsp/log                 forget them and the back-channel counts and audio";

// Reads and checks a device profile before anything is built from it. The empty object is the sign
// of failure that main() tests for; each failing return sets *error first, and main() prints it
// and exits with 2.
QJsonObject loadProfile(const QString &nameOrPath, QString *error)
{
    // A bare word is looked up among the compiled-in resources, a slash or a .json ending makes it
    // a file path: "nvr" becomes ":/profiles/nvr.json", while "nvr.json" and "./nvr" are opened on
    // disk. A bare word that is no built-in name fails at open().
    const bool builtIn = !nameOrPath.contains(QLatin1Char('/')) && !nameOrPath.endsWith(QLatin1String(".json"));
    QFile file(builtIn ? QStringLiteral(":/profiles/%1.json").arg(nameOrPath) : nameOrPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read profile %1").arg(nameOrPath);
        return QJsonObject();
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // A document whose top level is an array parses without error, so the kind is tested besides
    // the parse result.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("profile %1 is not a JSON object: %2").arg(nameOrPath, parseError.errorString());
        return QJsonObject();
    }
    QString formError;
    // The forms are checked here, so a faulty one stops the program at the start and not at the
    // first request for it. A profile without "forms" hands an empty object to the check.
    if (!FormEngine::validateForms(doc.object().value(QStringLiteral("forms")).toObject(), &formError)) {
        *error = QStringLiteral("profile %1: %2").arg(nameOrPath, formError);
        return QJsonObject();
    }
    return doc.object();
}

// An option with a value; --help shows its default.
QCommandLineOption valueOption(const QString &name, const QString &description, const QString &valueName,
                               const QString &defaultValue)
{
    // The default goes into the help text and into the parser, so value() returns it when the
    // option is not given and the two can't drift apart. arg() works on the suffix alone, before
    // the joining, so percent signs in the description stay as they are.
    return QCommandLineOption(name, description + QStringLiteral(" Default: %1.").arg(defaultValue), valueName,
                              defaultValue);
}

// "profile" takes the profile's port, "none" (or -1) none at all, a number that port.
int portOption(const QString &value, int profilePort, bool *ok)
{
    *ok = true;
    if (value == QLatin1String("profile"))
        return profilePort;
    if (value == QLatin1String("none"))
        return -1;
    // toInt() gives 0 for text that is no number, and 0 also asks for any free port, so callers
    // must look at *ok and not at the result alone. "70000" parses, but then fails the range test
    // and clears *ok too.
    const int port = value.toInt(ok);
    *ok = *ok && port >= -1 && port <= 65535;
    return port;
}

// The device's LAN description: the profile's "lan" section with the command line's
// serial number, MAC address, net mask and gateway laid over it. A new serial number
// is also what the device's forms report.
QJsonObject applyLanOptions(QJsonObject *profile, const QString &serial, const QString &mac, const QString &netMask,
                            const QString &gateway)
{
    // toObject() yields a copy, and an empty one if the profile has no "lan" section, so the
    // options work without it. The changes reach the profile only through the insert at the end.
    // An empty argument means the option was not given and leaves the profile's value.
    QJsonObject lan = profile->value(QStringLiteral("lan")).toObject();
    if (!mac.isEmpty())
        lan.insert(QStringLiteral("macAddress"), mac);
    if (!netMask.isEmpty())
        lan.insert(QStringLiteral("netMask"), netMask);
    if (!gateway.isEmpty())
        lan.insert(QStringLiteral("gateway"), gateway);
    if (!serial.isEmpty()) {
        lan.insert(QStringLiteral("serialNo"), serial);
        QJsonObject forms = profile->value(QStringLiteral("forms")).toObject();
        // The serial number is replaced in the forms whose data already has a "SerialNumber". The
        // others are passed over, so no form gains a key its profile does not give it.
        for (auto it = forms.begin(); it != forms.end(); ++it) {
            QJsonObject form = it.value().toObject();
            QJsonObject data = form.value(QStringLiteral("data")).toObject();
            if (!data.contains(QStringLiteral("SerialNumber")))
                continue;
            // Each level is a copy, so the change is carried back outwards: serial into data, data
            // into form, form through the iterator into forms, and after the loop forms into the
            // profile. Leaving out one of these steps would lose the new number without any error.
            data.insert(QStringLiteral("SerialNumber"), serial);
            form.insert(QStringLiteral("data"), data);
            it.value() = form;
        }
        profile->insert(QStringLiteral("forms"), forms);
    }
    profile->insert(QStringLiteral("lan"), lan);
    // The same section goes two ways: inside the profile to the simulated devices, and as this
    // result to the LAN responder, so both start from the same values.
    return lan;
}

} // namespace

// Checks all arguments before opening a port: a bad one ends with exit code 2, a port or service
// that can't be opened with 1. Then the devices listen, the optional RTSP server and LAN responder
// join the first of them, and the READY line goes out last, so whoever reads it can connect to
// every port it names.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvex-devicesim"));

    QCommandLineParser parser;
    // Shifting right by 20 bits divides by 1048576 and turns bytes into whole MiB: 8388608 >> 20
    // gives 8. The first arg() fills %1 with the command limit, the second %2 with the upload
    // limit, so their order matters.
    parser.setApplicationDescription(QString::fromLatin1(kDescription)
                                         .arg(HttpLimits::DefaultMaxBodyBytes >> 20)
                                         .arg(HttpLimits::DefaultMaxUploadBytes >> 20));
    parser.addHelpOption();
    const QCommandLineOption profileOpt = valueOption(QStringLiteral("profile"), QStringLiteral("Device profile: ipc, nvr or a file path."),
                                                      QStringLiteral("name|path"), QStringLiteral("ipc"));
    const QCommandLineOption addressOpt = valueOption(QStringLiteral("address"), QStringLiteral("Address to bind (a loopback address in tests)."),
                                                      QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    // Port 80, the built-in profiles' own, usually takes extra rights to bind on Unix systems; 0
    // or a high number does without them.
    const QCommandLineOption httpPortOpt = valueOption(QStringLiteral("http-port"),
                                                       QStringLiteral("HTTP port: a number (0: any free port) or \"profile\" (the profile's, 80 in the built-in ones)."),
                                                       QStringLiteral("port"), QStringLiteral("profile"));
    const QCommandLineOption downloadPortOpt = valueOption(QStringLiteral("download-port"),
                                                           QStringLiteral("A second port serving the same and the configuration download "
                                                                          "(which clients fetch from the default HTTP port): a number, "
                                                                          "\"profile\" or \"none\"."),
                                                           QStringLiteral("port"), QStringLiteral("none"));
    // A plain switch without a value, so it is read with isSet() and not with value().
    const QCommandLineOption downloadsOnHttpPortOpt(QStringLiteral("download-on-http-port"),
                                                    QStringLiteral("Serve the configuration download on the HTTP port "
                                                                   "as well (by default only the download port has it)."));
    // The default "none" becomes -1 in portOption(), and every later step for RTSP asks whether
    // the port is 0 or more. The search port and the download port are switched off in the same
    // way.
    const QCommandLineOption rtspPortOpt = valueOption(QStringLiteral("rtsp-port"),
                                                       QStringLiteral("RTSP port: a number (0: any free port), \"profile\" or "
                                                                      "\"none\" (no media)."),
                                                       QStringLiteral("port"), QStringLiteral("none"));
    // The default folder comes from the build as a macro, which must expand to a string literal
    // because QStringLiteral takes nothing else.
    const QCommandLineOption mediaDirOpt = valueOption(QStringLiteral("media-dir"),
                                                       QStringLiteral("Folder of the clips the RTSP server loops."),
                                                       QStringLiteral("path"), QStringLiteral(ORVEX_DEVICESIM_MEDIA_DIR));
    const QCommandLineOption userOpt = valueOption(QStringLiteral("user"), QStringLiteral("User name the device accepts."),
                                                   QStringLiteral("name"), QStringLiteral("admin"));
    const QCommandLineOption passwordOpt = valueOption(QStringLiteral("password"), QStringLiteral("Password the device accepts."),
                                                       QStringLiteral("password"), QStringLiteral("admin123"));
    const QCommandLineOption idleOpt = valueOption(QStringLiteral("idle-timeout-ms"),
                                                   QStringLiteral("Close a connection on which nothing arrives for this long "
                                                                  "while no answer is due."),
                                                   QStringLiteral("ms"), QString::number(HttpLimits::DefaultIdleTimeoutMs));
    const QCommandLineOption uploadsOpt = valueOption(QStringLiteral("max-uploads"),
                                                      QStringLiteral("Uploads received at once; one more is answered 503."),
                                                      QStringLiteral("n"), QString::number(HttpLimits::DefaultMaxUploads));
    const QCommandLineOption watchStdinOpt(QStringLiteral("watch-stdin"),
                                           QStringLiteral("Exit when stdin closes (so a crashed test leaves no device behind)."));
    const QCommandLineOption searchPortOpt = valueOption(QStringLiteral("search-port"),
                                           QStringLiteral("UDP port of the LAN search: a number (0: any free port), "
                                                          "\"profile\" or \"none\"."),
                                           QStringLiteral("port"), QStringLiteral("none"));
    const QCommandLineOption searchReplyOpt = valueOption(QStringLiteral("search-reply"),
                                            QStringLiteral("Where LAN answers go: \"broadcast\" (as a device does) or "
                                                           "\"sender\" (loopback tests)."),
                                            QStringLiteral("mode"), QStringLiteral("broadcast"));
    const QCommandLineOption interfaceOpt(QStringLiteral("interface"),
                                          QStringLiteral("Network interface whose address an accepted address change "
                                                         "sets (needs the right to administer the network)."),
                                          QStringLiteral("name"));
    // This option and the MAC address, net mask and gateway below have no default, so value() is
    // empty when they are not given. applyLanOptions() takes that as leaving the profile's value
    // alone.
    const QCommandLineOption serialOpt(QStringLiteral("serial"), QStringLiteral("Serial number (instead of the profile's)."),
                                       QStringLiteral("text"));
    const QCommandLineOption macOpt(QStringLiteral("mac"), QStringLiteral("MAC address (instead of the profile's)."),
                                    QStringLiteral("text"));
    const QCommandLineOption netMaskOpt(QStringLiteral("netmask"), QStringLiteral("Net mask (instead of the profile's)."),
                                        QStringLiteral("mask"));
    const QCommandLineOption gatewayOpt(QStringLiteral("gateway"), QStringLiteral("Gateway (instead of the profile's)."),
                                        QStringLiteral("ip"));
    const QCommandLineOption bFramesOpt(QStringLiteral("b-frame-channels"),
                                        QStringLiteral("Channels whose main stream has B-frames, e.g. 1,2 (instead of the "
                                                       "profile's \"media\".\"bFrameChannels\")."),
                                        QStringLiteral("list"));
    const QCommandLineOption countOpt = valueOption(QStringLiteral("count"),
                                                    QStringLiteral("Simulate this many devices, on consecutive addresses from "
                                                                   "--address, all on the same ports (load tests; no LAN search or RTSP)."),
                                                    QStringLiteral("n"), QStringLiteral("1"));
    // The parser knows only the options listed here. One declared above but left out would be
    // refused on the command line as unknown, and value() would not find its default.
    parser.addOptions({profileOpt, addressOpt, httpPortOpt, downloadPortOpt, downloadsOnHttpPortOpt, rtspPortOpt, mediaDirOpt,
                       userOpt, passwordOpt,
                       idleOpt, uploadsOpt, watchStdinOpt, searchPortOpt, searchReplyOpt, interfaceOpt, serialOpt, macOpt, netMaskOpt,
                       gatewayOpt, bFramesOpt, countOpt});
    // process() ends the program itself for --help and for unknown options or missing values, so
    // the code below sees only a command line that parsed.
    parser.process(app);

    QString error;
    QJsonObject profile = loadProfile(parser.value(profileOpt), &error);
    if (profile.isEmpty()) {
        std::fprintf(stderr, "orvex-devicesim: %s\n", qPrintable(error));
        return 2;
    }
    // The text must be a numeric address: QHostAddress looks up no host names, so "localhost"
    // gives a null address and ends here.
    const QHostAddress address(parser.value(addressOpt));
    if (address.isNull()) {
        std::fprintf(stderr, "orvex-devicesim: not an address: %s\n", qPrintable(parser.value(addressOpt)));
        return 2;
    }
    // The fallbacks in the calls below count when the profile does not name a port: 80 for HTTP
    // and the download, 554 for RTSP, 10000 for the search. They matter only where the option says
    // "profile".
    const QJsonObject ports = profile.value(QStringLiteral("ports")).toObject();
    // Each port has a flag of its own because portOption() sets the flag anew on every call; with
    // a shared one, a good port would hide a bad one before it.
    bool httpOk = false;
    bool downloadOk = false;
    const int httpPort = portOption(parser.value(httpPortOpt), ports.value(QStringLiteral("http")).toInt(80), &httpOk);
    const int downloadPort = portOption(parser.value(downloadPortOpt), ports.value(QStringLiteral("download")).toInt(80),
                                        &downloadOk);
    bool rtspOk = false;
    const int rtspPort = portOption(parser.value(rtspPortOpt), ports.value(QStringLiteral("rtsp")).toInt(554), &rtspOk);
    bool searchOk = false;
    const int searchPort = portOption(parser.value(searchPortOpt), ports.value(QStringLiteral("search")).toInt(10000),
                                      &searchOk);
    const QString replyMode = parser.value(searchReplyOpt);
    // HTTP is the one port that can't be left out: portOption() accepts "none" and -1 for it, so
    // the negative result is refused here. For the other three, -1 means the service is off.
    if (!httpOk || httpPort < 0 || !downloadOk || !searchOk || !rtspOk) {
        std::fprintf(stderr, "orvex-devicesim: bad port\n");
        return 2;
    }
    // Checked even without a search port, so a mistyped mode is always reported. The choice
    // further down compares with "sender" alone and takes anything else as broadcast, which holds
    // only because of this test.
    if (replyMode != QLatin1String("broadcast") && replyMode != QLatin1String("sender")) {
        std::fprintf(stderr, "orvex-devicesim: --search-reply is broadcast or sender\n");
        return 2;
    }
    // The given list replaces the profile's as a whole and is not merged with it. Empty parts are
    // skipped, so "1,,2" gives channels 1 and 2, and an empty value gives an empty list, which
    // takes B-frames from every channel the profile named.
    if (parser.isSet(bFramesOpt)) {
        QJsonArray channels;
        for (const QString &ch : parser.value(bFramesOpt).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int number = ch.trimmed().toInt(&ok);
            // Channels count from 1, so 0 is refused like text that is no number.
            if (!ok || number < 1) {
                std::fprintf(stderr, "orvex-devicesim: bad --b-frame-channels\n");
                return 2;
            }
            channels.append(number);
        }
        // The section is read, changed and put back, so its other entries survive; a profile
        // without "media" gets one.
        QJsonObject media = profile.value(QStringLiteral("media")).toObject();
        media.insert(QStringLiteral("bFrameChannels"), channels);
        profile.insert(QStringLiteral("media"), media);
    }
    // Must come before the devices are built below, as they are made from the profile this call
    // changes.
    const QJsonObject lan = applyLanOptions(&profile, parser.value(serialOpt), parser.value(macOpt),
                                            parser.value(netMaskOpt), parser.value(gatewayOpt));

    bool idleOk = false;
    bool uploadsOk = false;
    const int idleTimeoutMs = parser.value(idleOpt).toInt(&idleOk);
    const int maxUploads = parser.value(uploadsOpt).toInt(&uploadsOk);
    // Zero is refused for both: the idle time must be at least 1 ms and at least one upload must
    // be allowed.
    if (!idleOk || idleTimeoutMs <= 0 || !uploadsOk || maxUploads < 1) {
        std::fprintf(stderr, "orvex-devicesim: bad --idle-timeout-ms or --max-uploads\n");
        return 2;
    }

    bool countOk = false;
    const int count = parser.value(countOpt).toInt(&countOk);
    // More than one device needs IPv4, because the further addresses are found by adding to the
    // 32-bit number. The search and RTSP must be off then, since both are set up for the first
    // device only. A single device may use IPv6 and every service.
    if (!countOk || count < 1 || count > 65536
        || (count > 1 && (address.protocol() != QAbstractSocket::IPv4Protocol || searchPort >= 0 || rtspPort >= 0))) {
        std::fprintf(stderr, "orvex-devicesim: bad --count\n");
        return 2;
    }

    // Each device binds an address of its own; they share the ports the first one got.
    // A free port of the first address may be taken on another one: then try again.
    std::vector<std::unique_ptr<DeviceSimulator>> devices;
    // Only a port left to the system can come out differently next time. With fixed numbers a
    // second attempt would ask for the same ports again, so there is just one.
    const bool anyPort = httpPort == 0 || downloadPort == 0;
    bool listening = false;
    for (int attempt = 0; attempt < (anyPort ? 10 : 1) && !listening; ++attempt) {
        // The devices of a failed attempt are dropped before new ones are built, so the vector
        // never mixes two attempts.
        devices.clear();
        listening = true;
        // Taken afresh from the options in each attempt, so that a 0 asks for a new free port and
        // not for the one that just clashed.
        int http = httpPort;
        int download = downloadPort;
        for (int i = 0; i < count && listening; ++i) {
            auto device = std::make_unique<DeviceSimulator>(profile, parser.value(userOpt), parser.value(passwordOpt));
            // The settings are made before listen(), so they hold from the first connection on.
            device->setDownloadsOnHttpPort(parser.isSet(downloadsOnHttpPortOpt));
            device->setConnectionLimits(idleTimeoutMs, maxUploads);
            const QHostAddress deviceAddress = i == 0 ? address : QHostAddress(address.toIPv4Address() + quint32(i));
            listening = device->listen(deviceAddress, http, download, &error);
            // With port 0 the first device learns its real port only by listening, say 40123; the
            // others then ask for 40123 and not for 0, so all share it. A download port of -1 is
            // kept, so the others have none either.
            if (listening && i == 0) {
                http = device->httpPort();
                download = download >= 0 ? device->downloadPort() : download;
            }
            devices.push_back(std::move(device));
        }
    }
    // Here error holds the message of the last attempt; those of earlier ones were overwritten.
    if (!listening) {
        std::fprintf(stderr, "orvex-devicesim: %s\n", qPrintable(error));
        return 1;
    }
    // count is at least 1, so there is a first device. RTSP, the LAN search and the READY line
    // deal with this one alone.
    DeviceSimulator &simulator = *devices.front();

    // Built even when RTSP is off, but started only for a port of 0 or more. Being declared after
    // devices, it is destroyed before them when main() returns, so the simulator it was started
    // with outlives it.
    RtspMediaServer rtsp(parser.value(mediaDirOpt));
    if (rtspPort >= 0 && !startMediaServer(simulator, rtsp, address, rtspPort, &error)) {
        std::fprintf(stderr, "orvex-devicesim: %s\n", qPrintable(error));
        return 1;
    }

    // Stays null without a search port, and the READY line uses that to decide whether to name
    // one.
    LanResponder *responder = nullptr;
    if (searchPort >= 0) {
        responder = new LanResponder(simulator, lan,
                                     replyMode == QLatin1String("sender") ? LanResponder::ReplyMode::Sender
                                                                          : LanResponder::ReplyMode::Broadcast,
                                     parser.value(interfaceOpt), &simulator);
        // The test for 0 or more above matters for the cast too: -1 as a quint16 would be port
        // 65535.
        if (!responder->listen(quint16(searchPort), &error)) {
            std::fprintf(stderr, "orvex-devicesim: %s\n", qPrintable(error));
            return 1;
        }
    }

    QSocketNotifier *stdinWatch = nullptr;
    // A test that starts this program holds the other end of its stdin. When that process dies,
    // however it ends, the system closes the pipe, and the read below sees the end of input.
    if (parser.isSet(watchStdinOpt)) {
        stdinWatch = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(stdinWatch, &QSocketNotifier::activated, &app, [&app, stdinWatch] {
            char buffer[256];
            // read() gives 0 at the end of input and a negative number on an error; both end the
            // program. Data that does arrive is read and dropped, since unread bytes would wake
            // the notifier again at once: 300 bytes take two rounds, 256 and 44, and neither
            // quits.
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                // At the end of input stdin stays readable, so the notifier would go on firing
                // until the event loop has ended.
                stdinWatch->setEnabled(false);
                app.quit();
            }
        });
    }

    // Names the ports really bound and not those asked for, so with port 0 a test learns from this
    // line where to connect, for example "READY http=40123 rtsp=40124". The optional parts appear
    // only for services that were asked for.
    QByteArray ready = "READY http=" + QByteArray::number(simulator.httpPort());
    if (downloadPort >= 0)
        ready += " download=" + QByteArray::number(simulator.downloadPort());
    if (responder)
        ready += " search=" + QByteArray::number(responder->port());
    if (rtspPort >= 0)
        ready += " rtsp=" + QByteArray::number(rtsp.port());
    std::printf("%s\n", ready.constData());
    // Into a pipe stdout is buffered in blocks, so without the flush the line would stay in the
    // buffer while exec() runs, and a test waiting for it would hang.
    std::fflush(stdout);
    // The ports are open already, but requests are answered only while this loop runs. Its result
    // is the exit code, 0 after the quit() of the stdin watch.
    return app.exec();
}
