#pragma once

#include "FrameQueue.h"
#include "LiveIntake.h"
#include "PictureMailbox.h"
#include "PlaySdk.h"
#include "PresentationClock.h"

#include <QPointer>
#include <QSize>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct AVFrame;

namespace orvex::playsdk {

class DecoderBudget;
class PictureConverter;
class PortView;
class VideoDecoder;

// The process-wide real-play delay of live ports.
RealPlayDelay realPlayDelay();
bool setRealPlayDelay(const RealPlayDelay &delay);


// One play port: its buffer of frames waiting to be decoded, its decoding thread, and
// the view that paints its pictures into a widget.
//
// The decoding thread takes frames out of the buffer in order, decodes the video,
// waits for each picture's time (live: as soon as the real-play delay allows;
// playback: by uiPts at the chosen speed), scales it to the widget and hands it over
// to the view; audio blocks go to the sound output. While the widget cannot be seen,
// video is not decoded: the frames since the last key frame are kept, and decoded in
// one go (showing only the newest picture) once the widget shows again, unless a
// newer key frame waits in the buffer by then: a live port starts decoding there.
//
// No picture is decoded without the pictures it refers to: a live port takes a burst of
// its stream whole (kLiveBacklogBytes), and where a frame is lost on the way all the same
// (refused past that, or lost before the port, markLoss()), or dropped to catch up, the
// port decodes nothing more until the next key frame and begins afresh there, showing the
// last whole picture meanwhile (LiveIntake).
class PlayPort
{
public:
    explicit PlayPort(int number);
    ~PlayPort();
    PlayPort(const PlayPort &) = delete;
    PlayPort &operator=(const PlayPort &) = delete;

    int number() const { return m_number; }

    bool setOpenMode(int mode);
    bool openStream(const void *header, int headerSize, int bufferSize);
    bool setBufferCount(int count);
    bool play(QWidget *window);
    bool stop();
    // Ends the decoding thread and lets go of the window, for good.
    void close();
    bool resetSource();
    bool input(const void *frame, int length);
    // Frames of the stream were lost before the next one input.
    bool markLoss();
    // The port shows its last picture while it waits for a key frame after a loss, for
    // longer than the stream's key frames lie apart.
    bool pictureHeldForLoss() const;
    bool pause(bool on);
    bool stepSpeed(int delta);
    void setDisplayCallback(R6DisplayCallBack callback);
    void setDrawCallback(R6DrawFunCallBack callback, void *user);
    bool playedTime(unsigned int *seconds, unsigned int *microseconds) const;
    PortCounters counters() const;
    bool refusedMemory() const { return m_refusedMemory.load(); }
    void setDecoderBudget(std::int64_t bytes);

private:
    // What the decoding thread saw of the port's state when it took a frame.
    struct Snapshot
    {
        std::uint64_t generation = 0;
        int mode = kR6OpenModeLive;
        int speed = 0;
        bool wantsPictures = true; // no window, a display callback, or a window that can be seen
    };
    enum class Wait { Due, Changed, Abandoned };

    void run();
    bool takeFrame(QueuedFrame *frame, Snapshot *snapshot);
    void handleVideo(QueuedFrame &frame, const Snapshot &snapshot);
    void keepWhileUnseen(QueuedFrame &frame, const Snapshot &snapshot);
    void catchUpAfterUnseen(const Snapshot &snapshot);
    void decode(const QueuedFrame &frame, const Snapshot &snapshot, bool present);
    void present(const AVFrame *picture, const PictureMeta &meta, const Snapshot &snapshot);
    Wait waitUntil(std::int64_t dueUs, const Snapshot &snapshot);
    // A live picture passed over behind the stream, and whether such pictures have been,
    // one after the other, for longer than the port lets them.
    void noteBehind(std::uint32_t pts);
    bool behindTooLong() const;
    bool waitForPicture(std::int64_t dueUs, Snapshot *snapshot);
    void show(const AVFrame *picture, const PictureMeta &meta, const Snapshot &snapshot);
    void detachViewLocked(std::unique_lock<std::mutex> &lock);
    void applyModeLocked();
    // A live port whose window cannot be seen: its frames are only set aside.
    bool setsAsideLocked() const;
    void forgetPicturesLocked();

    const int m_number;
    const std::shared_ptr<PictureMailbox> m_mailbox;
    // The picture memory of the port's decoders, whichever is open, read from any thread.
    const std::shared_ptr<DecoderBudget> m_budget;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    FrameQueue m_queue;
    LiveIntake m_intake;
    int m_mode = kR6OpenModeLive;
    bool m_streamOpen = false;
    bool m_playing = false;
    bool m_paused = false;
    bool m_quit = false;
    int m_speed = 0;
    int m_frameRate = 25;
    std::uint64_t m_generation = 1;
    QPointer<QWidget> m_window;
    PortView *m_view = nullptr;
    R6DisplayCallBack m_display = nullptr;
    std::unique_ptr<QThread> m_thread;

    // Counters, read from any thread.
    std::atomic<std::int64_t> m_taken{0};
    std::atomic<std::int64_t> m_decoded{0};
    std::atomic<std::int64_t> m_shown{0};
    std::atomic<std::int64_t> m_passedBehind{0};
    std::atomic<std::int64_t> m_notDecoded{0};
    std::atomic<std::int64_t> m_dropped{0};
    // The stream was refused its memory and shows nothing until a key frame fits.
    std::atomic<bool> m_refusedMemory{false};

    // The decoding thread's own state.
    std::unique_ptr<VideoDecoder> m_decoder;
    std::unique_ptr<PictureConverter> m_converter;
    PresentationClock m_clock;
    std::uint64_t m_decoderGeneration = 0;
    bool m_needKeyFrame = true;
    bool m_unseen = false;               // frames were passed over since the last decoded one
    bool m_flushBeforeReplay = false;    // the kept frames start at a key frame
    std::vector<QueuedFrame> m_unseenFrames; // to decode once the window shows again
    std::int64_t m_unseenBytes = 0;
    std::int64_t m_sequence = 0;
    std::vector<PictureMeta> m_metaRing; // by decoding sequence, to find a picture's frame
    AVFrame *m_picture = nullptr;
    // Live pictures passed over behind the stream since the last one shown: the times of
    // the first and the latest.
    bool m_behind = false;
    std::uint32_t m_behindSince = 0;
    std::uint32_t m_behindLast = 0;
};

} // namespace orvex::playsdk
