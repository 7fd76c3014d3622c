#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

// An RTSP server on loopback whose every move the test makes: it sends pictures of an
// H.264 clip (or of the test's own units) and blocks of sound one at a time when told,
// drops the connection when told, refuses the next
// connections when told, and answers a PLAY that moves the position the way a recorder
// does, with the packets of the old position still on the wire ahead of its answer.
// It serves one connection at a time; a client that reconnects comes back to it.
class PacingRtspPeer
{
public:
    enum class Refusal {
        Unavailable, // answers DESCRIBE with 503 and closes
        Closed,      // closes the connection as soon as it is accepted
    };

    struct Behaviour
    {
        QByteArray sessionHeader = "4711;timeout=60";
        // Annex B H.264 elementary stream with an access-unit delimiter in front of
        // every picture; its first picture is a key frame.
        QString clipPath;
        // A PLAY with a Range: this many pictures of the old position (a key frame
        // first) go out ahead of the answer, marked with kStaleMark; after the answer,
        // which announces movedSeq, movedPictures pictures of the new position follow,
        // marked with kMovedMark. The numbering runs on through all of them: the first
        // PLAY starts it so that picturesBeforeMove pictures and the stale ones end just
        // before movedSeq.
        int picturesBeforeMove = 0;
        int stalePictures = 0;
        int movedPictures = 0;
        uint16_t movedSeq = 0;
        // When set, every packet carries the recording's time as a recorder stamps it
        // (the ONVIF replay extension): these NTP seconds plus the packet's RTP time, so
        // the pictures of each position begin at it again.
        quint64 recordingNtpSeconds = 0;
        // The RTP time from one picture to the next; 0: 40 ms of the 90 kHz clock.
        uint32_t ticksPerPicture = 0;
        // When not 0: once this many pictures went out on a connection, the stamps go
        // back by stepBackTicks, once (a sender whose clock was set back a little).
        int stepBackAfter = 0;
        uint32_t stepBackTicks = 0;
        // A clip with B-frames: its pictures go out in decode order, each stamped with the
        // time it is shown at (read from <clipPath>.packets), as cameras send them.
        bool presentationStamps = false;
        // With presentationStamps: how far each picture is shown from where it is sent,
        // in turn from the first one sent, in place of the clip's (for pictures of the
        // test's own units).
        QList<int> reorder;
        // A sender's clock that is off, laid over the stamps above, each on a connection's
        // own pictures: all stamped like its first one; a random stamp each (from this
        // seed, when not 0); each shifted by the next of shiftsMs in turn; the
        // strayPicture-th (from 0) strayMs ahead; every picture shown before one sent
        // ahead of it (a B-picture) shifted by bPicturesMs.
        bool stampsAlike = false;
        quint32 randomStampSeed = 0;
        QList<int> shiftsMs;
        int strayPicture = -1;
        int strayMs = 0;
        qint64 bPicturesMs = 0;
        // The video's format parameters in the description (sprop-parameter-sets, say).
        QByteArray videoFormat = "packetization-mode=1;profile-level-id=42e01f";
        // A G.711 track beside the video, whose blocks go out when told (sendSound).
        bool sound = false;
        // Its packets numbered on the video's counter, as a sender with one counter for
        // both tracks numbers them.
        bool soundSharesNumbers = false;
        // From the brokenFrom-th picture of a connection on (from 0), the clip's pictures
        // go out broken: each key frame without a middle fragment of its slice (its number
        // spent, as a link that lost it), the last two packets of each picture swapped, or
        // 100 parameter sets (the clip's SPS and PPS in turn) in front of each picture.
        enum class Breakage { None, KeyFramesHoled, PacketsSwapped, SetsFlood };
        // Numbers of the video's counter spent before each picture of a connection but its
        // first, in turn, on packets the client never sees (a track it did not set up).
        QList<int> spentBefore;
        Breakage breakage = Breakage::None;
        int brokenFrom = 0;
        // When not 0: the answer to the first PLAY goes out in one write with this many
        // pictures and the first half of the next one's packets (its delimiter and a part
        // of its slice), as a camera that sends at once fills the segment of its answer;
        // the rest of that picture goes out ahead of the next pictures ordered.
        int picturesWithAnswer = 0;
    };

