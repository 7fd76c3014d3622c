#include "LivePacer.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <chrono>

// The link a stream's video and sound share, and whether it holds their packets now.
struct LivePacer::Link
{
    std::string name; // the stream's, for the holds it counts
    bool started = false;
    quint64 firstTick = 0; // the pacer's tick of the stream's first unit
    bool lookedAt = false;
    quint64 lastLook = 0; // the tick its state was last brought up to
    bool holding = false;
};

// When a link holds, on its stream's ticks counted from the stream's first unit: for
// `ticks` every `every` ticks, the first time `every` ticks in.
struct LivePacer::Hold
{
    quint64 ticks = 0;
    quint64 every = 0;

    bool holds(quint64 ran) const { return ticks > 0 && every > ticks && ran >= every && ran % every < ticks; }
    // Where the hold that holds `ran` ends.
    quint64 endOf(quint64 ran) const { return ran - ran % every + ticks; }
};

struct LivePacer::Feed
{
    GWeakRef source;
    std::shared_ptr<LivePacer::Link> link;
    std::shared_ptr<const MediaClip> clip;
    int next = 0;
    bool started = false;
    // The feed's frame clock: the pacer's tick of its first unit, and that tick's moment
    // on its pipeline's running time.
    quint64 firstTick = 0;
    GstClockTime firstRunningNs = 0;
    // The tick the next unit is made for.
    quint64 nextTick = 0;
    // How far its clock was set back so far, and how often.
    GstClockTime setBackNs = 0;
    size_t stepsBack = 0;
    // The shape it started with (video).
    LivePacer::Shape shape;
    std::atomic<bool> wants{false};

    ~Feed() { g_weak_ref_clear(&source); }
};

namespace {

// The longest a feed may be held up and still send every unit it owes (5 s).
constexpr quint64 kMaxBacklogTicks = 125;

void releaseFeed(gpointer data, GClosure *)
{
    delete static_cast<std::shared_ptr<void> *>(data);
}

qint64 wallClockUs()
{
    return g_get_real_time();
}

// The running time of a source's pipeline `ago` before now (0 when it has no clock yet,
// or the moment was before it started).
GstClockTime runningTimeAgo(GstElement *source, std::chrono::nanoseconds ago)
{
    GstClock *clock = gst_element_get_clock(source);
    if (!clock)
        return 0;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(source);
    const GstClockTime back = GstClockTime(std::max<std::chrono::nanoseconds::rep>(0, ago.count())) + base;
    return now > back ? now - back : 0;
}

} // namespace

LivePacer::LivePacer() : m_thread([this] { run(); }) {}

LivePacer::~LivePacer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    clear();
}

void LivePacer::add(GstElement *appsrc, std::shared_ptr<const MediaClip> clip)
{
    addFeed(appsrc, std::move(clip), std::make_shared<Link>());
}

void LivePacer::addStream(const std::string &name, GstElement *videoSrc, std::shared_ptr<const MediaClip> video,
                          GstElement *audioSrc, std::shared_ptr<const MediaClip> audio)
{
    auto link = std::make_shared<Link>();
    link->name = name;
    addFeed(videoSrc, std::move(video), link);
    addFeed(audioSrc, std::move(audio), link);
}

void LivePacer::addFeed(GstElement *appsrc, std::shared_ptr<const MediaClip> clip, std::shared_ptr<Link> link)
{
    auto feed = std::make_shared<Feed>();
    g_weak_ref_init(&feed->source, appsrc);
    feed->clip = std::move(clip);
    feed->link = std::move(link);
    // The signal handlers hold the feed alive for as long as the source exists.
    g_signal_connect_data(appsrc, "need-data", G_CALLBACK(onNeedData), new std::shared_ptr<void>(feed), releaseFeed,
                          GConnectFlags(0));
    g_signal_connect_data(appsrc, "enough-data", G_CALLBACK(onEnoughData), new std::shared_ptr<void>(feed),
                          releaseFeed, GConnectFlags(0));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_feeds.push_back(std::move(feed));
}

