// One H.264 track's packets straight into the depayloader, on the test's thread: what it
// lets the elements gather is bounded for each frame, not for the stream, so a long
// stream loses no picture; and an aggregation packet of more units than any picture has
// is dropped with its own frame, before the elements keep a buffer for each unit.
// Packets lost on the way (their sequence numbers spent) break the pictures they belonged
// to: each frame says how many pictures of the stream before it did not come out, those
// the loss broke or swallowed and those held back until the next key frame.
#include "HostileSets.h"
#include "RtpLossCounter.h"
#include "TinyH264.h"
#include "TinyH265.h"
#include "TrackDepayloader.h"

#include <CodedSizeReader.h>

#include <QtTest>

#include <gst/gst.h>

#include <algorithm>
#include <numeric>
#include <memory>
#include <random>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr size_t kFrameBytes = 16 * 1024 * 1024; // the client's own bound

enum class Codec { H264, H265 };

struct Caps
{
    explicit Caps(Codec codec)
        : caps(gst_caps_from_string(
              codec == Codec::H265
                  ? "application/x-rtp,media=video,encoding-name=H265,clock-rate=90000,payload=96"
                  : "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=96,"
                    "packetization-mode=1"))
    {
    }
    ~Caps() { gst_caps_unref(caps); }
    GstCaps *caps;
};

enum class Packing { OneUnitEach, StapA };

// How a sender numbers its packets and sends its key frames.
// SharesWithSound: a sound packet before every picture, numbered on the video's counter;
// SoundMeetsByChance: one whose own counter stands at the video's next number each time.
// SpendsPerPicture: a number spent before every picture on a track the session did not set up.
// Spending unevenly, as the packets of a track not set up fall between the pictures:
// SpendsUnevenly 2, 2, 1 numbers in turn (20-ms sound beside 30 pictures a second);
// SpendsAtRandom 1 or 2; SpendsWithDrift 2, and 3 before every 37th picture.
// ByTwoFromInside: numbered by one, then by two from inside a picture on.
enum class Sender {
    Plain,
    StepsByTwo,
    IdrAlone,
    SharesWithSound,
    SoundMeetsByChance,
    SpendsPerPicture,
    SpendsUnevenly,
    SpendsAtRandom,
    SpendsWithDrift,
    ByTwoFromInside,
};

// How a link loses the packets it carries.
// EveryOtherSlicePacket: every other packet of the slices, the parameter sets all coming.
// Random: a fifth of the packets, at random (the same on every run). KeyFrameMiddle: the
// last fragment but one of every key frame's slice.
enum class LinkLoss { None, EveryOtherPacket, EveryOtherSlicePacket, EveryOtherPicture, Bursts, Random, KeyFrameMiddle };

// Packets of one track into one depayloader, counting the frames that come out.
class Track
{
public:
    explicit Track(Codec codec = Codec::H264)
    {
        Caps caps(codec);
        m_depay = TrackDepayloader::create(caps.caps, kFrameBytes, [this](const TrackDepayloader::Frame &frame) {
            ++m_frames;
            m_keys.append(frame.key);
            m_skipped.append(int(frame.skipped));
            m_largest = std::max(m_largest, frame.size);
            m_sizes.append(int(frame.size));
            m_times.append(frame.pts);
            m_pictures.append(holdsSlice(frame.data, frame.size));
            m_data.append(QByteArray(reinterpret_cast<const char *>(frame.data), int(frame.size)));
        });
    }
    bool ok() const { return m_depay != nullptr; }
    int frames() const { return m_frames; }
    size_t largest() const { return m_largest; }
    // Whether each frame out was a key frame.
    QList<bool> keys() const { return m_keys; }
    // The pictures each frame out said did not come out before it.
    QList<int> skipped() const { return m_skipped; }
    QList<int> sizes() const { return m_sizes; }
    // The bytes of each frame out.
    QList<QByteArray> data() const { return m_data; }
    // The time of each frame out (ns).
    QList<GstClockTime> times() const { return m_times; }
    quint64 refused() const { return m_depay->framesRefused(); }
    // Whether each frame out holds a slice (a picture, not parameter sets or SEI alone).
    QList<bool> pictures() const { return m_pictures; }
    // What the frames out said the stream lacks, and what it lacks after the last one.
    int told() const { return std::accumulate(m_skipped.cbegin(), m_skipped.cend(), 0) + int(m_depay->untold()); }
    int untold() const { return int(m_depay->untold()); }
    // The frames out when each word came that pictures are held back (heldBackNotice),
    // asked after every packet as a session does.
    QList<int> notices() const { return m_notices; }

    // One picture, a packet for each unit, without the packets of the units `lost` names:
    // their sequence numbers are spent, as on a network that lost them.
    void pictureLosing(const QList<QByteArray> &units, const QList<int> &lost)
    {
        for (int i = 0; i < units.size(); ++i) {
            if (lost.contains(i))
                m_seq = uint16_t(m_seq + m_stride);
            else
                send(units[i], i + 1 == units.size());
        }
        m_time += 3600;
    }
    // The pictures' times pass over `pictures` slots, as a stream that changes its rate.
    void skipTime(int pictures) { m_time += 3600 * pictures; }
    // The next packet's number.
    void setSeq(uint16_t seq) { m_seq = seq; }
    // The numbers of the packets step by this (a sender whose counter another track shares).
    void setStride(int stride) { m_stride = stride; }
    // The next picture is shown at this slot (3600 ticks each from the stream's start), as
    // pictures sent in decode order are, its stamp off by `offMs`.
    void showAt(int slot, int offMs = 0) { m_time = uint32_t(slot * 3600 + offMs * 90); }
    void jumpSeq(int by) { m_seq = uint16_t(m_seq + by); }
    // A packet of the sender in another format (or of another track on its counter),
    // spending a number; `spends` false: a number of another counter that meets this one's.
    void otherFormat(bool spends = true)
    {
        QByteArray packet(13, '\0');
        packet[0] = char(0x80);
        packet[1] = char(13);
        packet[2] = char(m_seq >> 8);
        packet[3] = char(m_seq & 0xff);
        m_depay->passOver(reinterpret_cast<const uint8_t *>(packet.constData()), size_t(packet.size()));
        if (spends)
            ++m_seq;
    }

    // One picture of units, a packet each, sent in this order of them (a unit named twice
    // is sent twice, with its own number each time).
    void pictureInOrder(const QList<QByteArray> &units, const QList<int> &order)
    {
        const uint16_t first = m_seq;
        for (int i : order) {
            m_seq = uint16_t(first + i);
            send(units[i], i + 1 == units.size());
        }
        m_seq = uint16_t(first + units.size());
        m_time += 3600;
    }

    // Numbers spent on packets the session never sees (a track it did not set up).
    void spend(int numbers) { m_seq = uint16_t(m_seq + numbers); }
    // One picture of units, a packet each, the marker bit on the last one and on those
    // `marked` names (a camera that ends an access unit at its parameter sets or SEI).
    void pictureMarked(const QList<QByteArray> &units, const QList<int> &marked)
    {
        for (int i = 0; i < units.size(); ++i)
            send(units[i], i + 1 == units.size() || marked.contains(i));
        m_time += 3600;
    }
    // A packet of the sender's sound between the packets of a picture (its next key
    // frame's slice in fragments), numbered on the video's counter (told as passed over).
    void soundInsideNextKeyFrame() { m_soundInside = true; }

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
    // How a key frame's slice, sent in FU-A fragments, goes wrong on the way.
    enum class Fragments {
        Whole,
        StampedApart,  // each packet stamped as it leaves: up to 20 ms off the picture's time
        FirstLost,     // its first fragment never comes
        FirstUnsent,   // a sender that never sends its first fragment (no number spent)
        LastLost,      // its last fragment never comes
        MarkedInside,  // the sender marks the picture's end on a middle fragment
        MiddleLostStampedApart, // stamped apart, and its third fragment never comes
        AllLostStampedApart,    // stamped apart, and none of its packets comes
    };
    // A key frame, its parameter sets in packets of their own, its slice in four fragments.
    void fragmentedKeyFrame(Fragments how)
    {
        const QList<QByteArray> units = TinyH264::keyFrame(kWidth, kHeight);
        const QByteArray slice = units.last();
        const int pieces = 4;
        const int piece = (slice.size() - 1 + pieces - 1) / pieces;
        const uint32_t time = m_time;
        int packet = 0;
        auto stamp = [&] {
            static const int kOffsetsMs[] = {20, -20, 7, -13, 16, -5};
            m_time = how == Fragments::StampedApart || how == Fragments::MiddleLostStampedApart
                             || how == Fragments::AllLostStampedApart
                         ? time + uint32_t(kOffsetsMs[packet++ % 6] * 90)
                         : time;
        };
        for (int i = 0; i + 1 < units.size(); ++i) {
            stamp();
            if (how == Fragments::AllLostStampedApart)
                m_seq = uint16_t(m_seq + m_stride); // lost on the way
            else
                send(units[i], false);
        }
        for (int i = 0; i < pieces; ++i) {
            const bool first = i == 0;
            const bool last = i + 1 == pieces;
            QByteArray fragment(1, char((slice[0] & 0xe0) | 28));
            fragment += char((first ? 0x80 : 0) | (last ? 0x40 : 0) | (slice[0] & 0x1f));
            fragment += slice.mid(1 + i * piece, piece);
            stamp();
            if ((how == Fragments::FirstLost && first) || (how == Fragments::LastLost && last)
                || (how == Fragments::MiddleLostStampedApart && i == 2) || how == Fragments::AllLostStampedApart) {
                m_seq = uint16_t(m_seq + m_stride); // lost on the way
                continue;
            }
            if (how == Fragments::FirstUnsent && first)
                continue;
            if (m_soundInside && !first) {
                m_soundInside = false;
                otherFormat();
            }
            send(fragment, how == Fragments::MarkedInside ? i == 1 : last);
        }
        m_time = time + 3600;
    }
    // One aggregation packet as a picture of its own.
    void aggregatePicture(int type, const QList<QByteArray> &units)
    {
        send(aggregate(type, units, type == 25), true);
        m_time += 3600;
    }

