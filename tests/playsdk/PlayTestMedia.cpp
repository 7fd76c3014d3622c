/*
 * Builds the buffers a player is fed in tests: video and audio frames behind their headers, and
 * the header that opens a stream. makeClipFrames generates a clip and splits it, while
 * clipFramesOf takes units already split. Both overwrite uiPts in each finished frame and keep the
 * frames and pts lists parallel.
 */
#include "PlayTestMedia.h"

#include <R6StreamHeader.h>

namespace playtest {

ClipFrames makeClipFrames(const calvanetest::ClipParams &params, const QString &folder, QString *error,
                          bool subStream, quint32 ptsStep)
{
    ClipFrames clip;
    const QByteArray stream = calvanetest::generateClip(params, folder, error);
    if (stream.isEmpty())
        return clip;
    const QVector<calvanetest::AccessUnit> units = calvanetest::splitAccessUnits(stream, params.codec);
    // The division is integral: 25 fps gives 3600 and 7 fps gives 12857, dropping the remainder.
    // params.fps must not be 0.
    const quint32 step = ptsStep ? ptsStep : quint32(90000 / params.fps);
    for (int i = 0; i < units.size(); ++i) {
        const calvanetest::FrameTime time = calvanetest::frameTime({1700000000, 0}, i, params.fps);
        QByteArray frame = calvanetest::makeVideoFrame(units[i], time, params.codec, quint16(params.width),
                                                       quint16(params.height), quint32(i));
        // The header lies at the start of the frame's buffer, so it can be patched in place before
        // the frame is stored.
        auto *header = reinterpret_cast<R6FrameHeader *>(frame.data());
        header->uiPts = quint32(i) * step;
        if (subStream)
            header->uiFrameType = units[i].key ? R6_FRAME_SUB_VIDEO_KEY : R6_FRAME_SUB_VIDEO;
        clip.frames << frame;
        clip.pts << header->uiPts;
    }
    clip.width = params.width;
    clip.height = params.height;
    // This covers a stream that has bytes but splits into no units; the size is set even then, so
    // test frames for success.
    if (clip.frames.isEmpty())
        *error = QStringLiteral("the clip holds no pictures");
    return clip;
}

ClipFrames clipFramesOf(const QVector<calvanetest::AccessUnit> &units, calvanetest::Codec codec, int width, int height)
{
    ClipFrames clip;
    for (int i = 0; i < units.size(); ++i) {
        const calvanetest::FrameTime time = calvanetest::frameTime({1700000000, 0}, i, 25);
        QByteArray frame =
            calvanetest::makeVideoFrame(units[i], time, codec, quint16(width), quint16(height), quint32(i));
        // At 25 pictures a second one interval is 90000 / 25 = 3600 ticks.
        reinterpret_cast<R6FrameHeader *>(frame.data())->uiPts = quint32(i) * 3600;
        clip.frames << frame;
        clip.pts << quint32(i) * 3600;
    }
    clip.width = width;
    clip.height = height;
    return clip;
}

QByteArray audioFrame(const QByteArray &block, quint8 codecTag)
{
    QByteArray frame = calvanetest::makeAudioFrame(block, {1700000000, 0});
    reinterpret_cast<R6FrameHeader *>(frame.data())->setAudioFormat(codecTag, 8, 64, 1);
    return frame;
}

QByteArray streamHeader()
{
    const R6StreamHeader header;
    // The bytes are copied, so the result outlives the local header.
    return QByteArray(reinterpret_cast<const char *>(&header), sizeof header);
}

} // namespace playtest
