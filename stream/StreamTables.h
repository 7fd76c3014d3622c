#pragma once

// The stream manager's process-wide tables and locks, shared by its live, playback and
// cloud parts. Locks nest only as liveLock -> rtspHandleLock and cloudLock ->
// cloudHandleLock; nothing else is taken while one is held, and no consumer is called
// under any of them. Standard mutexes, so that race checkers see the locking. The
// tables live until the process ends (never destroyed), so that a closing thread that
// is still running at exit finds them.

#include "LiveGroup.h"
#include "StreamSession.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class DeviceBase;

namespace StreamManager {
namespace detail {

struct RtspConnectionEntry
{
    int handle = 0;
    int refCount = 0; // consumers of every channel the connection carries
};

extern std::mutex &liveLock;
extern QHash<QString, QList<StreamSession *>> &liveConsumers; // local live key -> consumers
extern QHash<QString, RtspConnectionEntry> &rtspConnections;   // connection key -> connection
// Connections being opened: a second opener of the same block waits for the first.
extern QSet<QString> &pendingConnections;
extern std::condition_variable &connectionSettled;
// Local live key -> the stream's last group, for a consumer that joins it (under liveLock).
// A map, as a group holds bytes of the process's budget and is never copied.
extern std::map<QString, LiveGroup> &liveGroups;

extern std::mutex &rtspHandleLock;
extern QHash<int, QStringList> &rtspHandleKeys; // live handle -> local live keys on it

extern std::mutex &cloudLock;
extern QHash<QString, QList<StreamSession *>> &cloudSessions; // cloud live, playback or talk key
extern QHash<QString, StreamSession *> &parkedCloudSessions;  // cloud live key -> kept-open session
extern QSet<QString> &pendingCloudKeys;
extern std::condition_variable &cloudKeySettled;

extern std::mutex &cloudHandleLock;
extern QHash<int, QString> &cloudHandleKeys;

extern std::mutex &playbackLock;
extern QHash<QString, QList<StreamSession *>> &playbackSessions; // local playback key
extern std::mutex &playbackHandleLock;
extern QHash<int, QString> &playbackHandleKeys;

QString localLiveKey(const QString &serial, int streamType, int channel);
QString connectionKey(const QString &serial, int streamType, int channel);
QString cloudLiveKey(const QString &serial, int channel, int streamType);
QString cloudPlaybackKey(const QString &serial, int channel);
QString talkKey(const QString &serial, int channel);
QString localPlaybackKey(const QString &serial, int streamType, int channel);

std::shared_ptr<DeviceBase> findDevice(const QString &serial);
bool cloudMode();
// Seconds since the epoch by the process clock.
qint64 nowSeconds();
// Runs work on a thread of its own, or at once on the calling thread when no thread
// can be started. The thread is counted until it has finished (see DetachedTasks), so
// that uninit() can wait for it before the process takes down what it uses. No table
// lock may be held: work run in place takes them, and the device call it makes may wait
// for a frame callback that waits for them. A close decided under a lock is started
// once the lock is let go.
void runDetached(std::function<void()> work);
// Waits for the work runDetached() started, at most boundMs by the process clock; true
// when none is left. No table lock may be held: the work takes them.
bool awaitDetached(qint64 boundMs);
// The close of a parked cloud live stream, for runDetached() once no table lock is
// held. Under cloudLock or none.
std::function<void()> parkedCloudStreamClose(const QString &serial, int handle);
// A cloud handle now names this key. The SDK may give a number out again once it was
// closed, so each registration has a generation of its own: a close that comes late
// forgets only the registration it was made for. Both under cloudHandleLock.
void rememberCloudHandle(int handle, const QString &key);
quint64 cloudHandleGeneration(int handle);
void forgetCloudHandle(int handle, quint64 generation);
quint64 newSessionId();
StreamSession *newSession(const QString &serial, int channel, int streamType, StreamDataCallback callback,
                          void *user);

// One consumer's call for a frame, picked under the lock of the table that lists its
// session (see DeliveryGate): deliver() makes the calls with no lock held, skipping a
// session closed meanwhile by a callback on the same thread.
struct Delivery
{
    StreamDataCallback callback = nullptr;
    void *user = nullptr;
    quint64 session = 0;
    // Handed over first, as kStreamDataGroupFrame: the stream's last group, owed to a live
    // consumer that joined the stream and asked for it.
    std::vector<LiveGroup::Frame> group;
};
Delivery pickForDelivery(const StreamSession *s);
void deliver(const QVector<Delivery> &targets, int dataType, unsigned int param, char *data, int length);
// The session has left its table and no table lock is held: returns once no other
// thread is still calling its consumer.
void awaitDeliveries(quint64 session);

} // namespace detail
} // namespace StreamManager
