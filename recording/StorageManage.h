#pragma once

#include "DriveSource.h"
#include "OvernightFiles.h"
#include "OwnersList.h"
#include "SearchRecordParam.h"
#include "StrategyChannel.h"
#include "StrategyInfo.h"
#include "StrategyPlan.h"
#include "StorageStrategy.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>
#include <mutex>

class QWidget;
class StoragePlayer;
class TreeFolder;

// The local recording engine: runs the stored record strategies (a schedule thread
// ticks them twice a second), keeps the database and the running strategies in step
// when the record-plan pages change them, deletes the oldest recordings of overwrite
// drives that run short of room and reads every drive's free space (a clean-up pass
// every 5 s, each drive on a worker of its own), and owns the players of local
// recordings.
//
// Created by the device registry's local-mode load (through the hook it installs with
// installRegistryHook) and destroyed by its shutdown; its strategies start 2 s after it
// was created. Every operation may be called from any thread.
class StorageManage
{
public:
    // The engine, created on first use (its start follows 2000 ms later on the creating
    // thread's event loop).
    static StorageManage *instance();
    // The engine when it exists, else null; never creates one.
    static StorageManage *existingInstance();
    // Stops and deletes the engine if it exists.
    static void destroyInstance();
    // Hands the device registry the functions through which it creates, destroys and
    // asks the engine.
    static void installRegistryHook();

    // Loads the stored strategies and starts the threads; runs once (later calls do
    // nothing). Returns without touching a drive: on the first run the default strategy
    // (made from the drives listed then) is added by the schedule thread, before its
    // first step, as are the notes of stored drives never noted.
    void start();
    bool isStarted() const { return m_started.load(); }

    // Strategies.
    bool addStrategy(const StrategyInfo &info);
    bool deleteStrategy(const QString &name);
    bool setStrategyInfo(const StrategyInfo &info);
    QList<StrategyInfo> strategyInfos() const;
    StrategyPlan strategyPlan(const QString &name) const;
    bool setStrategyPlan(const QString &name, const StrategyPlan &plan);
    bool strategyHasChannels(const QString &name) const;
    bool addChannel(const QString &strategyName, const QString &serialNum, int ch);
    bool removeChannel(const QString &strategyName, const QString &serialNum, int ch);
    bool removeRecordChannel(const QString &serialNum, int ch);
    QList<StrategyChannel> strategyChannels(const QString &strategyName) const;
    bool setStrategyRunning(const QString &strategyName, bool startRun);
    QStringList fixedDrives() const;
    // The drives of a strategy as its last schedule step found them (absent, failing,
    // full or ready), in the operator's order; empty for an unknown strategy.
    QList<DriveReport> driveReports(const QString &strategyName) const;
    bool deviceHasRecordChannels(const QString &serialNum) const;
    // Whether the channel records right now.
    bool isChannelRecording(const QString &serialNum, int ch) const;

    // Local recordings of a channel, on the drives of its strategy.
    int searchMonthRecords(const QString &serial, int ch, int year, int month) const;
    bool searchDayRecords(const QString &serial, int ch, int year, int month, int day,
                          QList<OrvexClient_SearchRecord_Param> *records) const;

    // Players of one channel-day of local recordings; operations on a player that is
    // not open do nothing.
    StoragePlayer *openPlayer(const QString &serial, int ch, qint64 startTime, qint64 endTime, QWidget *videoWidget);
    void play(StoragePlayer *player);
    void pause(StoragePlayer *player);
    void seek(StoragePlayer *player, qint64 time);
    void fast(StoragePlayer *player);
    void slow(StoragePlayer *player);
    void setSound(StoragePlayer *player, bool on);
    bool capture(StoragePlayer *player, const QString &path);
    void closePlayer(StoragePlayer *player);
    qint64 currentTime(StoragePlayer *player) const;
    QString currentFilePath(StoragePlayer *player) const;

