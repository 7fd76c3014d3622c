#pragma once

#include "OwnersList.h"
#include "StrategyInfo.h"
#include "StrategyPlan.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <memory>
#include <mutex>

class DriveLook;
class StorageCh;

// What a drive root of a strategy is to its channels right now.
enum class DriveStatus {
    Ready,     // recordings may go there
    Full,      // too little room (or its room cannot be read)
    Absent,    // its filesystem is not mounted
    Failing,   // writes to it failed, or it did not answer in time; the channels try again
};

struct DriveReport
{
    QString root;
    DriveStatus status = DriveStatus::Ready;
};

// The running form of one record strategy: its policy, its weekly plan and one
// recording channel per assigned device channel. The schedule thread ticks it twice a
// second; every other call comes from the engine's callers. The mutex guards the info,
// the plan and the drives' states; the channels are an OwnersList, started and stopped
// from its snapshots with every lock released, so a slow start never blocks the callers.
//
// A tick decides and leaves the drive to others: the channels open, write and close
// their files on their own threads, and the roots are looked at on threads of their own
// (DriveLook). A drive that stops answering holds up no tick beyond a look's short grace
// (and a stop of a channel it holds, StorageCh::kLetGoMs at most); once it has not
// answered for that bound it is failing, gets no new recordings, and its channels go on
// with the strategy's next drive that is ready, as off an absent drive, while the other
// strategies go on as they were.
//
// A drive on which a channel's file could not be made or written (a failed write, or
// every name tried taken: another user who may write the day folder can put entries in
// the way) is failing for a pause that doubles with every failure there in a row, as a
// channel's own retries do (ChannelWriter::retryPauseMs): its channels' next files go to
// the strategy's next drive that is ready, without a stop, and back to it at their next
// file once the pause is over; no new recording is begun there meanwhile. A strategy
// with no other drive keeps its channels on the failing one, trying again after their
// pauses. A drive that took files for ChannelWriter::kRecoveredSeconds after its pause
// is well again.
class StorageStrategy
{
public:
    StorageStrategy() = default;
    ~StorageStrategy();
    StorageStrategy(const StorageStrategy &) = delete;
    StorageStrategy &operator=(const StorageStrategy &) = delete;

    // A different info stops every channel and hands them the new one; the next tick
    // starts them again under it. An equal info changes nothing.
    void setInfo(const StrategyInfo &info);
    StrategyInfo info() const;
    void setPlan(const StrategyPlan &plan);
    StrategyPlan plan() const;
    void setRunning(bool startRun);

    // Adds a channel when its device is known; false otherwise.
    bool addChannel(const QString &serialNum, int ch);
    // Stops and drops the first channel with exactly that serial and number.
    void removeChannel(const QString &serialNum, int ch);
    bool hasChannels() const;
    OwnersList<StorageCh>::Items channels() const;

    void onDateChanged();
    void stopAll();
    // One schedule step at the clock's current time. A channel whose drive is found
    // absent, or has held its writer past the bound, stops, and starts again on the
    // next drive the strategy may use; when that drive is back and answers (and has
    // room), the channel's next file goes to it again.
    void tick();
    // The strategy's drive roots as the last tick found them, in the operator's order.
    QList<DriveReport> driveReports() const;

    // The root a tick records on for these drive states, or an empty string: the last
    // listed root with ample space; in overwrite mode, failing that, the first listed
    // root that is low or warned. A full or absent root is never chosen.
    static QString chooseRoot(const StrategyInfo &info, const QStringList &absent = {});

private:
    // Whether recordings may go to root in this state (ample room, or in overwrite mode
    // little).
    static bool hasRoom(const StrategyInfo &info, const QString &root);

    mutable std::mutex m_mutex;
    StrategyInfo m_info;
    StrategyPlan m_plan;
    OwnersList<StorageCh> m_channels;
    QStringList m_absent;       // roots the last tick found absent
    // Roots whose look the last tick waited for in vain, or on which a writer is held
    // past the bound.
    QStringList m_unanswered;
    QHash<QString, std::shared_ptr<DriveLook>> m_looks;
    // Channels moved off a drive that went away or failed, with that drive: they go back
    // to it at their next file once it is back.
    QHash<const StorageCh *, QString> m_returnTo;
    // Drives a channel's files failed on: the failures in a row, and when (the clock's
    // steady milliseconds) the pause after the last one ends.
    struct FailedDrive
    {
        int failures = 0;
        qint64 retryAtMs = 0;
    };
    QHash<QString, FailedDrive> m_failed;
    // The roots in their pause at steadyMs; under m_mutex.
    QStringList failingAt(qint64 steadyMs) const;
};