void LivePacer::setStepBack(const std::vector<qint64> &stepsMs, qint64 everyMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stepBackMs = stepsMs;
    m_stepBackTicks = everyMs * GST_MSECOND / MediaClip::kFrameNs;
}

void LivePacer::setLinkHold(qint64 holdMs, qint64 everyMs)
{
    const auto ticksOf = [](qint64 ms) {
        return std::max<qint64>(0, (ms * qint64(GST_MSECOND) + MediaClip::kFrameNs / 2) / MediaClip::kFrameNs);
    };
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdTicks = ticksOf(holdMs);
    m_holdEveryTicks = ticksOf(everyMs);
}

std::map<std::string, int> LivePacer::linkHoldsHandedOver() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_holdsHandedOver;
}

void LivePacer::setShape(const Shape &shape)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shape = shape;
}

void LivePacer::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_feeds.clear();
}

void LivePacer::onNeedData(GstElement *, guint, gpointer data)
{
    static_cast<Feed *>(static_cast<std::shared_ptr<void> *>(data)->get())->wants = true;
}

void LivePacer::onEnoughData(GstElement *, gpointer data)
{
    static_cast<Feed *>(static_cast<std::shared_ptr<void> *>(data)->get())->wants = false;
}

void LivePacer::run()
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(MediaClip::kFrameNs);
    auto due = Clock::now();
    quint64 tick = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        due += period;
        ++tick;
        // After a stall (a suspended process, a slow machine) the clock goes on in whole
        // frames without waking for each one missed; the feeds catch up on their own.
        const auto behind = Clock::now() - due;
        if (behind > 5 * period) {
            const auto missed = behind / period;
            due += missed * period;
            tick += quint64(missed);
        }
        m_wake.wait_until(lock, due, [this] { return m_stop; });
        if (m_stop)
            break;
        std::vector<std::shared_ptr<Feed>> feeds = m_feeds;
        const std::vector<qint64> stepBackMs = m_stepBackMs;
        const quint64 stepBackTicks = quint64(std::max<qint64>(0, m_stepBackTicks));
        const Shape shape = m_shape;
        const Hold hold{quint64(m_holdTicks), quint64(m_holdEveryTicks)};
        lock.unlock();
        std::vector<const Feed *> gone;
        std::vector<const Link *> handedOver;
        for (const std::shared_ptr<Feed> &feed : feeds) {
            GstElement *source = static_cast<GstElement *>(g_weak_ref_get(&feed->source));
            if (!source) {
                gone.push_back(feed.get());
                continue;
            }
            // A stalled device still lets a new stream start (its set-up waits for a first
            // picture), then sends nothing more.
            if (feed->wants && !feed->started) {
                feed->firstTick = tick;
                feed->nextTick = tick;
                feed->firstRunningNs = runningTimeAgo(source, Clock::now() - due);
                feed->started = true;
                if (!feed->link->started) {
                    feed->link->started = true;
                    feed->link->firstTick = tick;
                }
                if (feed->clip->isVideo()) {
                    feed->shape = shape;
                    feed->next = std::max(0, shape.beginWithin) % feed->clip->count();
                }
            }
            if (!feed->started) {
                gst_object_unref(source);
                continue;
            }
            // Whether the stream's link holds now, looked at once a tick for its video and
            // sound alike; a hold that ends hands its backlog over.
            Link &link = *feed->link;
            if (!link.lookedAt || link.lastLook != tick) {
                const bool holding = hold.holds(tick - link.firstTick);
                if (link.holding && !holding)
                    handedOver.push_back(&link);
                link.holding = holding;
                link.lookedAt = true;
                link.lastLook = tick;
            }
            const auto heldByLink = [&](quint64 unitTick) { return hold.holds(unitTick - link.firstTick); };
            const quint64 owedFrom = heldByLink(feed->nextTick)
                                         ? link.firstTick + hold.endOf(feed->nextTick - link.firstTick)
                                         : feed->nextTick;
            // A slow camera's pictures go out on its own ticks only.
            const qint64 paceNs = feed->clip->isVideo() ? feed->shape.paceMs * qint64(GST_MSECOND) : 0;
            const quint64 paceTicks = quint64(std::max<qint64>(1, paceNs / MediaClip::kFrameNs));
            // Each unit keeps the tick it was made for: a feed held up (the pacer itself
            // was, on a busy machine, or its source was full while the stream's reader was
            // slow) sends what it owes at once when it goes on, as an encoder's output
            // queue does, each unit with its own tick; so its times stay those of the
            // pictures, and B-pictures stay where they are shown. Only a feed held up
            // longer than kMaxBacklogTicks (a suspended process) or a stalled device leaves
            // out the ticks it missed: the next picture is stamped later. A unit the link
            // held is owed from the moment the link lets it go.
            const bool skips = (m_stalled && feed->nextTick > feed->firstTick)
                               || tick - std::min(tick, owedFrom) > kMaxBacklogTicks;
            while (skips && feed->nextTick <= tick)
                feed->nextTick += paceTicks;
            // While the link holds, nothing goes out. Then what it held goes on at once, as
            // the device sent it before (the source full or not), each unit with its stamp.
            while (!link.holding && feed->nextTick <= tick) {
                const quint64 unitTick = feed->nextTick;
                const bool held = heldByLink(unitTick);
                if (!held && !feed->wants)
                    break;
                // Stamped by the frame clock, as an encoder stamps its pictures, not by
                // when the picture leaves: a sender held up for a moment must not put two
                // pictures closer together than the frame rate allows.
                // Sent in decode order, one picture a tick; each carries the time it is
                // shown at, which a B-frame has before the picture sent ahead of it.
                const quint64 ran = feed->nextTick - feed->firstTick;
                feed->nextTick += paceTicks;
                // Its first picture goes out all the same: a stream's set-up waits for it.
                if (feed->clip->isVideo() && feed->shape.videoStopsAfterMs >= 0 && ran > 0
                    && qint64(ran) * MediaClip::kFrameNs >= feed->shape.videoStopsAfterMs * qint64(GST_MSECOND))
                    continue;
                const bool pictureless = feed->clip->isVideo() && feed->shape.picturelessAfterMs >= 0
                                         && qint64(ran) * MediaClip::kFrameNs
                                                >= feed->shape.picturelessAfterMs * qint64(GST_MSECOND);
                // The device sent what the link held on its own tick.
                const qint64 sentUs = wallClockUs() - (held ? qint64(tick - unitTick) * MediaClip::kFrameNs / 1000 : 0);
                GstBuffer *buffer = feed->clip->buffer(feed->next, feed->clip->isVideo() ? sentUs : -1, !pictureless);
                if (feed->clip->isVideo() && !stepBackMs.empty() && stepBackTicks > 0 && ran > 0
                    && ran % stepBackTicks == 0)
                    feed->setBackNs += GstClockTime(stepBackMs[feed->stepsBack++ % stepBackMs.size()]) * GST_MSECOND;
                const GstClockTime runNs = feed->firstRunningNs + ran * MediaClip::kFrameNs;
                const GstClockTime decodeNs = runNs > feed->setBackNs ? runNs - feed->setBackNs : 0;
                GST_BUFFER_DTS(buffer) = decodeNs;
                const qint64 slotNs = qint64(paceTicks) * MediaClip::kFrameNs;
                GST_BUFFER_PTS(buffer) = decodeNs + MediaClip::presentationOffsetNs(feed->clip->unit(feed->next), slotNs);
                GST_BUFFER_DURATION(buffer) = GstClockTime(slotNs);
                feed->next = (feed->next + 1) % feed->clip->count();
                gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
            }
            gst_object_unref(source);
        }
        lock.lock();
        for (const Link *link : handedOver) {
            if (!link->name.empty())
                ++m_holdsHandedOver[link->name];
        }
        if (!gone.empty()) {
            std::vector<std::shared_ptr<Feed>> kept;
            for (std::shared_ptr<Feed> &feed : m_feeds) {
                if (std::find(gone.begin(), gone.end(), feed.get()) == gone.end())
                    kept.push_back(std::move(feed));
            }
            m_feeds.swap(kept);
        }
    }
}
