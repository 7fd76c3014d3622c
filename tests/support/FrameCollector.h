#pragma once

#include "R6FrameHeader.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// What a stream consumer received, for the tests of the RTSP layer and the sessions:
// every delivery with its header, kept in order, with waits bounded in time.
struct ReceivedFrame
{
    int handle = 0;
    int dataType = 0;
    unsigned int param = 0;
    int length = 0;
    R6FrameHeader header{};
    QByteArray payload; // key frames whole, others their first bytes
    qint64 wallUs = 0;  // when it arrived
};

class FrameCollector
{
public:
    using Frames = std::vector<ReceivedFrame>;

    // Matches RtspDataCallback and, with the handle as first argument, StreamDataCallback.
    static void onData(int handle, int dataType, unsigned int param, char *data, int length, void *user)
    {
        static_cast<FrameCollector *>(user)->add(handle, dataType, param, data, length);
    }

    void add(int handle, int dataType, unsigned int param, const char *data, int length)
    {
        ReceivedFrame f;
        f.handle = handle;
        f.dataType = dataType;
        f.param = param;
        f.length = length;
        f.wallUs = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
        r6ReadFrameHeader(data, length, &f.header);
        const int payload = length - kR6FrameHeaderSize;
        if (payload > 0)
            f.payload = QByteArray(data + kR6FrameHeaderSize, r6IsKeyFrameType(f.header.uiFrameType) ? payload
                                                                                                : std::min(payload, 64));
        if (hook)
            hook(f);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(std::move(f));
        m_changed.notify_all();
    }

    // Waits until the frames so far satisfy the condition; false when time runs out.
    bool waitFor(const std::function<bool(const Frames &)> &condition, int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(m_frames); });
    }

    Frames frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.clear();
    }

    // Frames of one kind that arrived so far.
    static int count(const Frames &frames, const std::function<bool(const ReceivedFrame &)> &which)
    {
        int n = 0;
        for (const ReceivedFrame &f : frames)
            n += which(f) ? 1 : 0;
        return n;
    }
    static bool isVideo(const ReceivedFrame &f) { return f.dataType == 7 && r6IsVideoFrameType(f.header.uiFrameType); }

    // Called on the delivering thread with every frame, before it is stored.
    std::function<void(const ReceivedFrame &)> hook;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Frames m_frames;
};
