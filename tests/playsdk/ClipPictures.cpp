/*
 * Turns H.264 or H.265 access units into MD5s of their decoded I420 pictures, each tagged with the
 * index of the unit it came from. loadReorderedClip pairs a clip's units with presentation slots,
 * and decodeUnits feeds units to FFmpeg and hashes what comes out through pictureMd5. i420Md5
 * hashes a packed buffer instead, and both digests agree when the visible samples do.
 */
#include "ClipPictures.h"

#include <QCryptographicHash>
#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <memory>

namespace playtest {

ReorderedClip loadReorderedClip(const QString &clipPath, calvanetest::Codec codec, QString *error)
{
    ReorderedClip clip;
    QFile stream(clipPath);
    QFile packets(clipPath + QStringLiteral(".packets"));
    if (!stream.open(QIODevice::ReadOnly) || !packets.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1 and its presentation times").arg(clipPath);
        return {};
    }
    clip.units = calvanetest::splitAccessUnits(stream.readAll(), codec);
    QVector<qint64> pts;
    for (const QByteArray &line : packets.readAll().split('\n')) {
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        // A line with too few columns gives an empty value here, which converts to 0 instead of
        // raising an error.
        pts << line.split(',').value(2).trimmed().toLongLong();
    }
    // Units and times are matched by index alone, so one extra or lost entry would shift every
    // later slot.
    if (pts.size() != clip.units.size() || pts.isEmpty()) {
        *error = QStringLiteral("%1: %2 pictures, %3 presentation times").arg(clipPath).arg(clip.units.size()).arg(pts.size());
        return {};
    }
    // Times 2, 6, 4 become slots 0, 4, 2; a picture shown before the first decoded one gets a
    // negative slot.
    for (qint64 p : pts)
        clip.shownAt << int(p - pts.front());
    return clip;
}

QByteArray i420Md5(const char *data, int size)
{
    return QCryptographicHash::hash(QByteArray::fromRawData(data, size), QCryptographicHash::Md5).toHex();
}

QByteArray pictureMd5(const AVFrame *picture)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes round up, so a width of 5 has 3 chroma samples per row.
        const int width = plane == 0 ? picture->width : (picture->width + 1) / 2;
        const int height = plane == 0 ? picture->height : (picture->height + 1) / 2;
        // Rows are hashed one by one because linesize may exceed the width, and padding bytes
        // would change the digest.
        for (int y = 0; y < height; ++y)
            hash.addData(reinterpret_cast<const char *>(picture->data[plane] + y * picture->linesize[plane]), width);
    }
    return hash.result().toHex();
}

QVector<DecodedPicture> decodeUnits(const QVector<QByteArray> &units, bool h265, bool drain, QString *error)
{
    QVector<DecodedPicture> pictures;
    const AVCodec *codec = avcodec_find_decoder(h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)> context(
        codec ? avcodec_alloc_context3(codec) : nullptr, [](AVCodecContext *c) { avcodec_free_context(&c); });
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> packet(av_packet_alloc(), [](AVPacket *p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
    if (!context || !packet || !frame) {
        *error = QStringLiteral("no decoder");
        return {};
    }
    // Frame threading would hold back additional pictures, which would blur what drain is meant to
    // show.
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        *error = QStringLiteral("the decoder does not open");
        return {};
    }
    auto receive = [&]() {
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P)
                pictures << DecodedPicture{pictureMd5(frame.get()), int(frame->pts)};
            av_frame_unref(frame.get());
        }
    };
    for (int i = 0; i < units.size(); ++i) {
        packet->data = reinterpret_cast<uint8_t *>(const_cast<char *>(units[i].constData()));
        packet->size = units[i].size();
        // The unit's index serves as its time, so the decoder hands it back with the picture even
        // after reordering.
        packet->pts = i;
        packet->dts = i;
        if (avcodec_send_packet(context.get(), packet.get()) < 0) {
            *error = QStringLiteral("unit %1 does not decode").arg(i);
            return {};
        }
        // Taking out every ready picture before the next send keeps the decoder from refusing
        // input because its output is full.
        receive();
    }
    if (drain) {
        // A null packet starts the flush, after which the decoder accepts no further units.
        avcodec_send_packet(context.get(), nullptr);
        receive();
    }
    return pictures;
}

} // namespace playtest
