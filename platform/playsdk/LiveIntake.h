#pragma once

#include <KeyFrameWait.h>
#include <R6FrameHeader.h>

#include <cstdint>

namespace orvex::playsdk {

class FrameQueue;
struct QueuedFrame;

// How a live port takes the frames offered to it. A live caller never waits and never
// offers a refused frame again, so a video frame refused here is lost on its way to the
// decoder: from it on the port takes no video frame until the next key frame, and begins
// there afresh (QueuedFrame::afterLoss), rather than decode pictures without the ones
// they refer to. A caller that lost frames itself says so (lost()), with the same effect.
// A key frame that finds no room is taken all the same, in place of the frames waiting
// (all older than it): the port catches up there. Sound refers to nothing: a block
// refused is a block less, no more. A frame of another stream than the last (main and
// sub stream changed) counts as one after a loss: the decoder begins afresh at that
// stream's key frame.
//
// While it waits for that key frame the port shows its last whole picture; a wait longer
// than the stream's key frames lie apart holds the picture for a loss (KeyFrameWait), for
// the pane to say so.
//
// Thread contract: none of its own; the port's lock guards it.
class LiveIntake
{
public:
    // Whether a frame is worth copying: false for a video frame that is no key frame
    // while the port waits for one (it is refused and passed over now).
    bool wants(const R6FrameHeader &header);
    // Queues a frame (a copy wants() asked for); false when refused. *dropped grows by
    // the frames waiting that a key frame took the place of.
    bool take(FrameQueue &queue, QueuedFrame &frame, std::int64_t *dropped);
    // Frames of the stream were lost before the next one offered.
    void lost() { m_wait.lost(); }
    // The stream begins anew (opened, reset, stopped): no wait carries over, nor what
    // was learnt of it.
    void reset()
    {
        m_wait.reset();
        m_stream = 0;
    }

    bool waitsForKeyFrame() const { return m_wait.waiting(); }
    bool pictureHeld() const { return m_wait.held(); }
    // Video frames refused so far: no room, or after a loss before its key frame.
    std::int64_t refused() const { return m_refused; }
    // Key frames taken to begin afresh at after a loss.
    std::int64_t restarts() const { return m_restarts; }

private:
    void refuse(std::uint32_t pts);

    KeyFrameWait m_wait;
    int m_stream = 0; // main, sub or further stream of the last video frame (0: none yet)
    std::int64_t m_refused = 0;
    std::int64_t m_restarts = 0;
};

} // namespace orvex::playsdk
