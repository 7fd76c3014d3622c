/*
 * Runs the simulator as a child process, learns its ports from the READY line on its standard
 * output, and afterwards steers and inspects it over HTTP. start() fills in the ports, and stop()
 * zeroes them and drops the process. The methods that set or query something build a /__sim
 * target, some with a JSON body, and go through control(), which opens a new connection for each
 * exchange and returns the status. Those that report an outcome take 200 as success and turn
 * anything else into false or an empty result. Without a known HTTP port control() gives up at
 * once, so a successful start() comes first.
 */
#include "DeviceSim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QCoreApplication>
#include <QTcpSocket>
#include <QUrl>

namespace {

// Applied to connecting and to reading the reply separately, so one control call can block for
// about twice this time.
constexpr int ControlTimeoutMs = 5000;

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// An unset or empty ORVEX_TOOLS_DIR falls back to the tools directory next to the one that holds
// the test binary.
QString DeviceSim::program()
{
    QString dir = qEnvironmentVariable("ORVEX_TOOLS_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools");
    return QDir(dir).filePath(QStringLiteral("orvex-devicesim"));
}

DeviceSim::DeviceSim(const Options &options) : m_options(options) {}

// May block while the process ends; stop() bounds each of its waits.
DeviceSim::~DeviceSim()
{
    stop();
}

// timeoutMs bounds the launch and the wait for READY separately. After a failure no process is
// kept and the ports are 0.
bool DeviceSim::start(int timeoutMs)
{
    // A second start() replaces the running process and forgets its ports instead of leaving it
    // behind.
    stop();
    m_process = std::make_unique<QProcess>();
    // The simulator's stderr goes straight to the test's own, while its stdout stays readable here
    // for the READY line.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{QStringLiteral("--profile"), m_options.profile,
                     QStringLiteral("--address"), m_options.address,
                     QStringLiteral("--http-port"), QString::number(m_options.httpPort),
                     QStringLiteral("--user"), m_options.user,
                     QStringLiteral("--password"), m_options.password,
                     QStringLiteral("--watch-stdin")};
    // Zero is passed on like a fixed port; only a negative value leaves the option out.
    if (m_options.rtspPort >= 0)
        args += {QStringLiteral("--rtsp-port"), QString::number(m_options.rtspPort)};
    args += m_options.extraArgs;
    QString executable = program();
    // The launcher's first word becomes the program and the simulator moves into its arguments:
    // {"ip", "netns", "exec", "a"} runs ip with netns, exec, a, the simulator's path and then its
    // options.
    if (!m_options.launcher.isEmpty()) {
        args = m_options.launcher.mid(1) + QStringList{executable} + args;
        executable = m_options.launcher.first();
    }
    m_process->start(executable, args);
    if (!m_process->waitForStarted(timeoutMs)) {
        qWarning("DeviceSim: cannot start %s: %s", qPrintable(executable), qPrintable(m_process->errorString()));
        m_process.reset();
        return false;
    }
    // The groups after http are optional but come in this order. "READY http=8080 rtsp=8554"
    // leaves groups 2 and 3 empty, so toUInt() gives 0 for the download and search ports.
    static const QRegularExpression ready(
        QStringLiteral("^READY http=(\\d+)(?: download=(\\d+))?(?: search=(\\d+))?(?: rtsp=(\\d+))?"));
    QElapsedTimer timer;
    timer.start();
    QByteArray pending;
    while (timer.elapsed() < timeoutMs) {
        // Buffered lines are taken before waiting, as no further data may come to end the wait. At
        // least 1 ms is asked for because QProcess takes -1 as no limit. A process that exits
        // early ends the wait, and with it the loop.
        if (!m_process->canReadLine() && !m_process->waitForReadyRead(int(qMax<qint64>(1, timeoutMs - timer.elapsed()))))
            break;
        while (m_process->canReadLine()) {
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            const QRegularExpressionMatch m = ready.match(line);
            if (m.hasMatch()) {
                m_httpPort = quint16(m.captured(1).toUInt());
                m_downloadPort = quint16(m.captured(2).toUInt());
                m_searchPort = quint16(m.captured(3).toUInt());
                m_rtspPort = quint16(m.captured(4).toUInt());
                return true;
            }
        }
    }
    qWarning("DeviceSim: %s did not get ready", qPrintable(program()));
    stop();
    return false;
}

// Does nothing without a process. Otherwise it allows 60 s for a normal end, then 3 s after
// terminate() and 3 s after kill().
void DeviceSim::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // Closing its stdin lets the simulator end by itself, its sanitizer's reports
        // written, however long a busy machine takes to run it to its end; a signal is
        // the fallback for one that does not end.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(60000)) {
            m_process->terminate();
            if (!m_process->waitForFinished(3000)) {
                m_process->kill();
                m_process->waitForFinished(3000);
            }
        }
    }
    m_process.reset();
    // With the port at 0, control() returns without trying to connect.
    m_httpPort = 0;
    m_downloadPort = 0;
    m_rtspPort = 0;
    m_searchPort = 0;
}

