#include "StorageManage.h"

#include "Calvane.h"
#include "ClientDb.h"
#include "Clock.h"
#include "DeviceBase.h"
#include "DiskCleanup.h"
#include "DiskSpace.h"
#include "DriveCallStart.h"
#include "DriveChoice.h"
#include "DriveFolders.h"
#include "DriveKey.h"
#include "DriveSource.h"
#include "LocalPlayerAccess.h"
#include "OvernightFiles.h"
#include "RecordingDrives.h"
#include "RecordingEngineHook.h"
#include "RecordingLayout.h"
#include "RecordingSources.h"
#include "StorageCh.h"
#include "StoragePlayer.h"
#include "StorageStrategy.h"
#include "TreeFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

// The registry creates and destroys the engine on the GUI thread, but deletes devices
// also from the device page's worker threads.
std::mutex g_instanceMutex;
StorageManage *g_instance = nullptr;

// Plain text, with nothing to destroy: the drive-preparing thread, let go at quitting
// while a drive held it, may still use them as the process ends.
const QLatin1String kDefaultStrategy("DefaultStrategy");
const QLatin1String kRootSeparator("--");

constexpr qint64 kTickMs = 500;
constexpr qint64 kCleanupEverySeconds = 5;

StrategyPlan allDayPlan()
{
    StrategyPlan plan;
    for (auto &day : plan.days)
        day[0] = PlanSegment{0, 86400};
    return plan;
}

std::atomic<int> g_workersRunning{0};
std::atomic<int> g_workersLetGo{0};

// Stops every channel of the strategies, each on a thread of its own, and returns once
// all stops returned.
void stopChannelsTogether(const OwnersList<StorageStrategy>::Items &strategies)
{
    // Each stop waits for its writer to close its file (a flush to the disk) or, for a
    // writer its drive holds, up to StorageCh::kLetGoMs: one after the other, those
    // waits would add up per channel.
    std::vector<std::thread> stopping;
    for (const std::shared_ptr<StorageStrategy> &strategy : strategies) {
        for (const std::shared_ptr<StorageCh> &channel : strategy->channels()) {
            try {
                stopping.emplace_back([channel] { channel->stop(); });
            } catch (const std::system_error &) {
                channel->stop();   // no thread to be had: stopped here
            }
        }
    }
    for (std::thread &thread : stopping)
        thread.join();
    // A channel a stop above did not see (none is added once the schedule ended).
    for (const std::shared_ptr<StorageStrategy> &strategy : strategies)
        strategy->stopAll();
}

} // namespace

// A background thread of the engine that owns what it uses (its stop request included):
// one that a drive holds is let go at quitting, and ends on its own once the drive
// answers, touching nothing of the engine.
struct StorageManage::Worker
{
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
    // The first run's default strategy, once the drives were listed (under mutex).
    bool madeDefault = false;
    bool adopted = false;
    StrategyInfo defaultInfo;

    static std::shared_ptr<Worker> launch(std::function<void(Worker &)> body)
    {
        auto worker = std::make_shared<Worker>();
        ++g_workersRunning;
        std::thread([worker, body] {
            body(*worker);
            std::lock_guard<std::mutex> lock(worker->mutex);
            worker->ended = true;
            --g_workersRunning;
            worker->endedChanged.notify_all();
        }).detach();
        return worker;
    }

    // Waits until the thread ended, or until the drive-answer bound has passed since
    // waiting began.
    void waitEnded(const DriveCallStart &since)
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended && !since.unansweredFor(StorageCh::kDriveAnswerMs))
            endedChanged.wait_for(lock, std::chrono::milliseconds(20));
    }
    bool hasEnded()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ended;
    }
    // At quitting: waits until the thread ended, or until kLetGoMs (real time) have
    // passed since realSinceMs. It owns what it uses, so one a drive holds (or a long
    // walk of a large drive) is let go rather than waited for, as a stop lets go of a
    // writer.
    void waitEndedOrLetGo(qint64 realSinceMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended && DriveCallStart::realNowMs() - realSinceMs <= StorageCh::kLetGoMs)
            endedChanged.wait_for(lock, std::chrono::milliseconds(20));
        if (!ended)
            ++g_workersLetGo;
    }
};

