#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <vector>

// The frames one live stream delivered since its latest key frame (that key frame, the
// pictures and sound after it), kept for a consumer that joins the stream while others
// hold it: a recording that joins a pane's stream begins at that key frame rather than at
// the next one, which a camera with key frames 20 s apart sends up to 20 s later.
//
// Bounded in time and bytes: a group is kept for up to kMaxGroupMs since its key frame
// came (the longest group a camera takes) and up to kMaxBytes (a main stream of 8 Mbit/s
// over that time; every frame counted with a share for keeping it). A group that grows
// past either is dropped whole, never cut: pictures without the key frame they refer to
// are of no use. Until the next key frame a joining consumer then begins live, as it
// would without a group.
//
// Thread contract: none of its own; the stream manager keeps it under its live lock.
class LiveGroup
{
public:
    using Frame = std::shared_ptr<const QByteArray>;

    static constexpr qint64 kMaxGroupMs = 30000;
    static constexpr qint64 kMaxBytes = qint64(32) << 20;
    static constexpr qint64 kFrameShare = 256;

    // Gives the group up once it has lasted past its time (nowMs by the process's steady
    // clock), before it is handed over or grows.
    void expire(qint64 nowMs);
    // A frame the stream delivered (R6 header and payload), in the order it came, at
    // arrivedMs.
    void take(const Frame &frame, qint64 arrivedMs);
    // The stream began anew (connected again): what it delivered before is no group of
    // the frames that follow.
    void clear();
    // The group as it stands, oldest first; empty while there is none.
    const std::vector<Frame> &frames() const { return m_frames; }
    qint64 bytes() const { return m_bytes; }

private:
    std::vector<Frame> m_frames;
    qint64 m_bytes = 0;
    qint64 m_beganMs = 0;
};
