// The LAN search and the address change end to end, over real broadcast: the client and
// three simulated devices each live in a network namespace of this test, joined by veth
// pairs to a bridge in a fifth one (a small LAN of its own). Two devices sit in the
// client's subnet, the other in another subnet of the same LAN.
//
//   client  192.168.77.10/24, gateway 192.168.77.1
//   nvr     192.168.77.2/24   search port 20000, HTTP 8000
//   rec     192.168.77.3/24   search port 20000, HTTP 8000, a serial the client refuses
//   camera  10.9.0.5/24       search port 10000, HTTP 8080

#include "DeviceSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <unistd.h>

namespace {

const QString Prefix = QStringLiteral("orvls");

// Runs `ip` with these arguments; true when it succeeded.
bool ip(const QStringList &args, QString *error = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("cannot run ip: %1").arg(p.errorString());
        return false;
    }
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        if (error)
            *error = QStringLiteral("ip %1: no answer").arg(args.join(' '));
        return false;
    }
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    if (error)
        *error = QStringLiteral("ip %1: %2").arg(args.join(' '), QString::fromLocal8Bit(p.readAll()).trimmed());
    return false;
}

// Namespaces left behind by earlier runs that died before their clean-up (their process
// is gone) are removed; those of runs still going are left alone.
void removeStaleNamespaces()
{
    QProcess p;
    p.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")});
    if (!p.waitForFinished(10000))
        return;
    static const QRegularExpression name(QStringLiteral("^%1(\\d+)[a-z0-9]*").arg(Prefix));
    const QStringList lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n');
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = name.match(line.trimmed());
        if (m.hasMatch() && !QDir(QStringLiteral("/proc/") + m.captured(1)).exists())
            ip({QStringLiteral("netns"), QStringLiteral("del"), m.captured(0)});
    }
}

// The test's namespaces, named after this process so concurrent runs never meet;
// removed when the object goes, whatever happened in between.
class Lan
{
public:
    Lan() : m_base(Prefix + QString::number(::getpid())) {}
    ~Lan()
    {
        for (const QString &ns : qAsConst(m_made))
            ip({QStringLiteral("netns"), QStringLiteral("del"), ns});
    }

    QString name(const char *role) const { return m_base + QLatin1String(role); }

    bool add(const QString &ns, QString *error)
    {
        if (!ip({"netns", "add", ns}, error))
            return false;
        m_made.append(ns);
        return ip({"-n", ns, "link", "set", "lo", "up"}, error);
    }

    // Joins a namespace to the bridge as "eth0" with that address.
    bool join(const QString &ns, const QString &cidr, const QString &defaultRoute, QString *error)
    {
        const QString port = QStringLiteral("p%1").arg(++m_ports);
        const QString bridge = name("lan");
        return ip({"-n", bridge, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns}, error)
               && ip({"-n", bridge, "link", "set", port, "master", "br0"}, error)
               && ip({"-n", bridge, "link", "set", port, "up"}, error)
               && ip({"-n", ns, "addr", "add", cidr, "dev", "eth0"}, error)
               && ip({"-n", ns, "link", "set", "eth0", "up"}, error)
               && ip(QStringList{"-n", ns, "route", "add", "default"} + defaultRoute.split(' '), error);
    }

private:
    QString m_base;
    QStringList m_made;
    int m_ports = 0;
};

std::unique_ptr<DeviceSim> startDevice(const QString &ns, const QString &profile, const QString &address,
                                       quint16 httpPort, const QStringList &extra)
{
    DeviceSim::Options o;
    o.profile = profile;
    o.address = address;
    o.httpPort = httpPort;
    o.launcher = QStringList{"ip", "netns", "exec", ns};
    o.extraArgs = QStringList{"--search-port", "profile", "--interface", "eth0", "--netmask", "255.255.255.0"}
                  + extra;
    auto sim = std::make_unique<DeviceSim>(o);
    return sim->start() ? std::move(sim) : nullptr;
}

} // namespace