// The clean-up's workers, one per drive at a time (all the roots on one drive, however
// spelled, share it: a drive that stops answering holds them all alike): a drive that
// does not answer (frozen, a disk in error recovery, a hard network mount) holds its
// own worker alone, and is skipped until that worker ends, while every other drive is
// cleaned and measured as before. A worker is kept only until it ended, so the table
// holds the drives still at work, not every drive ever cleaned. Used by one thread;
// each worker owns what it uses.
//
// One drive is one clean-up in the whole process, not one per loop: a worker keeps its
// drive until it ended, across the passes of its loop and the loops of later engines
// (a worker a drive held at quitting is let go, and the next engine's loop finds it
// still at work). Which drive a root names may change meanwhile (a root is known by its
// path until its filesystem is found carrying its marker), so a worker's drive is asked
// anew of its roots whenever another would start: two workers freeing one drive would
// each take a pass's worth of its oldest recordings.
std::atomic<int> g_rootWorkersKept{0};

struct StorageManage::RootWorkers
{
    // This loop's workers that have not ended.
    QList<std::shared_ptr<Worker>> working;

    RootWorkers() = default;
    ~RootWorkers() { g_rootWorkersKept -= working.size(); }
    RootWorkers(const RootWorkers &) = delete;
    RootWorkers &operator=(const RootWorkers &) = delete;

    // Starts body on a worker for the drive of roots (drive, as the pass found it),
    // unless a worker of any loop is still at work on that drive: false then, and the
    // drive is skipped.
    bool start(const DriveKey &drive, const QStringList &roots, std::function<void(Worker &)> body)
    {
        prune();
        Claims &claims = Claims::all();
        std::lock_guard<std::mutex> lock(claims.mutex);
        claims.pruneEnded();
        for (const Claim &claim : claims.held) {
            if (claim.onDrive(drive))
                return false;
        }
        std::shared_ptr<Worker> worker = Worker::launch(std::move(body));
        claims.held.push_back(Claim{drive, roots, worker});
        working.append(worker);
        ++g_rootWorkersKept;
        return true;
    }
    // Forgets the workers that ended.
    void prune()
    {
        for (auto it = working.begin(); it != working.end();) {
            if ((*it)->hasEnded()) {
                it = working.erase(it);
                --g_rootWorkersKept;
            } else {
                ++it;
            }
        }
    }
    // Asks every worker to stop at its next step.
    void requestStop()
    {
        for (const std::shared_ptr<Worker> &worker : qAsConst(working))
            worker->stop.store(true);
    }
    // Waits until every worker ended, or until the drive-answer bound has passed since
    // waiting began; the workers a drive holds then are let go.
    void waitEnded(const DriveCallStart &since)
    {
        for (const std::shared_ptr<Worker> &worker : qAsConst(working))
            worker->waitEnded(since);
        prune();
    }

private:
    // A drive a worker is at work on: the drive its roots named when it started, and the
    // roots, whose drive is asked again (DriveKey asks no drive).
    struct Claim
    {
        DriveKey drive;
        QStringList roots;
        std::shared_ptr<Worker> worker;

        bool onDrive(const DriveKey &other) const
        {
            return drive == other
                   || std::any_of(roots.cbegin(), roots.cend(), [&](const QString &r) { return DriveKey::of(r) == other; });
        }
    };
    // Every loop's claims. Made once and never destroyed: a loop let go at quitting may
    // still come to it while the program's statics go.
    struct Claims
    {
        std::mutex mutex;
        std::vector<Claim> held;

        static Claims &all()
        {
            static Claims *const claims = new Claims;
            return *claims;
        }
        void pruneEnded()
        {
            held.erase(std::remove_if(held.begin(), held.end(), [](const Claim &c) { return c.worker->hasEnded(); }),
                       held.end());
        }
    };
};

// The roots grouped by the drive they lie on, each drive's in the order given.
static QList<QPair<DriveKey, QStringList>> byDrive(const QStringList &roots)
{
    QList<QPair<DriveKey, QStringList>> drives;
    for (const QString &root : roots) {
        if (root.isEmpty())
            continue;
        const DriveKey key = DriveKey::of(root);
        auto it = std::find_if(drives.begin(), drives.end(), [&](const QPair<DriveKey, QStringList> &d) { return d.first == key; });
        if (it == drives.end())
            drives.append({key, QStringList{root}});
        else if (!it->second.contains(root))
            it->second.append(root);
    }
    return drives;
}

StorageManage *StorageManage::instance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance) {
        g_instance = new StorageManage;
        // An engine its owner did not destroy (a program ending early on an error) goes
        // with the application: its schedule must not tick while the process's statics,
        // and the sources and clock its strategies use, are torn down after main.
        qAddPostRoutine(&StorageManage::destroyInstance);
    }
    return g_instance;
}

