#pragma once

#include "IotSdkBackend.h"
#include "RequestContext.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

// A cloud platform for tests, driven by a JSON fixture:
//
//   {
//     "session":  {"authCode": "c1", "refuse": false},   // optional; a code given must match
//     "regionRefused": false,                             // setRegionType answers 0
//     "deviceList": {"result": 0, "valid": 1, "count": n},// optional overrides of the list call
//     "devices": [
//       {"id": "cam-1", "name": "IPC-4MP", "nickname": "", "nodeType": "DEVICE", "status": 1,
//        "sim": {"address": "127.0.0.5", "port": 41377, "user": "admin", "password": "admin123"},
//        "records": [[1, 1700000000, 1700000600]],
//        "subDevices": [{"id": "nvr-1-c1", "name": "NVR-8-CH1", "status": 1, "records": [...]}]}
//     ],
//     "media": {"clip": "/tmp/clip.h264", "fps": 25},      // Annex-B H.264
//     "intercom": {"event3DelayMs": 0, "event7DelayMs": 0}
//   }
//
// Transparent data is answered by the device simulator named under "sim" (tools/devicesim),
// so a device behind the cloud keeps the very settings a LAN test sees: "TransControlv2"
// posts the tunnelled command to the simulator's form and wraps its answer as the cloud
// does ("Result" travels as "Header"."Code"); "PtzControl" is stored in the simulator's
// form "PtzControl" of the channel (a sub-device's channel is the number after "-CH").
// Live and replay streams deliver the clip's pictures at its frame rate on a thread of
// their own (live loops, replay ends with the clip). Intercom events 3 and 7 follow the
// open and the talk format after the delays set: 0 inside the call itself, more on the
// event thread, negative never. Every call is logged for the test to read.
class FakeIotBackend : public orvex::iot::IotSdkBackend
{
public:
    struct Frame
    {
        int mediaKind = 0;
        int codec = 0;
        bool keyFrame = false;
        QByteArray payload;
        int timeMs = 0;
        int audioParam1 = 0;
        int audioParam2 = 0;
        int audioParam3 = 0;
    };

    explicit FakeIotBackend(const QJsonObject &fixture);
    ~FakeIotBackend() override;
    FakeIotBackend(const FakeIotBackend &) = delete;
    FakeIotBackend &operator=(const FakeIotBackend &) = delete;

    // Reads the fixture from a file; null with the reason in *error when it is no JSON object.
    static std::shared_ptr<FakeIotBackend> fromFile(const QString &path, QString *error = nullptr);

    // Events and frames, delivered in order on the fake's event thread after delayMs.
    void sendStatus(const QString &iotId, int value, qint64 time, int delayMs = 0);
    void sendEvent(int handle, int eventType, const QByteArray &text, int delayMs = 0);
    void sendFrame(int handle, const Frame &frame, int delayMs = 0);
    // Waits until everything queued on the event thread was delivered.
    bool waitIdle(int timeoutMs = 5000);

    void setIntercomDelays(int event3DelayMs, int event7DelayMs);
    // Answers transparent data of that identifier with this text instead of the device's
    // (an empty text: the call fails); clearTranReplies returns to the devices.
    void setTranReply(const QString &identifier, const QByteArray &reply);
    void clearTranReplies();

    // The calls so far, each {"fn": "ims_iot_sdk_...", "args": [...]}, optionally of one function.
    QJsonArray calls(const QString &function = QString()) const;
    void clearCalls();
    // The talk-back audio an intercom session was sent, in order (kept after it closed).
    QByteArray talkData(int handle) const;
    // Streams open now, and record-query arrays not released yet.
    int openStreamCount() const;
    int outstandingBuffers() const;

