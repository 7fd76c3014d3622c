#pragma once

#include "MediaClip.h"

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Feeds every live stream of a simulated device from one thread: every 40 ms each live
// source that asks for data gets the next picture or audio block of its looping clip,
// stamped with the tick of the pacer's frame clock it belongs to (a picture's send time
// rides along in its SEI); pictures go in decode order, and a clip with B-frames stamps
// each with the tick it is shown at. One thread and no encoder serve any number of
// channels.
class LivePacer
{
public:
    LivePacer();
    ~LivePacer();
    LivePacer(const LivePacer &) = delete;
    LivePacer &operator=(const LivePacer &) = delete;

    // Starts feeding an appsrc (live, time format) with a clip. The pacer holds the
    // source weakly: when its media goes away, the pacer forgets it by itself.
    void add(GstElement *appsrc, std::shared_ptr<const MediaClip> clip);
    void clear();
    // A hung device: connections stay open, nothing is sent after a stream's first
    // picture.
    void setStalled(bool stalled) { m_stalled = stalled; }
    bool isStalled() const { return m_stalled; }
    // A camera whose clock is set back while it sends (by NTP, say): every `everyMs` of a
    // live video stream its stamps go back by the next of `stepsMs`, in turn, counted
    // from the stream's first picture. Sound keeps its stamps. No steps: none.
    void setStepBack(const std::vector<qint64> &stepsMs, qint64 everyMs);

    // The shape of the live video streams that start from now on, as cameras send them;
    // their sound keeps its pace.
    struct Shape
    {
        // A stream begins this many pictures into its clip, after its first key frame
        // (within a group), not at the key frame.
        int beginWithin = 0;
        // One picture every paceMs (a slow camera), stamped that far apart; 0: every 40 ms.
        qint64 paceMs = 0;
        // Once a stream has run this long, each picture goes out without its slices (its
        // delimiter, parameter sets and SEI alone, marked as the picture's end); -1: never.
        qint64 picturelessAfterMs = -1;
        // Once a stream has run this long, its video stops while its sound goes on (an
        // encoder that hung), its first picture sent all the same; -1: never.
        qint64 videoStopsAfterMs = -1;
    };
    void setShape(const Shape &shape);

private:
    struct Feed;
    void run();
    static void onNeedData(GstElement *appsrc, guint length, gpointer data);
    static void onEnoughData(GstElement *appsrc, gpointer data);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::shared_ptr<Feed>> m_feeds;
    bool m_stop = false;
    std::vector<qint64> m_stepBackMs; // guarded by m_mutex, as the two below
    qint64 m_stepBackTicks = 0;
    Shape m_shape;
    std::atomic<bool> m_stalled{false};
    std::thread m_thread;
};
