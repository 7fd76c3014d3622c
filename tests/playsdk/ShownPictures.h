#pragma once

#include "PlayTestMedia.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QStringList>

#include <cstdint>

namespace playtest {

// What play ports show, judged picture by picture against the clip's own pictures as
// FFmpeg decodes the whole clip: a picture decoded without one it refers to differs
// from it (the clips are noisy and move everywhere), whatever the decoder said meanwhile.
// It records through the ports' display callbacks (the pictures they show, in I420), so
// it is one for the process, for the ports it watches.
class ShownPictures
{
public:
    ShownPictures();
    ~ShownPictures();
    ShownPictures(const ShownPictures &) = delete;
    ShownPictures &operator=(const ShownPictures &) = delete;

    // Decodes the clip for its pictures and stamps its frames (uiPts) by the order they
    // are shown in, one frame interval apart, as a camera stamps them. False, with the
    // reason, when the clip does not decode.
    bool load(ClipFrames *clip, bool h265, QString *error);
    // Judges by the pictures alone instead, for streams whose times are not the clip's (a
    // simulated device's live streams, looping their clip with times of their own): each
    // picture shown must be one of the clip's, decoded whole. The clip is one of the
    // simulated devices' (main.h264, main-b.h265, ...: tools/devicesim-media under
    // $ORVEX_TOOLS_DIR), decoded by FFmpeg. False, with the reason, when it does not decode.
    bool loadSimClip(const QString &name, bool h265, QString *error);
    // Records what the port shows from now on.
    void watch(int port);

    // Pictures shown that are not their frame's own: "port: frame, what is wrong".
    QStringList faults() const;
    int shown(int port) const;
    // The frame of the last picture the port showed (-1: none).
    int lastShown(int port) const;
    // The frame each picture shown came from, in the order they were shown (-1: none of
    // the clip's). With loadSimClip, the clip's pictures are numbered in decode order.
    QVector<int> shownFrames(int port) const;

private:
    static void onPicture(int port, char *picture, int size, int width, int height, int stamp, int type,
                          int timeSec);
    void record(int port, const char *picture, int size, int stamp);

    mutable QMutex m_mutex;
    QHash<std::uint32_t, int> m_frameOfPts;
    QVector<QByteArray> m_md5; // by frame
    QHash<QByteArray, int> m_frameOfMd5; // loadSimClip's; empty: judged by the stamps
    QHash<int, QVector<int>> m_shown;
    QStringList m_faults;
};

} // namespace playtest
