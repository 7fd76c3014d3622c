/*
 * Checks how unused IPv4 addresses are picked for devices that are to join the computer's network.
 * The tests put up a FakeLanEnvironment with scripted adapters and ARP entries, then call the one
 * shared FreeAddressAllocator and compare its picks in order. The allocator remembers handed-out
 * addresses, addresses found in the search and its last readings between calls, so it has to be
 * reset before each run. Where the age of a reading matters, a ScriptClock moves the time by hand.
 */
#include "FreeAddressAllocator.h"
#include "LanTestSupport.h"

#include <QHostAddress>
#include <QtTest>

using namespace lantest;

class TestFreeAddressAllocator : public QObject
{
    Q_OBJECT
private:
    FreeAddressAllocator &allocator() { return FreeAddressAllocator::instance(); }

private slots:
    // Qt Test calls this before each data row as well as each plain test. Without it an address
    // handed out by one row would be skipped in the next and shift its expected picks.
    void init() { allocator().reset(); }

    // An empty text in handedOut stands for a call that finds no address. The calls of one row
    // share the allocator's memory, so each pick depends on those before it.
    void freeAddresses_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QStringList>("arp");
        QTest::addColumn<QStringList>("handedOut");   // one allocation each, in order
        QStringList lower24;
        for (int i = 1; i <= 254; ++i)
            lower24.append(QStringLiteral("192.168.0.%1").arg(i));

