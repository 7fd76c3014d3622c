#include "PlayPort.h"

#include "DecoderBudget.h"
#include "PictureConverter.h"
#include "PortView.h"
#include "SoundOutput.h"
#include "VideoDecoder.h"

#include <PictureBound.h>
#include <R6StreamHeader.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orvex::playsdk {

namespace {

constexpr int kMetaRingSize = 128;
// While the window cannot be seen, at most this much is kept to decode on its return;
// beyond it the port waits for the next key frame instead.
constexpr std::int64_t kMaxUnseenBytes = 4 << 20;
constexpr std::size_t kMaxUnseenFrames = 600;
// A playback picture waits for the window to paint it before the next one is
// prepared, so that none is replaced unseen while the window's thread is busy (a
// crowded machine holds it up for hundreds of milliseconds). A window out of sight
// (hidden, minimised) ends the wait at once; this bound only keeps a window that
// stopped painting for another reason from stopping playback.
constexpr int kPaintWaitMs = 1000;
// A live port this many frames behind its delay skips ahead to the newest key frame.
constexpr int kLiveSkipFrames = 50;
// A live port that has passed its pictures over behind the stream for this long, by
// their own times (two seconds: more than a held link's burst of a second and a half
// takes, however slow the machine decodes it), skips ahead to the newest key frame
// waiting, and shows it: a decoder slower than its stream never gets back within the
// delay by itself, and would show nothing at all.
constexpr std::int64_t kMaxBehindTicks = std::int64_t(2) * 90000;
constexpr std::int64_t kMaxSourceBytes = std::int64_t(64) << 20;
// A live port whose window cannot be seen only sets frames aside: it is woken for
// every so many frames instead of for each one, and when the window comes into sight.
constexpr int kUnseenBatchFrames = 10;

std::int64_t steadyUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// min, normal and max in one word, so that a port never reads a half-changed delay.
std::atomic<std::uint64_t> g_delay{(0ull << 40) | (1ull << 20) | 2ull};

} // namespace

ByteBudget &liveBacklogBudget()
{
    // Never destroyed: a port closed at quitting gives its bytes back after static
    // destructors ran.
    static ByteBudget &budget = *new ByteBudget(kLiveBacklogBudgetBytes);
    return budget;
}

RealPlayDelay realPlayDelay()
{
    const std::uint64_t word = g_delay.load(std::memory_order_acquire);
    return RealPlayDelay{int(word >> 40), int((word >> 20) & 0xFFFFF), int(word & 0xFFFFF)};
}

bool setRealPlayDelay(const RealPlayDelay &delay)
{
    if (delay.minFrames < 0 || delay.minFrames > delay.normalFrames || delay.normalFrames > delay.maxFrames
        || delay.maxFrames > 1000)
        return false;
    g_delay.store((std::uint64_t(delay.minFrames) << 40) | (std::uint64_t(delay.normalFrames) << 20)
                      | std::uint64_t(delay.maxFrames),
                  std::memory_order_release);
    return true;
}

PlayPort::PlayPort(int number)
    : m_number(number), m_mailbox(std::make_shared<PictureMailbox>(number)),
      m_budget(std::make_shared<DecoderBudget>(PictureBound::kDecoderBytes)), m_metaRing(kMetaRingSize)
{
    applyModeLocked();
    // Frames set aside while the window could not be seen are taken as soon as it can.
    m_mailbox->setSightListener([this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake.notify_all();
    });
}

PlayPort::~PlayPort()
{
    close();
}

bool PlayPort::setOpenMode(int mode)
{
    if (mode != kR6OpenModeLive && mode != kR6OpenModePlayback)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode != mode) {
        m_mode = mode;
        applyModeLocked();
        ++m_generation;
        m_wake.notify_all();
    }
    return true;
}

void PlayPort::applyModeLocked()
{
    // Live frames are never waited for: a burst is taken whole, up to the backlog. A
    // playback caller waits while the port is full instead.
    if (m_mode == kR6OpenModeLive)
        m_queue.setBacklog(&liveBacklogBudget(), kLiveBacklogBytes, kLiveBacklogFrames);
    else
        m_queue.setBacklog(nullptr, 0, 0);
    m_intake.reset();
}

