#pragma once

#include "DeviceBase.h"
#include "DriveSource.h"
#include "RecordingSources.h"
#include "StorageCh.h"
#include "StreamSession.h"

#include "../device/FakeDevice.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStorageInfo>
#include <QThread>

#include <memory>
#include <mutex>

constexpr qint64 kGB = 1024LL * 1024 * 1024;

// Drives and free space as a test sets them: free bytes per root, -1 for a root whose
// query fails; a root not set reads as unreadable.
class FakeDriveSource : public DriveSource
{
public:
    FakeDriveSource() { DriveSource::setInstance(this); }
    ~FakeDriveSource() override { DriveSource::setInstance(nullptr); }

    QList<DriveEntry> drives;
    QString home = QStringLiteral("/home/op");

    void setFree(const QString &root, qint64 bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.insert(root, bytes);
    }
    int queries(const QString &root) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked.value(root);
    }

    // Changes the drives while the engine's threads may be asking for them.
    void setDrives(const QList<DriveEntry> &list)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        drives = list;
    }

    QList<DriveEntry> mountedDrives() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return drives;
    }
    qint64 bytesAvailable(const QString &path) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_asked[path];
        return m_free.value(path, -1);
    }
    QString homePath() const override { return home; }

private:
    mutable std::mutex m_mutex;
    QHash<QString, qint64> m_free;
    mutable QHash<QString, int> m_asked;
};

// Devices by serial number for the engine, and live streams the test feeds itself.
namespace RecTest {

inline std::mutex &mutex()
{
    static std::mutex m;
    return m;
}

inline QHash<QString, std::shared_ptr<DeviceBase>> &devices()
{
    static QHash<QString, std::shared_ptr<DeviceBase>> d;
    return d;
}

struct LiveState
{
    QList<StreamSession *> open;
    int opened = 0;
    int closed = 0;
    bool refuse = false;
};

inline LiveState &live()
{
    static LiveState s;
    return s;
}

inline std::shared_ptr<DeviceBase> find(const QString &serial)
{
    std::lock_guard<std::mutex> lock(mutex());
    return devices().value(serial);
}

inline StreamSession *openLive(const StreamOpenParam &param)
{
    std::lock_guard<std::mutex> lock(mutex());
    if (live().refuse)
        return nullptr;
    auto *session = new StreamSession;
    session->serial = param.serial;
    session->channel = param.channel;
    session->streamType = param.streamType;
    session->callback = param.callback;
    session->user = param.user;
    live().open.append(session);
    ++live().opened;
    return session;
}

inline void closeLive(StreamSession *session)
{
    std::lock_guard<std::mutex> lock(mutex());
    if (live().open.removeOne(session)) {
        ++live().closed;
        delete session;
    }
}

// The session of a channel, or null.
inline StreamSession *sessionOf(const QString &serial, int ch)
{
    std::lock_guard<std::mutex> lock(mutex());
    for (StreamSession *s : qAsConst(live().open)) {
        if (s->serial == serial && s->channel == ch)
            return s;
    }
    return nullptr;
}

// Delivers one frame to a channel's open session, as the stream library would; a
// session being closed waits until the delivery is over.
inline bool deliver(const QString &serial, int ch, const QByteArray &frame)
{
    std::lock_guard<std::mutex> lock(mutex());
    for (StreamSession *s : qAsConst(live().open)) {
        if (s->serial == serial && s->channel == ch) {
            s->callback(0, 7, static_cast<unsigned>(ch) << 16, const_cast<char *>(frame.constData()), frame.size(),
                        s->user);
            return true;
        }
    }
    return false;
}

// A device of the given type and address, online or not.
inline std::shared_ptr<FakeDevice> addDevice(const QString &serial, const QString &ip, int type = 2,
                                             bool online = true)
{
    auto device = std::make_shared<FakeDevice>(serial, online);
    DeviceInfo info = device->deviceInfo();
    info.ip = ip;
    info.deviceType = type;
    device->setDeviceInfo(info);
    device->setOnline(online);
    std::lock_guard<std::mutex> lock(mutex());
    devices().insert(serial, device);
    return device;
}

// Installs the fakes for the lifetime of the guard.
struct Sources
{
    Sources()
    {
        RecordingSources::setDeviceLookup(&find);
        RecordingSources::setLiveStreams(&openLive, &closeLive);
    }
    ~Sources()
    {
        // A test that failed before it stopped its channel leaves the writer running
        // until it sees that nothing holds the channel any more: the fakes it uses, and
        // the test's clock that goes after them, stay until it ended.
        QElapsedTimer waited;
        waited.start();
        while (StorageCh::runningWriters() > 0 && waited.elapsed() < 20000)
            QThread::msleep(5);
        RecordingSources::setDeviceLookup(nullptr);
        RecordingSources::setLiveStreams(nullptr, nullptr);
        std::lock_guard<std::mutex> lock(mutex());
        devices().clear();
        qDeleteAll(live().open);
        live() = LiveState();
    }
};

} // namespace RecTest