// The ports are read before stop() zeroes them and put into the options for this one start:
// configured with port 0 and running on 41234, the new process is told 41234. The configured
// options are put back whether or not it came up, so a later start() asks for a free port again.
bool DeviceSim::restart(int timeoutMs)
{
    const quint16 port = m_httpPort;
    const quint16 rtsp = m_rtspPort;
    const Options configured = m_options;
    stop();
    if (port)
        m_options.httpPort = port;
    if (rtsp)
        m_options.rtspPort = rtsp;
    const bool ok = start(timeoutMs);
    m_options = configured;
    return ok;
}

bool DeviceSim::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString DeviceSim::address() const
{
    return m_options.address;
}

quint16 DeviceSim::httpPort() const
{
    return m_httpPort;
}

quint16 DeviceSim::downloadPort() const
{
    return m_downloadPort;
}

quint16 DeviceSim::rtspPort() const
{
    return m_rtspPort;
}

// An empty array means either an empty log or a failed exchange.
QJsonArray DeviceSim::rtspLog() const
{
    QByteArray reply;
    if (control("GET", QStringLiteral("/__sim/rtsp/log"), QByteArray(), &reply) != 200)
        return QJsonArray();
    return QJsonDocument::fromJson(reply).array();
}

bool DeviceSim::clearRtspLog()
{
    return control("DELETE", QStringLiteral("/__sim/rtsp/log")) == 200;
}

QJsonObject DeviceSim::rtspState() const
{
    QByteArray reply;
    if (control("GET", QStringLiteral("/__sim/rtsp"), QByteArray(), &reply) != 200)
        return QJsonObject();
    return QJsonDocument::fromJson(reply).object();
}

// The reply maps talk paths to their bytes in Base64. A path it does not hold gives an empty
// array, as a failed exchange does.
QByteArray DeviceSim::backchannelAudio(const QString &talkPath) const
{
    QByteArray reply;
    if (control("GET", QStringLiteral("/__sim/rtsp/backchannel"), QByteArray(), &reply) != 200)
        return QByteArray();
    return QByteArray::fromBase64(QJsonDocument::fromJson(reply).object().value(talkPath).toString().toLatin1());
}

bool DeviceSim::setRtspRunning(bool running)
{
    return control("POST", QStringLiteral("/__sim/rtsp"), compact(QJsonObject{{QStringLiteral("running"), running}})) == 200;
}

bool DeviceSim::setRtspStalled(bool stalled)
{
    return control("POST", QStringLiteral("/__sim/rtsp"), compact(QJsonObject{{QStringLiteral("stalled"), stalled}})) == 200;
}

// Steps of 500 and 800 every 2000 ms go out as
// {"liveStepBack":{"everyMs":2000,"stepsMs":[500,800]}}.
bool DeviceSim::setLiveStepBack(const QList<int> &stepsMs, int everyMs)
{
    QJsonArray steps;
    for (const int ms : stepsMs)
        steps.append(ms);
    const QJsonObject fault{{QStringLiteral("stepsMs"), steps}, {QStringLiteral("everyMs"), everyMs}};
    return control("POST", QStringLiteral("/__sim/rtsp"), compact(QJsonObject{{QStringLiteral("liveStepBack"), fault}}))
           == 200;
}

bool DeviceSim::setLiveShape(const QJsonObject &shape)
{
    return control("POST", QStringLiteral("/__sim/rtsp"), compact(QJsonObject{{QStringLiteral("liveShape"), shape}})) == 200;
}

bool DeviceSim::setLinkHold(int holdMs, int everyMs)
{
    // An empty object switches the hold off; everyMs is then not sent.
    const QJsonObject hold = holdMs > 0 ? QJsonObject{{QStringLiteral("holdMs"), holdMs}, {QStringLiteral("everyMs"), everyMs}}
                                        : QJsonObject();
    return control("POST", QStringLiteral("/__sim/rtsp"), compact(QJsonObject{{QStringLiteral("linkHold"), hold}})) == 200;
}

bool DeviceSim::holdRtspDescribes(const QString &path)
{
    return control("POST", QStringLiteral("/__sim/rtsp"), compact(QJsonObject{{QStringLiteral("holdDescribe"), path}})) == 200;
}

quint16 DeviceSim::searchPort() const
{
    return m_searchPort;
}

// Kept in the options, so a later start() or restart() passes this address to the process too.
void DeviceSim::setAddress(const QString &address)
{
    m_options.address = address;
}

