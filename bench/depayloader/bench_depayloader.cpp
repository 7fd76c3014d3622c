// A camera that sends 256 PPS in front of every picture against one that sends its sets in
// front of its key frames only: the same pictures through the depayloader and into
// FFmpeg's decoder, each side in a process of its own, its CPU time and peak resident
// memory compared. Both sides must hand the decoder the same pictures.
// The work one picture of a real clip costs on the receive path is counted by
// depayloader_receive (receive_depayloader.cpp) under callgrind; see bench/README.md.
#include "ProcessMeter.h"
#include "TinyH264.h"
#include "RtpPush.h"
#include "TrackDepayloader.h"

#include <QCoreApplication>
#include <QTextStream>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gst/gst.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kKeyEvery = 25;

// One side: `pictures` pictures through the depayloader and FFmpeg's decoder. Prints the
// pictures decoded.
int runSide(bool flood, int pictures)
{
    gst_init(nullptr, nullptr);
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    decoder->thread_count = 1;
    if (avcodec_open2(decoder, codec, nullptr) < 0)
        return 2;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int decoded = 0;
    quint64 handedBytes = 0;
    GstCaps *caps = gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,"
                                         "payload=96,packetization-mode=1");
    auto depay = TrackDepayloader::create(caps, 16 * 1024 * 1024, [&](const TrackDepayloader::Frame &out) {
        handedBytes += out.size;
        av_new_packet(packet, int(out.size));
        std::memcpy(packet->data, out.data, out.size);
        if (avcodec_send_packet(decoder, packet) == 0) {
            while (avcodec_receive_frame(decoder, frame) == 0)
                ++decoded;
        }
        av_packet_unref(packet);
    });
    gst_caps_unref(caps);
    if (!depay)
        return 2;
    uint16_t seq = 0;
    uint32_t time = 0;
    auto send = [&](const QByteArray &payload, bool marker) { pushRtp(*depay, seq, time, payload, marker); };
    QList<QByteArray> ppsFlood;
    for (int id = 0; id < 256; ++id)
        ppsFlood << TinyH264::pps(id, 0);
    const QByteArray sps = TinyH264::sps(kWidth, kHeight);
    const QByteArray key = TinyH264::keySlice(kWidth, kHeight);
    for (int i = 0; i < pictures; ++i) {
        const bool isKey = i % kKeyEvery == 0;
        if (isKey)
            send(sps, false);
        if (flood) {
            for (const QByteArray &pps : ppsFlood)
                send(pps, false);
        } else if (isKey) {
            send(TinyH264::pps(), false);
        }
        send(isKey ? key : TinyH264::repeatSlice(kWidth, kHeight, i % kKeyEvery), true);
        time += 3600;
    }
    avcodec_send_packet(decoder, nullptr);
    while (avcodec_receive_frame(decoder, frame) == 0)
        ++decoded;
    std::printf("%d %llu\n", decoded, static_cast<unsigned long long>(handedBytes));
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return 0;
}

struct Figures
{
    bool ok = false;
    int decoded = 0;
    quint64 bytes = 0;
    double cpu = 0;
    double peakMiB = 0;
};

// The side in a child process of its own, for its own CPU time and peak memory.
Figures measure(const QString &self, bool flood, int pictures)
{
    Figures f;
    int out[2];
    if (pipe(out) != 0)
        return f;
    const QByteArray program = self.toLocal8Bit();
    const QByteArray side = flood ? "--side=flood" : "--side=control";
    const QByteArray count = QByteArray::number(pictures);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(program.constData(), program.constData(), side.constData(), count.constData(), nullptr);
        _exit(127);
    }
    close(out[1]);
    QByteArray text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, int(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return f;
    const QList<QByteArray> words = text.trimmed().split(' ');
    f.ok = words.size() == 2;
    f.decoded = words.value(0).toInt();
    f.bytes = words.value(1).toULongLong();
    f.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    f.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strncmp(argv[1], "--side=", 7) == 0) {
        const bool flood = std::strcmp(argv[1], "--side=flood") == 0;
        return runSide(flood, argc >= 3 ? std::atoi(argv[2]) : 1500);
    }
    QCoreApplication app(argc, argv);
    const int pictures = argc >= 2 ? std::atoi(argv[1]) : 1500; // a minute at 25 a second
    const QString self = QCoreApplication::applicationFilePath();
    const Figures control = measure(self, false, pictures);
    const Figures flood = measure(self, true, pictures);
    QTextStream print(stdout);
    print << QString("%1 pictures of %2x%3, a key frame every %4\n").arg(pictures).arg(kWidth).arg(kHeight).arg(kKeyEvery);
    print << QString("control (sets before key frames): decoded %1, handed on %2 bytes, CPU %3 s, peak %4 MiB\n")
                 .arg(control.decoded).arg(control.bytes).arg(control.cpu, 0, 'f', 2).arg(control.peakMiB, 0, 'f', 1);
    print << QString("256 PPS before each picture:      decoded %1, handed on %2 bytes, CPU %3 s, peak %4 MiB\n")
                 .arg(flood.decoded).arg(flood.bytes).arg(flood.cpu, 0, 'f', 2).arg(flood.peakMiB, 0, 'f', 1);
    if (!control.ok || !flood.ok || control.decoded != pictures || flood.decoded != pictures) {
        print << "verdict: could not measure (a side did not decode every picture)\n";
        return 1;
    }
    const bool met = flood.cpu <= control.cpu * 1.25 + 0.2 && flood.peakMiB <= control.peakMiB * 1.15 + 5;
    print << (met ? QString("verdict: met\n")
                  : QString("verdict: missed (CPU %1x, memory %2x the control's)\n")
                        .arg(flood.cpu / control.cpu, 0, 'f', 2)
                        .arg(flood.peakMiB / control.peakMiB, 0, 'f', 2));
    return 0;
}