bool PlayPort::openStream(const void *header, int headerSize, int bufferSize)
{
    R6StreamHeader stream;
    if (!header || headerSize != int(sizeof(R6StreamHeader)) || bufferSize <= 0)
        return false;
    std::memcpy(&stream, header, sizeof(stream));
    if (stream.uiStartId != kR6StreamStartId)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_quit)
        return false;
    m_queue.clear();
    m_intake.reset();
    m_refusedMemory = false;
    m_queue.setMaxBytes(std::min<std::int64_t>(bufferSize, kMaxSourceBytes));
    m_frameRate = stream.uiParam2 >= 1 && stream.uiParam2 <= 240 ? int(stream.uiParam2) : 25;
    m_streamOpen = true;
    ++m_generation;
    if (!m_thread) {
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->setObjectName(QStringLiteral("play port %1").arg(m_number));
        m_thread->start();
    }
    m_wake.notify_all();
    return true;
}

bool PlayPort::setBufferCount(int count)
{
    if (count < 1)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.setMaxFrames(count);
    return true;
}

bool PlayPort::play(QWidget *window)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_quit)
        return false;
    m_playing = true;
    QPointer<PortView> attachHere;
    if (window != m_window || (window && !m_view)) {
        detachViewLocked(lock);
        m_window = window;
        if (window) {
            auto *view = new PortView(m_mailbox, window);
            view->moveToThread(window->thread());
            m_mailbox->setView(view);
            m_view = view;
            if (window->thread() == QThread::currentThread())
                attachHere = view;
            else
                QMetaObject::invokeMethod(view, "attach", Qt::QueuedConnection);
        }
    }
    m_wake.notify_all();
    lock.unlock();
    // Outside the lock: the view tells the mailbox whether the window can be seen, and
    // the mailbox wakes this port under its lock. Only this thread could delete the view
    // meanwhile, so it is still there.
    if (attachHere)
        attachHere->attach();
    return true;
}

bool PlayPort::stop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_playing = false;
    m_paused = false;
    m_speed = 0;
    m_queue.clear();
    m_intake.reset();
    m_refusedMemory = false;
    ++m_generation;
    detachViewLocked(lock);
    m_wake.notify_all();
    return true;
}

void PlayPort::close()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_quit)
            return; // closed before: the port number may belong to another port by now
        m_quit = true;
        m_playing = false;
        m_streamOpen = false;
        m_queue.clear();
        m_intake.reset();
        ++m_generation;
        detachViewLocked(lock);
        m_wake.notify_all();
    }
    // Every wait of the decoding thread looks at the quit flag, so it ends within the
    // frame it is decoding.
    if (m_thread) {
        m_thread->wait();
        m_thread.reset();
    }
    m_mailbox->setDrawCallback(nullptr, nullptr);
    m_mailbox->setSightListener(nullptr);
}

void PlayPort::detachViewLocked(std::unique_lock<std::mutex> &)
{
    PortView *view = m_view;
    m_view = nullptr;
    m_window.clear();
    m_mailbox->setView(nullptr);
    m_mailbox->clear();
    if (!view)
        return;
    // Deleted at once on its own thread, unless this call comes out of its own paint
    // (a draw callback that stops the port); otherwise by its thread's event loop.
    if (view->thread() == QThread::currentThread() && !view->isPainting())
        delete view;
    else
        view->deleteLater();
}

bool PlayPort::resetSource()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_intake.reset();
    // Another stream may follow: it is judged anew.
    m_refusedMemory = false;
    ++m_generation;
    m_mailbox->clear();
    m_wake.notify_all();
    return true;
}