StorageManage *StorageManage::existingInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    return g_instance;
}

void StorageManage::destroyInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance)
        qRemovePostRoutine(&StorageManage::destroyInstance);
    delete g_instance;
    g_instance = nullptr;
}

void StorageManage::installRegistryHook()
{
    RecordingEngineHook hook;
    hook.create = [] { StorageManage::instance(); };
    hook.destroy = [] { StorageManage::destroyInstance(); };
    hook.deviceHasRecordChannels = [](const QString &serial) { return ClientDb::deviceHasStrategyChannel(serial); };
    hook.removeRecordChannel = [](const QString &serial, int ch) {
        // The lock keeps the engine from going while it drops the channel.
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        if (g_instance)
            return g_instance->removeRecordChannel(serial, ch);
        const QString strategy = ClientDb::strategyOfChannel(serial, ch);
        return strategy.isEmpty() || ClientDb::deleteStrategyChannel(strategy, serial, ch);
    };
    RecordingEngine::setHook(hook);
}

StorageManage::StorageManage()
    : m_timerContext(new QObject)
{
    QTimer::singleShot(2000, m_timerContext.get(), [this] { start(); });
}

StorageManage::~StorageManage()
{
    LocalPlayerAccess::setFunctions({});
    m_timerContext.reset();
    // Everything is asked to stop at once and waited for together: quitting costs the
    // longest of its waits, not their sum. The channels' recordings are finished (each
    // writer closes its file) before this returns, unless a drive holds the writer.
    m_stopSchedule.store(true);
    m_stopCleanup.store(true);
    for (const std::shared_ptr<Worker> &worker : {m_prepare, m_cleanup}) {
        if (worker)
            worker->stop.store(true);
    }
    const qint64 quittingMs = DriveCallStart::realNowMs();
    // The schedule's waits for drives are bounded: it is joined, so that no step of it
    // starts a channel again after the channels stopped.
    if (m_scheduleThread) {
        m_scheduleThread->join();
        m_scheduleThread.reset();
    }
    // The clean-up and drive-preparing threads are not waited for before the channels
    // stop: a clean-up walking a large drive, or held by a frozen one, would hold every
    // recording open meanwhile. Their bound runs from the quit's start, alongside.
    stopChannelsTogether(strategiesCopy());
    for (const std::shared_ptr<Worker> &worker : {m_prepare, m_cleanup}) {
        if (worker)
            worker->waitEndedOrLetGo(quittingMs);
    }
    m_strategies.takeAll();
}

int StorageManage::backgroundThreadsRunning()
{
    return g_workersRunning.load();
}

int StorageManage::cleanupWorkersKept()
{
    return g_rootWorkersKept.load();
}

int StorageManage::backgroundThreadsLetGo()
{
    return g_workersLetGo.load();
}

QString StorageManage::defaultDiskPartition(const QStringList &drives, const QString &systemRoot)
{
    if (drives.size() <= 1)
        return drives.join(kRootSeparator);
    QStringList others = drives;
    others.removeAll(systemRoot);
    return others.join(kRootSeparator);
}