    // How far each picture of a clip is shown from where it is decoded, in pictures (the
    // clip's <path>.packets); empty when it cannot be read.
    static QList<int> reorderOf(const QString &clipPath);

    static const QByteArray kStaleMark;
    static const QByteArray kMovedMark;

    explicit PacingRtspPeer(const Behaviour &behaviour);
    ~PacingRtspPeer();
    PacingRtspPeer(const PacingRtspPeer &) = delete;
    PacingRtspPeer &operator=(const PacingRtspPeer &) = delete;

    // Loads the clip, listens on 127.0.0.1 and serves on a thread of its own.
    bool start();
    // rtsp://127.0.0.1:<port><path>
    QByteArray url(const QByteArray &path) const;

    // Requests of one method received so far, over every connection.
    int requests(const QByteArray &method) const;
    // Connections accepted so far (refused ones included).
    int connections() const { return m_connections.load(); }

    // Sends the next pictures of the clip, in order, on the connection being served.
    void sendPictures(int count);
    // Sends a picture of the test's own NAL units (without start codes) in place of the
    // clip's next one, stamped as that one would be.
    void sendPicture(const QList<QByteArray> &units);
    // Sends blocks of sound, 40 ms each, on the sound track (Behaviour::sound).
    void sendSound(int blocks);
    // The next pictures of the clip are lost on the way: their numbers and times are
    // spent, and nothing goes out.
    void losePictures(int count);
    void dropConnection();
    // Refuses the next `count` connections.
    void refuse(int count, Refusal how);
    // Waits until the peer has read and answered what the client had sent before the
    // call, and has carried out the orders given before it.
    bool settle(int timeoutMs = 20000);

private:
    struct Order
    {
        enum Kind { Pictures, Drop, Units, Sound, Lost } kind;
        int count = 0;
        QList<QByteArray> units;
    };

    void run();
    void serve(int fd);
    bool handle(int fd, const QByteArray &request);
    bool sendAll(int fd, const QByteArray &data);
    // The packets of one picture, with the given mark in it when not empty.
    QList<QByteArray> packetsOf(int picture, uint32_t ts, const QByteArray &mark,
                                const QList<QByteArray> &units = {}) const;
    bool sendPackets(int fd, const QList<QByteArray> &packets, bool swapLastTwo = false);
    // The packets of the next picture broken as Behaviour::breakage says.
    QList<QByteArray> brokenPacketsOf(int picture, uint32_t ts, bool *swapLastTwo) const;
    bool sendNextPictures(int fd, int count, const QByteArray &mark, const QList<QByteArray> &units = {},
                          bool lost = false);
    bool sendSoundBlocks(int fd, int count);
    // The stamp the sender's clock puts on the next picture it sends, shown at `shown`.
    uint32_t clockStamp(uint32_t shown);
    void passDone();

    Behaviour m_behaviour;
    QList<QList<QByteArray>> m_pictures; // NAL units (without start codes) of each picture
    QList<int> m_reorder;                // of each picture, with presentationStamps
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::atomic<int> m_connections{0};

    mutable std::mutex m_mutex;
    std::condition_variable m_passed;
    quint64 m_passes = 0;
    QList<QByteArray> m_requests;
    std::deque<Order> m_orders;
    int m_refusals = 0;
    Refusal m_refusal = Refusal::Unavailable;

    // The connection being served (the peer's thread only).
    QByteArray m_trackUrl;
    int m_rtpChannel = 0;
    int m_soundChannel = -1;
    uint16_t m_soundSeq = 0;
    uint32_t m_soundTs = 0;
    uint16_t m_seq = 0;
    int m_nextPicture = 0;
    uint32_t m_nextTs = 0;
    int m_sentPictures = 0;
    uint32_t m_latestShown = 0;  // of the pictures sent so far, by the frame clock
    uint32_t m_firstStamp = 0;   // the first picture's stamp, as its clock gave it
    // Packets numbered and kept instead of sent (while gathering), and those of a picture
    // cut inside its slice, sent ahead of the next pictures.
    bool m_gathering = false;
    QList<QByteArray> m_gathered;
    QList<QByteArray> m_rest;
    std::mt19937 m_randomStamps;
};