        // The gateway has .1, the neighbours .2 and .4 and the computer .10, which leaves .3, .5
        // to .9 and then .11.
        QTest::newRow("neither own address, gateway nor neighbours")
            << "192.168.1.10" << "255.255.255.0" << "192.168.1.1"
            << QStringList{"192.168.1.2", "192.168.1.4"}
            << QStringList{"192.168.1.3", "192.168.1.5", "192.168.1.6", "192.168.1.7", "192.168.1.8",
                           "192.168.1.9", "192.168.1.11"};
        QTest::newRow("a 23-bit network goes on past .254")
            << "192.168.1.200" << "255.255.254.0" << "192.168.1.254" << lower24
            << QStringList{"192.168.0.255", "192.168.1.0", "192.168.1.1"};
        QTest::newRow("a 16-bit network starts at its first host")
            << "10.20.30.40" << "255.255.0.0" << "10.20.0.1" << QStringList()
            << QStringList{"10.20.0.2", "10.20.0.3"};
        // Four addresses less network and broadcast leave .1 and .2, which the computer and the
        // gateway use.
        QTest::newRow("a full 30-bit network has nothing")
            << "10.0.0.1" << "255.255.255.252" << "10.0.0.2" << QStringList() << QStringList{""};
        // The hosts are .1 to .6. Only .5 is free, and once it is handed out the second call comes
        // back empty.
        QTest::newRow("the last host of a 29-bit network, then nothing")
            << "10.0.0.1" << "255.255.255.248" << "10.0.0.6" << QStringList{"10.0.0.2", "10.0.0.3", "10.0.0.4"}
            << QStringList{"10.0.0.5", ""};
        QTest::newRow("no adapter with a gateway") << "192.168.1.10" << "255.255.255.0" << "" << QStringList()
                                                   << QStringList{""};
        QTest::newRow("a mask that is no mask") << "192.168.1.10" << "255.0.255.0" << "192.168.1.1" << QStringList()
                                                << QStringList{""};
    }
    void freeAddresses()
    {
        QFETCH(QString, own);
        QFETCH(QString, mask);
        QFETCH(QString, gateway);
        QFETCH(QStringList, arp);
        QFETCH(QStringList, handedOut);
        FakeLanEnvironment env;
        env.setAdapter(own, mask, gateway);
        env.setArp(arp);
        for (const QString &expected : handedOut) {
            const QStringList got = allocator().allocateFreeAddress(QStringLiteral("172.31.9.9"));
            if (expected.isEmpty()) {
                // A failed pick still returns three texts, all empty, so callers can read address,
                // mask and gateway by position.
                QCOMPARE(got, (QStringList{"", "", ""}));
            } else {
                QCOMPARE(got, (QStringList{expected, mask, gateway}));
            }
        }
    }

    void deviceInTheComputersNetworkKeepsItsAddress_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("same 24-bit network") << "192.168.1.88" << true;
        QTest::newRow("same 23-bit network, other third number") << "192.168.0.88" << true;
        QTest::newRow("other network") << "192.168.2.88" << false;
        QTest::newRow("no address") << "" << false;
    }
    void deviceInTheComputersNetworkKeepsItsAddress()
    {
        QFETCH(QString, current);
        QFETCH(bool, reachable);
        FakeLanEnvironment env;
        env.setAdapter(QStringLiteral("192.168.1.10"), QStringLiteral("255.255.254.0"), QStringLiteral("192.168.1.1"));
        const QStringList got = allocator().allocateFreeAddress(current);
        if (reachable)
            QCOMPARE(got, (QStringList{current, "", ""}));
        else
            QCOMPARE(got.first(), QStringLiteral("192.168.0.1"));
    }

    void adapterWithTheGatewayIsTheComputersNetwork()
    {
        FakeLanEnvironment env;
        orvex::LanAdapter lo;
        lo.name = QStringLiteral("lo");
        lo.isLoopBack = true;
        lo.ipv4 = {{QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0")}};
        orvex::LanAdapter inner;
        inner.name = QStringLiteral("eth0");
        inner.ipv4 = {{QStringLiteral("10.9.0.2"), QStringLiteral("255.255.255.0")}};
        orvex::LanAdapter outer;
        outer.name = QStringLiteral("eth1");
        outer.ipv4 = {{QStringLiteral("192.168.5.1"), QStringLiteral("255.255.255.0")},
                      {QStringLiteral("192.168.6.1"), QStringLiteral("255.255.255.0")}};
        outer.gateway = QStringLiteral("192.168.5.254");
        env.setAdapters({lo, inner, outer});
        QCOMPARE(allocator().allocateFreeAddress(QString()),
                 (QStringList{"192.168.5.2", "255.255.255.0", "192.168.5.254"}));
    }

    void handedOutAddressesAreNeverHandedOutAgain()
    {
        ScriptClock clock;
        FakeLanEnvironment env;
        env.setAdapter(QStringLiteral("192.168.1.10"), QStringLiteral("255.255.255.0"), QStringLiteral("192.168.1.1"));
        env.setArp({QStringLiteral("192.168.1.2")});
        QCOMPARE(allocator().allocateFreeAddress(QString()).first(), QStringLiteral("192.168.1.3"));

        // Within the minute the table is not read again.
        env.setArp({QStringLiteral("192.168.1.2"), QStringLiteral("192.168.1.4")});
        // One second short of the lifetime, the kept table still lists only .2. That is why .4 is
        // handed out although the new table already names it.
        clock.advance(FreeAddressAllocator::CacheLifetimeMs - 1000);
        QCOMPARE(allocator().allocateFreeAddress(QString()).first(), QStringLiteral("192.168.1.4"));

        // After it the table is read again; the moved devices never showed up in it, yet
        // their addresses stay taken. A range allocation skips them too.
        env.setArp({QStringLiteral("192.168.1.2"), QStringLiteral("192.168.1.6")});
        // The table is now one second past its lifetime. The fresh one lists .2 and .6, and .3 and
        // .4 are known only as handed out, so .5 is next.
        clock.advance(2000);
        QCOMPARE(allocator().allocateFreeAddress(QString()).first(), QStringLiteral("192.168.1.5"));
        // From .3 upwards, .3 to .5 are handed out and .6 is a neighbour, which gives .7. The next
        // pick is .8, so both ways of allocating share one record.
        QCOMPARE(allocator().allocateAddressFrom(QStringLiteral("192.168.1.3"), QStringLiteral("192.168.1.1"),
                                                 QStringLiteral("255.255.255.0")),
                 QStringLiteral("192.168.1.7"));
        QCOMPARE(allocator().allocateFreeAddress(QString()).first(), QStringLiteral("192.168.1.8"));
    }

    // The computer's own addresses are read at every pick: one it took a moment ago,
    // while the ARP table is still kept, is never offered.
    void theComputersOwnAddressAsItIsNow()
    {
        ScriptClock clock;
        FakeLanEnvironment env;
        env.setAdapter(QStringLiteral("192.168.1.10"), QStringLiteral("255.255.255.0"), QStringLiteral("192.168.1.1"));
        env.setArp({QStringLiteral("192.168.1.2")});
        QCOMPARE(allocator().allocateFreeAddress(QString()).first(), QStringLiteral("192.168.1.3"));
        env.setAdapter(QStringLiteral("192.168.1.4"), QStringLiteral("255.255.255.0"), QStringLiteral("192.168.1.1"));
        clock.advance(1000);
        // .3 is handed out and .4 is now the computer's, which leaves .5. An address remembered
        // from the first call would have let .4 through.
        QCOMPARE(allocator().allocateFreeAddress(QString()).first(), QStringLiteral("192.168.1.5"));
        QCOMPARE(allocator().allocateAddressFrom(QStringLiteral("192.168.1.4"), QStringLiteral("192.168.1.1"),
                                                 QStringLiteral("255.255.255.0")),
                 QStringLiteral("192.168.1.6"));
        // A second address on the adapter is the computer's too.
        orvex::LanAdapter two;
        two.name = QStringLiteral("eth0");
        two.ipv4 = {{QStringLiteral("192.168.1.4"), QStringLiteral("255.255.255.0")},
                    {QStringLiteral("192.168.1.7"), QStringLiteral("255.255.255.0")}};
        two.gateway = QStringLiteral("192.168.1.1");
        env.setAdapters({two});
        // .6 went out in the range call above and .7 is the adapter's second address, so .8 is the
        // next one free.
        QCOMPARE(allocator().allocateFreeAddress(QString()).first(), QStringLiteral("192.168.1.8"));
    }

    void rangeAllocation_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QStringList>("arp");
        QTest::addColumn<QStringList>("handedOut");
        // Without a mask the range ends at .254. Here .251 is a neighbour and .254 the gateway, so
        // three addresses come out and the fourth call is empty.
        QTest::newRow("up to .254, past neighbour and gateway")
            << "192.168.1.250" << "192.168.1.254" << "" << QStringList{"192.168.1.251"}
            << QStringList{"192.168.1.250", "192.168.1.252", "192.168.1.253", ""};
        QTest::newRow("the computer's own address is skipped")
            << "192.168.7.9" << "192.168.7.1" << "255.255.255.0" << QStringList()
            << QStringList{"192.168.7.9", "192.168.7.11"};
        QTest::newRow("a 23-bit mask runs on into the next 256")
            << "192.168.8.254" << "192.168.8.1" << "255.255.254.0" << QStringList()
            << QStringList{"192.168.8.254", "192.168.8.255", "192.168.9.0"};
        // .0 is the network address. The caller names no gateway, yet .1 is skipped because the
        // computer's adapter uses it as one.
        QTest::newRow("neither the network address nor the computer's gateway")
            << "192.168.7.0" << "" << "255.255.255.0" << QStringList() << QStringList{"192.168.7.2"};
        QTest::newRow("a broadcast address is no host")
            << "192.168.7.255" << "" << "255.255.255.0" << QStringList() << QStringList{""};
        QTest::newRow("no address") << "192" << "192.168.1.1" << "" << QStringList() << QStringList{""};
    }
    void rangeAllocation()
    {
        QFETCH(QString, first);
        QFETCH(QString, gateway);
        QFETCH(QString, mask);
        QFETCH(QStringList, arp);
        QFETCH(QStringList, handedOut);
        FakeLanEnvironment env;
        env.setAdapter(QStringLiteral("192.168.7.10"), QStringLiteral("255.255.255.0"), QStringLiteral("192.168.7.1"));
        env.setArp(arp);
        for (const QString &expected : handedOut)
            QCOMPARE(allocator().allocateAddressFrom(first, gateway, mask), expected);
    }

    // Any host on the LAN may send search answers without end: of the addresses found,
    // only those of the computer's own networks are kept, and only so many.
    void foundAddressesStayBounded_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<quint32>("first");   // the flood's first address, then one up each time
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("kept");
        const int limit = FreeAddressAllocator::FoundLimit;
        QTest::newRow("another network") << "192.168.1.10" << "255.255.255.0" << 0x0A000001u << 3 * limit << 0;
        // 0xC0A80100 is 192.168.1.0. Network and broadcast address are counted too, hence 256 and
        // not 254.
        QTest::newRow("the whole of the own 24-bit network")
            << "192.168.1.10" << "255.255.255.0" << 0xC0A80100u << 256 << 256;
        QTest::newRow("the own 24-bit network and past it")
            << "192.168.1.10" << "255.255.255.0" << 0xC0A80000u << 3 * 256 << 256;
        QTest::newRow("the own 16-bit network") << "10.20.30.40" << "255.255.0.0" << 0x0A140000u << 65536 << limit;
        QTest::newRow("a loop-back network is none") << "127.0.0.1" << "255.0.0.0" << 0x7F000001u << 3 * limit << 0;
    }
    void foundAddressesStayBounded()
    {
        QFETCH(QString, own);
        QFETCH(QString, mask);
        QFETCH(quint32, first);
        QFETCH(int, count);
        QFETCH(int, kept);
        FakeLanEnvironment env;
        orvex::LanAdapter adapter;
        adapter.name = QStringLiteral("eth0");
        adapter.isLoopBack = own.startsWith(QLatin1String("127."));
        // No gateway is set: the network of an adapter counts for found addresses even though free
        // addresses are not picked from such an adapter.
        adapter.ipv4 = {{own, mask}};
        env.setAdapters({adapter});
        for (int i = 0; i < count; ++i)
            allocator().noteFoundInSearch(QHostAddress(first + quint32(i)).toString());
        QCOMPARE(allocator().foundCount(), kept);
    }

    // A device answers every search broadcast: one that goes on answering stays taken
    // through a flood of answers from addresses that each answered once.
    void aDeviceStillAnsweringOutlastsAFlood()
    {
        FakeLanEnvironment env;
        env.setAdapter(QStringLiteral("10.20.30.40"), QStringLiteral("255.255.0.0"), QStringLiteral("10.20.0.1"));
        // The first free host after the gateway. Were it forgotten, the pick at the end would
        // return it.
        const QString device = QStringLiteral("10.20.0.2");
        quint32 flood = 0x0A140100u;   // 10.20.1.0
        for (int broadcast = 0; broadcast < 10; ++broadcast) {
            // Ten rounds bring in five times FoundLimit flood addresses, so old entries must go.
            // Between two answers of the device only half the limit arrives, so it stays as long
            // as a repeated answer renews its entry.
            allocator().noteFoundInSearch(device);
            for (int i = 0; i < FreeAddressAllocator::FoundLimit / 2; ++i)
                allocator().noteFoundInSearch(QHostAddress(flood++).toString());
        }
        QCOMPARE(allocator().foundCount(), FreeAddressAllocator::FoundLimit);
        QCOMPARE(allocator().allocateFreeAddress(QString()).first(), QStringLiteral("10.20.0.3"));
    }

    // The computer's networks are read again once they are older than a few seconds:
    // after a move to another network, its devices count.
    void foundAddressesOfTheNetworkAsItIsNow()
    {
        ScriptClock clock;
        FakeLanEnvironment env;
        env.setAdapter(QStringLiteral("192.168.1.10"), QStringLiteral("255.255.255.0"), QStringLiteral("192.168.1.1"));
        allocator().noteFoundInSearch(QStringLiteral("192.168.1.3"));
        env.setAdapter(QStringLiteral("10.9.0.10"), QStringLiteral("255.255.255.0"), QStringLiteral("10.9.0.1"));
        clock.advance(FreeAddressAllocator::NetworksLifetimeMs);
        allocator().noteFoundInSearch(QStringLiteral("10.9.0.2"));
        // The address found before the move is still counted, since only new ones are checked
        // against the current networks.
        QCOMPARE(allocator().foundCount(), 2);
        QCOMPARE(allocator().allocateFreeAddress(QString()).first(), QStringLiteral("10.9.0.3"));
    }

    // The other tests rest on this: an ARP table read from the real system would make their picks
    // depend on the machine.
    void arpTableComesFromTheEnvironment()
    {
        FakeLanEnvironment env;
        env.setArp({QStringLiteral("10.0.0.7")});
        QCOMPARE(readArpTable(), QStringList{"10.0.0.7"});
    }
};

QTEST_GUILESS_MAIN(TestFreeAddressAllocator)
#include "tst_freeaddressallocator.moc"
