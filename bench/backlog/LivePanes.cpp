/*
 * Opens live play ports in a grid of widgets and feeds them a looped clip from one thread. feed()
 * keeps the pace and works out which ticks are due, input() stamps a frame and offers it to a
 * port, and the sizes of accepted frames go into per-pane lists that newestBytes() can read from
 * another thread under m_takenMutex. The destructor ends the feeding before it closes the ports,
 * so no frame goes to a closed one.
 */
#include "LivePanes.h"

#include <PlaySdk.h>
#include <R6FrameHeader.h>
#include <R6StreamHeader.h>

#include <chrono>

namespace backlogbench {

namespace {

// What a live pane opens its port with (VideoWindow): a source buffer of 1 MiB and 100
// frames.
constexpr int kSourceBufferBytes = 1 << 20;
constexpr int kPlayerBuffers = 100;
// More than a port holds (its backlog's 320 frames).
constexpr std::size_t kKeptSizes = 400;

} // namespace

LivePanes::LivePanes(const playtest::ClipFrames &clip, int panes, int columns, int gop, PlayDelay delay)
    : m_frames(clip.frames.begin(), clip.frames.end()), m_gop(gop)
{
    m_grid.resize(1920, 1080);
    const int cellW = 1920 / columns;
    const int cellH = 1080 / columns;
    const R6StreamHeader header;
    R6_MP4Play_SetRealPlayDelay(delay.min, delay.normal, delay.max);
    for (int i = 0; i < panes; ++i) {
        // Owned here and also a child of the grid: m_panes is declared after m_grid, so the panes
        // are destroyed first and the grid does not delete them again.
        auto pane = std::make_unique<QWidget>(&m_grid);
        pane->setGeometry((i % columns) * cellW, (i / columns) * cellH, cellW, cellH);
        const int port = R6_MP4Play_GetFreePort();
        R6_MP4Play_SetStreamOpenMode(port, kR6OpenModeLive);
        R6_MP4Play_ResetSourceBuffer(port);
        R6_MP4Play_Play(port, pane.get());
        R6_MP4Play_OpenStream(port, &header, int(sizeof header), kSourceBufferBytes);
        R6_MP4Play_SetPlayerBufNumber(port, kPlayerBuffers);
        m_ports.push_back(port);
        m_panes.push_back(std::move(pane));
        // With a group of 25 and 4 panes the streams start at frames 0, 6, 12 and 18.
        m_start.push_back(i * gop / panes);
    }
    m_takenSizes.resize(std::size_t(panes));
    m_grid.show();
}

LivePanes::~LivePanes()
{
    m_stop = true;
    waitForFeeding();
    for (int port : m_ports) {
        R6_MP4Play_Stop(port);
        R6_MP4Play_CloseStream(port);
    }
}

int LivePanes::frameAt(int pane, std::int64_t tick) const
{
    return int((tick + m_start[std::size_t(pane)]) % m_frames.size());
}

void LivePanes::startFeeding(int ticks, const Holds &holds)
{
    // The holds are copied, as the caller's may be a temporary. Wait for an earlier feeding before
    // starting another: assigning to a joinable std::thread terminates the process.
    m_feeder = std::thread([this, ticks, holds] { feed(ticks, holds); });
}

void LivePanes::waitForFeeding()
{
    if (m_feeder.joinable())
        m_feeder.join();
}

void LivePanes::feed(int ticks, Holds holds)
{
    using namespace std::chrono;
    const auto start = steady_clock::now();
    int heldFrom = -1; // the first tick of the hold under way
    for (int n = 0; n < ticks && !m_stop; ++n) {
        // Deadlines count from the start, so lateness does not add up: ticks already due run at
        // once.
        std::this_thread::sleep_until(start + microseconds(std::int64_t(n) * 1000000 / kFps));
        if (holds.holds(n)) {
            if (heldFrom < 0)
                heldFrom = n;
            continue;
        }
        // The link hands over what it held and this tick's frame, stream by stream.
        const int from = heldFrom < 0 ? n : heldFrom;
        // A hold of 38 ticks from tick 375 ends at 413, which hands each pane ticks 375 to 413, 39
        // frames.
        heldFrom = -1;
        for (int pane = 0; pane < int(m_ports.size()); ++pane) {
            for (int tick = from; tick <= n; ++tick)
                input(pane, tick);
        }
    }
}

void LivePanes::input(int pane, std::int64_t tick)
{
    // The panes share these frames, so each is stamped right before its input: tick 25 gives
    // 90000. The first write detaches the QByteArray from the caller's clip.
    QByteArray &frame = m_frames[std::size_t(frameAt(pane, tick))];
    reinterpret_cast<R6FrameHeader *>(frame.data())->uiPts = std::uint32_t(tick) * kFrameTicks;
    ++m_offered;
    if (!R6_MP4Play_InputData(m_ports[std::size_t(pane)], frame.constData(), frame.size()))
        return;
    ++m_taken;
    std::lock_guard<std::mutex> lock(m_takenMutex);
    std::deque<int> &sizes = m_takenSizes[std::size_t(pane)];
    sizes.push_front(frame.size());
    if (sizes.size() > kKeptSizes)
        sizes.pop_back();
}

// Adds up what is kept when more frames are asked for, and gives 0 when `frames` is 0.
std::int64_t LivePanes::newestBytes(int pane, std::int64_t frames) const
{
    std::lock_guard<std::mutex> lock(m_takenMutex);
    const std::deque<int> &sizes = m_takenSizes[std::size_t(pane)];
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < sizes.size() && std::int64_t(i) < frames; ++i)
        bytes += sizes[i];
    return bytes;
}

} // namespace backlogbench