// Changes only the port in use: restart() carries it over to the new process, while a plain
// start() goes by the options.
void DeviceSim::setHttpPort(quint16 port)
{
    m_httpPort = port;
}

// Returns 0 also when no port is known or the reply's head is incomplete; *reply is written only
// once a whole head has arrived.
int DeviceSim::control(const QByteArray &method, const QString &target, const QByteArray &body, QByteArray *reply) const
{
    if (!m_httpPort)
        return 0;
    QTcpSocket socket;
    socket.connectToHost(m_options.address, m_httpPort);
    if (!socket.waitForConnected(ControlTimeoutMs))
        return 0;
    // Connection: close lets the end of the connection mark the end of the reply, so the loop
    // below needs no length.
    QByteArray request = method + ' ' + target.toUtf8() + " HTTP/1.1\r\nHost: " + m_options.address.toLatin1()
                         + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!body.isEmpty())
        request += "Content-Type: application/json\r\n";
    request += "\r\n" + body;
    socket.write(request);
    QByteArray raw;
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < ControlTimeoutMs) {
        socket.waitForReadyRead(int(ControlTimeoutMs - timer.elapsed()));
        raw += socket.readAll();
    }
    // Bytes that came together with the close can still be buffered when the loop ends.
    raw += socket.readAll();
    const int headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return 0;
    // "HTTP/1.1 200 OK" has 200 at index 1; for a shorter line value() gives an empty array, which
    // converts to 0.
    const QList<QByteArray> status = raw.left(raw.indexOf("\r\n")).split(' ');
    if (reply)
        *reply = raw.mid(headEnd + 4);
    return status.value(1).toInt();
}

QJsonArray DeviceSim::requestLog() const
{
    QByteArray reply;
    if (control("GET", QStringLiteral("/__sim/log"), QByteArray(), &reply) != 200)
        return QJsonArray();
    return QJsonDocument::fromJson(reply).array();
}

// Fetches the whole log on every call and filters it here, in the log's order.
QJsonArray DeviceSim::requestsFor(const QString &form) const
{
    QJsonArray out;
    for (const QJsonValue &v : requestLog()) {
        const QJsonObject e = v.toObject();
        const QString auth = e.value(QStringLiteral("auth")).toString();
        if (e.value(QStringLiteral("form")).toString() == form
            && (auth == QLatin1String("ok") || auth == QLatin1String("none")))
            out.append(e);
    }
    return out;
}

void DeviceSim::clearLog()
{
    control("DELETE", QStringLiteral("/__sim/log"));
}

bool DeviceSim::setFault(const QString &form, const QJsonObject &fault)
{
    QJsonObject body = fault;
    // Inserted last, so the form argument replaces any "form" key in the fault.
    body.insert(QStringLiteral("form"), form);
    return control("POST", QStringLiteral("/__sim/fault"), compact(body)) == 200;
}

bool DeviceSim::clearFaults()
{
    return control("DELETE", QStringLiteral("/__sim/fault")) == 200;
}

QJsonObject DeviceSim::upgradeState() const
{
    QByteArray reply;
    if (control("GET", QStringLiteral("/__sim/upgrade"), QByteArray(), &reply) != 200)
        return QJsonObject();
    return QJsonDocument::fromJson(reply).object();
}

// An empty state counts as no answer, while a state without "upgrades" gives 0.
int DeviceSim::upgradesDone() const
{
    const QJsonObject state = upgradeState();
    return state.isEmpty() ? -1 : state.value(QStringLiteral("upgrades")).toInt();
}

QJsonObject DeviceSim::store(const QString &form, int ch) const
{
    // Encoded because a space or & within the form would break up the query.
    QString target = QStringLiteral("/__sim/store?form=") + QString::fromLatin1(QUrl::toPercentEncoding(form));
    if (ch >= 0)
        target += QStringLiteral("&ch=") + QString::number(ch);
    QByteArray reply;
    if (control("GET", target, QByteArray(), &reply) != 200)
        return QJsonObject();
    return QJsonDocument::fromJson(reply).object();
}

// A negative ch is left out of the body, as store() leaves it out of the query.
bool DeviceSim::setStore(const QString &form, const QJsonObject &data, int ch)
{
    QJsonObject body{{QStringLiteral("form"), form}, {QStringLiteral("data"), data}};
    if (ch >= 0)
        body.insert(QStringLiteral("ch"), ch);
    return control("POST", QStringLiteral("/__sim/store"), compact(body)) == 200;
}

bool DeviceSim::setProfileValue(const QString &key, const QJsonValue &value)
{
    const QJsonObject body{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}};
    return control("POST", QStringLiteral("/__sim/profile-value"), compact(body)) == 200;
}

bool DeviceSim::expireNonces()
{
    return control("POST", QStringLiteral("/__sim/expire-nonces"), "{}") == 200;
}