bool PlayPort::input(const void *frame, int length)
{
    if (!frame || length <= 0)
        return false;
    R6FrameHeader header;
    const bool wellFormed = r6IsWellFormedFrame(frame, length, &header);
    const bool media = wellFormed && (header.uiFrameType == R6_FRAME_AUDIO || r6IsVideoFrameType(header.uiFrameType));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_streamOpen)
            return false;
        if (m_mode == kR6OpenModeLive) {
            // While the port waits for a key frame, the frames before it are passed over
            // uncopied.
            if (media && !m_intake.wants(header))
                return false;
        } else if (m_queue.isFull(length)) {
            return false;
        }
    }
    // Copied outside the lock, so that the decoding thread is not held up by it.
    QueuedFrame copy = QueuedFrame::copyOf(frame, length, steadyUs());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_streamOpen)
        return false;
    if (!media) {
        // Not well formed, or nothing this port plays (smart-detection data): taken and
        // dropped, so that a caller that retries refused frames does not retry it.
        return true;
    }
    if (!copy.buffer) {
        // Out of memory: refused, as when full (a live frame so lost is a loss).
        if (m_mode == kR6OpenModeLive && r6IsVideoFrameType(header.uiFrameType))
            m_intake.lost();
        return false;
    }
    const bool audio = copy.isAudio();
    if (m_mode == kR6OpenModeLive) {
        std::int64_t dropped = 0;
        const bool taken = m_intake.take(m_queue, copy, &dropped);
        m_dropped += dropped;
        if (!taken)
            return false;
    } else if (!m_queue.push(copy)) {
        return false;
    }
    ++m_taken;
    // The port that is heard plays its sound as it comes, seen or not.
    if (!setsAsideLocked() || m_queue.size() >= std::min(kUnseenBatchFrames, m_queue.maxFrames())
        || 2 * m_queue.bytes() >= m_queue.maxBytes() || (audio && SoundOutput::instance().isHeard(m_number)))
        m_wake.notify_all();
    return true;
}

bool PlayPort::markLoss()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_streamOpen)
        return false;
    m_intake.lost();
    return true;
}

bool PlayPort::pictureHeldForLoss() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_intake.pictureHeld();
}

bool PlayPort::setsAsideLocked() const
{
    return m_mode == kR6OpenModeLive && m_view && !m_display && !m_mailbox->canShow();
}

bool PlayPort::pause(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = on;
    m_wake.notify_all();
    return true;
}

bool PlayPort::stepSpeed(int delta)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int speed = std::clamp(m_speed + delta, PresentationClock::kMinSpeedStep, PresentationClock::kMaxSpeedStep);
    if (speed == m_speed)
        return false;
    m_speed = speed;
    m_wake.notify_all();
    return true;
}

void PlayPort::setDisplayCallback(R6DisplayCallBack callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_display = callback;
}

void PlayPort::setDrawCallback(R6DrawFunCallBack callback, void *user)
{
    m_mailbox->setDrawCallback(callback, user);
}

bool PlayPort::playedTime(unsigned int *seconds, unsigned int *microseconds) const
{
    PictureMeta meta;
    if (!m_mailbox->shown(&meta))
        return false;
    if (seconds)
        *seconds = meta.timeSec;
    if (microseconds)
        *microseconds = meta.timeUsec;
    return true;
}

PortCounters PlayPort::counters() const
{
    PortCounters counters;
    counters.framesTaken = m_taken.load();
    counters.picturesDecoded = m_decoded.load();
    counters.picturesShown = m_shown.load();
    counters.framesNotDecoded = m_notDecoded.load();
    counters.framesDropped = m_dropped.load();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        counters.framesRefused = m_intake.refused();
        counters.keyFramesAfterLoss = m_intake.restarts();
        counters.backlogBytes = m_queue.backlogBytes();
        counters.framesWaiting = m_queue.size();
    }
    counters.picturesPaintedDirectly = m_mailbox->directPaints();
    counters.picturesPassedBehind = m_passedBehind.load();
    counters.picturesReplacedUnpainted = m_mailbox->replacedUnpainted();
    counters.decoderBytesHeld = m_budget->held();
    counters.decoderBytesPeak = m_budget->peak();
    counters.picturesRefusedMemory = m_budget->refusals();
    counters.decoderRefusedMemory = refusedMemory();
    return counters;
}