void StorageManage::start()
{
    if (m_started.exchange(true))
        return;
    // The playback panes hold the players this engine opened and ask it for their
    // snapshots and files; a pointer that is not a player of this engine is refused.
    LocalPlayerAccess::Functions access;
    access.capture = [](void *player, const QString &path) {
        StorageManage *engine = existingInstance();
        return engine && engine->capture(static_cast<StoragePlayer *>(player), path);
    };
    access.currentFilePath = [](void *player) {
        StorageManage *engine = existingInstance();
        return engine ? engine->currentFilePath(static_cast<StoragePlayer *>(player)) : QString();
    };
    LocalPlayerAccess::setFunctions(access);
    // The stored strategies are loaded here, from the database alone. Listing the drives
    // (which asks every filesystem) and writing the drives' markers wait for the drives:
    // they are the schedule thread's first step, never the caller's.
    const QList<StrategyInfo> infos = ClientDb::selectStrategies();
    const bool firstRun = infos.isEmpty();
    QStringList roots;
    for (const StrategyInfo &info : infos)
        roots.append(info.DiskPartition.split(kRootSeparator));
    QList<std::shared_ptr<StorageStrategy>> loaded;
    for (const StrategyInfo &info : infos) {
        auto strategy = std::make_shared<StorageStrategy>();
        strategy->setInfo(info);
        strategy->setPlan(planFromJson(ClientDb::selectRecordPlan(info.name)));
        for (const StrategyChannel &channel : ClientDb::selectStrategyChannels(info.name))
            strategy->addChannel(channel.serialNum, channel.ch);
        loaded.append(strategy);
    }
    {
        // A strategy added before the start is already in the database as well: the
        // object in hand stands for it, so that no strategy is listed (and run) twice.
        m_strategies.change([&loaded](OwnersList<StorageStrategy>::Items &strategies) {
            OwnersList<StorageStrategy>::Items merged;
            for (const std::shared_ptr<StorageStrategy> &strategy : qAsConst(loaded)) {
                const QString name = strategy->info().name;
                const auto existing = std::find_if(strategies.cbegin(), strategies.cend(),
                                                   [&](const std::shared_ptr<StorageStrategy> &s) { return s->info().name == name; });
                merged.push_back(existing != strategies.cend() ? *existing : strategy);
            }
            for (const std::shared_ptr<StorageStrategy> &strategy : strategies) {
                if (std::find(merged.cbegin(), merged.cend(), strategy) == merged.cend())
                    merged.push_back(strategy);
            }
            strategies.swap(merged);
        });
    }
    QStringList kept;
    for (const std::shared_ptr<StorageStrategy> &strategy : strategiesCopy())
        kept.append(strategy->info().DiskPartition.split(kRootSeparator));
    m_stopCleanup.store(false);
    m_cleanup = Worker::launch([kept](Worker &worker) { cleanupLoop(kept, worker.stop); });
    m_prepare = Worker::launch([firstRun, roots](Worker &worker) { prepareDrives(firstRun, roots, worker); });
    m_stopSchedule.store(false);
    m_scheduleThread.reset(new std::thread(&StorageManage::scheduleLoop, this));
}

void StorageManage::prepareDrives(bool firstRun, const QStringList &roots, Worker &worker)
{
    if (firstRun && !worker.stop.load()) {
        StrategyInfo info;
        info.name = kDefaultStrategy;
        info.DiskPartition = defaultDiskPartition(listFixedDrives(), systemDriveRoot());
        RecordingDrives::choose(info.DiskPartition.split(kRootSeparator));
        // An operator who saved a strategy of that name meanwhile keeps it.
        const bool made = !worker.stop.load() && ClientDb::insertStrategy(info);
        if (made)
            ClientDb::insertRecordPlan(info.name, planToJson(allDayPlan()));
        std::lock_guard<std::mutex> lock(worker.mutex);
        worker.madeDefault = made;
        worker.defaultInfo = info;
    }
    // Roots stored before their filesystems were noted are taken as they are now.
    if (!worker.stop.load())
        RecordingDrives::noteUnknown(roots);
}

void StorageManage::adoptDefaultStrategy()
{
    StrategyInfo info;
    {
        std::lock_guard<std::mutex> lock(m_prepare->mutex);
        if (!m_prepare->madeDefault || m_prepare->adopted)
            return;
        m_prepare->adopted = true;
        info = m_prepare->defaultInfo;
    }
    auto strategy = std::make_shared<StorageStrategy>();
    strategy->setInfo(info);
    strategy->setPlan(allDayPlan());
    m_strategies.change([&strategy](OwnersList<StorageStrategy>::Items &strategies) {
        strategies.insert(strategies.begin(), std::move(strategy));
    });
}

OwnersList<StorageStrategy>::Items StorageManage::strategiesCopy() const
{
    return m_strategies.snapshot();
}

std::shared_ptr<StorageStrategy> StorageManage::findStrategy(const QString &name) const
{
    for (const std::shared_ptr<StorageStrategy> &strategy : strategiesCopy()) {
        if (strategy->info().name == name)
            return strategy;
    }
    return nullptr;
}

void StorageManage::scheduleStep(bool dateChanged)
{
    // A copy of the owners: a strategy removed meanwhile lives until this pass let go.
    for (const std::shared_ptr<StorageStrategy> &strategy : strategiesCopy()) {
        if (m_stopSchedule.load())
            return;
        if (dateChanged)
            strategy->onDateChanged();
        strategy->tick();
    }
}

