/*
 * Holds the tables that the stream functions share, each group with its own lock, along with the
 * builders of their keys, the device lookup and the way frames reach consumers. A frame's handle
 * leads to a key, the key to sessions, and each chosen session becomes a Delivery while the
 * table's lock is held. The callbacks then run after the lock is released. Closing a playback or
 * talk unlists the session first, then shuts its gate and deletes it. Opening, delivery and
 * closing must build the same key, or they miss each other's entries.
 */
#include "StreamTables.h"

#include "StreamManager.h"

#include "Clock.h"
#include "DeliveryGate.h"
#include "DetachedTasks.h"
#include "DeviceRegistry.h"
#include "Globals.h"

#include <atomic>
#include <utility>

namespace StreamManager {
namespace detail {

// These references name heap objects that are never deleted. No destructor runs for them at exit,
// so a library callback or detached task still running then finds its lock and table intact.
std::mutex &liveLock = *new std::mutex;
QHash<QString, QList<StreamSession *>> &liveConsumers = *new QHash<QString, QList<StreamSession *>>;
QHash<QString, RtspConnectionEntry> &rtspConnections = *new QHash<QString, RtspConnectionEntry>;
QSet<QString> &pendingConnections = *new QSet<QString>;
std::condition_variable &connectionSettled = *new std::condition_variable;
std::map<QString, LiveGroup> &liveGroups = *new std::map<QString, LiveGroup>;

std::mutex &rtspHandleLock = *new std::mutex;
QHash<int, QStringList> &rtspHandleKeys = *new QHash<int, QStringList>;

std::mutex &cloudLock = *new std::mutex;
QHash<QString, QList<StreamSession *>> &cloudSessions = *new QHash<QString, QList<StreamSession *>>;
QHash<QString, StreamSession *> &parkedCloudSessions = *new QHash<QString, StreamSession *>;
QSet<QString> &pendingCloudKeys = *new QSet<QString>;
std::condition_variable &cloudKeySettled = *new std::condition_variable;

std::mutex &cloudHandleLock = *new std::mutex;
QHash<int, QString> &cloudHandleKeys = *new QHash<int, QString>;

std::mutex &playbackLock = *new std::mutex;
QHash<QString, QList<StreamSession *>> &playbackSessions = *new QHash<QString, QList<StreamSession *>>;
std::mutex &playbackHandleLock = *new std::mutex;
QHash<int, QString> &playbackHandleKeys = *new QHash<int, QString>;

namespace {
// The registry's lookup, which creates no registry where none exists.
std::atomic<DeviceLookup> g_lookup{&DeviceRegistry::lookUp};
} // namespace

QString localLiveKey(const QString &serial, int streamType, int channel)
{
    return QStringLiteral("%1-%2-%3").arg(serial).arg(streamType).arg(channel);
}

// The integer division drops the remainder: channel 6 gives 5 / 4 * 4 + 1 = 5, and channel 4 gives
// 3 / 4 * 4 + 1 = 1.
QString connectionKey(const QString &serial, int streamType, int channel)
{
    // Channels 1-4 share block 1, 5-8 block 5, and so on.
    return QStringLiteral("%1-%2-%3").arg(serial).arg(streamType).arg((channel - 1) / 4 * 4 + 1);
}

QString cloudLiveKey(const QString &serial, int channel, int streamType)
{
    return QStringLiteral("%1-%2-%3-%4").arg(serial).arg(channel).arg(0).arg(streamType);
}

QString cloudPlaybackKey(const QString &serial, int channel)
{
    return QStringLiteral("%1-%2-%3").arg(serial).arg(channel).arg(1);
}

// Talk and playback sessions share cloudSessions, and the last number keeps them apart: channel 2
// of serial A is A-2-2 for talk and A-2-1 for playback.
QString talkKey(const QString &serial, int channel)
{
    return QStringLiteral("%1-%2-%3").arg(serial).arg(channel).arg(2);
}

// Yields the same text as localLiveKey for the same arguments. The two do not clash because
// playback sessions sit in a table of their own.
QString localPlaybackKey(const QString &serial, int streamType, int channel)
{
    return QStringLiteral("%1-%2-%3").arg(serial).arg(streamType).arg(channel);
}

// An empty serial gives null without asking the lookup. The caller must keep the returned
// shared_ptr for as long as it uses the device.
std::shared_ptr<DeviceBase> findDevice(const QString &serial)
{
    const DeviceLookup lookup = g_lookup.load();
    return lookup && !serial.isEmpty() ? lookup(serial) : nullptr;
}

bool cloudMode()
{
    return g_loginMode == LoginModeCloud;
}

qint64 nowSeconds()
{
    return orvex::Clock::instance().now().toSecsSinceEpoch();
}

void runDetached(std::function<void()> work)
{
    DetachedTasks::instance().start(std::move(work));
}

bool awaitDetached(qint64 boundMs)
{
    return DetachedTasks::instance().waitIdle(boundMs);
}

// Counting starts at 1, so the 0 that a fresh StreamSession carries is never a real id.
quint64 newSessionId()
{
    static std::atomic<quint64> lastId{0};
    return ++lastId;
}

// The result is in no table and its handle is still -1. The caller fills in the handle and lists
// it.
StreamSession *newSession(const QString &serial, int channel, int streamType, StreamDataCallback callback,
                          void *user)
{
    auto *s = new StreamSession;
    s->id = newSessionId();
    s->serial = serial;
    s->channel = channel;
    s->streamType = streamType;
    s->callback = callback;
    s->user = user;
    return s;
}

// Call it with the session's table locked. Each enter here needs the one leave that deliver makes,
// so a picked Delivery must not be thrown away. It carries copies of the callback and user, not
// the session pointer.
Delivery pickForDelivery(const StreamSession *s)
{
    DeliveryGate::instance().enter(s->id);
    return Delivery{s->callback, s->user, s->id, {}};
}

void deliver(const QVector<Delivery> &targets, int dataType, unsigned int param, char *data, int length)
{
    DeliveryGate &gate = DeliveryGate::instance();
    for (const Delivery &target : targets) {
        // A group's frames go out of the group's own buffers, as the live frame goes out
        // of the library's: a consumer reads what it is handed and copies what it keeps
        // (StreamDataCallback), and the group's references keep them alive meanwhile.
        for (const LiveGroup::Frame &frame : target.group) {
            // Asked again before every frame, so a session closed midway gets no more of the
            // group. The break leaves only the inner loop, and gate.leave is still reached.
            if (!target.callback || !gate.passes(target.session))
                break;
            target.callback(0, kStreamDataGroupFrame, param, const_cast<char *>(frame->constData()), frame->size(),
                            target.user);
        }
        if (target.callback && gate.passes(target.session))
            target.callback(0, dataType, param, data, length, target.user);
        gate.leave(target.session);
    }
}

void awaitDeliveries(quint64 session)
{
    DeliveryGate::instance().close(session);
}

} // namespace detail

// Null restores the registry's own lookup. The swap is atomic, but a findDevice call that has
// already loaded the old function finishes with it.
void setDeviceLookup(DeviceLookup lookup)
{
    detail::g_lookup = lookup ? lookup : &DeviceRegistry::lookUp;
}

} // namespace StreamManager