void PlayPort::setDecoderBudget(std::int64_t bytes)
{
    m_budget->setLimit(bytes);
}

// ---- The decoding thread ----

void PlayPort::run()
{
    m_decoder = std::make_unique<VideoDecoder>(m_budget);
    m_converter = std::make_unique<PictureConverter>();
    m_picture = av_frame_alloc();
    QueuedFrame frame;
    Snapshot snapshot;
    while (m_picture && takeFrame(&frame, &snapshot)) {
        if (frame.isAudio()) {
            // Heard at normal speed only.
            if (snapshot.speed == 0)
                SoundOutput::instance().portAudio(m_number, frame.header.ucAudioCodec(), frame.payload(),
                                                  frame.payloadLength());
        } else {
            handleVideo(frame, snapshot);
        }
        frame = QueuedFrame();
    }
    av_frame_free(&m_picture);
    m_unseenFrames.clear();
    m_converter.reset();
    m_decoder.reset();
}

bool PlayPort::takeFrame(QueuedFrame *frame, Snapshot *snapshot)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    bool waitedInPause = false;
    bool afresh = false;
    for (;;) {
        if (m_quit)
            return false;
        if (m_generation != m_decoderGeneration) {
            // Reset, stopped, reopened: nothing of the old stream carries over, and what
            // its decoder held goes now, not with the next frame, which may never come: the
            // process's other decoders get the room.
            m_decoderGeneration = m_generation;
            m_decoder->flush();
            m_clock.reset();
            m_clock.setFrameRate(m_frameRate);
            m_needKeyFrame = true;
            m_unseen = false;
            m_flushBeforeReplay = false;
            m_unseenFrames.clear();
            m_unseenBytes = 0;
            m_behind = false;
            afresh = true;
        }
        if (m_streamOpen && m_playing && !m_paused && !m_queue.isEmpty())
            break;
        waitedInPause = waitedInPause || m_paused;
        // Woken by a frame (while the window cannot be seen, by a batch of them), by the
        // window coming into sight, and by every change of the port's state.
        m_wake.wait(lock);
    }
    const bool wantsPictures = !m_view || m_display || m_mailbox->canShow();
    if (m_mode == kR6OpenModeLive && m_generation == m_decoderGeneration && m_unseen && wantsPictures
        && m_queue.holdsKeyFrame()) {
        // Back in sight with a newer key frame waiting (the thread did not get round to
        // every frame set aside): the pictures before it would never be shown, so
        // decoding starts there instead of at the key frame the kept frames start at.
        m_dropped += m_queue.dropBeforeLastKeyFrame();
        m_unseenFrames.clear();
        m_unseenBytes = 0;
        m_flushBeforeReplay = true;
        m_needKeyFrame = false;
    } else if (m_mode == kR6OpenModeLive
               && (m_queue.videoFrames() > realPlayDelay().maxFrames + kLiveSkipFrames || behindTooLong())) {
        // The key frame it goes on at begins after a loss: its picture is shown.
        m_dropped += m_queue.dropBeforeLastKeyFrame();
    }
    m_queue.pop(frame);
    // So does a key frame met while far behind with none newer to skip to.
    if (m_mode == kR6OpenModeLive && frame->isKey() && behindTooLong())
        frame->afterLoss = true;
    snapshot->generation = m_generation;
    snapshot->mode = m_mode;
    snapshot->speed = m_speed;
    snapshot->wantsPictures = wantsPictures;
    if (!afresh && waitedInPause)
        m_clock.reanchor();
    return true;
}