void StorageManage::scheduleLoop()
{
    orvex::Clock &clock = orvex::Clock::instance();
    QDate today = clock.now().date();
    while (!m_stopSchedule.load()) {
        adoptDefaultStrategy();
        const QDate date = clock.now().date();
        const bool changed = date != today;
        today = date;
        scheduleStep(changed);
        if (m_stopSchedule.load())
            break;
        clock.sleepMs(kTickMs, &m_stopSchedule);
    }
}

void StorageManage::cleanupPass()
{
    RootWorkers workers;
    cleanupPass(m_stopCleanup, workers);
    workers.waitEnded(DriveCallStart::now());
}

void StorageManage::cleanupPass(const std::atomic<bool> &stop, RootWorkers &workers)
{
    // The drives done since the last pass are forgotten, those left out of it too.
    workers.prune();
    const QStringList stored = ClientDb::selectDiskPartitions();
    const QStringList recycling = ClientDb::selectRecyclingDiskPartitions();
    forgetDiskStatesBut(stored);
    const QList<DriveEntry> mounted = DriveSource::instance().mountTable();
    QStringList roots = stored;
    for (const QString &root : recycling) {
        if (!roots.contains(root))
            roots.append(root);
    }
    for (const QPair<DriveKey, QStringList> &drive : byDrive(roots)) {
        if (stop.load())
            return;
        const QStringList driveRoots = drive.second;
        workers.start(drive.first, driveRoots, [driveRoots, recycling, mounted](Worker &worker) {
            // A root spelled twice (a separator more or less) is one tree: it is freed once
            // a pass, and each spelling's free space is read.
            QStringList freed;
            for (const QString &root : driveRoots) {
                if (worker.stop.load())
                    return;
                const QString tree = QDir::cleanPath(root);
                if (cleanRoot(root, recycling.contains(root) && !freed.contains(tree), mounted, worker.stop))
                    freed.append(tree);
            }
        });
    }
}

bool StorageManage::cleanRoot(const QString &root, bool recycling, const QList<DriveEntry> &mounted,
                              const std::atomic<bool> &stop)
{
    refreshDiskState(root);
    // An absent drive's folder lies on the disk below it: its room is not the drive's.
    if (!recycling || stop.load() || !RecordingDrives::isPresent(root, mounted))
        return false;
    const DiskSpaceState state = diskState(root);
    if (state == DiskSpaceFull || state == DiskSpaceLow)
        DiskCleanup::freeRoot(root);
    return true;
}

void StorageManage::removeStrandedRecordings(const QStringList &roots, RootWorkers &workers)
{
    const QList<DriveEntry> mounted = DriveSource::instance().mountTable();
    for (const QPair<DriveKey, QStringList> &drive : byDrive(roots)) {
        const QStringList driveRoots = drive.second;
        workers.start(drive.first, driveRoots, [driveRoots, mounted](Worker &worker) {
            for (const QString &root : driveRoots) {
                // An absent drive's folder lies on the disk below it.
                if (!worker.stop.load() && RecordingDrives::isPresent(root, mounted))
                    DiskCleanup::removeStranded(root);
            }
        });
    }
}

void StorageManage::cleanupLoop(const QStringList &roots, const std::atomic<bool> &stop)
{
    // Once at the start, here rather than on the thread that started the engine, which
    // must not wait on a drive; the channels that begin meanwhile hold their files. A
    // drive still at it when the passes begin is skipped by them until it is done.
    RootWorkers workers;
    removeStrandedRecordings(roots, workers);
    orvex::Clock &clock = orvex::Clock::instance();
    qint64 lastPass = clock.secsSinceEpoch();
    while (!stop.load()) {
        const qint64 now = clock.secsSinceEpoch();
        if (now - lastPass < kCleanupEverySeconds && now >= lastPass) {
            clock.sleepMs(kTickMs, &stop);
            continue;
        }
        lastPass = now;
        cleanupPass(stop, workers);
        clock.sleepMs(kTickMs, &stop);
    }
    // Quitting: the drives that answer finish their step; a held one is let go.
    workers.requestStop();
    workers.waitEnded(DriveCallStart::now());
}

bool StorageManage::addStrategy(const StrategyInfo &info)
{
    if (!ClientDb::insertStrategy(info))
        return false;
    // The drives of a new strategy are the operator's choice of what is listed now,
    // noted without waiting for a drive that does not answer: the caller may be the GUI.
    DriveChoice::choose(info.DiskPartition.split(kRootSeparator));
    auto strategy = std::make_shared<StorageStrategy>();
    strategy->setInfo(info);
    strategy->setPlan(StrategyPlan());
    ClientDb::insertRecordPlan(info.name, planToJson(StrategyPlan()));
    m_strategies.append(std::move(strategy));
    return true;
}

