#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <mutex>
#include <thread>

// An RTSP server on loopback that misbehaves on purpose, for tests of how the client
// copes with a broken or hostile device. It serves one connection at a time (a client
// that reconnects comes back to it) over interleaved TCP and answers as it is told:
// its own session description and headers, and one kind of media after PLAY.
class HostileRtspPeer
{
public:
    enum class Media {
        None,             // answers, sends nothing
        Clip,             // an H.264 clip, 25 pictures a second, as a camera sends it
        ClipWithStrangers, // the clip, each picture led by packets of other payload types and another SSRC
        ClipCutShort,     // the clip, one picture of its first round without the end of its last fragmented unit
        EndlessFragments, // a fragmented key frame that never ends, as fast as the link takes
        ZeroSlices,       // slices of one picture whose bytes are all zero, as fast as the link takes
        FloodWhileMoving, // nothing, but 128 MiB of the largest packets before it answers a second PLAY
        ClipWithAudio,    // the clip, and G.711 sound on the second track set up: 40 ms with every picture
        AggregatedCrumbs, // H.264 STAP-A packets of one-byte NAL units, one time stamp, no marker, as fast as
                          // the link takes
        AggregatedCrumbsH265, // the same as H.265 aggregation packets of two-byte NAL units
        ClaimedSize,      // H.264 key frames of a few bytes whose parameter sets claim claimedSize, 25 a second
        ClipStampedPerPacket, // the clip, each packet of a picture stamped when it is sent: up to 20 ms
                              // either side of the picture's time
        ClipKeyFramesHoled,   // the clip, every key frame without one middle fragment of its slice (its
                              // sequence number spent, as on a link that lost it)
    };

    struct Behaviour
    {
        // The description; "%BASE%" stands for the URL that was described.
        QByteArray sdp;
        QByteArray sessionHeader = "4711;timeout=60";
        // Sent as Content-Base when not empty ("%BASE%" as above).
        QByteArray contentBase;
        Media media = Media::None;
        // Annex B H.264 elementary stream with an access-unit delimiter in front of
        // every picture (Media::Clip and ClipWithStrangers).
        QString clipPath;
        // How far the time stamp of the sound moves from one packet to the next (Media::ClipWithAudio).
        uint32_t audioStampStep = 320;
        // Sent with every packet of the clip as the ONVIF replay extension's NTP time when set.
        std::optional<quint64> replayNtp;
        // With a nonce, every request needs a digest answer (qop auth, user "admin",
        // password "admin123") to this realm and nonce, which the challenge carries as
        // quoted strings with '"' and '\' escaped. A request without one that parses
        // as RFC 2617 has it, with nothing else and each value right, gets 401.
        QByteArray digestRealm;
        QByteArray digestNonce;
        // The picture size the parameter sets claim (Media::ClaimedSize).
        QSize claimedSize;
        QSize shownSize; // the part of claimedSize the parameter sets show (invalid: all of it)
        // Media::ClipKeyFramesHoled: so many key frames of each connection come whole first.
        int wholeKeyFrames = 0;
        // How the camera numbers and marks the clip's packets (Media::Clip and the like; an
        // H.265 clip when clipPath ends in ".h265"). The video's numbers step by seqStep
        // from packet to packet; spentPerPicture numbers go before every picture to a
        // track not set up; soundSharesNumbers numbers the sound (Media::ClipWithAudio) on
        // the video's counter and sends its packet among each key frame's fragments.
        int seqStep = 1;
        int spentPerPicture = 0;
        bool soundSharesNumbers = false;
        // The marker bit on every parameter set's packet; an SEI in front of every
        // picture, its packet with the marker bit.
        bool markedSets = false;
        bool markedSei = false;
    };

    // The bytes the stranger packets carry, which a client must never hand on.
    static const QByteArray kStrangerMark;

    explicit HostileRtspPeer(const Behaviour &behaviour);
    ~HostileRtspPeer();
    HostileRtspPeer(const HostileRtspPeer &) = delete;
    HostileRtspPeer &operator=(const HostileRtspPeer &) = delete;

    // Listens on 127.0.0.1 and serves on a thread of its own; false when that fails.
    bool start();
    QByteArray url() const; // rtsp://127.0.0.1:<port>/hostile

    // Requests of one method received so far, over every connection.
    int requests(const QByteArray &method) const;
    // Every request received so far, as it came (without interleaved data).
    QList<QByteArray> requestTexts() const;
    qint64 mediaBytesSent() const { return m_mediaBytes.load(); }
    // The picture of the clip (counted from its first, a key frame) that is cut short: a
    // later one than the fifth, not a key frame.
    int cutPicture() const { return m_cutPicture; }
    // The NAL units (without start codes) of the clip's pictures, in the order sent; a
    // connection sends picture n % clipPictures().size() as its n-th, from 0.
    QList<QList<QByteArray>> clipPictures() const { return m_pictures; }
    // The RTP time of a connection's n-th picture.
    static uint32_t clipStamp(int n) { return uint32_t(n) * 3600; }

private:
    void run();
    void serve(int fd);
    bool sendAll(int fd, const QByteArray &data);
    bool sendPacket(int fd, int channel, int payloadType, uint32_t ssrc, bool marker, uint32_t ts,
                    const QByteArray &payload, const std::optional<quint64> &replayNtp = std::nullopt);
    QByteArray answer(const QByteArray &request, bool *playing);
    bool digestAnswered(const QByteArray &request, const QByteArray &method, const QByteArray &uri) const;
    bool sendMedia(int fd, qint64 *step);
    bool floodLargePackets(int fd, qint64 bytes);
    bool floodAggregates(int fd, qint64 *step);
    bool loadClip();
    bool clip() const;
    bool paced() const; // sends a picture every 40 ms, not as fast as the link takes
    bool h265() const;
    int nalType(const QByteArray &nal) const;

    Behaviour m_behaviour;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::atomic<qint64> m_mediaBytes{0};

    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;

    // Media state of the connection being served (the peer's thread only).
    QList<QList<QByteArray>> m_pictures; // NAL units (without start codes) of each picture
    uint16_t m_seq = 0;
    int m_rtpChannel = 0;
    int m_audioChannel = -1;
    uint16_t m_audioSeq = 0;
    uint32_t m_audioTs = 0;
    qint64 m_nextPictureMs = 0;
    int m_cutPicture = -1;
    int m_keyFramesSent = 0; // on the connection being served
};