    // One RTP packet of the picture being sent (the marker bit as given), or its number
    // spent as on a network that lost it; the next picture's time once `last`.
    void packet(const QByteArray &payload, bool marker, bool lost, bool last)
    {
        if (lost)
            m_seq = uint16_t(m_seq + m_stride);
        else
            send(payload, marker);
        if (last)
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
                      GstClockTime(m_time) * GST_SECOND / 90000, !m_sentAny);
        if (m_depay->heldBackNotice())
            m_notices.append(m_frames);
        m_sentAny = true;
        m_seq = uint16_t(m_seq + m_stride);
    }

    // A slice among the byte-stream's units (H.264 types 1 and 5, H.265 0 to 31).
    bool holdsSlice(const uint8_t *data, size_t size) const
    {
        const bool h265 = m_depay->codec() == TrackDepayloader::Codec::H265;
        for (size_t i = 0; i + 3 < size; ++i) {
            if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
                continue;
            const int type = h265 ? (data[i + 3] >> 1) & 0x3f : data[i + 3] & 0x1f;
            if (h265 ? type < 32 : type == 1 || type == 5)
                return true;
        }
        return false;
    }

    std::unique_ptr<TrackDepayloader> m_depay;
    QList<int> m_notices;
    QList<bool> m_pictures;
    QList<QByteArray> m_data;
    uint16_t m_seq = 0;
    int m_stride = 1;
    bool m_soundInside = false;
    uint32_t m_time = 0;
    int m_frames = 0;
    bool m_sentAny = false; // the first packet is a discontinuity to the elements, as a session's is
    size_t m_largest = 0;
    QList<bool> m_keys;
    QList<int> m_skipped;
    QList<int> m_sizes;
    QList<GstClockTime> m_times;
};

} // namespace