bool StorageManage::deleteStrategy(const QString &name)
{
    if (!ClientDb::deleteStrategy(name))
        return false;
    const std::shared_ptr<StorageStrategy> removed
        = m_strategies.takeFirst([&name](const StorageStrategy &strategy) { return strategy.info().name == name; });
    if (removed) {
        ClientDb::deleteStrategyChannels(name);
        ClientDb::deleteRecordPlan(name);
        removed->stopAll();
    }
    return true;
}

bool StorageManage::setStrategyInfo(const StrategyInfo &info)
{
    if (!ClientDb::updateStrategy(info))
        return false;
    if (const std::shared_ptr<StorageStrategy> strategy = findStrategy(info.name))
        strategy->setInfo(info);
    return true;
}

QList<StrategyInfo> StorageManage::strategyInfos() const
{
    QList<StrategyInfo> out;
    for (const std::shared_ptr<StorageStrategy> &strategy : strategiesCopy())
        out.append(strategy->info());
    return out;
}

StrategyPlan StorageManage::strategyPlan(const QString &name) const
{
    return planFromJson(ClientDb::selectRecordPlan(name));
}

bool StorageManage::setStrategyPlan(const QString &name, const StrategyPlan &plan)
{
    if (ClientDb::updateRecordPlan(name, planToJson(plan))) {
        if (const std::shared_ptr<StorageStrategy> strategy = findStrategy(name))
            strategy->setPlan(plan);
    }
    return true;
}

bool StorageManage::strategyHasChannels(const QString &name) const
{
    const std::shared_ptr<StorageStrategy> strategy = findStrategy(name);
    return strategy && strategy->hasChannels();
}

bool StorageManage::addChannel(const QString &strategyName, const QString &serialNum, int ch)
{
    if (!ClientDb::insertStrategyChannel(strategyName, serialNum, ch))
        return false;
    if (const std::shared_ptr<StorageStrategy> strategy = findStrategy(strategyName))
        strategy->addChannel(serialNum, ch);
    return true;
}

bool StorageManage::removeChannel(const QString &strategyName, const QString &serialNum, int ch)
{
    if (!ClientDb::deleteStrategyChannel(strategyName, serialNum, ch))
        return false;
    if (const std::shared_ptr<StorageStrategy> strategy = findStrategy(strategyName))
        strategy->removeChannel(serialNum, ch);
    return true;
}

bool StorageManage::removeRecordChannel(const QString &serialNum, int ch)
{
    const QString name = ClientDb::strategyOfChannel(serialNum, ch);
    if (name.isEmpty())
        return true;
    ClientDb::deleteStrategyChannel(name, serialNum, ch);
    if (const std::shared_ptr<StorageStrategy> strategy = findStrategy(name))
        strategy->removeChannel(serialNum, ch);
    return true;
}

QList<StrategyChannel> StorageManage::strategyChannels(const QString &strategyName) const
{
    return ClientDb::selectStrategyChannels(strategyName);
}

bool StorageManage::setStrategyRunning(const QString &strategyName, bool startRun)
{
    const std::shared_ptr<StorageStrategy> strategy = findStrategy(strategyName);
    if (!strategy)
        return false;
    strategy->setRunning(startRun);
    ClientDb::updateStrategy(strategy->info());
    return true;
}

QList<DriveReport> StorageManage::driveReports(const QString &strategyName) const
{
    const std::shared_ptr<StorageStrategy> strategy = findStrategy(strategyName);
    return strategy ? strategy->driveReports() : QList<DriveReport>();
}

QStringList StorageManage::fixedDrives() const
{
    return listFixedDrives();
}

bool StorageManage::deviceHasRecordChannels(const QString &serialNum) const
{
    return ClientDb::deviceHasStrategyChannel(serialNum);
}

bool StorageManage::isChannelRecording(const QString &serialNum, int ch) const
{
    for (const std::shared_ptr<StorageStrategy> &strategy : strategiesCopy()) {
        for (const std::shared_ptr<StorageCh> &channel : strategy->channels()) {
            if (channel->serialNum() == serialNum && channel->ch() == ch)
                return channel->isRecording();
        }
    }
    return false;
}

