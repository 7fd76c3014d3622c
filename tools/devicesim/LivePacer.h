#pragma once

#include "MediaClip.h"

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Feeds every live stream of a simulated device from one thread: every 40 ms each live
// source that asks for data gets the next picture or audio block of its looping clip,
// stamped with the tick of the pacer's frame clock it belongs to (a picture's send time
// rides along in its SEI); pictures go in decode order, and a clip with B-frames stamps
// each with the tick it is shown at. One thread and no encoder serve any number of
// channels.
//
// The streams' links may hold what the device sends (setLinkHold): the video and sound of
// one stream share a link, which sends nothing while it holds and then hands the backlog
// over at once, each unit with the stamp it was made with.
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
    // The video and sound of one stream, which share its link; `name` (its path) counts
    // the link's holds.
    void addStream(const std::string &name, GstElement *videoSrc, std::shared_ptr<const MediaClip> video,
                   GstElement *audioSrc, std::shared_ptr<const MediaClip> audio);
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

    // A link that holds a stream's packets (Wi-Fi, a VPN, a switch under load): every
    // `everyMs` of a live stream, counted from its first unit, its link holds what the
    // device sends for `holdMs`, then hands it over at once; the device goes on making
    // and stamping its pictures and sound meanwhile. holdMs 0: never. Applies to every
    // live stream, those running included.
    void setLinkHold(qint64 holdMs, qint64 everyMs);
    // Holds handed over so far, by the name of the stream.
    std::map<std::string, int> linkHoldsHandedOver() const;

private:
    struct Feed;
    struct Link;
    struct Hold;
    void addFeed(GstElement *appsrc, std::shared_ptr<const MediaClip> clip, std::shared_ptr<Link> link);
    void run();
    static void onNeedData(GstElement *appsrc, guint length, gpointer data);
    static void onEnoughData(GstElement *appsrc, gpointer data);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::shared_ptr<Feed>> m_feeds;
    bool m_stop = false;
    std::vector<qint64> m_stepBackMs; // guarded by m_mutex, as the two below
    qint64 m_stepBackTicks = 0;
    Shape m_shape;
    qint64 m_holdTicks = 0;  // guarded by m_mutex, as the one below
    qint64 m_holdEveryTicks = 0;
    std::map<std::string, int> m_holdsHandedOver; // guarded by m_mutex
    std::atomic<bool> m_stalled{false};
    std::thread m_thread;
};