void PlayPort::handleVideo(QueuedFrame &frame, const Snapshot &snapshot)
{
    if (!snapshot.wantsPictures) {
        keepWhileUnseen(frame, snapshot);
        return;
    }
    if (m_unseen)
        catchUpAfterUnseen(snapshot);
    if (frame.afterLoss) {
        // A key frame after frames that never came: what the decoder holds from before
        // them is no reference of what follows (an H.265 stream's leading pictures would
        // take it for theirs), nor are the pictures it still reorders due any more.
        m_decoder->flush();
        m_clock.reanchor();
        m_behind = false;
    }
    if (m_needKeyFrame) {
        if (!frame.isKey()) {
            ++m_notDecoded; // nothing to decode it from
            return;
        }
        m_needKeyFrame = false;
    }
    decode(frame, snapshot, true);
}

void PlayPort::keepWhileUnseen(QueuedFrame &frame, const Snapshot &snapshot)
{
    ++m_notDecoded;
    m_unseen = true;
    const std::uint32_t pts = frame.header.uiPts;
    const bool h265 = r6IsH265CodecTag(frame.header.ucCodec);
    if (frame.isKey()) {
        m_unseenFrames.clear();
        m_unseenBytes = 0;
        m_flushBeforeReplay = true;
        m_needKeyFrame = false;
    }
    // Paced on its own access unit, before it is kept.
    const std::int64_t due = snapshot.mode == kR6OpenModePlayback
                                 ? m_clock.playbackDueInDecodeOrder(steadyUs(), pts, snapshot.speed, frame.payload(),
                                                                    std::size_t(frame.payloadLength()), h265)
                                 : 0;
    if (!m_needKeyFrame) {
        m_unseenBytes += frame.length;
        m_unseenFrames.push_back(std::move(frame));
        if (m_unseenBytes > kMaxUnseenBytes || m_unseenFrames.size() > kMaxUnseenFrames) {
            m_unseenFrames.clear();
            m_unseenBytes = 0;
            m_needKeyFrame = true;
        }
    }
    // Playback keeps its pace while nobody looks, so that it is where it should be
    // when the window shows again.
    if (snapshot.mode == kR6OpenModePlayback) {
        Snapshot waiting = snapshot;
        waitForPicture(due, &waiting);
    }
}

void PlayPort::catchUpAfterUnseen(const Snapshot &snapshot)
{
    if (m_flushBeforeReplay)
        m_decoder->flush();
    for (const QueuedFrame &kept : m_unseenFrames)
        decode(kept, snapshot, false);
    m_unseenFrames.clear();
    m_unseenBytes = 0;
    m_unseen = false;
    m_flushBeforeReplay = false;
    // The clock starts afresh with the next picture shown.
    m_clock.reanchor();
}

void PlayPort::decode(const QueuedFrame &frame, const Snapshot &snapshot, bool presentPictures)
{
    const std::int64_t sequence = ++m_sequence;
    m_metaRing[std::size_t(sequence % kMetaRingSize)] =
        PictureMeta{frame.header.uiPts, frame.header.uiTimeSec, frame.header.uiTimeUsec, frame.arrivalUs,
                    r6IsDecodeOnly(frame.header), frame.afterLoss};
    if (!m_decoder->send(frame, sequence)) {
        m_needKeyFrame = true; // a broken stream: start again at the next key frame
        m_refusedMemory = m_decoder->refusedMemory();
        return;
    }
    // The pictures that come out now (with B-frames, of frames that came earlier) could
    // not be had before this frame arrived.
    m_clock.frameSent(frame.arrivalUs);
    while (m_decoder->receive(m_picture)) {
        ++m_decoded;
        const std::int64_t number = m_picture->pts != AV_NOPTS_VALUE ? m_picture->pts
                                                                     : m_picture->best_effort_timestamp;
        // A picture that only later ones need (one before the time its file shows from)
        // is decoded, not shown, and keeps no place in the pace of those shown.
        if (presentPictures && number > 0 && sequence - number < kMetaRingSize
            && !m_metaRing[std::size_t(number % kMetaRingSize)].decodeOnly)
            present(m_picture, m_metaRing[std::size_t(number % kMetaRingSize)], snapshot);
        av_frame_unref(m_picture);
    }
    m_refusedMemory = m_decoder->refusedMemory();
}

