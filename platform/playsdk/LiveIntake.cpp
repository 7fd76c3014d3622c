#include "LiveIntake.h"

#include "FrameQueue.h"

namespace orvex::playsdk {

bool LiveIntake::wants(const R6FrameHeader &header)
{
    if (!m_wait.waiting() || !r6IsVideoFrameType(header.uiFrameType) || r6IsKeyFrameType(header.uiFrameType))
        return true;
    refuse(header.uiPts);
    return false;
}

bool LiveIntake::take(FrameQueue &queue, QueuedFrame &frame, std::int64_t *dropped)
{
    if (!frame.isVideo())
        return queue.push(frame);
    const bool lostBefore = m_wait.waiting();
    // By main, sub or further stream alone: a frame of another codec opens a decoder of
    // its own, which holds nothing of the other's.
    const int stream = r6VideoStreamOf(frame.header) >> 8;
    const bool otherStream = m_stream != 0 && stream != m_stream;
    m_stream = stream;
    if (otherStream) {
        // The pane changed between main and sub stream: the new one's pictures refer to
        // none the decoder holds (an H.265 stream's leading pictures would take the old
        // one's for theirs). Where it goes on at its key frame, the old one's key frames
        // say nothing of its groups.
        if (frame.isKey())
            m_wait.reset();
        m_wait.lost();
    }
    if (!frame.isKey()) {
        if (!m_wait.waiting() && queue.push(frame))
            return true;
        m_wait.lost();
        refuse(frame.header.uiPts);
        return false;
    }
    frame.afterLoss = m_wait.waiting();
    bool restart = lostBefore;
    if (!queue.push(frame)) {
        // The frames waiting are all older than this key frame: the stream goes on here.
        *dropped += queue.size();
        queue.clear();
        frame.afterLoss = true;
        restart = true;
        queue.push(frame); // an empty queue takes a frame of any size
    }
    m_restarts += restart ? 1 : 0;
    m_wait.keyFrame(frame.header.uiPts);
    return true;
}

void LiveIntake::refuse(std::uint32_t pts)
{
    ++m_refused;
    m_wait.passOver(pts);
}

} // namespace orvex::playsdk
