// A camera's own clip (Annex B, an access unit delimiter in front of each picture) through
// the depayloader alone, as the RTSP layer receives it: `depayloader_receive <clip> [loops]`
// prints the pictures sent and the frames that came out. Nothing is decoded: what callgrind
// counts inside TrackDepayloader::push (see bench/README.md) is the receive path's work a
// picture, exactly and the same at every run.
#include "RtpPush.h"
#include "TrackDepayloader.h"

#include <NalUnits.h>

#include <QByteArray>
#include <QFile>
#include <QList>

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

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
    std::vector<calvane::NalUnit> units;
    calvane::splitNalUnits(reinterpret_cast<const uint8_t *>(clip.constData()), size_t(clip.size()), &units);
    QList<QList<QByteArray>> pictures;
    for (const calvane::NalUnit &unit : units) {
        if ((unit.data[0] & 0x1f) == 9 || pictures.isEmpty())
            pictures.append(QList<QByteArray>());
        pictures.last().append(QByteArray(reinterpret_cast<const char *>(unit.data), int(unit.size)));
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
    auto send = [&](const QByteArray &payload, bool marker) { pushRtp(*depay, seq, time, payload, marker); };
    constexpr int kPayload = 1400;
    for (int loop = 0; loop < loops; ++loop) {
        for (const QList<QByteArray> &picture : pictures) {
            for (int u = 0; u < picture.size(); ++u) {
                const QByteArray &unit = picture[u];
                const bool last = u + 1 == picture.size();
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
