// A camera's own clip (Annex B, an access unit delimiter in front of each picture) through
// the depayloader alone, as the RTSP layer receives it: `depayloader_receive <clip> [loops]`
// prints the pictures sent and the frames that came out. No decoder is linked, so that
// callgrind runs it (see bench/README.md): what it counts inside TrackDepayloader::push
// is the receive path's work a picture, exactly and the same at every run.
#include "TrackDepayloader.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A clip's pictures as a camera sends them over RTP: each NAL unit in a packet of its own,
// or in fragments of 1400 bytes (FU-A), the marker on the picture's last packet; `loops`
// times over, numbered and stamped on. Prints the pictures sent and the frames out.
int run(const char *path, int loops)
{
    gst_init(nullptr, nullptr);
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray clip = file.readAll();
    // The units of each picture, a new picture at each delimiter.
    QList<QList<QByteArray>> pictures;
    int at = clip.indexOf(QByteArray("\0\0\1", 3));
    while (at >= 0) {
        const int begin = at + 3;
        int next = clip.indexOf(QByteArray("\0\0\1", 3), begin);
        int end = next < 0 ? clip.size() : next;
        while (end > begin && clip[end - 1] == 0)
            --end; // a four-byte start code's leading zero
        const QByteArray unit = clip.mid(begin, end - begin);
        if (!unit.isEmpty()) {
            if ((unit[0] & 0x1f) == 9 || pictures.isEmpty())
                pictures.append(QList<QByteArray>());
            pictures.last().append(unit);
        }
        at = next;
    }
    quint64 out = 0;
    GstCaps *caps = gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,"
                                         "payload=96,packetization-mode=1");
    auto depay = TrackDepayloader::create(caps, 16 * 1024 * 1024, [&](const TrackDepayloader::Frame &) { ++out; });
    gst_caps_unref(caps);
    if (!depay || pictures.isEmpty())
        return 2;
    uint16_t seq = 0;
    uint32_t time = 0;
    QByteArray rtp;
    auto send = [&](const QByteArray &payload, bool marker) {
        rtp = QByteArray(12, '\0');
        rtp[0] = char(0x80);
        rtp[1] = char((marker ? 0x80 : 0) | 96);
        rtp[2] = char(seq >> 8);
        rtp[3] = char(seq & 0xff);
        for (int i = 0; i < 4; ++i)
            rtp[4 + i] = char(time >> (24 - 8 * i));
        rtp += payload;
        depay->push(reinterpret_cast<const uint8_t *>(rtp.constData()), size_t(rtp.size()),
                    GstClockTime(time) * GST_SECOND / 90000, seq == 0);
        ++seq;
    };
    constexpr int kPayload = 1400;
    for (int loop = 0; loop < loops; ++loop) {
        for (const QList<QByteArray> &units : pictures) {
            for (int u = 0; u < units.size(); ++u) {
                const QByteArray &unit = units[u];
                const bool last = u + 1 == units.size();
                if (unit.size() <= kPayload) {
                    send(unit, last);
                    continue;
                }
                for (int from = 1; from < unit.size(); from += kPayload - 2) {
                    const bool first = from == 1;
                    const bool end = from + kPayload - 2 >= unit.size();
                    QByteArray fu(1, char((unit[0] & 0xe0) | 28));
                    fu += char((first ? 0x80 : 0) | (end ? 0x40 : 0) | (unit[0] & 0x1f));
                    fu += unit.mid(from, kPayload - 2);
                    send(fu, last && end);
                }
            }
            time += 3600;
        }
    }
    std::printf("%lld pictures sent, %llu frames out\n", static_cast<long long>(pictures.size()) * loops,
                static_cast<unsigned long long>(out));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: depayloader_receive <clip.h264> [loops]\n");
        return 2;
    }
    return run(argv[1], argc >= 3 ? std::atoi(argv[2]) : 10);
}