    // The clean-up and drive-preparing threads of every engine that have not ended yet
    // (the clean-up's workers of each drive among them), those let go at quitting while
    // a drive held them included.
    static int backgroundThreadsRunning();
    // The clean-up's workers of every engine kept now, one per drive still at work (for
    // tests: a drive's worker is forgotten once it ended).
    static int cleanupWorkersKept();
    // The clean-up and drive-preparing threads that quitting let go of, in this process:
    // those its bound passed on (for tests).
    static int backgroundThreadsLetGo();

    // One pass of each background thread, for the threads and for tests. The clean-up
    // pass returns once every root's work ended, or once the drive-answer bound has
    // passed for those whose drive did not answer (their work goes on without it).
    void scheduleStep(bool dateChanged);
    void cleanupPass();

    // The default strategy's drives for this drive list: every drive but the system one,
    // unless that is the only drive. Joined with "--".
    static QString defaultDiskPartition(const QStringList &drives, const QString &systemRoot);

private:
    StorageManage();
    ~StorageManage();
    StorageManage(const StorageManage &) = delete;
    StorageManage &operator=(const StorageManage &) = delete;

    std::shared_ptr<StorageStrategy> findStrategy(const QString &name) const;
    OwnersList<StorageStrategy>::Items strategiesCopy() const;
    bool hasPlayer(StoragePlayer *player) const;
    // Where a channel's recordings lie: each drive of its strategy with the path of the
    // channel's folder below it. Empty when the device is unknown or the channel has no
    // strategy loaded here; known tells whether it has a strategy with drives at all.
    struct ChannelFolder
    {
        QString root;
        QString path;
    };
    QList<ChannelFolder> channelFolders(const QString &serial, int ch, bool *known = nullptr) const;
    // The channel's day folders of date that are the drives' own (no link, no other
    // filesystem on the way), by their handles, which what is read of them goes through.
    static QList<std::shared_ptr<const TreeFolder>> dayFolders(const QList<ChannelFolder> &channel, const QDate &date);
    // The files of the channel's day folders of the day before date that run on into date
    // (OvernightFiles), each with the handle of the folder it lies in.
    struct Overnight
    {
        std::shared_ptr<const TreeFolder> folder;
        OvernightFiles::File file;
    };
    static QList<Overnight> overnightInto(const QList<ChannelFolder> &channel, const QDate &date);
    struct Worker;
    // On a thread of its own at the start: the default strategy on a first run, made
    // from the drives listed then, and the drives of stored roots never noted.
    static void prepareDrives(bool firstRun, const QStringList &roots, Worker &worker);
    // Takes the default strategy in once the drives were listed for it.
    void adoptDefaultStrategy();
    void scheduleLoop();
    struct RootWorkers;
    // The clean-up thread: once the files a killed client left without media on the
    // roots given, then a pass every 5 s, until stop. It only hands each root's work to
    // that root's worker and never waits on a drive itself.
    static void cleanupLoop(const QStringList &roots, const std::atomic<bool> &stop);
    // One pass: every stored root's free space read, and the overwrite drives that run
    // short of room freed, each root on its own worker; a root whose worker is still
    // busy from before is skipped.
    static void cleanupPass(const std::atomic<bool> &stop, RootWorkers &workers);
    // The work of one pass on one root, on the root's worker; true when it was to free
    // the root and found it on its drive (freed as far as its room asked).
    static bool cleanRoot(const QString &root, bool recycling, const QList<DriveEntry> &mounted,
                          const std::atomic<bool> &stop);
    static void removeStrandedRecordings(const QStringList &roots, RootWorkers &workers);

    std::unique_ptr<std::thread> m_scheduleThread;
    std::atomic<bool> m_stopSchedule{false};
    std::shared_ptr<Worker> m_cleanup;
    std::shared_ptr<Worker> m_prepare;
    std::atomic<bool> m_stopCleanup{false};   // the passes of cleanupPass()
    std::atomic<bool> m_started{false};
    OwnersList<StorageStrategy> m_strategies;
    mutable std::mutex m_playersMutex;
    QList<StoragePlayer *> m_players;
    std::unique_ptr<QObject> m_timerContext;
};