QList<StorageManage::ChannelFolder> StorageManage::channelFolders(const QString &serial, int ch, bool *known) const
{
    if (known)
        *known = false;
    const std::shared_ptr<DeviceBase> device = RecordingSources::findDevice(serial);
    if (!device)
        return {};
    const QString name = ClientDb::strategyOfChannel(serial, ch);
    if (name.isEmpty())
        return {};
    const std::shared_ptr<StorageStrategy> strategy = findStrategy(name);
    if (!strategy)
        return {};
    const QString deviceFolder = RecordingLayout::deviceFolder(device->deviceInfo(), ch);
    if (deviceFolder.isEmpty())
        return {};
    QList<ChannelFolder> folders;
    for (const QString &root : strategy->info().DiskPartition.split(kRootSeparator)) {
        if (root.isEmpty())
            continue;
        if (known)
            *known = true;
        folders.append({root, RecordingLayout::recordsFolder(root) + QLatin1Char('/') + deviceFolder});
    }
    return folders;
}

QList<std::shared_ptr<const TreeFolder>> StorageManage::dayFolders(const QList<ChannelFolder> &channel,
                                                                    const QDate &date)
{
    // Only what the recorder could have written and the clean-up frees: a folder that
    // is a link (or another filesystem) below the drive is not the drive's, and what is
    // read of it goes through the handle found so.
    QList<std::shared_ptr<const TreeFolder>> folders;
    for (const ChannelFolder &folder : channel) {
        auto day = std::make_shared<const TreeFolder>(DriveFolders::openOwnFolder(
            folder.root, folder.path + QLatin1Char('/') + RecordingLayout::dayFolderName(date)));
        if (day->isValid())
            folders.append(std::move(day));
    }
    return folders;
}

QList<StorageManage::Overnight> StorageManage::overnightInto(const QList<ChannelFolder> &channel, const QDate &date)
{
    QList<Overnight> found;
    for (const std::shared_ptr<const TreeFolder> &dayBefore : dayFolders(channel, date.addDays(-1))) {
        for (const OvernightFiles::File &file : OvernightFiles::into(*dayBefore, date))
            found.append({dayBefore, file});
    }
    return found;
}

int StorageManage::searchMonthRecords(const QString &serial, int ch, int year, int month) const
{
    const QDate first(year, month, 1);
    if (!first.isValid())
        return 0;
    const QList<ChannelFolder> channel = channelFolders(serial, ch);
    int mask = 0;
    bool dayBeforeHasFolder = !dayFolders(channel, first.addDays(-1)).isEmpty();
    for (QDate d = first; d < first.addMonths(1); d = d.addDays(1)) {
        // A day is marked when it has a folder, or when its only seconds are those of
        // the day before's last file, which ran on past midnight: its search lists them.
        // The day before is looked at only where it has a folder of its own.
        const bool hasFolder = !dayFolders(channel, d).isEmpty();
        if (hasFolder || (dayBeforeHasFolder && !overnightInto(channel, d).isEmpty()))
            mask |= 1 << (d.day() - 1);
        dayBeforeHasFolder = hasFolder;
    }
    return mask;
}

bool StorageManage::searchDayRecords(const QString &serial, int ch, int year, int month, int day,
                                     QList<OrvexClient_SearchRecord_Param> *records) const
{
    const QDate date(year, month, day);
    bool known = false;
    const QList<ChannelFolder> channel = date.isValid() ? channelFolders(serial, ch, &known) : QList<ChannelFolder>();
    if (!records || !known)
        return false;
    const QString dayText = RecordingLayout::dayFolderName(date);
    // The next day's first moment: 01:00 where summer time begins at 00:00.
    const qint64 dayEnd = date.addDays(1).startOfDay().toSecsSinceEpoch();
    QVector<QPair<RecordingLayout::FileOrder, OrvexClient_SearchRecord_Param>> found;
    // The part of the day before's files that ran on past midnight (no group kept to begin
    // the day's file with, see OvernightFiles): the day's seconds from its first moment.
    const qint64 dayStart = date.startOfDay().toSecsSinceEpoch();
    for (const Overnight &overnight : overnightInto(channel, date)) {
        OrvexClient_SearchRecord_Param span;
        span.recordType = 1;
        span.startTime = static_cast<int>(dayStart);
        span.endTime = static_cast<int>(overnight.file.end);
        found.append({overnight.file.order, span});
    }
    for (const std::shared_ptr<const TreeFolder> &day : dayFolders(channel, date)) {
        // Only what the clean-up frees in turn is listed: a file of another name stays
        // out of the time line, whoever put it there.
        for (const RecordingLayout::DayRecording &r : RecordingLayout::recordingsIn(*day, dayText)) {
            // A file without one whole picture (empty, cut before its first fragment
            // was complete, not an MP4 at all) is no recording: nothing of it plays.
            const qint64 durationUs = RecordingLayout::durationUs(*day, r.name);
            if (durationUs <= 0)
                continue;
            // A file may run on past midnight (to the stream's next key frame, where the
            // group to begin the new day's file with could not be kept): its seconds from
            // there are the next day's, and that day's search lists them. So, whatever
            // its index claims, its span here ends with the day: at the next day's first
            // moment for a file whose last part-second is the day's last.
            OrvexClient_SearchRecord_Param span;
            span.recordType = 1;
            span.startTime = static_cast<int>(r.start.toSecsSinceEpoch());
            span.endTime = static_cast<int>(qMin(RecordingLayout::endSecond(r.start.toSecsSinceEpoch(), durationUs), dayEnd));
            found.append({r.order, span});
        }
    }
    if (!found.isEmpty()) {
        // The spans of one second keep the order their files were begun in; the sort by
        // start only places the caller's spans among them.
        records->append(RecordingLayout::inFileOrder(std::move(found)));
        std::stable_sort(records->begin(), records->end(),
                         [](const OrvexClient_SearchRecord_Param &a, const OrvexClient_SearchRecord_Param &b) {
                             return a.startTime < b.startTime;
                         });
    }
    return true;
}