Q_DECLARE_METATYPE(Packing)
Q_DECLARE_METATYPE(Sender)
Q_DECLARE_METATYPE(LinkLoss)
Q_DECLARE_METATYPE(Codec)
Q_DECLARE_METATYPE(RtpLossCounter::Codec)
Q_DECLARE_METATYPE(RtpLossCounter::Start)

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

    // A key frame whose slice comes in fragments: whole when its packets carry different
    // time stamps (the marker bit and the codec's own units say where a picture ends);
    // dropped when a fragment is missing at its start or end or the sender ends the
    // picture inside it, and frames go on at the next key frame, the very next picture
    // when it is one.
    void fragmentedKeyFrames_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("keyNext"); // the picture after the first key frame is one too
        QTest::addColumn<QList<bool>>("keys");
        QTest::addColumn<int>("lacking"); // the pictures the frame after the fault says it lacks
        // How the sender numbers: 0 by one, 2 by two, -1 its sound on the counter, a packet
        // of it among the fragments of every fragmented key frame.
        QTest::addColumn<int>("numbering");
        using F = Track::Fragments;
        const QList<bool> whole{true, false, true, false, false, true, false, false, true};
        const QList<bool> second{true, false, true, false, false, true};
        QTest::newRow("whole") << int(F::Whole) << false << whole << 0 << 0;
        QTest::newRow("packets stamped apart") << int(F::StampedApart) << false << whole << 0 << 0;
        // The broken key frame and the two pictures that refer to it.
        QTest::newRow("first fragment lost") << int(F::FirstLost) << false << second << 3 << 0;
        QTest::newRow("first fragment never sent") << int(F::FirstUnsent) << false << second << 3 << 0;
        QTest::newRow("last fragment lost") << int(F::LastLost) << false << second << 3 << 0;
        QTest::newRow("marked ended inside") << int(F::MarkedInside) << false << second << 3 << 0;
        QTest::newRow("stamped apart, a middle fragment lost") << int(F::MiddleLostStampedApart) << false << second << 3 << 0;
        QTest::newRow("last fragment lost, a key frame next") << int(F::LastLost) << true << whole << 1 << 0;
        // How the sender numbers is its own: fragments numbered by two, or with a packet of
        // its sound between them, are whole; lost ones are still told.
        QTest::newRow("numbered by two") << int(F::Whole) << false << whole << 0 << 2;
        QTest::newRow("a sound packet among the fragments") << int(F::Whole) << false << whole << 0 << -1;
        QTest::newRow("numbered by two, stamped apart") << int(F::StampedApart) << false << whole << 0 << 2;
        QTest::newRow("numbered by two, first fragment lost") << int(F::FirstLost) << false << second << 3 << 2;
        QTest::newRow("numbered by two, last fragment lost") << int(F::LastLost) << false << second << 3 << 2;
        QTest::newRow("a sound packet among the fragments, last fragment lost")
            << int(F::LastLost) << false << second << 3 << -1;
    }
    void fragmentedKeyFrames()
    {
        QFETCH(int, how);
        QFETCH(bool, keyNext);
        QFETCH(QList<bool>, keys);
        QFETCH(int, lacking);
        QFETCH(int, numbering);
        Track track;
        QVERIFY(track.ok());
        track.setStride(std::max(1, numbering));
        auto fragmented = [&](Track::Fragments kind) {
            if (numbering < 0)
                track.soundInsideNextKeyFrame();
            track.fragmentedKeyFrame(kind);
        };
        track.picture(TinyH264::keyFrame(kWidth, kHeight), Packing::OneUnitEach);
        track.picture({TinyH264::repeatSlice(kWidth, kHeight, 1)}, Packing::OneUnitEach);
        fragmented(Track::Fragments(how));
        if (keyNext)
            track.picture(TinyH264::keyFrame(kWidth, kHeight), Packing::OneUnitEach);
        track.picture({TinyH264::repeatSlice(kWidth, kHeight, 1)}, Packing::OneUnitEach);
        track.picture({TinyH264::repeatSlice(kWidth, kHeight, 2)}, Packing::OneUnitEach);
        fragmented(Track::Fragments(how == int(Track::Fragments::StampedApart) ? how : 0));
        track.picture({TinyH264::repeatSlice(kWidth, kHeight, 1)}, Packing::OneUnitEach);
        track.picture({TinyH264::repeatSlice(kWidth, kHeight, 2)}, Packing::OneUnitEach);
        track.picture(TinyH264::keyFrame(kWidth, kHeight), Packing::OneUnitEach);
        QCOMPARE(track.keys(), keys);
        // Each broken picture counted once, however many of its packets are passed over.
        QList<int> skipped{0, 0, lacking};
        while (skipped.size() < keys.size())
            skipped << 0;
        QCOMPARE(track.skipped(), skipped);
    }

    // Whatever a loss on the way looks like, no picture it broke passes for a whole one:
    // every picture either comes out whole, with all it refers to since its key frame, or
    // is told missing (by a frame after it, or as untold at the end). IPPP streams, each P
    // picture a packet, key frames of parameter sets and a slice in `pieces` fragments;
    // the numbers wrap on the way. A loss that repeats alike (a link that carries every
    // other picture, a burst that loses every other fragment) is a loss all the same.
    void lossesNeverPassForWholePictures_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<QList<int>>("keysAt");
        QTest::addColumn<int>("pieces");        // a key frame's slice in so many fragments
        QTest::addColumn<QList<QPoint>>("lost"); // (picture, packet; a key frame's fragment 100 and on)
        QTest::addColumn<int>("spendUntil");    // a number spent before every picture up to this one
        QTest::addColumn<QPoint>("jump");       // before picture x the numbers jump by y
        QTest::addColumn<bool>("allTold");      // the numbers tell every picture lost
        QList<QPoint> everyOther;
        for (int i = 5; i < 39; i += 2)
            everyOther << QPoint(i, 0);
        QList<QPoint> everyThird;
        for (int i = 5; i < 39; i += 3) {
            if (i != 20)
                everyThird << QPoint(i, 0);
        }
        // Pictures sent 2, 3, 2, 3 ... apart, on the key frames' beat: never one step learnt.
        QList<QPoint> twoOrThree;
        for (int i = 5; i < 39; ++i) {
            if (i != 19 && (i - 4) % 5 != 0 && (i - 4) % 5 != 2)
                twoOrThree << QPoint(i, 0);
        }
        QList<QPoint> oddFragments;
        for (int key : {10, 20}) {
            for (int piece = 1; piece < 30; piece += 2)
                oddFragments << QPoint(key, 100 + piece);
        }
        QList<QPoint> oddFragmentsThenPicture;
        for (int piece = 1; piece < 30; piece += 2)
            oddFragmentsThenPicture << QPoint(10, 100 + piece);
        oddFragmentsThenPicture << QPoint(13, 0);
        const QPoint none(0, 0);
        for (Codec codec : {Codec::H264, Codec::H265}) {
            const char *name = codec == Codec::H265 ? "H.265" : "H.264";
            // What is told today, to show the model of the test holds.
            QTest::newRow(qPrintable(QString("%1 one P picture lost").arg(name)))
                << codec << 41 << QList<int>{0, 20, 40} << 4 << QList<QPoint>{{7, 0}} << 0 << none << true;
            QTest::newRow(qPrintable(QString("%1 every third P picture lost").arg(name)))
                << codec << 41 << QList<int>{0, 20, 40} << 4 << everyThird << 0 << none << true;
            QTest::newRow(qPrintable(QString("%1 a middle fragment of a key frame lost").arg(name)))
                << codec << 25 << QList<int>{0, 10, 20} << 32 << QList<QPoint>{{10, 107}} << 0 << none << true;
            // A link that carries every other picture, or drops one or two before each: a
            // stream seen numbered by one never takes such steps for its numbering.
            QTest::newRow(qPrintable(QString("%1 every other P picture lost").arg(name)))
                << codec << 41 << QList<int>{0, 20, 40} << 4 << everyOther << 0 << none << false;
            QTest::newRow(qPrintable(QString("%1 one or two P pictures lost before each sent").arg(name)))
                << codec << 41 << QList<int>{0, 19, 39} << 4 << twoOrThree << 0 << none << false;
            // Fifteen of a key frame's 32 fragments lost, one in two, then the next key frame alike.
            QTest::newRow(qPrintable(QString("%1 every other fragment of two key frames lost").arg(name)))
                << codec << 25 << QList<int>{0, 10, 20} << 32 << oddFragments << 0 << none << true;
            QTest::newRow(qPrintable(QString("%1 every other fragment of a key frame, then a P picture lost").arg(name)))
                << codec << 25 << QList<int>{0, 10, 20} << 32 << oddFragmentsThenPicture << 0 << none << true;
        }
    }
    void lossesNeverPassForWholePictures()
    {
        QFETCH(Codec, codec);
        QFETCH(int, pictures);
        QFETCH(QList<int>, keysAt);
        QFETCH(int, pieces);
        QFETCH(QList<QPoint>, lost);
        QFETCH(int, spendUntil);
        QFETCH(QPoint, jump);
        QFETCH(bool, allTold);
        const bool h265 = codec == Codec::H265;
        Track track(codec);
        QVERIFY(track.ok());
        track.setSeq(65500);
        int whole = 0; // pictures out whole with all they refer to
        bool chain = false;
        for (int i = 0; i < pictures; ++i) {
            const bool key = keysAt.contains(i);
            QList<QByteArray> packets;
            if (key) {
                const QList<QByteArray> units = h265 ? TinyH265::keyFrame(kWidth, kHeight)
                                                     : TinyH264::keyFrame(kWidth, kHeight);
                for (int u = 0; u + 1 < units.size(); ++u)
                    packets << units[u];
                // The slice in fragments, with a tail long enough for each to carry bytes.
                const QByteArray slice = units.last() + QByteArray(pieces * 8, char(0x5a)) + QByteArray(1, char(0x80));
                const int header = h265 ? 2 : 1;
                const QByteArray body = slice.mid(header);
                const int piece = (body.size() + pieces - 1) / pieces;
                for (int f = 0; f < pieces; ++f) {
                    const int bits = (f == 0 ? 0x80 : 0) | (f + 1 == pieces ? 0x40 : 0);
                    QByteArray fu;
                    if (h265) {
                        fu += char((slice[0] & 0x81) | (49 << 1));
                        fu += slice[1];
                        fu += char(bits | ((slice[0] >> 1) & 0x3f));
                    } else {
                        fu += char((slice[0] & 0xe0) | 28);
                        fu += char(bits | (slice[0] & 0x1f));
                    }
                    packets << fu + body.mid(f * piece, piece);
                }
            } else {
                packets << (h265 ? TinyH265::slice(1) : TinyH264::repeatSlice(kWidth, kHeight, i % 16));
            }
            if (i > 0 && i <= spendUntil)
                track.spend(1);
            if (i == jump.x() && jump.y() != 0)
                track.jumpSeq(jump.y());
            bool broken = false;
            const int sets = key ? (h265 ? 3 : 2) : 0;
            for (int k = 0; k < packets.size(); ++k) {
                const bool gone = lost.contains(QPoint(i, k < sets ? k : 100 + k - sets)) || (!key && lost.contains(QPoint(i, k)));
                broken = broken || gone;
                track.packet(packets[k], k + 1 == packets.size(), gone, k + 1 == packets.size());
            }
            chain = (key || chain) && !broken;
            whole += chain ? 1 : 0;
        }
        const QString seen = QString("frames %1, told %2 (untold at the end %3), of %4 pictures; skipped by frame: %5")
                                 .arg(track.frames())
                                 .arg(track.told())
                                 .arg(track.untold())
                                 .arg(pictures)
                                 .arg([&] {
                                     QStringList s;
                                     for (int n : track.skipped())
                                         s << QString::number(n);
                                     return s.join(' ');
                                 }());
        // No picture a loss broke comes out as whole.
        if (jump.y() == 0)
            QVERIFY2(track.frames() == whole, qPrintable(seen + QString("; whole %1").arg(whole)));
        // And nothing vanishes without a word, where the numbers can tell it: a link losing
        // pictures on a beat of its own (every other one) leaves steps a sender's numbering
        // may take, and some of those losses go untold (none comes out broken).
        if (allTold)
            QVERIFY2(track.frames() + track.told() == pictures, qPrintable(seen));
    }

    // Six seconds at 25 pictures a second, a key frame every second (its sets, then its
    // slice in five fragments, or 31), each other picture one packet or two fragments, over a link that loses
    // packets by a pattern from the first packet or after two clean seconds, from a
    // sender that numbers by one, by two, spends a number before each picture, or begins
    // spending one at picture 60 after numbering by one. What comes out is exactly the
    // pictures that came whole with everything they refer to since their key frame: no
    // picture broken or after a lost one, and every whole one. (The sender that changes
    // its numbering shows every picture where its pictures say they lack none, as H.264
    // frame numbers do; the H.265 pictures here carry an order count that does not move,
    // which says nothing, and have the pictures from the change held back until the key
    // frame after it was learnt anew: on a clean link, 60 to 74 are not shown, key frame
    // 75 and all after it are.)
    void lossPatternsNeverPassBrokenPictures_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<LinkLoss>("loss");
        QTest::addColumn<int>("from"); // the first picture the link loses from
        QTest::addColumn<Sender>("sender");
        QTest::addColumn<int>("changeAt"); // the sender begins spending a number before each picture here
        QTest::addColumn<int>("pieces");   // each picture but the key frames in so many fragments
        QTest::addColumn<int>("keyPieces"); // a key frame's slice in so many
        QTest::addColumn<int>("oddPieces"); // those at odd places in so many (0: as the others)
        QTest::addColumn<bool>("counted");  // H.265 pictures carry their order count (not 0 in all)
        const QList<QPair<LinkLoss, const char *>> losses{{LinkLoss::None, "no loss"},
                                                          {LinkLoss::EveryOtherPacket, "every other packet"},
                                                          {LinkLoss::EveryOtherSlicePacket, "every other slice packet"},
                                                          {LinkLoss::EveryOtherPicture, "every other picture"},
                                                          {LinkLoss::Bursts, "bursts"}};
        const QList<QPair<int, const char *>> starts{{0, "from the first packet"}, {50, "after two clean seconds"}};
        struct Numbered
        {
            Sender sender;
            int changeAt;
            const char *name;
        };
        const QList<Numbered> senders{{Sender::Plain, -1, "numbered by one"},
                                      {Sender::StepsByTwo, -1, "numbered by two"},
                                      {Sender::SpendsPerPicture, -1, "a number spent before each picture"},
                                      {Sender::Plain, 60, "by one, then a number spent before each picture"}};
        for (Codec codec : {Codec::H264, Codec::H265}) {
            for (const auto &loss : losses) {
                for (const auto &start : starts) {
                    if (loss.first == LinkLoss::None && start.first != 0)
                        continue;
                    for (const Numbered &numbered : senders) {
                        // What H.265 carries no frame number to tell: a link losing exactly
                        // every other one-packet picture from the first packet is a sender
                        // spending a number before each picture at half the pace.
                        if (codec == Codec::H265 && loss.first == LinkLoss::EveryOtherPicture && start.first == 0)
                            continue;
                        for (int pieces : {1, 2}) {
                            QTest::newRow(qPrintable(QString("%1 %2 %3, %4, %5")
                                                         .arg(codec == Codec::H265 ? "H.265" : "H.264", loss.second,
                                                              start.second, numbered.name,
                                                              pieces == 1 ? "a packet a picture" : "two fragments a picture")))
                                << codec << loss.first << start.first << numbered.sender << numbered.changeAt << pieces
                                << 5 << 0 << false;
                        }
                        // Pictures of four fragments, every other one lost: each broken
                        // alike, which teaches nothing, and key frames that look whole.
                        if (loss.first == LinkLoss::EveryOtherSlicePacket) {
                            QTest::newRow(qPrintable(QString("%1 %2 %3, %4, four fragments a picture")
                                                         .arg(codec == Codec::H265 ? "H.265" : "H.264", loss.second,
                                                              start.second, numbered.name)))
                                << codec << loss.first << start.first << numbered.sender << numbered.changeAt << 4 << 5
                                << 0 << false;
                        }
                        // Key frames of many fragments, every other one lost: the steps
                        // inside one of them are alike long before it ends.
                        if (loss.first == LinkLoss::EveryOtherPacket || loss.first == LinkLoss::EveryOtherSlicePacket) {
                            QTest::newRow(qPrintable(QString("%1 %2 %3, %4, key frames of 31 fragments")
                                                         .arg(codec == Codec::H265 ? "H.265" : "H.264", loss.second,
                                                              start.second, numbered.name)))
                                << codec << loss.first << start.first << numbered.sender << numbered.changeAt << 1 << 31
                                << 0 << false;
                        }
                    }
                }
            }
        }
        // Senders whose numbering the numbers alone cannot place: spending numbers between
        // their pictures unevenly, or numbering by two from inside a picture on (picture
        // 20). Their pictures say what they lack (H.264 frame numbers, H.265 order counts):
        // every whole picture comes out, on a clean link and beside losses.
        const QList<Numbered> uneven{{Sender::SpendsUnevenly, -1, "spending 2, 2, 1 numbers in turn"},
                                     {Sender::SpendsAtRandom, -1, "spending 1 or 2 numbers at random"},
                                     {Sender::SpendsWithDrift, -1, "spending 2, and 3 before every 37th"},
                                     {Sender::ByTwoFromInside, 20, "by one, then by two from inside picture 20"}};
        QList<QPair<LinkLoss, const char *>> unevenLosses = losses;
        unevenLosses << QPair<LinkLoss, const char *>(LinkLoss::Random, "a fifth of the packets at random")
                     << QPair<LinkLoss, const char *>(LinkLoss::KeyFrameMiddle, "the last fragment but one of each key frame");
        for (Codec codec : {Codec::H264, Codec::H265}) {
            for (const Numbered &numbered : uneven) {
                for (const auto &loss : unevenLosses) {
                    for (const auto &start : starts) {
                        // Losses after two clean seconds, in which the change lies; bursts
                        // from the first packet too for the senders that spend no one step
                        // for eight pictures in a row.
                        const bool steadyAtFirst = numbered.sender == Sender::ByTwoFromInside
                                                   || numbered.sender == Sender::SpendsWithDrift;
                        if ((loss.first == LinkLoss::None && start.first != 0)
                            || (loss.first != LinkLoss::None && start.first == 0
                                && (steadyAtFirst || loss.first != LinkLoss::Bursts)))
                            continue;
                        for (int pieces : {1, 2}) {
                            if (numbered.sender == Sender::ByTwoFromInside && pieces == 1)
                                continue; // a change inside pictures of several packets
                            QTest::newRow(qPrintable(QString("%1 %2 %3, %4, %5")
                                                         .arg(codec == Codec::H265 ? "H.265" : "H.264", loss.second,
                                                              start.second, numbered.name,
                                                              pieces == 1 ? "a packet a picture" : "two fragments a picture")))
                                << codec << loss.first << start.first << numbered.sender << numbered.changeAt << pieces
                                << 5 << 0 << true;
                        }
                    }
                }
            }
        }
        // H.265 pictures of several fragments, every other one lost from the first packet:
        // the steps before the pictures that came are alike, as a sender's spending would be,
        // but their order counts skip the lost ones. (Pictures of 7 and 8 fragments in turn:
        // every lost one of 8.) So do pictures of a packet each.
        for (const QPair<int, int> &pieces : QList<QPair<int, int>>{{3, 0}, {5, 0}, {7, 8}, {1, 0}}) {
            QTest::newRow(qPrintable(QString("H.265 every other picture from the first packet, numbered by one, "
                                             "pictures of %1 fragments")
                                         .arg(pieces.second ? QString("%1 and %2").arg(pieces.first).arg(pieces.second)
                                                            : QString::number(pieces.first))))
                << Codec::H265 << LinkLoss::EveryOtherPicture << 0 << Sender::Plain << -1 << pieces.first << 5
                << pieces.second << true;
        }
    }
    void lossPatternsNeverPassBrokenPictures()
    {
        QFETCH(Codec, codec);
        QFETCH(LinkLoss, loss);
        QFETCH(int, from);
        QFETCH(Sender, sender);
        QFETCH(int, changeAt);
        QFETCH(int, pieces);
        QFETCH(int, keyPieces);
        QFETCH(int, oddPieces);
        QFETCH(bool, counted);
        const bool h265 = codec == Codec::H265;
        constexpr int kPictures = 150;
        constexpr int kKeyEvery = 25;
        Track track(codec);
        QVERIFY(track.ok());
        // The numbers wrap on the way (odd, so that a sender numbering by two never sends 0,
        // which the track marks as a discontinuity).
        track.setSeq(65001);
        track.setStride(sender == Sender::StepsByTwo ? 2 : 1);
        QList<GstClockTime> expected;
        bool chain = false;
        int packetIndex = 0; // of the packets sent, lost or not
        int firstLost = -1;
        int slicePackets = 0; // of the slices' packets sent from the first picture lost
        int relearnRun = 0;
        bool relearnt = false;
        bool holding = true;
        bool lastLost = false;
        std::mt19937 spending(5);
        std::mt19937 randomLoss(7);
        for (int i = 0; i < kPictures; ++i) {
            const bool key = i % kKeyEvery == 0;
            QList<QByteArray> packets;
            // A slice in fragments, with a tail long enough for each to carry bytes.
            const auto fragmented = [h265](const QByteArray &unit, int pieces) {
                QList<QByteArray> fragments;
                const QByteArray slice = unit + QByteArray(pieces * 8, char(0x5a)) + QByteArray(1, char(0x80));
                const QByteArray body = slice.mid(h265 ? 2 : 1);
                const int piece = (body.size() + pieces - 1) / pieces;
                for (int f = 0; f < pieces; ++f) {
                    const int bits = (f == 0 ? 0x80 : 0) | (f + 1 == pieces ? 0x40 : 0);
                    QByteArray fu;
                    if (h265) {
                        fu += char((slice[0] & 0x81) | (49 << 1));
                        fu += slice[1];
                        fu += char(bits | ((slice[0] >> 1) & 0x3f));
                    } else {
                        fu += char((slice[0] & 0xe0) | 28);
                        fu += char(bits | (slice[0] & 0x1f));
                    }
                    fragments << fu + body.mid(f * piece, piece);
                }
                return fragments;
            };
            if (key) {
                const QList<QByteArray> units = h265 ? TinyH265::keyFrame(kWidth, kHeight)
                                                     : TinyH264::keyFrame(kWidth, kHeight);
                for (int u = 0; u + 1 < units.size(); ++u)
                    packets << units[u];
                packets << fragmented(units.last(), keyPieces);
            } else {
                const QByteArray slice = h265 ? TinyH265::slice(1, counted ? i % kKeyEvery : 0)
                                              : TinyH264::repeatSlice(kWidth, kHeight, i % kKeyEvery);
                const int fragments = i % 2 == 1 && oddPieces > 0 ? oddPieces : pieces;
                if (fragments > 1)
                    packets << fragmented(slice, fragments);
                else
                    packets << slice;
            }
            const bool spendsOne = sender == Sender::SpendsPerPicture || (sender == Sender::Plain && changeAt >= 0 && i >= changeAt);
            int spent = spendsOne ? 1 : 0;
            if (sender == Sender::SpendsUnevenly)
                spent = i % 3 == 2 ? 1 : 2;
            else if (sender == Sender::SpendsAtRandom)
                spent = 1 + int(spending() % 2);
            else if (sender == Sender::SpendsWithDrift)
                spent = i % 37 == 0 ? 3 : 2;
            if (i > 0 && spent > 0)
                track.spend(spent);
            const int sets = key ? (h265 ? 3 : 2) : 0;
            bool broken = false;
            bool anyLost = false;
            for (int k = 0; k < packets.size(); ++k, ++packetIndex) {
                if (i == from && k == 0)
                    firstLost = packetIndex;
                bool gone = false;
                if (i >= from) {
                    switch (loss) {
                    case LinkLoss::None:
                        break;
                    case LinkLoss::EveryOtherPacket:
                        gone = (packetIndex - firstLost) % 2 == 1;
                        break;
                    case LinkLoss::EveryOtherSlicePacket:
                        gone = k >= sets && (slicePackets++ % 2) == 1;
                        break;
                    case LinkLoss::EveryOtherPicture:
                        gone = (i - from) % 2 == 1;
                        break;
                    case LinkLoss::Bursts:
                        gone = (packetIndex - firstLost) % 23 >= 18; // five packets lost in 23
                        break;
                    case LinkLoss::Random:
                        gone = randomLoss() % 5 == 0;
                        break;
                    case LinkLoss::KeyFrameMiddle:
                        gone = key && k == sets + keyPieces - 2;
                        break;
                    }
                }
                // Sets lost alone break nothing: the stream's own come in front of the slice.
                broken = broken || (gone && k >= sets);
                anyLost = anyLost || gone;
                if (sender == Sender::ByTwoFromInside && i == changeAt && k == 1)
                    track.setStride(2);
                track.packet(packets[k], k + 1 == packets.size(), gone, k + 1 == packets.size());
            }
            chain = (key || chain) && !broken;
            // A sender's change is learnt from as many whole pictures in a row, each after a
            // whole one, as any numbering: the pictures from the change to the key frame
            // after that are held back (key frames among them come out).
            if (sender == Sender::Plain && changeAt >= 0 && i >= changeAt && !relearnt) {
                relearnRun = !anyLost && !lastLost ? relearnRun + 1 : 0;
                relearnt = relearnRun >= RtpLossCounter::kOffInARow;
            } else if (relearnt && key) {
                holding = false;
            }
            lastLost = anyLost;
            const bool held = h265 && !counted && holding && sender == Sender::Plain && changeAt >= 0 && i >= changeAt && !key;
            if (chain && !held)
                expected << GstClockTime(i) * 3600 * GST_SECOND / 90000;
        }
        const auto list = [](const QList<GstClockTime> &times) {
            QStringList s;
            for (GstClockTime t : times)
                s << QString::number(t * 25 / GST_SECOND);
            return s.join(' ');
        };
        // What came out that is not whole (broken, or after a lost picture), and what is
        // whole but did not come out.
        QList<GstClockTime> broken;
        for (GstClockTime t : track.times()) {
            if (!expected.contains(t))
                broken << t;
        }
        QList<GstClockTime> missing;
        for (GstClockTime t : expected) {
            if (!track.times().contains(t))
                missing << t;
        }
        QVERIFY2(track.times() == expected,
                 qPrintable(QString("out, not whole: %1\nwhole, not out: %2\n(%3 out, %4 whole)")
                                .arg(list(broken), list(missing))
                                .arg(track.times().size())
                                .arg(expected.size())));
    }

    // A camera that marks its parameter sets in front of its key frames, learnt at its
    // first one, and that also sends access units of its own holding no picture: an SEI at
    // its own RTP time between two pictures (a camera's timed metadata), SEI marked in front
    // of some pictures only, its sets alone once its encoder hung, or B-pictures each led by
    // a marked SEI. Every picture comes out once, at its own RTP time, in the order sent;
    // units of no picture at their own time, never as the time of a picture.
    void markedUnitsOfNoPictureKeepPicturesAtTheirTimes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("an SEI alone at its own time between the pictures") << 0;
        QTest::newRow("an SEI marked in front of every other picture") << 1;
        QTest::newRow("B-pictures, each led by a marked SEI") << 3;
        QTest::newRow("an SEI marked after each picture, at the picture's time") << 4;
    }
    void markedUnitsOfNoPictureKeepPicturesAtTheirTimes()
    {
        QFETCH(int, kind);
        const QByteArray sei = QByteArray::fromHex("060510") + QByteArray(16, char(0x42)) + QByteArray::fromHex("80");
        const int half = (kWidth / 16) * (kHeight / 16) / 2;
        Track track;
        QVERIFY(track.ok());
        QList<GstClockTime> stamps; // of the pictures, in the order sent
        // Decode order of the B-picture rows: I0 P3 B1 B2 P6 B4 B5 ...
        const int shownAt[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11};
        const int pictures = 13;
        for (int i = 0; i < pictures; ++i) {
            const int slot = kind == 3 ? shownAt[i] : i;
            QList<QByteArray> units;
            QList<int> marked;
            if (kind == 3 || (kind == 1 && i % 2 == 0)) {
                marked << units.size();
                units << sei;
            }
            if (i % 6 == 0) {
                marked << units.size() << units.size() + 1;
                units << (kind == 3 ? TinyH264::bFrameSps(kWidth, kHeight, 2) : TinyH264::sps(kWidth, kHeight))
                      << TinyH264::pps() << TinyH264::slice(7, 0, half, 0) << TinyH264::slice(7, half, half, 0);
            } else {
                const int type = kind == 3 && slot % 3 != 0 ? 6 : 5; // B or P, every slice alike
                units << TinyH264::slice(type, 0, half, i % 6) << TinyH264::slice(type, half, half, i % 6);
            }
            track.showAt(slot);
            track.pictureMarked(units, marked);
            stamps << GstClockTime(slot) * 3600 * GST_SECOND / 90000;
            if ((kind == 0 || kind == 4) && i > 0) {
                track.showAt(slot, kind == 0 ? 20 : 0); // 20 ms after the picture, or at its time
                track.pictureMarked({sei}, {});
            }
            if (kind == 2 && i == pictures - 1) {
                for (int k = 1; k <= 5; ++k) {
                    track.showAt(slot + k);
                    track.pictureMarked({TinyH264::sps(kWidth, kHeight), TinyH264::pps()}, {0});
                }
            }
        }
        QList<GstClockTime> pictureTimes;
        QList<GstClockTime> otherTimes;
        for (int i = 0; i < track.times().size(); ++i)
            (track.pictures().at(i) ? pictureTimes : otherTimes) << track.times().at(i);
        const auto text = [](const QList<GstClockTime> &times) {
            QStringList s;
            for (GstClockTime t : times)
                s << (GST_CLOCK_TIME_IS_VALID(t) ? QString::number(t / GST_MSECOND) : QString("none"));
            return s.join(' ');
        };
        const QString seen = QString("pictures at %1 ms; frames of no picture at %2 ms")
                                 .arg(text(pictureTimes), text(otherTimes));
        // The last picture ends with its marker; every picture once, at its time.
        QVERIFY2(pictureTimes == stamps, qPrintable(seen));
        // The first access unit's marked sets come out before its picture, at its time (how
        // the camera marks is not known yet); after them, the hung encoder's units are handed
        // on each at its own time, for the stream's liveness to judge.
        if (kind == 2)
            QVERIFY2(otherTimes.size() >= 2 + 5, qPrintable(seen));
    }

    // A camera that ends an access unit at its parameter sets or at an SEI (the marker bit
    // on their packets): the picture that follows with the same RTP time comes out with
    // that time, every picture at its own stamp.
    void picturesAfterMarkedUnitsKeepTheirStamps_data()
    {
        QTest::addColumn<bool>("setsMarked");
        QTest::addColumn<bool>("seiMarked");
        QTest::newRow("parameter sets marked") << true << false;
        QTest::newRow("an SEI marked before every picture") << false << true;
        QTest::newRow("both") << true << true;
    }
    void picturesAfterMarkedUnitsKeepTheirStamps()
    {
        QFETCH(bool, setsMarked);
        QFETCH(bool, seiMarked);
        const QByteArray sei = QByteArray::fromHex("060510") + QByteArray(16, char(0x42)) + QByteArray::fromHex("80");
        const int half = (kWidth / 16) * (kHeight / 16) / 2;
        Track track;
        QVERIFY(track.ok());
        const int pictures = 12;
        for (int i = 0; i < pictures; ++i) {
            QList<QByteArray> units;
            QList<int> marked;
            if (seiMarked) {
                marked << units.size();
                units << sei;
            }
            if (i % 6 == 0) {
                if (setsMarked)
                    marked << units.size() << units.size() + 1;
                units << TinyH264::sps(kWidth, kHeight) << TinyH264::pps() << TinyH264::slice(7, 0, half, 0)
                      << TinyH264::slice(7, half, half, 0);
            } else {
                units << TinyH264::slice(5, 0, half, i % 6) << TinyH264::slice(5, half, half, i % 6);
            }
            track.pictureMarked(units, marked);
        }
        QList<GstClockTime> stamps;
        for (int i = 0; i < pictures; ++i)
            stamps << GstClockTime(i) * 3600 * GST_SECOND / 90000;
        // The first access unit shows how the camera marks: what it marked comes out before
        // its picture, with the picture's time. From the key frame on, every picture comes
        // out once, at its own stamp.
        QList<GstClockTime> times = track.times();
        const QList<bool> keys = track.keys();
        const int first = int(keys.indexOf(true));
        QVERIFY(first >= 0);
        QCOMPARE(times.mid(0, first), QList<GstClockTime>(QVector<GstClockTime>(first, 0).toList()));
        QCOMPARE(times.mid(first), stamps);
    }

    // A sender that stamps each packet as it leaves loses two whole pictures of six packets
    // each: the times tell two, at the pace of its pictures (not of its packets, which
    // would make them all twelve).
    void picturesLostWholeWhenPacketsAreStampedApart()
    {
        Track track;
        QVERIFY(track.ok());
        for (int i = 0; i < 10; ++i)
            track.fragmentedKeyFrame(Track::Fragments::StampedApart);
        track.fragmentedKeyFrame(Track::Fragments::AllLostStampedApart);
        track.fragmentedKeyFrame(Track::Fragments::AllLostStampedApart);
        track.fragmentedKeyFrame(Track::Fragments::StampedApart);
        QCOMPARE(track.frames(), 11);
        QCOMPARE(track.skipped().last(), 2);
    }

    // After a dropped frame, frames go on at a picture that decodes without the ones
    // before: an IDR picture, or one whose every slice is intra. A picture whose first
    // slice alone is intra needs the pictures lost with the dropped one.
    void afterADropFramesGoOnAtAPictureThatDecodesAlone_data()
    {
        QTest::addColumn<QList<QByteArray>>("picture");
        QTest::addColumn<bool>("key");
        const int half = (kWidth / 16) * (kHeight / 16) / 2;
        QTest::newRow("IDR") << TinyH264::keyFrame(kWidth, kHeight) << true;
        QTest::newRow("every slice I, said of the picture (7)")
            << QList<QByteArray>{TinyH264::slice(7, 0, 2 * half, 3)} << true;
        QTest::newRow("every slice SI, said of the picture (9)")
            << QList<QByteArray>{TinyH264::slice(9, 0, 2 * half, 3)} << true;
        QTest::newRow("two slices, each I (2)")
            << QList<QByteArray>{TinyH264::slice(2, 0, half, 3), TinyH264::slice(2, half, half, 3)} << true;
        QTest::newRow("first slice I (2), then P")
            << QList<QByteArray>{TinyH264::slice(2, 0, half, 3), TinyH264::slice(0, half, half, 3)} << false;
        QTest::newRow("first slice SI (4), then P")
            << QList<QByteArray>{TinyH264::slice(4, 0, half, 3), TinyH264::slice(0, half, half, 3)} << false;
        QTest::newRow("first slice saying every slice is I (7), then P")
            << QList<QByteArray>{TinyH264::slice(7, 0, half, 3), TinyH264::slice(0, half, half, 3)} << false;
        QTest::newRow("P (5)") << QList<QByteArray>{TinyH264::slice(5, 0, 2 * half, 3)} << false;
        QTest::newRow("first slice P, then I (2)")
            << QList<QByteArray>{TinyH264::slice(0, 0, half, 3), TinyH264::slice(2, half, half, 3)} << false;
    }
    void afterADropFramesGoOnAtAPictureThatDecodesAlone()
    {
        QFETCH(QList<QByteArray>, picture);
        QFETCH(bool, key);
        Track track;
        QVERIFY(track.ok());
        track.picture(TinyH264::keyFrame(kWidth, kHeight), Packing::OneUnitEach);
        track.picture({TinyH264::repeatSlice(kWidth, kHeight, 1)}, Packing::OneUnitEach);
        // Dropped for its units, as it comes.
        QList<QByteArray> crumbs{TinyH264::repeatSlice(kWidth, kHeight, 2)};
        for (int i = 1; i < 5000; ++i)
            crumbs.append(QByteArray(1, char(0x0c)));
        track.aggregatePicture(24, crumbs);
        track.picture(picture, Packing::OneUnitEach);
        track.picture({TinyH264::repeatSlice(kWidth, kHeight, 4)}, Packing::OneUnitEach);
        QCOMPARE(track.keys(), key ? QList<bool>({true, false, true, false}) : QList<bool>({true, false}));
    }

    // A decoder allocates the coded picture, whatever part of it the parameter sets show:
    // key frames coding more than a device sends are refused, shown small or not, and the
    // stream goes on at the next key frame within the bound.
    void keyFramesCodingPicturesPastTheBound_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<QSize>("size"); // coded
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("smallSpsAfter");
        QTest::newRow("H.264 16000x16000") << Codec::H264 << QSize(16000, 16000) << QSize() << true << false;
        QTest::newRow("H.264 16000x16000 coded, 16x16 shown") << Codec::H264 << QSize(16000, 16000) << QSize(16, 16)
                                                              << true << false;
        QTest::newRow("H.264 8192x8192 coded, 16x16 shown") << Codec::H264 << QSize(8192, 8192) << QSize(16, 16)
                                                            << true << false;
        QTest::newRow("H.264 4112x3072 coded, 4096x3072 shown")
            << Codec::H264 << QSize(4112, 3072) << QSize(4096, 3072) << true << false;
        QTest::newRow("H.264 4000x3008 coded, 4000x3000 shown")
            << Codec::H264 << QSize(4000, 3008) << QSize(4000, 3000) << false << false;
        QTest::newRow("H.264 4096x3072") << Codec::H264 << QSize(4096, 3072) << QSize() << false << false;
        QTest::newRow("H.265 16000x16000") << Codec::H265 << QSize(16000, 16000) << QSize() << true << false;
        QTest::newRow("H.265 8192x8192 coded, 16x16 shown") << Codec::H265 << QSize(8192, 8192) << QSize(16, 16)
                                                            << true << false;
        QTest::newRow("H.265 4096x3072") << Codec::H265 << QSize(4096, 3072) << QSize() << false << false;
        QTest::newRow("H.265 4000x3000") << Codec::H265 << QSize(4000, 3000) << QSize() << false << false;
        // Of several SPS in a frame, one past the bound is enough.
        QTest::newRow("H.264 16000x16000 coded, 16x16 shown, then a small SPS")
            << Codec::H264 << QSize(16000, 16000) << QSize(16, 16) << true << true;
    }
    void keyFramesCodingPicturesPastTheBound()
    {
        QFETCH(Codec, codec);
        QFETCH(QSize, size);
        QFETCH(QSize, shown);
        QFETCH(bool, refused);
        QFETCH(bool, smallSpsAfter);
        Track track(codec);
        QVERIFY(track.ok());
        auto keyFrame = [codec](QSize coded, QSize part) {
            return codec == Codec::H265 ? TinyH265::keyFrame(coded.width(), coded.height(), part)
                                        : TinyH264::keyFrame(coded.width(), coded.height(), 44, part);
        };
        const QSize usual(64, 48);
        track.picture(keyFrame(usual, QSize()), Packing::OneUnitEach);
        QList<QByteArray> large = keyFrame(size, shown);
        if (smallSpsAfter)
            large.insert(1, TinyH264::sps(usual.width(), usual.height()));
        for (int i = 0; i < 3; ++i)
            track.picture(large, Packing::OneUnitEach);
        track.picture(keyFrame(usual, QSize()), Packing::OneUnitEach);
        QCOMPARE(track.refused(), quint64(refused ? 3 : 0));
        QCOMPARE(track.keys(), QVector<bool>(refused ? 2 : 5, true).toList());
    }

    // A decoder holds its references and the picture it decodes: a stream whose sets make
    // those pictures take more than a decoder's bytes is refused, however few bytes it is
    // (a tiny key frame and skipped pictures), while one of a few references passes.
    void streamsPastTheDecodersBytes_data()
    {
        QTest::addColumn<int>("chromaFormat");
        QTest::addColumn<int>("bitDepth");
        QTest::addColumn<int>("references");
        QTest::addColumn<bool>("refused");
        QTest::newRow("4096x3072 4:4:4 14 bits, 16 references") << 3 << 14 << 16 << true;
        QTest::newRow("4096x3072 4:2:0 8 bits, 16 references") << 1 << 8 << 16 << true;
        QTest::newRow("4096x3072 4:2:0 8 bits, 3 references") << 1 << 8 << 3 << false;
    }
    void streamsPastTheDecodersBytes()
    {
        QFETCH(int, chromaFormat);
        QFETCH(int, bitDepth);
        QFETCH(int, references);
        QFETCH(bool, refused);
        SetClaim claim;
        claim.width = 4096;
        claim.height = 3072;
        claim.chromaFormat = chromaFormat;
        claim.bitDepth = bitDepth;
        claim.references = references;
        const int blocks = (claim.width / 16) * (claim.height / 16);
        Track track;
        QVERIFY(track.ok());
        QByteArray stream;
        for (int key = 0; key < 2; ++key) {
            const QList<QByteArray> keyFrame = HostileSets::h264KeyFrame(claim);
            track.picture(keyFrame, Packing::OneUnitEach);
            stream += TinyH264::annexB(keyFrame);
            for (int i = 1; i < 16; ++i) {
                const QByteArray skipped = HostileSets::h264SkippedSlice(0, i, blocks);
                track.picture({skipped}, Packing::OneUnitEach);
                stream += TinyH264::annexB({skipped});
            }
        }
        QVERIFY2(stream.size() < 1024, qPrintable(QString::number(stream.size())));
        QCOMPARE(track.refused(), quint64(refused ? 32 : 0));
        QCOMPARE(track.frames(), refused ? 0 : 32);
    }

    // A picture carrying many distinct sets costs no more than its ids' worth of FFmpeg's
    // reading: 100 distinct H.265 sets a picture are a broken unit, refused unread, and the
    // stream's own sets are read once.
    void picturesOfManySetsCostBoundedWork()
    {
        Track track(Codec::H265);
        QVERIFY(track.ok());
        const calvane::CodedSizeReader &reader = calvane::CodedSizeReader::ofThisThread();
        const uint64_t before = reader.parserRuns();
        SetClaim claim;
        claim.width = 64;
        claim.height = 48;
        int salt = 70000;
        for (int picture = 0; picture < 20; ++picture) {
            QList<QByteArray> units{HostileSets::h265Vps(0)};
            for (int i = 0; i < 100; ++i) {
                claim.id = i % 16;
                claim.salt = salt++;
                units << HostileSets::h265Sps(claim);
            }
            units << HostileSets::h265Pps(0, claim.id) << HostileSets::h265IdrSlice(0);
            track.picture(units, Packing::OneUnitEach);
        }
        QCOMPARE(int(reader.parserRuns() - before), 0);
        QCOMPARE(track.frames(), 0);
        QCOMPARE(track.refused(), quint64(20));
        claim.id = 0;
        for (int picture = 0; picture < 5; ++picture)
            track.picture(HostileSets::h265KeyFrame(claim), Packing::OneUnitEach);
        QCOMPARE(int(reader.parserRuns() - before), 1);
        QCOMPARE(track.frames(), 5);
    }

    // A camera that sends its 256 PPS in front of every picture hands the decoder what one
    // sending its sets in front of its key frames does: each PPS in front of the first
    // slice that names it after a key frame, once. Thirty pictures, key frames at 0, 10 and
    // 20; pictures 4 and 14 name PPS 5, the others PPS 0.
    void ppsInFrontOfEveryPictureReachTheDecoderOnce()
    {
        const auto stream = [](Track &track, bool flood) {
            track.setSeq(65530);
            for (int i = 0; i < 30; ++i) {
                const int ppsId = i % 10 == 4 ? 5 : 0;
                QList<QByteArray> units;
                if (i % 10 == 0)
                    units << TinyH264::sps(kWidth, kHeight);
                if (flood) {
                    for (int id = 0; id < 256; ++id)
                        units << TinyH264::pps(id);
                } else if (i % 10 == 0 || ppsId != 0) {
                    units << TinyH264::pps(ppsId);
                }
                units << (i % 10 == 0 ? TinyH264::keySlice(kWidth, kHeight)
                                      : TinyH264::repeatSlice(kWidth, kHeight, i % 10, ppsId));
                track.picture(units, Packing::OneUnitEach);
            }
        };
        Track flooded;
        Track control;
        QVERIFY(flooded.ok() && control.ok());
        stream(flooded, true);
        stream(control, false);
        QCOMPARE(control.frames(), 30);
        QCOMPARE(flooded.data(), control.data());
        // Picture 4 has PPS 5 in front of its slice, picture 5 none (behind the parser's
        // access unit delimiter).
        const QByteArray delimiter("\x09\xf0", 2);
        QCOMPARE(flooded.data().at(4),
                 TinyH264::annexB({delimiter, TinyH264::pps(5), TinyH264::repeatSlice(kWidth, kHeight, 4, 5)}));
        QCOMPARE(flooded.data().at(5), TinyH264::annexB({delimiter, TinyH264::repeatSlice(kWidth, kHeight, 5)}));
    }

    // The sets a stream repeats in front of every key frame are read once, and read again
    // as soon as their bytes change: also when the new sets are as long as the old ones.
    void setsOfOneLengthAreJudgedByTheirBytes_data()
    {
        QTest::addColumn<QSize>("usual");
        QTest::addColumn<QSize>("large");
        QTest::newRow("4096x3072, then 8176x3072") << QSize(4096, 3072) << QSize(8176, 3072);
        QTest::newRow("4096x3072, then 4096x4080") << QSize(4096, 3072) << QSize(4096, 4080);
    }
    void setsOfOneLengthAreJudgedByTheirBytes()
    {
        QFETCH(QSize, usual);
        QFETCH(QSize, large);
        QCOMPARE(TinyH264::sps(large.width(), large.height()).size(), TinyH264::sps(usual.width(), usual.height()).size());
        Track track;
        QVERIFY(track.ok());
        for (int i = 0; i < 2; ++i)
            track.picture(TinyH264::keyFrame(usual.width(), usual.height(), 44), Packing::OneUnitEach);
        for (int i = 0; i < 3; ++i)
            track.picture(TinyH264::keyFrame(large.width(), large.height(), 44), Packing::OneUnitEach);
        track.picture(TinyH264::keyFrame(usual.width(), usual.height(), 44), Packing::OneUnitEach);
        QCOMPARE(track.refused(), quint64(3));
        QCOMPARE(track.keys(), QList<bool>({true, true, true}));
    }

    // Fourteen pictures of two slices each, a packet for each unit, key frames (parameter
    // sets and two I slices) at 0, 6 and 12; some packets lost on the way. A frame that
    // comes out says how many pictures before it did not: those the loss broke or
    // swallowed, and those held back until the next key frame since they refer to what
    // was lost; what no frame after them says when the stream ends there, the depayloader
    // tells as untold. (The last picture comes out with its marker: 14 frames at most.)
    // A sender may number its packets by twos (a counter shared with another track): a
    // numbering off at every packet loses nothing. Nor does one whose sound, a track of
    // the session, spends numbers of the counter between the pictures, whose losses are
    // counted as before; nor the numbers of a sound track's own counter that meet the
    // video's by chance. And a key frame may be an IDR slice
    // alone, its sets sent once at the stream's start: it begins a picture after a loss.
    void lostPacketsAreCountedInPictures_data()
    {
        QTest::addColumn<QList<QPoint>>("lost");  // (picture, unit) packets lost
        QTest::addColumn<int>("jumpBefore");       // the numbers jump by this before picture 3
        QTest::addColumn<bool>("otherFormat");     // a packet of another format before picture 3
        QTest::addColumn<QList<int>>("skipped");   // of each frame out
        QTest::addColumn<Sender>("sender");
        QTest::addColumn<int>("untold");           // after the last frame out
        QList<int> clean;
        for (int i = 0; i < 14; ++i)
            clean << 0;
        QTest::newRow("none lost") << QList<QPoint>{} << 0 << false << clean << Sender::Plain << 0;
        QTest::newRow("a packet of another format between") << QList<QPoint>{} << 0 << true << clean << Sender::Plain << 0;
        // Two whole pictures; 4 and 5 held back until the key frame 6.
        QTest::newRow("pictures 2 and 3 whole")
            << QList<QPoint>{{2, 0}, {2, 1}, {3, 0}, {3, 1}} << 0 << false << QList<int>{0, 0, 4, 0, 0, 0, 0, 0, 0, 0} << Sender::Plain << 0;
        QTest::newRow("the end of picture 2")
            << QList<QPoint>{{2, 1}} << 0 << false << QList<int>{0, 0, 4, 0, 0, 0, 0, 0, 0, 0} << Sender::Plain << 0;
        QTest::newRow("the beginning of picture 2")
            << QList<QPoint>{{2, 0}} << 0 << false << QList<int>{0, 0, 4, 0, 0, 0, 0, 0, 0, 0} << Sender::Plain << 0;
        QTest::newRow("the end of 2 and the beginning of 3")
            << QList<QPoint>{{2, 1}, {3, 0}} << 0 << false << QList<int>{0, 0, 4, 0, 0, 0, 0, 0, 0, 0} << Sender::Plain << 0;
        QTest::newRow("the end of 2, 3 whole and the beginning of 4")
            << QList<QPoint>{{2, 1}, {3, 0}, {3, 1}, {4, 0}} << 0 << false << QList<int>{0, 0, 4, 0, 0, 0, 0, 0, 0, 0} << Sender::Plain << 0;
        // The parameter sets lost alone: the parser puts those it has in front of it.
        QTest::newRow("the sets of key frame 6")
            << QList<QPoint>{{6, 0}, {6, 1}} << 0 << false << clean << Sender::Plain << 0;
        QTest::newRow("the first slice of key frame 6")
            << QList<QPoint>{{6, 2}} << 0 << false << QList<int>{0, 0, 0, 0, 0, 0, 6, 0} << Sender::Plain << 0;
        QTest::newRow("pictures 2 to 7, key frame 6 among them")
            << QList<QPoint>{{2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}, {4, 1}, {5, 0}, {5, 1}, {6, 0}, {6, 1}, {6, 2},
                             {6, 3}, {7, 0}, {7, 1}}
            << 0 << false << QList<int>{0, 0, 10, 0} << Sender::Plain << 0;
        // Numbers no loss explains: what follows is held back until a key frame, and no
        // picture is counted lost whole.
        QTest::newRow("numbers jumping back") << QList<QPoint>{} << -1000 << false << QList<int>{0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0} << Sender::Plain << 0;
        QTest::newRow("numbers jumping far ahead") << QList<QPoint>{} << 20000 << false << QList<int>{0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0} << Sender::Plain << 0;
        QList<int> lastMissing = clean;
        lastMissing.removeLast();
        // The stream ends with them: nothing after them says they are missing.
        QTest::newRow("the beginning of the last picture")
            << QList<QPoint>{{13, 0}} << 0 << false << lastMissing << Sender::Plain << 1;
        QTest::newRow("the end of the last picture")
            << QList<QPoint>{{13, 1}} << 0 << false << lastMissing << Sender::Plain << 1;
        // Key frame 12, broken, and 13, which refers to it.
        QTest::newRow("the end of key frame 12 and the picture after it")
            << QList<QPoint>{{12, 3}} << 0 << false << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} << Sender::Plain
            << 2;
        QTest::newRow("numbers stepping by two") << QList<QPoint>{} << 0 << false << clean << Sender::StepsByTwo << 0;
        QTest::newRow("sound numbered on the counter") << QList<QPoint>{} << 0 << false << clean
                                                       << Sender::SharesWithSound << 0;
        QTest::newRow("sound numbered on the counter, pictures 2 and 3 whole")
            << QList<QPoint>{{2, 0}, {2, 1}, {3, 0}, {3, 1}} << 0 << false << QList<int>{0, 0, 4, 0, 0, 0, 0, 0, 0, 0}
            << Sender::SharesWithSound << 0;
        QTest::newRow("sound numbered on the counter, the beginning of picture 2")
            << QList<QPoint>{{2, 0}} << 0 << false << QList<int>{0, 0, 4, 0, 0, 0, 0, 0, 0, 0}
            << Sender::SharesWithSound << 0;
        QTest::newRow("sound whose own counter meets the video's") << QList<QPoint>{} << 0 << false << clean
                                                                   << Sender::SoundMeetsByChance << 0;
        // Once the numbers were seen stepping by two, a loss is a step of more.
        QTest::newRow("numbers stepping by two, the end of picture 8")
            << QList<QPoint>{{8, 1}} << 0 << false << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 4, 0} << Sender::StepsByTwo
            << 0;
        QTest::newRow("numbers stepping by two, pictures 9 and 10 whole")
            << QList<QPoint>{{9, 0}, {9, 1}, {10, 0}, {10, 1}} << 0 << false
            << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0} << Sender::StepsByTwo << 0;
        // A number spent before every picture on a track not set up is no loss; once
        // learnt, a picture lost whole between them is.
        QTest::newRow("a number spent before every picture") << QList<QPoint>{} << 0 << false << clean
                                                              << Sender::SpendsPerPicture << 0;
        QTest::newRow("a number spent before every picture, pictures 10 and 11 whole")
            << QList<QPoint>{{10, 0}, {10, 1}, {11, 0}, {11, 1}} << 0 << false
            << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0} << Sender::SpendsPerPicture << 0;
        QTest::newRow("a number spent before every picture, the beginning of picture 10")
            << QList<QPoint>{{10, 0}} << 0 << false << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0}
            << Sender::SpendsPerPicture << 0;
        QTest::newRow("key frames of an IDR slice alone") << QList<QPoint>{} << 0 << false << clean << Sender::IdrAlone
                                                          << 0;
        QTest::newRow("the picture before a key frame of an IDR slice alone")
            << QList<QPoint>{{5, 0}, {5, 1}} << 0 << false << QList<int>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}
            << Sender::IdrAlone << 0;
    }
    void lostPacketsAreCountedInPictures()
    {
        QFETCH(QList<QPoint>, lost);
        QFETCH(int, jumpBefore);
        QFETCH(bool, otherFormat);
        QFETCH(QList<int>, skipped);
        QFETCH(Sender, sender);
        QFETCH(int, untold);
        const int half = (kWidth / 16) * (kHeight / 16) / 2;
        auto feed = [&](Track &track, Sender as) {
            track.setSeq(65530); // the numbers wrap on the way
            track.setStride(as == Sender::StepsByTwo ? 2 : 1);
            for (int i = 0; i < 14; ++i) {
                QList<QByteArray> units;
                if (as == Sender::IdrAlone && i % 6 == 0)
                    units = i == 0 ? TinyH264::keyFrame(kWidth, kHeight)
                                   : QList<QByteArray>{TinyH264::keySlice(kWidth, kHeight)};
                else if (i % 6 == 0)
                    units = {TinyH264::sps(kWidth, kHeight), TinyH264::pps(), TinyH264::slice(7, 0, half, 0),
                             TinyH264::slice(7, half, half, 0)};
                else
                    units = {TinyH264::slice(5, 0, half, i % 6), TinyH264::slice(5, half, half, i % 6)};
                if (i == 3 && otherFormat)
                    track.otherFormat();
                if (i > 0 && as == Sender::SpendsPerPicture)
                    track.spend(1);
                if (i > 0 && (as == Sender::SharesWithSound || as == Sender::SoundMeetsByChance))
                    track.otherFormat(as == Sender::SharesWithSound);
                if (i == 3 && jumpBefore != 0)
                    track.jumpSeq(jumpBefore);
                QList<int> lostUnits;
                for (const QPoint &p : lost) {
                    if (p.x() == i)
                        lostUnits << p.y();
                }
                track.pictureLosing(units, lostUnits);
            }
        };
        Track track;
        QVERIFY(track.ok());
        feed(track, sender);
        if (sender == Sender::SharesWithSound || sender == Sender::SoundMeetsByChance
            || (sender == Sender::SpendsPerPicture && lost.isEmpty())) {
            // Every picture out whole, as without the sound's numbers.
            Track plain;
            feed(plain, Sender::Plain);
            QCOMPARE(track.sizes(), plain.sizes());
        }
        QCOMPARE(track.skipped(), skipped);
        QCOMPARE(track.untold(), untold);
    }

    // A camera with B-pictures: groups of nine, each a key frame and two runs of a P-picture
    // sent ahead of the three B-pictures shown before it (I0 P4 B2 B1 B3 P8 B6 B5 B7, then
    // I9 ...), its SPS declaring two pictures of reordering, a packet a picture; four
    // groups. A picture lost on the way leaves its slot empty, which is known only once
    // the pictures the stream reorders have come after it, also when the next one is a
    // key frame shown right after the latest: told a few frames late, or as untold when
    // the stream ends first. Those after it up to a key frame are held back.
    void lostAmongBPicturesAreTold_data()
    {
        QTest::addColumn<QList<int>>("lost"); // pictures lost, by their place in decode order
        QTest::addColumn<bool>("jitter");     // the picture shown 6th of a group stamped 9 ms late, the 8th early
        QTest::addColumn<int>("frames");      // frames out
        QTest::addColumn<int>("told");        // pictures said missing, by the frames and at the end
        QTest::newRow("none") << QList<int>{} << false << 36 << 0;
        QTest::newRow("none, stamps 9 ms off") << QList<int>{} << true << 36 << 0;
        // B16, sent last before the key frame 18 and shown before the P-picture 17.
        QTest::newRow("the last B-picture before a key frame") << QList<int>{17} << false << 35 << 1;
        QTest::newRow("the last B-picture before a key frame, those around it 9 ms off")
            << QList<int>{17} << true << 35 << 1;
        // P13, and the seven after it up to the key frame 18, which refer to it.
        QTest::newRow("a P-picture") << QList<int>{10} << false << 28 << 8;
        // B28, and the five after it: the stream ends before a key frame.
        QTest::newRow("a B-picture of the last group") << QList<int>{30} << false << 30 << 6;
        // B29 and B28, both sent before the P-picture 31 they are shown before.
        QTest::newRow("two B-pictures of the last group") << QList<int>{29, 30} << false << 29 << 7;
        // B33, with only two pictures shown after it (P35, sent before it, and B34): its
        // slot is judged empty once the stream has ended. And B32 and B34 after it.
        QTest::newRow("a B-picture the stream ends within its reorder of")
            << QList<int>{33} << false << 33 << 3;
    }
    void lostAmongBPicturesAreTold()
    {
        QFETCH(QList<int>, lost);
        QFETCH(bool, jitter);
        QFETCH(int, frames);
        QFETCH(int, told);
        Track track;
        QVERIFY(track.ok());
        const int shownAt[] = {0, 4, 2, 1, 3, 8, 6, 5, 7};
        // Around B16: B15 late and P17 early, the slot between them less than two steps.
        const auto offMs = [](int slot) { return slot % 9 == 6 ? 9 : slot % 9 == 8 ? -9 : 0; };
        for (int group = 0; group < 4; ++group) {
            for (int k = 0; k < 9; ++k) {
                const QList<QByteArray> units =
                    k == 0 ? QList<QByteArray>{TinyH264::bFrameSps(kWidth, kHeight, 2), TinyH264::pps(),
                                               TinyH264::keySlice(kWidth, kHeight)}
                           : QList<QByteArray>{TinyH264::repeatSlice(kWidth, kHeight, k)};
                QList<int> lostUnits;
                if (lost.contains(9 * group + k)) {
                    for (int i = 0; i < units.size(); ++i)
                        lostUnits << i;
                }
                const int slot = 9 * group + shownAt[k];
                track.showAt(slot, jitter ? offMs(slot) : 0);
                track.pictureLosing(units, lostUnits);
            }
        }
        QCOMPARE(track.frames(), frames);
        QCOMPARE(track.told(), told);
    }

    // How many pictures a gap swallowed whole is not in the numbers: at least one between
    // the end of a picture and the beginning of another, at most one a packet. The times
    // tell between: a picture a packet, lost as the stream's times pass over more slots
    // than packets were lost, counts a picture a packet.
    // Sixteen pictures, a key frame at 0 and 14, picture 9 of two slices (a packet each),
    // the others of one packet, 25 a second. What the numbers say of picture 9's packets
    // decides: a packet sent twice, or one that came after its successor, is no part of
    // the stream any more (its gap was judged at its successor); a gap between two
    // pictures is a loss also where their times show no picture missing (the next one a
    // B-picture, shown before the latest; a stream that just raised its rate), since the
    // pictures after it may refer to what was lost.
    void packetsLateTwiceOrLostBetweenPictures_data()
    {
        QTest::addColumn<bool>("fragments");    // picture 9 is one slice in two FU-A packets, not two slices
        QTest::addColumn<QList<int>>("sent");   // picture 9's packets, in the order sent (-1: a one-packet picture lost)
        QTest::addColumn<int>("timeBefore");    // the times pass over so many slots before each picture up to 9
        QTest::addColumn<int>("timeAfter");     // and after picture 9, once
        QTest::addColumn<int>("skipped");       // what the key frame 14 says
        QTest::newRow("in order") << false << QList<int>{0, 1} << 0 << 0 << 0;
        QTest::newRow("a packet sent twice") << false << QList<int>{0, 0, 1} << 0 << 0 << 0;
        QTest::newRow("the last packet sent twice") << false << QList<int>{0, 1, 1} << 0 << 0 << 0;
        QTest::newRow("a fragment sent twice") << true << QList<int>{0, 0, 1} << 0 << 0 << 0;
        // Picture 9 lacks its first packet when its second comes: it is broken, and 10 to 13
        // refer to it.
        QTest::newRow("a packet after its successor") << false << QList<int>{1, 0} << 0 << 0 << 5;
        QTest::newRow("a fragment after its successor") << true << QList<int>{1, 0} << 0 << 0 << 5;
        // Picture 9, a packet lost alone, is not counted: nothing says the packet was a
        // picture and not the next one's SEI. 10 to 13 are held back all the same.
        QTest::newRow("the next picture shown before the latest") << false << QList<int>{-1} << 0 << -3 << 4;
        QTest::newRow("the rate rising from five a second") << false << QList<int>{-1} << 4 << 0 << 4;
    }
    void packetsLateTwiceOrLostBetweenPictures()
    {
        QFETCH(bool, fragments);
        QFETCH(QList<int>, sent);
        QFETCH(int, timeBefore);
        QFETCH(int, timeAfter);
        QFETCH(int, skipped);
        const int half = (kWidth / 16) * (kHeight / 16) / 2;
        QList<QByteArray> nine{TinyH264::slice(5, 0, half, 9), TinyH264::slice(5, half, half, 9)};
        if (fragments) {
            const QByteArray unit = TinyH264::slice(5, 0, 2 * half, 9);
            const QByteArray body = unit.mid(1);
            const auto fu = [&](bool start, const QByteArray &part) {
                return QByteArray(1, char((unit[0] & 0xe0) | 28)) + char((start ? 0x80 : 0x40) | (unit[0] & 0x1f)) + part;
            };
            nine = {fu(true, body.left(body.size() / 2)), fu(false, body.mid(body.size() / 2))};
        }
        const auto stream = [&](Track &track, const QList<int> &order) {
            track.setSeq(65530); // the numbers wrap on the way
            track.picture(TinyH264::keyFrame(kWidth, kHeight), Packing::StapA);
            for (int i = 1; i < 9; ++i) {
                track.skipTime(timeBefore);
                track.picture({TinyH264::repeatSlice(kWidth, kHeight, i)}, Packing::OneUnitEach);
            }
            if (order == QList<int>{-1})
                track.pictureLosing({TinyH264::repeatSlice(kWidth, kHeight, 9)}, {0});
            else
                track.pictureInOrder(nine, order);
            track.skipTime(timeAfter);
            for (int i = 10; i < 14; ++i)
                track.picture({TinyH264::repeatSlice(kWidth, kHeight, i)}, Packing::OneUnitEach);
            track.picture(TinyH264::keyFrame(kWidth, kHeight), Packing::StapA);
            track.picture({TinyH264::repeatSlice(kWidth, kHeight, 1)}, Packing::OneUnitEach);
        };
        Track track;
        QVERIFY(track.ok());
        stream(track, sent);
        // Every picture comes out but those that did not, each said once.
        const int out = skipped == 0 ? 16 : 16 - skipped - (sent == QList<int>{-1} ? 1 : 0);
        QCOMPARE(track.frames(), out);
        QCOMPARE(track.skipped().at(out - 2), skipped);
        QCOMPARE(std::accumulate(track.skipped().cbegin(), track.skipped().cend(), 0), skipped);
        if (skipped == 0) {
            // As the sender made them: a packet sent twice is no part of its picture twice.
            Track inOrder;
            QVERIFY(inOrder.ok());
            stream(inOrder, {0, 1});
            QCOMPARE(track.sizes(), inOrder.sizes());
        }
    }

    void picturesLostWholeAreBoundedByThePackets_data()
    {
        QTest::addColumn<int>("lostPictures");
        QTest::addColumn<int>("timeSlots"); // the times pass over so many more slots
        QTest::addColumn<int>("skipped");
        QTest::newRow("three, at the stream's pace") << 3 << 0 << 3;
        QTest::newRow("three, the time passing over ten more") << 3 << 10 << 3;
        QTest::newRow("one, at the stream's pace") << 1 << 0 << 1;
        QTest::newRow("none, the time passing over ten") << 0 << 10 << 0;
        // The key frame after it begins with a delimiter: the lost packet was a picture
        // of its own, whatever the times say.
        QTest::newRow("one, the next stamped as the lost one") << 1 << -1 << 1;
    }
    void picturesLostWholeAreBoundedByThePackets()
    {
        QFETCH(int, lostPictures);
        QFETCH(int, timeSlots);
        QFETCH(int, skipped);
        Track track;
        QVERIFY(track.ok());
        track.picture(TinyH264::keyFrame(kWidth, kHeight), Packing::StapA);
        for (int i = 1; i < 5; ++i)
            track.picture({TinyH264::repeatSlice(kWidth, kHeight, i)}, Packing::OneUnitEach);
        for (int i = 0; i < lostPictures; ++i)
            track.pictureLosing({TinyH264::repeatSlice(kWidth, kHeight, 5 + i)}, {0});
        track.skipTime(timeSlots);
        track.picture(QList<QByteArray>{QByteArray("\x09\xf0", 2)} + TinyH264::keyFrame(kWidth, kHeight), Packing::StapA);
        track.picture({TinyH264::repeatSlice(kWidth, kHeight, 1)}, Packing::OneUnitEach);
        QCOMPARE(track.frames(), 7);
        QCOMPARE(track.skipped().at(5), skipped); // the key frame's
    }

    // Whether a packet begins a picture, as its first unit says: an access unit delimiter
    // (nothing of its picture before it), parameter sets or SEI, or a picture's first
    // slice; fragments only by their first.
    // From picture 50 on, every picture but the key frames (25 apart, a second) breaks or is
    // held back: only key frames come out. Once that lasted longer than the key frames lie
    // apart, the consumer is told, and again after each key frame out: also where the
    // pictures break at their first packet (lost, or a sender that never sends it) and
    // never reach the elements.
    void picturesNotOutButKeyFramesAreTold_data()
    {
        QTest::addColumn<int>("lost"); // the fragment of each picture lost; -1: the picture after the key frame, whole
        QTest::addColumn<bool>("spent"); // its number spent (lost on the way), or never sent
        QTest::newRow("the picture after each key frame lost whole") << -1 << true;
        QTest::newRow("a middle fragment of each picture lost") << 1 << true;
        QTest::newRow("the first fragment of each picture lost") << 0 << true;
        QTest::newRow("the first fragment of each picture never sent") << 0 << false;
    }
    void picturesNotOutButKeyFramesAreTold()
    {
        QFETCH(int, lost);
        QFETCH(bool, spent);
        constexpr int kPictures = 300;
        constexpr int kKeyEvery = 25;
        constexpr int kFrom = 50;
        Track track(Codec::H264);
        QVERIFY(track.ok());
        track.setSeq(1001);
        const auto fragmented = [](const QByteArray &unit, int pieces) {
            QList<QByteArray> fragments;
            const QByteArray slice = unit + QByteArray(pieces * 8, char(0x5a)) + QByteArray(1, char(0x80));
            const QByteArray body = slice.mid(1);
            const int piece = (body.size() + pieces - 1) / pieces;
            for (int f = 0; f < pieces; ++f) {
                const int bits = (f == 0 ? 0x80 : 0) | (f + 1 == pieces ? 0x40 : 0);
                QByteArray fu;
                fu += char((slice[0] & 0xe0) | 28);
                fu += char(bits | (slice[0] & 0x1f));
                fragments << fu + body.mid(f * piece, piece);
            }
            return fragments;
        };
        for (int i = 0; i < kPictures; ++i) {
            const bool key = i % kKeyEvery == 0;
            QList<QByteArray> packets;
            if (key) {
                const QList<QByteArray> units = TinyH264::keyFrame(kWidth, kHeight);
                packets = units.mid(0, units.size() - 1);
                packets << fragmented(units.last(), 4);
            } else {
                packets << fragmented(TinyH264::repeatSlice(kWidth, kHeight, i % kKeyEvery), 4);
            }
            for (int k = 0; k < packets.size(); ++k) {
                const bool last = k + 1 == packets.size();
                const bool gone = i >= kFrom && !key && (lost < 0 ? i % kKeyEvery == 1 : k == lost);
                if (gone && !spent)
                    continue;
                track.packet(packets[k], last, gone, last);
            }
        }
        // The first kFrom pictures, then the key frames alone.
        const int keys = (kPictures - kFrom) / kKeyEvery;
        QCOMPARE(track.frames(), kFrom + keys);
        // Not before the pictures were held back a key frame interval (from the first key
        // frame after the losses began, frame kFrom + 1, on to the next); then after each
        // key frame out.
        QList<int> expected;
        for (int f = kFrom + 2; f <= kFrom + keys; ++f)
            expected << f;
        QCOMPARE(track.notices(), expected);
    }

    void packetsBeginningAPicture_data()
    {
        QTest::addColumn<RtpLossCounter::Codec>("codec");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<RtpLossCounter::Start>("start");
        using C = RtpLossCounter::Codec;
        using S = RtpLossCounter::Start;
        const QByteArray firstSlice = TinyH264::slice(5, 0, 2, 1);
        const QByteArray laterSlice = TinyH264::slice(5, 2, 2, 1);
        QTest::newRow("H.264 first slice") << C::H264 << firstSlice << S::Begins;
        QTest::newRow("H.264 later slice") << C::H264 << laterSlice << S::No;
        QTest::newRow("H.264 IDR slice") << C::H264 << TinyH264::keySlice(kWidth, kHeight) << S::Begins;
        QTest::newRow("H.264 SPS") << C::H264 << TinyH264::sps(kWidth, kHeight) << S::Begins;
        QTest::newRow("H.264 access unit delimiter") << C::H264 << QByteArray("\x09\xf0", 2) << S::Delimits;
        QTest::newRow("H.264 end of sequence") << C::H264 << QByteArray("\x0a", 1) << S::No;
        const auto fu = [](const QByteArray &unit, bool start) {
            return QByteArray(1, char((unit[0] & 0xe0) | 28)) + char((start ? 0x80 : 0) | (unit[0] & 0x1f)) + unit.mid(1);
        };
        QTest::newRow("H.264 FU-A, first fragment of a first slice") << C::H264 << fu(firstSlice, true) << S::Begins;
        QTest::newRow("H.264 FU-A, later fragment of it") << C::H264 << fu(firstSlice, false) << S::No;
        QTest::newRow("H.264 FU-A, first fragment of a later slice") << C::H264 << fu(laterSlice, true) << S::No;
        const auto stap = [](const QByteArray &unit) {
            return QByteArray(1, char(24)) + char(unit.size() >> 8) + char(unit.size() & 0xff) + unit;
        };
        QTest::newRow("H.264 STAP-A of SPS") << C::H264 << stap(TinyH264::sps(kWidth, kHeight)) << S::Begins;
        QTest::newRow("H.264 STAP-A of a delimiter and SPS")
            << C::H264 << stap(QByteArray("\x09\xf0", 2)) + stap(TinyH264::sps(kWidth, kHeight)).mid(1) << S::Delimits;
        QTest::newRow("H.264 STAP-A of a later slice") << C::H264 << stap(laterSlice) << S::No;
        QTest::newRow("H.264 STAP-A, its size past the end") << C::H264 << stap(firstSlice).left(5) << S::No;
        QTest::newRow("H.264 empty") << C::H264 << QByteArray() << S::No;
        // H.265: two header bytes; a slice's first bit is first_slice_segment_in_pic_flag.
        QTest::newRow("H.265 first slice segment") << C::H265 << QByteArray("\x02\x01\x80", 3) << S::Begins;
        QTest::newRow("H.265 later slice segment") << C::H265 << QByteArray("\x02\x01\x40", 3) << S::No;
        QTest::newRow("H.265 VPS") << C::H265 << TinyH265::vps() << S::Begins;
        QTest::newRow("H.265 access unit delimiter") << C::H265 << QByteArray("\x46\x01\x50", 3) << S::Delimits;
        QTest::newRow("H.265 suffix SEI") << C::H265 << QByteArray("\x50\x01\x05", 3) << S::No;
        QTest::newRow("H.265 FU, first fragment of a first IDR segment")
            << C::H265 << QByteArray("\x62\x01\x93\x80", 4) << S::Begins;
        QTest::newRow("H.265 FU, later fragment") << C::H265 << QByteArray("\x62\x01\x13\x80", 4) << S::No;
        const QByteArray vps = TinyH265::vps();
        QTest::newRow("H.265 AP of VPS")
            << C::H265 << QByteArray("\x60\x01", 2) + char(vps.size() >> 8) + char(vps.size() & 0xff) + vps << S::Begins;
        QTest::newRow("H.265 AP of a later segment")
            << C::H265 << QByteArray("\x60\x01\x00\x03\x02\x01\x40", 7) << S::No;
    }
    void packetsBeginningAPicture()
    {
        QFETCH(RtpLossCounter::Codec, codec);
        QFETCH(QByteArray, payload);
        QFETCH(RtpLossCounter::Start, start);
        QCOMPARE(RtpLossCounter::pictureStart(codec, reinterpret_cast<const uint8_t *>(payload.constData()),
                                              size_t(payload.size())),
                 start);
    }
};

QTEST_GUILESS_MAIN(TestTrackDepayloader)
#include "tst_trackdepayloader.moc"
