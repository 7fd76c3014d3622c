#pragma once

#include "RtspClient.h"
#include "RtspDigest.h"
#include "RtspMessage.h"
#include "RtspSocket.h"
#include "SdpTracks.h"
#include "StreamLiveness.h"
#include "TrackDepayloader.h"
#include "TrackTimeLine.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One RTSP session of a connection: one channel of a device over its own TCP
// connection, with a thread that reads it, turns its packets into frames and hands them
// to the connection's callback. Commands reach it from any thread and are carried out on
// that thread, in the order they came.
class ChannelSession : public std::enable_shared_from_this<ChannelSession>
{
public:
    struct Config
    {
        int handle = 0;
        int mode = kRtspModeLive;
        QByteArray url;
        QByteArray user;
        QByteArray password;
        int channel = 1;
        bool subStream = false;
        RtspDataCallback callback = nullptr;
        void *userData = nullptr;
    };

    struct Command
    {
        int type = 0; // kRtspPause, kRtspSpeed, kRtspSeek, kRtspKeyFramesOnly
        int value = 0;
        qint64 time = 0; // seek: seconds since the epoch (UTC)
    };

    explicit ChannelSession(const Config &config);
    ~ChannelSession();
    ChannelSession(const ChannelSession &) = delete;
    ChannelSession &operator=(const ChannelSession &) = delete;

    // Sets the session up on the calling thread within the connect bound: false when the
    // device cannot be reached, refuses the credentials or has no such stream.
    bool setUp();
    // Starts the session's thread. A session not set up yet (a channel added to a live
    // connection) sets itself up there, retrying until it succeeds or is stopped.
    void start();
    // Begins delivering: the session plays once it is set up.
    void deliver();
    void command(const Command &command);
    // One block of talk-back audio for the device; false when it could not be sent.
    // Blocks given before the session plays wait (up to a second of them) and go out,
    // in order, as soon as it does.
    bool sendTalk(const char *data, int size);
    // Stops delivering at once and ends the session on its thread.
    void stop();
    // Waits until the session's thread has ended; on that thread itself it only lets the
    // thread end by itself.
    void join();

    int channel() const { return m_config.channel; }
    bool isStopping() const { return m_stop.load(); }
    // The session's thread has ended (join() then returns at once).
    bool isFinished() const { return m_finished.load(); }
    // The pictures of the video since its last frame that will not come, were the stream to
    // end here (TrackDepayloader::untold), as of the last packet; kept once it ended.
    quint32 picturesUntold() const { return m_picturesUntold.load(); }

private:
    struct Track;
    enum class Outcome { Stopped, Lost };

    void run();
    bool setUpOnce(int timeoutMs);
    bool setUpWithRetry(bool waitFirst);
    Outcome stream();
    void dropConnection();
    void teardown();

    bool transact(const QByteArray &method, const QByteArray &uri, RtspHeaders headers, RtspResponse *response,
                  int timeoutMs);
    bool sendRequest(const QByteArray &method, const QByteArray &uri, const RtspHeaders &headers, int cseq);
    bool readOnce(int timeoutMs, bool *lost);
    void dispatchPacket(int channel, const uint8_t *data, size_t size);
    void handlePacket(Track &track, const uint8_t *data, size_t size);
    bool play(const QByteArray &range, double scale);
    void takeRtpInfo(const QByteArray &rtpInfo);
    bool runCommand(const Command &command);
    QByteArray rangeFromLastFrame() const;

    void onVideoFrame(Track &track, const TrackDepayloader::Frame &frame);
    void onAudioFrame(Track &track, const TrackDepayloader::Frame &frame);
    // The frame's time (µs since the epoch) and, when asked, its presentation stamp at
    // 90 kHz; picture: the video frame it is (none for sound). Live times by the track's
    // time line, recorded ones by the recording's own time where the device stamps it.
    qint64 frameTimeUs(Track &track, GstClockTime pts, const TrackDepayloader::Frame *picture, quint32 *pts90);
    qint64 liveTimeUs(Track &track, GstClockTime pts, const TrackDepayloader::Frame *picture, quint32 *pts90);
    void deliver(int dataType, unsigned int param, char *data, int length);
    // A live stream's consumers are told it is connected again, and why.
    void tellLost(unsigned int why);
    // ... or that it waits for a picture, when its liveness says they are due to hear it.
    void tellWaitingWhenDue(qint64 nowMs);
    QByteArray talkPacket(const char *data, int size);

    Config m_config;
    bool m_talk = false;
    bool m_live = false;
    bool m_recorded = false;
    qint64 m_spanStart = -1;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_deliver{false};
    std::atomic<bool> m_keyFramesOnly{false};
    std::atomic<bool> m_finished{false};
    std::atomic<quint32> m_picturesUntold{0};
    std::mutex m_mutex; // guards m_commands and m_thread
    std::deque<Command> m_commands;
    std::thread m_thread;
    bool m_setUp = false;

    // Everything below belongs to the session's thread (or to setUp before it starts).
    RtspSocket m_socket;
    RtspStreamParser m_parser;
    RtspAuthenticator m_auth;
    QByteArray m_agent;
    QByteArray m_baseUrl;
    QByteArray m_session;
    qint64 m_keepAliveMs = 30000;
    int m_cseq = 0;
    int m_awaitCseq = -1;
    bool m_haveResponse = false;
    RtspResponse m_response;
    bool m_playing = false;
    double m_scale = 1.0;
    qint64 m_lastRecordedUs = 0;
    StreamLiveness m_liveness; // live: whether the stream still delivers
    qint64 m_lastKeepAliveMs = 0;
    // While a PLAY is answered, packets wait here (those read with the answer too), so
    // that those sent before a move can be told from those after it, and those of the
    // stream the answer starts reach the tracks after it started them anew.
    bool m_holdPackets = false;
    std::vector<std::pair<int, QByteArray>> m_held;
    size_t m_heldBytes = 0;
    std::vector<std::unique_ptr<Track>> m_tracks;
    Track *m_backchannel = nullptr;
    // The back-channel, written from the capture thread: set while the session plays.
    std::mutex m_talkMutex;
    int m_talkChannel = -1;
    std::vector<QByteArray> m_pendingTalk;
    uint16_t m_talkSeq = 0;
    uint32_t m_talkTs = 0;
    uint32_t m_talkSsrc = 0;

    // The latest live time handed out for video [0] and for sound [1], kept across
    // reconnections: the stream's times go on from there.
    TrackTimeLine::Handed m_lastTime[2];

    std::vector<char> m_frame; // header + payload of the frame being delivered
    std::vector<char> m_talkItems;
    unsigned int m_pictureCount = 0;
    bool m_reportedSize = false; // pictures refused for their parameter sets were said in the log
};
