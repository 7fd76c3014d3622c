#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// How to start a simulated device (DeviceSim::Options).
struct DeviceSimOptions {
    QString address = QStringLiteral("127.0.0.1");
    quint16 httpPort = 0;                       // 0: a free port
    QString profile = QStringLiteral("ipc");    // "ipc" or "nvr", or a path to a profile file
    QString user = QStringLiteral("admin");
    QString password = QStringLiteral("admin123");
    QStringList extraArgs;                      // e.g. {"--download-port", "80"}
    int rtspPort = -1;                          // -1: no RTSP media; 0: a free port
    // A command the simulator runs under, e.g. {"ip", "netns", "exec", "<name>"} to put
    // the device in a network namespace of the test's own.
    QStringList launcher;
};

// A simulated device (tools/devicesim) running as a separate process, for tests of
// code that talks to cameras and recorders. Device calls block their thread, so the
// device must not share the test's thread. Every control call blocks with a bounded
// wait and speaks plain HTTP over loopback.
class DeviceSim
{
public:
    using Options = DeviceSimOptions;

    explicit DeviceSim(const Options &options = Options());
    ~DeviceSim();                                    // stops the process
    DeviceSim(const DeviceSim &) = delete;
    DeviceSim &operator=(const DeviceSim &) = delete;

    static QString program();                        // orvex-devicesim, from $ORVEX_TOOLS_DIR
    // Starts the program and waits for READY. The bound is against a hang only: on a
    // busy machine the sanitizer build takes more than ten seconds to come up.
    bool start(int timeoutMs = 60000);
    void stop();
    // A device that was switched off and on again: a new process on the same address
    // and port, with the profile's settings and an empty log.
    bool restart(int timeoutMs = 60000);
    bool isRunning() const;

    QString address() const;
    quint16 httpPort() const;
    quint16 downloadPort() const;                    // 0 unless started with --download-port
    quint16 rtspPort() const;                        // 0 unless started with an RTSP port

    // The RTSP side (started with Options::rtspPort >= 0): every request that passed
    // authentication, the server's state (running, port, back-channel counts), and the
    // device switched off and on as far as RTSP goes.
    QJsonArray rtspLog() const;
    bool clearRtspLog();
    QJsonObject rtspState() const;
    // The first bytes (up to 256 KiB) the talk path's back-channel received.
    QByteArray backchannelAudio(const QString &talkPath) const;
    bool setRtspRunning(bool running);
    bool setRtspStalled(bool stalled);
    // Every everyMs of a live video stream its stamps go back by the next of stepsMs, in
    // turn (a camera whose clock is set back as it sends); no steps: never.
    bool setLiveStepBack(const QList<int> &stepsMs, int everyMs);
    // The shape of the live video streams set up from now on (the control's "liveShape";
    // an empty object: as before).
    bool setLiveShape(const QJsonObject &shape);
    // Every everyMs of a live stream its link holds its video and sound for holdMs, then
    // hands them over at once (the control's "linkHold"; holdMs 0: never). rtspState()
    // counts the holds handed over by path: "linkHolds" {"/live/ch1/0": n}.
    bool setLinkHold(int holdMs, int everyMs);
    // Holds every RTSP DESCRIBE of the path on its connection until another path (or
    // none: empty) is held; rtspState() counts those held as "describesHeld".
    bool holdRtspDescribes(const QString &path);
    quint16 searchPort() const;                      // 0 unless started with --search-port
    // The simulator's process id (0 while it does not run), for a test that holds it up.
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    // The device was moved by an address change: control calls go to its new address.
    void setAddress(const QString &address);
    // The device's HTTP port was changed by a command: control calls go to the new port.
    void setHttpPort(quint16 port);

    QJsonArray requestLog() const;                   // [{ "method","path","form","headers":{...},"body":"...", ...}]
    // The requests of one form that got through authentication, i.e. the commands the
    // device actually acted on (digest challenges are in requestLog only).
    QJsonArray requestsFor(const QString &form) const;
    void clearLog();
    bool setFault(const QString &form, const QJsonObject &fault);
    bool clearFaults();
    QJsonObject store(const QString &form, int ch = -1) const;
    bool setStore(const QString &form, const QJsonObject &data, int ch = -1);
    bool setProfileValue(const QString &key, const QJsonValue &value);
    bool expireNonces();
    // The device's firmware upgrade state ({} while it does not answer, as while it
    // restarts), and how many upgrades it has come back from (-1 while it does not answer).
    QJsonObject upgradeState() const;
    int upgradesDone() const;

    // One control exchange; returns the HTTP status (0 when the device did not answer).
    int control(const QByteArray &method, const QString &target, const QByteArray &body = QByteArray(),
                QByteArray *reply = nullptr) const;

private:
    Options m_options;
    std::unique_ptr<QProcess> m_process;
    quint16 m_httpPort = 0;
    quint16 m_downloadPort = 0;
    quint16 m_rtspPort = 0;
    quint16 m_searchPort = 0;
};
