// One H.264 track's packets straight into the depayloader, on the test's thread: what it
// lets the elements gather is bounded for each frame, not for the stream, so a long
// stream loses no picture; and an aggregation packet of more units than any picture has
// is dropped with its own frame, before the elements keep a buffer for each unit.
#include "TinyH264.h"
#include "TrackDepayloader.h"

#include <QtTest>

#include <gst/gst.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr size_t kFrameBytes = 16 * 1024 * 1024; // the client's own bound

struct Caps
{
    GstCaps *caps = gst_caps_from_string(
        "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=96,packetization-mode=1");
    ~Caps() { gst_caps_unref(caps); }
};

enum class Packing { OneUnitEach, StapA };

// Packets of one track into one depayloader, counting the frames that come out.
class Track
{
public:
    Track()
    {
        Caps caps;
        m_depay = TrackDepayloader::create(caps.caps, kFrameBytes, [this](const TrackDepayloader::Frame &frame) {
            ++m_frames;
            m_keys.append(frame.key);
            m_largest = std::max(m_largest, frame.size);
        });
    }
    bool ok() const { return m_depay != nullptr; }
    int frames() const { return m_frames; }
    size_t largest() const { return m_largest; }
    // Whether each frame out was a key frame.
    QList<bool> keys() const { return m_keys; }

    // One picture of units, all of one time stamp, the marker on its last packet.
    void picture(const QList<QByteArray> &units, Packing packing)
    {
        if (packing == Packing::StapA) {
            send(aggregate(24, units, false), true);
        } else {
            for (int i = 0; i < units.size(); ++i)
                send(units[i], i + 1 == units.size());
        }
        m_time += 3600;
    }
    // One aggregation packet as a picture of its own.
    void aggregatePicture(int type, const QList<QByteArray> &units)
    {
        send(aggregate(type, units, type == 25), true);
        m_time += 3600;
    }

private:
    // STAP-A (24), or STAP-B (25) with its decoding-order number in front.
    static QByteArray aggregate(int type, const QList<QByteArray> &units, bool don)
    {
        QByteArray payload(1, char(type));
        if (don)
            payload += QByteArray("\xff\xff", 2); // read as a size, it would skip every unit
        for (const QByteArray &unit : units)
            payload += char(unit.size() >> 8) + QByteArray(1, char(unit.size() & 0xff)) + unit;
        return payload;
    }
    void send(const QByteArray &payload, bool marker)
    {
        QByteArray packet(12, '\0');
        packet[0] = char(0x80);
        packet[1] = char((marker ? 0x80 : 0) | 96);
        packet[2] = char(m_seq >> 8);
        packet[3] = char(m_seq & 0xff);
        for (int i = 0; i < 4; ++i) {
            packet[4 + i] = char(m_time >> (24 - 8 * i));
            packet[8 + i] = char(0x11223344u >> (24 - 8 * i));
        }
        packet += payload;
        m_depay->push(reinterpret_cast<const uint8_t *>(packet.constData()), size_t(packet.size()),
                      GstClockTime(m_time) * GST_SECOND / 90000, m_seq == 0);
        ++m_seq;
    }

    std::unique_ptr<TrackDepayloader> m_depay;
    uint16_t m_seq = 0;
    uint32_t m_time = 0;
    int m_frames = 0;
    size_t m_largest = 0;
    QList<bool> m_keys;
};

} // namespace

Q_DECLARE_METATYPE(Packing)

class TestTrackDepayloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    // Thousands of pictures, more units in all than one frame may hold: none is lost.
    void longStreamLosesNoPicture_data()
    {
        QTest::addColumn<Packing>("packing");
        QTest::addColumn<int>("pictures");
        QTest::newRow("6000 pictures, a packet for each unit") << Packing::OneUnitEach << 6000;
        QTest::newRow("6000 pictures, each an aggregate of its units") << Packing::StapA << 6000;
    }
    void longStreamLosesNoPicture()
    {
        QFETCH(Packing, packing);
        QFETCH(int, pictures);
        Track track;
        QVERIFY(track.ok());
        for (int i = 0; i < pictures; ++i) {
            // A key frame every 100 pictures, as a camera sends them.
            if (i % 100 == 0)
                track.picture(TinyH264::keyFrame(kWidth, kHeight), packing);
            else
                track.picture({TinyH264::repeatSlice(kWidth, kHeight, i % 100)}, packing);
        }
        // The last picture is out once the next one begins.
        track.picture(TinyH264::keyFrame(kWidth, kHeight), packing);
        QCOMPARE(track.frames(), pictures + 1);
        QCOMPARE(track.keys().count(true), pictures / 100 + 1);
    }

    // An aggregate of 21,000 units, each counted as its kind of packet lays them out:
    // dropped with its frame as it comes, and the stream goes on at the next key frame.
    void aggregateOfTooManyUnitsDropsItsFrame_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("STAP-A") << 24;
        QTest::newRow("STAP-B") << 25;
    }
    void aggregateOfTooManyUnitsDropsItsFrame()
    {
        QFETCH(int, type);
        Track track;
        QVERIFY(track.ok());
        track.picture(TinyH264::keyFrame(kWidth, kHeight), Packing::OneUnitEach);
        // A picture the elements would pass on: a slice, then one-byte filler units.
        QList<QByteArray> crumbs{TinyH264::repeatSlice(kWidth, kHeight, 1)};
        for (int i = 1; i < 21000; ++i)
            crumbs.append(QByteArray(1, char(0x0c)));
        track.aggregatePicture(type, crumbs);
        track.picture({TinyH264::repeatSlice(kWidth, kHeight, 2)}, Packing::OneUnitEach);
        track.picture(TinyH264::keyFrame(kWidth, kHeight), Packing::OneUnitEach);
        track.picture({TinyH264::repeatSlice(kWidth, kHeight, 1)}, Packing::OneUnitEach);
        // The first key frame, then the next key frame and what follows it; nothing of the
        // aggregate, and not the picture that needs it.
        QCOMPARE(track.keys(), QList<bool>({true, true, false}));
        QVERIFY2(track.largest() < 1000, qPrintable(QString::number(track.largest())));
    }
};

QTEST_GUILESS_MAIN(TestTrackDepayloader)
#include "tst_trackdepayloader.moc"
