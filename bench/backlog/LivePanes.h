#pragma once

#include "PlayTestMedia.h"

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace backlogbench {

// Times when every stream's link holds the stream and then hands over what it held in
// one go, as a link that stalled does: from tick `first` on, every `every` ticks, for
// `length` ticks, each hold handed over before tick `until`. No hold when `length` is 0.
struct Holds
{
    int first = 0;
    int every = 0;
    int length = 0;
    int until = 0;

    bool holds(int tick) const
    {
        if (length <= 0 || every <= 0 || tick < first)
            return false;
        const int start = tick - (tick - first) % every;
        return tick - start < length && start + length < until;
    }
};

// The real-play delay a pane sets for every live port, in frames (VideoWindow): "real
// time" (0, 1, 2), the client's default, or "fluency" (15, 31, 62).
struct PlayDelay
{
    int min = 0;
    int normal = 1;
    int max = 2;
};
constexpr PlayDelay kRealTime{0, 1, 2};
constexpr PlayDelay kFluency{15, 31, 62};

// Live play ports in the panes of a 1920 x 1080 grid (columns x columns panes), opened
// as a live pane opens its port, and one thread that feeds them all the frames of one
// clip, 25 a second, looping the clip with time stamps that go on. Each pane's stream
// starts at its own place in the clip's group of pictures, spread evenly over the group,
// so that key frames do not come together. A frame a port refuses is dropped, as a live
// caller drops it.
class LivePanes
{
public:
    static constexpr int kFps = 25;
    static constexpr std::uint32_t kFrameTicks = 90000 / kFps;

    LivePanes(const playtest::ClipFrames &clip, int panes, int columns, int gop, PlayDelay delay = kRealTime);
    ~LivePanes();
    LivePanes(const LivePanes &) = delete;
    LivePanes &operator=(const LivePanes &) = delete;

    const std::vector<int> &ports() const { return m_ports; }
    // The clip frame that pane i is fed at `tick`.
    int frameAt(int pane, std::int64_t tick) const;

    // Feeds `ticks` frames of every stream at the live pace, from now, on a thread of
    // its own.
    void startFeeding(int ticks, const Holds &holds);
    void waitForFeeding();

    // The bytes of the newest `frames` frames the pane's port took: of the frames waiting
    // in it, when `frames` is how many wait (they are its newest: a port drops the oldest).
    std::int64_t newestBytes(int pane, std::int64_t frames) const;

    // Frames offered to the ports and taken by them.
    std::int64_t offered() const { return m_offered.load(); }
    std::int64_t taken() const { return m_taken.load(); }

private:
    void feed(int ticks, Holds holds);
    void input(int pane, std::int64_t tick);

    std::vector<QByteArray> m_frames; // the clip's frames, stamped anew before each input
    int m_gop;
    QWidget m_grid;
    std::vector<std::unique_ptr<QWidget>> m_panes;
    std::vector<int> m_ports;
    std::vector<int> m_start; // the clip frame each pane's stream starts at
    mutable std::mutex m_takenMutex;
    std::vector<std::deque<int>> m_takenSizes; // per pane, the newest first
    std::thread m_feeder;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_offered{0};
    std::atomic<std::int64_t> m_taken{0};
};

} // namespace backlogbench