void PlayPort::present(const AVFrame *picture, const PictureMeta &meta,
                       const Snapshot &snapshot)
{
    Snapshot waiting = snapshot;
    if (snapshot.mode == kR6OpenModeLive) {
        const RealPlayDelay delay = realPlayDelay();
        const std::int64_t due = m_clock.liveDue(meta.arrivalUs, meta.pts, delay);
        {
            // Behind the stream: more frames wait than the delay allows, so this
            // picture is already old; only decoding it is needed. Not the one it begins
            // afresh at: a port whose decoder cannot keep up would otherwise show nothing
            // at all, catching up at key frames that are each behind again.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.videoFrames() > delay.maxFrames && !meta.beginsAfresh) {
                ++m_passedBehind;
                noteBehind(meta.pts);
                return;
            }
        }
        m_behind = false;
        if (!waitForPicture(due, &waiting))
            return;
    } else if (!waitForPicture(m_clock.playbackDue(steadyUs(), meta.pts, snapshot.speed), &waiting)) {
        return;
    }
    show(picture, meta, waiting);
}

void PlayPort::noteBehind(std::uint32_t pts)
{
    if (!m_behind) {
        m_behind = true;
        m_behindSince = pts;
    }
    m_behindLast = pts;
}

bool PlayPort::behindTooLong() const
{
    return m_behind && std::int64_t(std::int32_t(m_behindLast - m_behindSince)) > kMaxBehindTicks;
}

PlayPort::Wait PlayPort::waitUntil(std::int64_t dueUs, const Snapshot &snapshot)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_quit || !m_playing || m_generation != snapshot.generation)
            return Wait::Abandoned;
        if (m_paused || m_speed != snapshot.speed)
            return Wait::Changed;
        const std::int64_t now = steadyUs();
        if (now >= dueUs)
            return Wait::Due;
        m_wake.wait_for(lock, std::chrono::microseconds(dueUs - now));
    }
}

bool PlayPort::waitForPicture(std::int64_t dueUs, Snapshot *snapshot)
{
    for (;;) {
        switch (waitUntil(dueUs, *snapshot)) {
        case Wait::Due:
            return true;
        case Wait::Abandoned:
            return false;
        case Wait::Changed:
            break;
        }
        // Paused, or the speed changed while the picture waited: wait out the pause,
        // then show it at once and carry on from there.
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] {
                return m_quit || !m_playing || m_generation != snapshot->generation || !m_paused;
            });
            if (m_quit || !m_playing || m_generation != snapshot->generation)
                return false;
            snapshot->speed = m_speed;
        }
        dueUs = m_clock.restart(steadyUs(), snapshot->speed);
    }
}

void PlayPort::show(const AVFrame *picture, const PictureMeta &meta, const Snapshot &snapshot)
{
    R6DisplayCallBack display = nullptr;
    bool hasWindow = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        display = m_display;
        hasWindow = m_view != nullptr;
    }
    if (display) {
        const std::vector<char> &i420 = m_converter->toI420(picture);
        if (!i420.empty())
            display(m_number, const_cast<char *>(i420.data()), int(i420.size()), picture->width, picture->height,
                    int(meta.pts), kR6PictureI420, int(meta.timeSec));
    }
    if (!hasWindow) {
        m_mailbox->presented(meta);
        ++m_shown;
        return;
    }
    if (!m_mailbox->canShow())
        return;
    qreal ratio = 1.0;
    const QSize size = m_mailbox->targetSize(&ratio);
    // Handed over in YUV at the window's size: the window turns it into RGB right
    // where it paints, so no picture is copied once more on the window's thread.
    const YuvPicture scaled = m_converter->toPicture(picture, size);
    if (scaled.isNull())
        return;
    const std::uint64_t serial = m_mailbox->post(scaled, meta);
    ++m_shown;
    // Playback shows every picture: the next one waits until this one was painted.
    if (snapshot.mode == kR6OpenModePlayback)
        m_mailbox->waitPainted(serial, kPaintWaitMs);
}

} // namespace orvex::playsdk
