/*
 * Checks how text in the layout of Linux's routing and ARP tables is turned into gateways and
 * neighbour addresses. Two builders write single rows, the data-driven tests pass tables of them
 * straight to the parsers, and the last test writes such tables to files and reads them through
 * SystemLanEnvironment. In that test the adapters are the machine's own, so only gateways and
 * neighbours come from the files.
 */
#include "LanEnvironment.h"

#include <QTemporaryDir>
#include <QtTest>

using orvex::LanEnvironment;
using orvex::SystemLanEnvironment;

namespace {

const QByteArray RouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
const QByteArray ArpHeader = "IP address       HW type     Flags       HW address            Mask     Device\n";

// Addresses are hex with the lowest byte last, as a little-endian machine prints them: "0101A8C0"
// read from its end is C0.A8.01.01, or 192.168.1.1. In flags, bit 1 means the route is up and bit
// 2 that it has a gateway, so "0003" is both.
QByteArray route(const char *iface, const char *dest, const char *gw, const char *flags, int metric, const char *mask)
{
    return QByteArray(iface) + '\t' + dest + '\t' + gw + '\t' + flags + "\t0\t0\t" + QByteArray::number(metric)
           + '\t' + mask + "\t0\t0\t0\n";
}

// Flag bit 0x2 marks an entry whose hardware address is known; 0x4 marks a permanent one.
QByteArray arp(const char *ip, const char *flags, const char *mac, const char *dev = "eth0")
{
    return QByteArray(ip) + "        0x1         " + flags + "         " + mac + "     *        " + dev + '\n';
}

} // namespace

class TestLanEnvironment : public QObject
{
    Q_OBJECT
private slots:
    void defaultGateways_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QStringList>("expected");   // "iface=gateway", sorted

        QTest::newRow("one default route")
            << RouteHeader + route("eth0", "00000000", "0101A8C0", "0003", 100, "00000000")
                   + route("eth0", "0001A8C0", "00000000", "0001", 100, "00FFFFFF")
            << QStringList{"eth0=192.168.1.1"};
        QTest::newRow("lowest metric wins per interface")
            << RouteHeader + route("eth0", "00000000", "FE01A8C0", "0003", 600, "00000000")
                   + route("eth0", "00000000", "0101A8C0", "0003", 100, "00000000")
                   + route("wlan0", "00000000", "0100000A", "0003", 50, "00000000")
            << QStringList{"eth0=192.168.1.1", "wlan0=10.0.0.1"};
        // Metric 0 would win on both interfaces, so it is the flags that rule these rows out:
        // "0002" lacks the up bit, "0001" the gateway bit.
        QTest::newRow("a route that is down or has no gateway does not count")
            << RouteHeader + route("eth0", "00000000", "0101A8C0", "0002", 0, "00000000")
                   + route("eth1", "00000000", "00000000", "0001", 0, "00000000")
            << QStringList();
        QTest::newRow("routes to other networks do not count")
            << RouteHeader + route("eth0", "0010A8C0", "0101A8C0", "0003", 0, "00FFFFFF")
            << QStringList();
        // One line ends after two fields, the next has a gateway that is not hex. The good eth1
        // row after them shows that parsing goes on past a bad line.
        QTest::newRow("short and garbled lines are skipped")
            << RouteHeader + "eth0\t00000000\n" + route("eth0", "00000000", "zz01A8C0", "0003", 0, "00000000")
                   + route("eth1", "00000000", "0101A8C0", "0003", 0, "00000000")
            << QStringList{"eth1=192.168.1.1"};
        QTest::newRow("empty") << QByteArray() << QStringList();
    }
    void defaultGateways()
    {
        QFETCH(QByteArray, table);
        QFETCH(QStringList, expected);
        const QHash<QString, QString> gateways = orvex::parseDefaultGateways(table);
        QStringList got;
        // A QHash has no fixed order, so the pairs are sorted before they are compared.
        for (auto it = gateways.begin(); it != gateways.end(); ++it)
            got.append(it.key() + QLatin1Char('=') + it.value());
        got.sort();
        QCOMPARE(got, expected);
    }

    void arpTable_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("complete, incomplete and permanent entries")
            << ArpHeader + arp("192.168.1.1", "0x2", "aa:bb:cc:dd:ee:01")
                   + arp("192.168.1.7", "0x0", "00:00:00:00:00:00")
                   + arp("192.168.1.9", "0x6", "aa:bb:cc:dd:ee:09", "br0")
            << QStringList{"192.168.1.1", "192.168.1.9"};
        QTest::newRow("garbage is skipped")
            << ArpHeader + "not an entry\n" + arp("192.168.1.300", "0x2", "aa:bb:cc:dd:ee:01")
                   + arp("10.0.0.2", "0x2", "aa:bb:cc:dd:ee:02")
            << QStringList{"10.0.0.2"};
        QTest::newRow("header only") << ArpHeader << QStringList();
    }
    void arpTable()
    {
        QFETCH(QByteArray, table);
        QFETCH(QStringList, expected);
        QCOMPARE(orvex::parseArpTable(table), expected);
    }

    void systemEnvironmentReadsItsFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile routeFile(dir.filePath("route"));
        QVERIFY(routeFile.open(QIODevice::WriteOnly));
        // The route names lo because that interface can be expected on any Linux machine, whatever
        // its network cards are called.
        routeFile.write(RouteHeader + route("lo", "00000000", "0101A8C0", "0003", 0, "00000000"));
        routeFile.close();
        QFile arpFile(dir.filePath("arp"));
        QVERIFY(arpFile.open(QIODevice::WriteOnly));
        arpFile.write(ArpHeader + arp("192.168.1.5", "0x2", "aa:bb:cc:dd:ee:05"));
        arpFile.close();

        const SystemLanEnvironment env(dir.filePath("route"), dir.filePath("arp"));
        QCOMPARE(env.arpAddresses(), QStringList{"192.168.1.5"});
        // Without this flag the test would pass with no check made if lo were not listed at all.
        bool sawLoopBack = false;
        for (const orvex::LanAdapter &adapter : env.adapters()) {
            if (adapter.name != QLatin1String("lo"))
                continue;
            sawLoopBack = true;
            QVERIFY(adapter.isLoopBack);
            QCOMPARE(adapter.gateway, QStringLiteral("192.168.1.1"));
            QVERIFY(!adapter.ipv4.isEmpty());
            // Address and mask are in neither file: they come from the running system, while the
            // gateway above comes from the route file.
            QCOMPARE(adapter.ipv4.first().ip, QStringLiteral("127.0.0.1"));
            QCOMPARE(adapter.ipv4.first().netMask, QStringLiteral("255.0.0.0"));
        }
        QVERIFY(sawLoopBack);

        // Missing files: no gateways, no neighbours.
        const SystemLanEnvironment missing(dir.filePath("none"), dir.filePath("none"));
        QVERIFY(missing.arpAddresses().isEmpty());
        // The adapters may still be listed without a route file; just their gateways must be
        // empty.
        for (const orvex::LanAdapter &adapter : missing.adapters())
            QVERIFY(adapter.gateway.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLanEnvironment)
#include "tst_lanenvironment.moc"
