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
    if (!frame.isKey()) {
        if (!m_wait.waiting() && queue.push(frame))
            return true;
        m_wait.lost();
        refuse(frame.header.uiPts);
        return false;
    }
    frame.afterLoss = m_wait.waiting();
    if (!queue.push(frame)) {
        // The frames waiting are all older than this key frame: the stream goes on here.
        *dropped += queue.size();
        queue.clear();
        frame.afterLoss = true;
        queue.push(frame); // an empty queue takes a frame of any size
    }
    m_restarts += frame.afterLoss ? 1 : 0;
    m_wait.keyFrame(frame.header.uiPts);
    return true;
}

void LiveIntake::refuse(std::uint32_t pts)
{
    ++m_refused;
    m_wait.passOver(pts);
}

} // namespace orvex::playsdk