class TestLanSearchNetns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        removeStaleNamespaces();
        const QString probe = Prefix + QString::number(::getpid()) + QStringLiteral("probe");
        QString error;
        if (!ip({"netns", "add", probe}, &error))
            QSKIP(qPrintable(QStringLiteral("network namespaces cannot be made here (needs root and iproute2): ")
                             + error));
        ip({"netns", "del", probe});
    }

    void searchFindsBothAndAChangeMovesOne()
    {
        Lan lan;
        QString error;
        const QString bridge = lan.name("lan");
        const QString client = lan.name("cli");
        const QString nvrNs = lan.name("nvr");
        const QString camNs = lan.name("cam");
        const QString recNs = lan.name("rec");
        QVERIFY2(lan.add(bridge, &error) && lan.add(client, &error) && lan.add(nvrNs, &error)
                     && lan.add(camNs, &error) && lan.add(recNs, &error),
                 qPrintable(error));
        QVERIFY2(ip({"-n", bridge, "link", "add", "br0", "type", "bridge"}, &error)
                     && ip({"-n", bridge, "link", "set", "br0", "up"}, &error),
                 qPrintable(error));
        QVERIFY2(lan.join(client, "192.168.77.10/24", "via 192.168.77.1", &error), qPrintable(error));
        QVERIFY2(lan.join(nvrNs, "192.168.77.2/24", "dev eth0", &error), qPrintable(error));
        QVERIFY2(lan.join(camNs, "10.9.0.5/24", "dev eth0", &error), qPrintable(error));
        QVERIFY2(lan.join(recNs, "192.168.77.3/24", "dev eth0", &error), qPrintable(error));

        auto nvr = startDevice(nvrNs, "nvr", "192.168.77.2", 8000,
                               {"--serial", "NVRE2E1", "--mac", "02:00:00:00:01:01", "--gateway", "192.168.77.1"});
        QVERIFY(nvr);
        auto cam = startDevice(camNs, "ipc", "10.9.0.5", 8080,
                               {"--serial", "IPCE2E2", "--mac", "02:00:00:00:01:02", "--gateway", "10.9.0.1"});
        QVERIFY(cam);
        // A recorder the client never talks to (so no ARP table shows it) whose answer is
        // not listed: its serial names nothing.
        auto rec = startDevice(recNs, "nvr", "192.168.77.3", 8000,
                               {"--serial", "REC/E2E3", "--mac", "02:00:00:00:01:03", "--gateway", "192.168.77.1"});
        QVERIFY(rec);

        // Search, reach the recorder (so the client's ARP table knows its address), move
        // the camera to a free address of the client's network, search again, reach it.
        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral("ip"),
                    {"netns", "exec", client, QCoreApplication::applicationDirPath() + "/lansearch_probe", "search",
                     "1500", "http-found", "nvre2e1", "modify", "ipce2e2", "search", "1500", "http-found", "ipce2e2"});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);

        QList<QList<QJsonObject>> searches{{}};
        QStringList others;
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("FOUND "))) {
                searches.last().append(QJsonDocument::fromJson(line.mid(6).toUtf8()).object());
            } else {
                others.append(line);
                if (line.startsWith(QLatin1String("MODIFIED ")))
                    searches.append(QList<QJsonObject>());
            }
        }
        QCOMPARE(searches.size(), 2);
        const auto bySerial = [](const QList<QJsonObject> &found) {
            QMap<QString, QJsonObject> map;
            for (const QJsonObject &o : found)
                map.insert(o.value("serial").toString(), o);
            return map;
        };

        // Each listed device once: one answer per device to the one broadcast of the search.
        QCOMPARE(searches[0].size(), 2);
        const QMap<QString, QJsonObject> first = bySerial(searches[0]);
        QCOMPARE(first.keys(), (QStringList{"ipce2e2", "nvre2e1"}));
        QCOMPARE(first["nvre2e1"].value("ip").toString(), QStringLiteral("192.168.77.2"));
        QCOMPARE(first["nvre2e1"].value("httpPort").toInt(), 8000);
        QCOMPARE(first["nvre2e1"].value("version").toString(), QStringLiteral("V4.1.3.20231120"));
        QCOMPARE(first["ipce2e2"].value("ip").toString(), QStringLiteral("10.9.0.5"));
        QCOMPARE(first["ipce2e2"].value("httpPort").toInt(), 8080);
        QCOMPARE(first["ipce2e2"].value("version").toString(), QStringLiteral("V5.2.20240115"));
        QCOMPARE(first["ipce2e2"].value("mac").toString(), QStringLiteral("02:00:00:00:01:02"));

        // .1 is the gateway, .2 the recorder the client has talked to, .3 the one that
        // answered the search unlisted, .10 the client.
        QCOMPARE(others, (QStringList{"HTTP nvre2e1 200 192.168.77.2", "MODIFIED ipce2e2 192.168.77.4 1",
                                      "HTTP ipce2e2 200 192.168.77.4"}));

        QCOMPARE(searches[1].size(), 2);
        const QMap<QString, QJsonObject> second = bySerial(searches[1]);
        QCOMPARE(second["ipce2e2"].value("ip").toString(), QStringLiteral("192.168.77.4"));
        QCOMPARE(second["ipce2e2"].value("netMask").toString(), QStringLiteral("255.255.255.0"));
        QCOMPARE(second["ipce2e2"].value("gateway").toString(), QStringLiteral("192.168.77.1"));
        // The change kept the camera's HTTP port: the request carried it.
        QCOMPARE(second["ipce2e2"].value("httpPort").toInt(), 8080);
        QCOMPARE(second["nvre2e1"].value("ip").toString(), QStringLiteral("192.168.77.2"));
    }
};

QTEST_GUILESS_MAIN(TestLanSearchNetns)
#include "tst_lansearch_netns.moc"