StoragePlayer *StorageManage::openPlayer(const QString &serial, int ch, qint64 startTime, qint64,
                                         QWidget *videoWidget)
{
    if (!videoWidget)
        return nullptr;
    const QDate date = QDateTime::fromSecsSinceEpoch(startTime).date();
    const QString dayText = RecordingLayout::dayFolderName(date);
    const QList<ChannelFolder> channel = channelFolders(serial, ch);
    QList<PlayerFile> files;
    // The day before's files that ran on past midnight play the day's first seconds, as
    // the day's search lists them.
    for (const Overnight &overnight : overnightInto(channel, date))
        files.append(PlayerFile{overnight.folder, overnight.file.name, overnight.file});
    for (const std::shared_ptr<const TreeFolder> &day : dayFolders(channel, date)) {
        // Every file of the day goes into the list, as the player has always taken them;
        // a name outside the recordings' grammar has no start and is played after them
        // (one that is no MP4 fails to open there and is passed over).
        for (const QString &name : day->list(TreeFolder::Kind::Files)) {
            if (!name.startsWith(QLatin1Char('.')))   // hidden entries are no recordings
                files.append(PlayerFile{day, name, {}});
        }
    }
    if (files.isEmpty())
        return nullptr;
    auto *player = new StoragePlayer;
    player->open(files, dayText, videoWidget);
    std::unique_lock<std::mutex> lock(m_playersMutex);
    m_players.append(player);
    return player;
}

bool StorageManage::hasPlayer(StoragePlayer *player) const
{
    std::unique_lock<std::mutex> lock(m_playersMutex);
    return player && m_players.contains(player);
}

void StorageManage::play(StoragePlayer *player)
{
    if (hasPlayer(player))
        player->play();
}

void StorageManage::pause(StoragePlayer *player)
{
    if (hasPlayer(player))
        player->pause();
}

void StorageManage::seek(StoragePlayer *player, qint64 time)
{
    if (hasPlayer(player))
        player->seek(time);
}

void StorageManage::fast(StoragePlayer *player)
{
    if (hasPlayer(player))
        player->fast();
}

void StorageManage::slow(StoragePlayer *player)
{
    if (hasPlayer(player))
        player->slow();
}

void StorageManage::setSound(StoragePlayer *player, bool on)
{
    if (hasPlayer(player))
        player->setSound(on);
}

bool StorageManage::capture(StoragePlayer *player, const QString &path)
{
    return hasPlayer(player) && player->capture(path);
}

void StorageManage::closePlayer(StoragePlayer *player)
{
    {
        std::unique_lock<std::mutex> lock(m_playersMutex);
        if (!player || !m_players.removeOne(player))
            return;
    }
    player->stop();
    delete player;
}

qint64 StorageManage::currentTime(StoragePlayer *player) const
{
    return hasPlayer(player) ? player->currentTime() : 0;
}

QString StorageManage::currentFilePath(StoragePlayer *player) const
{
    return hasPlayer(player) ? player->currentFilePath() : QString();
}
