#pragma once

// One simulated recorder for a whole test program. Under the sanitizers a simulator takes
// more processor time to start, and to check for leaks when it ends, than a page test's
// row takes itself; on a busy machine a table of rows that each started one ran for
// minutes. Each row gets the recorder back as it started instead: its settings, device
// settings and credentials put back, its faults and log cleared. A recorder that cannot
// be put back (it moved to another address, or stopped answering) is started afresh.
#include "DeviceSim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>

namespace recorderpool {

// One control request of a batch.
struct Control {
    QByteArray method;
    QByteArray target;
    QByteArray body;
};

// Sends the requests one after the other on one connection and reads the answers in
// order: the body of each, or nothing when any of them did not answer 200. One
// connection instead of one a request, for the recorder's hundred-odd settings slots.
inline std::optional<QList<QByteArray>> controlBatch(const DeviceSim &sim, const QList<Control> &requests)
{
    constexpr int kBoundMs = 30000; // against a hang only
    QTcpSocket socket;
    socket.connectToHost(sim.address(), sim.httpPort());
    if (!socket.waitForConnected(kBoundMs))
        return std::nullopt;
    QByteArray out;
    for (const Control &c : requests) {
        out += c.method + ' ' + c.target + " HTTP/1.1\r\nHost: " + sim.address().toLatin1()
               + "\r\nContent-Length: " + QByteArray::number(c.body.size()) + "\r\n";
        if (!c.body.isEmpty())
            out += "Content-Type: application/json\r\n";
        out += "\r\n" + c.body;
    }
    socket.write(out);
    QList<QByteArray> bodies;
    QByteArray raw;
    QElapsedTimer timer;
    timer.start();
    while (bodies.size() < requests.size()) {
        const int headEnd = raw.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QByteArray head = raw.left(headEnd);
            if (head.left(head.indexOf("\r\n")).split(' ').value(1).toInt() != 200)
                return std::nullopt;
            qint64 length = 0;
            for (const QByteArray &line : head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (raw.size() >= headEnd + 4 + length) {
                bodies << raw.mid(headEnd + 4, int(length));
                raw.remove(0, headEnd + 4 + int(length));
                continue;
            }
        }
        if (socket.state() != QAbstractSocket::ConnectedState || timer.elapsed() > kBoundMs)
            return std::nullopt;
        socket.waitForReadyRead(100);
        raw += socket.readAll();
    }
    return bodies;
}

class SharedRecorder
{
public:
    // The program's recorder, as it started: started now if there is none yet or the one
    // there cannot be put back. Check isRunning() on what comes back.
    static std::shared_ptr<DeviceSim> acquire()
    {
        SharedRecorder &self = instance();
        if (self.m_sim && self.m_sim.use_count() == 1 && self.putBack())
            return self.m_sim;
        self.m_sim = std::make_shared<DeviceSim>(options());
        self.m_pristine.clear();
        if (self.m_sim->start()) {
            self.m_port = self.m_sim->httpPort();
            self.m_pristine = self.read();
        }
        return self.m_sim;
    }

private:
    static SharedRecorder &instance()
    {
        static SharedRecorder recorder;
        return recorder;
    }

    static DeviceSim::Options options()
    {
        DeviceSim::Options options;
        options.profile = QStringLiteral("nvr");
        return options;
    }

    static QJsonObject profile()
    {
        static const QJsonObject loaded = [] {
            QFile file(QStringLiteral(ORVEX_NVR_PROFILE));
            if (!file.open(QIODevice::ReadOnly))
                qFatal("cannot read the recorder's profile %s", ORVEX_NVR_PROFILE);
            return QJsonDocument::fromJson(file.readAll()).object();
        }();
        return loaded;
    }

    // Every settings slot of the recorder: each form, per channel where the profile says so.
    static QList<QByteArray> slotTargets(int channels)
    {
        QList<QByteArray> targets;
        const QJsonObject forms = profile().value(QStringLiteral("forms")).toObject();
        for (auto it = forms.begin(); it != forms.end(); ++it) {
            const QByteArray target = "/__sim/store?form=" + QUrl::toPercentEncoding(it.key());
            if (!it.value().toObject().value(QStringLiteral("perChannel")).toBool()) {
                targets << target;
                continue;
            }
            for (int ch = 0; ch <= channels; ++ch)
                targets << target + "&ch=" + QByteArray::number(ch);
        }
        return targets;
    }

    // The settings of every slot, by target; empty when the recorder did not answer.
    QHash<QByteArray, QByteArray> read() const
    {
        QByteArray info;
        if (m_sim->control("GET", QStringLiteral("/__sim/info"), QByteArray(), &info) != 200)
            return {};
        const int channels = QJsonDocument::fromJson(info).object().value(QStringLiteral("channels")).toInt();
        const QList<QByteArray> targets = slotTargets(channels);
        QList<Control> gets;
        for (const QByteArray &t : targets)
            gets << Control{"GET", t, QByteArray()};
        const std::optional<QList<QByteArray>> bodies = controlBatch(*m_sim, gets);
        if (!bodies)
            return {};
        QHash<QByteArray, QByteArray> out;
        for (int i = 0; i < targets.size(); ++i)
            out.insert(targets.at(i), bodies->at(i));
        return out;
    }

    // The recorder as it started, where it started; false when it could not be done.
    bool putBack()
    {
        const DeviceSim::Options started = options();
        if (m_pristine.isEmpty() || !m_sim->isRunning() || m_sim->address() != started.address
            || m_sim->httpPort() != m_port)
            return false;
        QList<Control> batch{{"DELETE", "/__sim/fault", QByteArray()}};
        const auto value = [&batch](const QString &key, const QJsonValue &v) {
            batch << Control{"POST", "/__sim/profile-value",
                             QJsonDocument(QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), v}})
                                 .toJson(QJsonDocument::Compact)};
        };
        value(QStringLiteral("user"), started.user);
        value(QStringLiteral("password"), started.password);
        const QJsonObject device = profile().value(QStringLiteral("device")).toObject();
        for (auto it = device.begin(); it != device.end(); ++it) {
            if (it.key() != QLatin1String("hashes")) {
                value(it.key(), it.value());
                continue;
            }
            const QJsonObject hashes = it.value().toObject();
            for (auto h = hashes.begin(); h != hashes.end(); ++h)
                value(QStringLiteral("hashes.") + h.key(), h.value());
        }
        const QHash<QByteArray, QByteArray> now = read();
        if (now.isEmpty())
            return false;
        for (auto it = m_pristine.begin(); it != m_pristine.end(); ++it) {
            if (now.value(it.key()) == it.value())
                continue;
            const QUrlQuery query(QUrl(QString::fromLatin1(it.key())));
            QJsonObject body{{QStringLiteral("form"), query.queryItemValue(QStringLiteral("form"), QUrl::FullyDecoded)},
                             {QStringLiteral("data"), QJsonDocument::fromJson(it.value()).object()}};
            if (query.hasQueryItem(QStringLiteral("ch")))
                body.insert(QStringLiteral("ch"), query.queryItemValue(QStringLiteral("ch")).toInt());
            batch << Control{"POST", "/__sim/store", QJsonDocument(body).toJson(QJsonDocument::Compact)};
        }
        batch << Control{"DELETE", "/__sim/log", QByteArray()};
        return controlBatch(*m_sim, batch).has_value();
    }

    std::shared_ptr<DeviceSim> m_sim;
    quint16 m_port = 0;
    QHash<QByteArray, QByteArray> m_pristine;
};

} // namespace recorderpool