    int init() override;
    void uninit() override;
    int setRegionType(int region) override;
    int createSessionByOauth2(const char *appKey, const char *appSecret, const char *authCode,
                              const char *location, char *result) override;
    int getDeviceList(IotDeviceList *list) override;
    int getSubDeviceList(const char *gatewayId, IotDeviceList *list) override;
    bool tranData(const char *id, const char *identifier, const char *payload, char *reply, int replySize) override;
    int queryRecord(const char *id, int start, int end, IotRecordSpan **spans, int *count) override;
    void releaseBuffer(void *buffer) override;
    int openRealTime(const char *id, int streamType) override;
    int closeRealTime(int handle) override;
    int openReplay(const char *id, int start, int end, int param4, int param5) override;
    int closeReplay(int handle) override;
    int iFrameOnly(int handle, bool on) override;
    int pause(int handle, bool pause) override;
    int seek(int handle, int offsetMs) override;
    int setSpeed(int handle, int speed) override;
    int openIntercom(const char *id) override;
    int setTalkFormat(int handle, int format, int bitsPerSample, int sampleRate, int channels) override;
    int sendTalkData(int handle, const char *data, int length, int timeSec) override;
    int closeIntercom(int handle) override;
    bool acceptsCallbacks() const override { return true; }

private:
    struct Picture
    {
        QByteArray data;
        bool key = false;
    };
    struct Stream;
    struct Target; // where a cloud id's transparent data goes

    void log(const char *function, const QJsonArray &args);
    QJsonObject deviceOf(const QString &id, QJsonObject *gateway = nullptr, int *channel = nullptr) const;
    bool target(const QString &id, Target *out) const;
    bool forward(Target &target, const QString &form, const QJsonObject &envelope, QByteArray *reply);
    QByteArray transControl(const QString &id, const QByteArray &payload, bool *ok);
    QByteArray ptzControl(const QString &id, const QByteArray &payload, bool *ok);
    int openStream(const QString &id, int kind);
    int closeStream(int handle, int kind);
    // Runs a stream control on an open stream of the kinds given; -1 for any other handle.
    int control(int handle, const std::function<void(Stream &)> &change);
    static void runStream(std::shared_ptr<Stream> stream, QVector<Picture> clip, int frameMs);
    void post(int delayMs, std::function<void()> job);
    void runEvents();
    void talkEvent(int handle, int eventType, int delayMs);
    void stopAll();

    QJsonObject m_fixture;
    QVector<Picture> m_clip;
    int m_frameMs = 40;

    mutable std::mutex m_mutex; // calls, replies, streams, buffers, delays
    QJsonArray m_calls;
    QHash<QString, QByteArray> m_tranReplies;
    QHash<QString, RequestContext> m_contexts; // per simulator, with the echo tokens it last sent
    std::map<int, std::shared_ptr<Stream>> m_streams;
    std::set<void *> m_buffers;
    int m_nextHandle = 1001;
    int m_event3DelayMs = 0;
    int m_event7DelayMs = 0;
    std::map<int, QByteArray> m_talkData;

    struct Job
    {
        std::chrono::steady_clock::time_point due;
        quint64 sequence;
        std::function<void()> run;
        bool operator<(const Job &o) const { return due != o.due ? due > o.due : sequence > o.sequence; }
    };
    std::mutex m_jobMutex;
    std::condition_variable m_jobWake;
    std::vector<Job> m_jobs; // a heap, earliest first
    quint64 m_jobSequence = 0;
    bool m_jobRunning = false;
    bool m_stopping = false;
    std::thread m_eventThread;
};

// Puts a backend behind the SDK functions for the lifetime of the guard and restores the
// one before.
class ScopedIotBackend
{
public:
    explicit ScopedIotBackend(std::shared_ptr<orvex::iot::IotSdkBackend> backend)
        : m_previous(orvex::iot::installBackend(std::move(backend)))
    {
    }
    ~ScopedIotBackend() { orvex::iot::installBackend(m_previous); }
    ScopedIotBackend(const ScopedIotBackend &) = delete;
    ScopedIotBackend &operator=(const ScopedIotBackend &) = delete;

private:
    std::shared_ptr<orvex::iot::IotSdkBackend> m_previous;
};
