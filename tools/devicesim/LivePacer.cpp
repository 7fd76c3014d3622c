#include "LivePacer.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <chrono>

struct LivePacer::Feed
{
    GWeakRef source;
    std::shared_ptr<const MediaClip> clip;
    int next = 0;
    bool started = false;
    std::atomic<bool> wants{false};

    ~Feed() { g_weak_ref_clear(&source); }
};

namespace {

void releaseFeed(gpointer data, GClosure *)
{
    delete static_cast<std::shared_ptr<void> *>(data);
}

qint64 wallClockUs()
{
    return g_get_real_time();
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
    auto feed = std::make_shared<Feed>();
    g_weak_ref_init(&feed->source, appsrc);
    feed->clip = std::move(clip);
    // The signal handlers hold the feed alive for as long as the source exists.
    g_signal_connect_data(appsrc, "need-data", G_CALLBACK(onNeedData), new std::shared_ptr<void>(feed), releaseFeed,
                          GConnectFlags(0));
    g_signal_connect_data(appsrc, "enough-data", G_CALLBACK(onEnoughData), new std::shared_ptr<void>(feed),
                          releaseFeed, GConnectFlags(0));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_feeds.push_back(std::move(feed));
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
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        due += period;
        // After a stall (a suspended process, a slow machine) start afresh rather than
        // sending a burst of late pictures.
        if (Clock::now() - due > 5 * period)
            due = Clock::now() + period;
        m_wake.wait_until(lock, due, [this] { return m_stop; });
        if (m_stop)
            break;
        std::vector<std::shared_ptr<Feed>> feeds = m_feeds;
        lock.unlock();
        std::vector<const Feed *> gone;
        for (const std::shared_ptr<Feed> &feed : feeds) {
            GstElement *source = static_cast<GstElement *>(g_weak_ref_get(&feed->source));
            if (!source) {
                gone.push_back(feed.get());
                continue;
            }
            // A stalled device still lets a new stream start (its set-up waits for a first
            // picture), then sends nothing more.
            if (feed->wants && (!m_stalled || !feed->started)) {
                feed->started = true;
                GstBuffer *buffer = feed->clip->buffer(feed->next, feed->clip->isVideo() ? wallClockUs() : -1);
                feed->next = (feed->next + 1) % feed->clip->count();
                gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
            }
            gst_object_unref(source);
        }
        lock.lock();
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
