#include "StorageStrategy.h"

#include "Clock.h"
#include "DeviceBase.h"
#include "DiskSpace.h"
#include "DriveLook.h"
#include "DriveSource.h"
#include "RecordingDrives.h"
#include "RecordingSources.h"
#include "StorageCh.h"
#include <algorithm>
#include <mutex>

StorageStrategy::~StorageStrategy()
{
    stopAll();
}

void StorageStrategy::setInfo(const StrategyInfo &info)
{
    OwnersList<StorageCh>::Items copy;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (info == m_info)
            return;
        copy = m_channels.snapshot();
    }
    for (const std::shared_ptr<StorageCh> &channel : copy) {
        channel->stop();
        channel->setStrategyInfo(info);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_info = info;
}

StrategyInfo StorageStrategy::info() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_info;
}

void StorageStrategy::setPlan(const StrategyPlan &plan)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_plan = plan;
}

StrategyPlan StorageStrategy::plan() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_plan;
}

void StorageStrategy::setRunning(bool startRun)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_info.startRun = startRun;
}

bool StorageStrategy::addChannel(const QString &serialNum, int ch)
{
    if (!RecordingSources::findDevice(serialNum))
        return false;
    auto channel = std::make_shared<StorageCh>(serialNum, ch);
    std::unique_lock<std::mutex> lock(m_mutex);
    channel->setStrategyInfo(m_info);
    m_channels.append(std::move(channel));
    return true;
}

void StorageStrategy::removeChannel(const QString &serialNum, int ch)
{
    const std::shared_ptr<StorageCh> removed = m_channels.takeFirst(
        [&](const StorageCh &channel) { return channel.serialNum() == serialNum && channel.ch() == ch; });
    // A tick may hold it too; whoever lets go last destroys it.
    if (removed) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_returnTo.remove(removed.get());
        }
        removed->retire();
    }
}

bool StorageStrategy::hasChannels() const
{
    return !m_channels.isEmpty();
}

OwnersList<StorageCh>::Items StorageStrategy::channels() const
{
    return m_channels.snapshot();
}

void StorageStrategy::onDateChanged()
{
    for (const std::shared_ptr<StorageCh> &channel : channels()) {
        if (channel->isStarted())
            channel->dateChanged();
    }
}

void StorageStrategy::stopAll()
{
    for (const std::shared_ptr<StorageCh> &channel : channels())
        channel->stop();
}

bool StorageStrategy::hasRoom(const StrategyInfo &info, const QString &root)
{
    const DiskSpaceState state = diskState(root);
    return state == DiskSpaceOk || (info.storageStrategy == 0 && (state == DiskSpaceLow || state == DiskSpaceWarn));
}

QString StorageStrategy::chooseRoot(const StrategyInfo &info, const QStringList &absent)
{
    const QStringList roots = info.DiskPartition.split(QStringLiteral("--"));
    QString chosen;
    for (int i = roots.size() - 1; i >= 0; --i) {
        if (absent.contains(roots.at(i)))
            continue;
        if (diskState(roots.at(i)) == DiskSpaceOk)
            return roots.at(i);
        if (hasRoom(info, roots.at(i)))
            chosen = roots.at(i);
    }
    return chosen;
}

void StorageStrategy::tick()
{
    StrategyInfo info;
    StrategyPlan plan;
    OwnersList<StorageCh>::Items copy;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        info = m_info;
        plan = m_plan;
        copy = m_channels.snapshot();
    }

    // Which roots are on the filesystems chosen for them, once per tick for all of them,
    // each looked at on a thread of its own: a drive that does not answer within the
    // bound counts as failing, and the others are decided on meanwhile.
    const QStringList roots = info.DiskPartition.split(QStringLiteral("--"));
    QList<std::shared_ptr<DriveLook>> looks;
    // Looks at roots no longer listed end after the lock is let go: one its drive holds
    // is waited for a while, and the callers' info and reports must not wait with it.
    QHash<QString, std::shared_ptr<DriveLook>> kept;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (const QString &root : roots) {
            if (root.isEmpty() || kept.contains(root))
                continue;
            std::shared_ptr<DriveLook> look = m_looks.value(root);
            if (!look)
                look = std::make_shared<DriveLook>(root);
            kept.insert(root, look);
        }
        m_looks.swap(kept);
        for (const QString &root : roots)
            looks.append(m_looks.value(root));
    }
    const QList<DriveEntry> mounted = DriveSource::instance().mountTable();
    for (const std::shared_ptr<DriveLook> &look : qAsConst(looks)) {
        if (look)
            look->ask(mounted);
    }
    QStringList absent;
    QStringList unanswered;
    for (int i = 0; i < roots.size(); ++i) {
        if (!looks.at(i))
            continue;
        const DriveLook::Answer answer = looks.at(i)->answer(StorageCh::kDriveAnswerMs);
        if (answer == DriveLook::Answer::Absent)
            absent.append(roots.at(i));
        else if (answer == DriveLook::Answer::NoAnswer)
            unanswered.append(roots.at(i));
        else if (StorageCh::anyHeldOn(roots.at(i)))
            // A frozen drive still answers reads, so its look may find it present; a
            // write it has kept waiting past the bound says otherwise.
            unanswered.append(roots.at(i));
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_absent = absent;
        m_unanswered = unanswered;
    }
    // A file open on a drive that went away is closed now: nothing more goes to the
    // folder its mount left behind. A channel whose writer its drive has held past the
    // bound records nothing either; it stops in the same way (the held writer is let go
    // and closes its file once the drive answers) and starts again on another drive.
    for (const std::shared_ptr<StorageCh> &channel : copy) {
        if (!channel->isStarted())
            continue;
        const QString on = channel->rootPath();
        if (absent.contains(on) || channel->isHeldByDrive()) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_returnTo.insert(channel.get(), on);
            }
            channel->stop();
        }
    }
    // Nothing new goes to a drive that does not answer.
    const QStringList unusable = absent + unanswered;
    // A drive a channel's file failed on (its writer shows failing) is failing: it is
    // left for a pause, counted once per pause and doubling while it fails again when
    // tried after it, and shows failing until a channel records on it again, without a
    // failure, for kRecoveredSeconds after the pause.
    const qint64 steady = orvex::Clock::instance().steadyMs();
    QStringList failing;
    {
        QStringList failingNow;
        QStringList recordingOn;
        for (const std::shared_ptr<StorageCh> &channel : copy) {
            if (!channel->isStarted() || channel->isHeldByDrive())
                continue;
            const QString on = channel->rootPath();
            if (channel->isDriveFailing())
                failingNow.append(on);
            else if (!on.isEmpty() && channel->currentFilePath().startsWith(on))
                recordingOn.append(on);
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        for (const QString &on : qAsConst(failingNow)) {
            FailedDrive &drive = m_failed[on];
            if (steady >= drive.retryAtMs) {
                ++drive.failures;
                drive.retryAtMs = steady + ChannelWriter::retryPauseMs(drive.failures);
            }
        }
        for (auto it = m_failed.begin(); it != m_failed.end();) {
            const bool well = !roots.contains(it.key())
                              || (!failingNow.contains(it.key()) && recordingOn.contains(it.key())
                                  && steady >= it.value().retryAtMs + ChannelWriter::kRecoveredSeconds * 1000LL);
            it = well ? m_failed.erase(it) : std::next(it);
        }
        failing = failingAt(steady);
    }

    const QDateTime now = orvex::Clock::instance().now();
    const QTime time = now.time();
    const int second = time.hour() * 3600 + time.minute() * 60 + time.second();
    const int day = now.date().dayOfWeek() % 7;   // Qt counts Monday 1 ... Sunday 7

    if (!info.startRun || !plan.covers(day, second)) {
        for (const std::shared_ptr<StorageCh> &channel : copy)
            channel->stop();
        return;
    }
    // A failing drive only when no other will do: its channels try again after their
    // pauses there, as they did before it was found failing.
    QString root = chooseRoot(info, unusable + failing);
    if (root.isEmpty())
        root = chooseRoot(info, unusable);
    if (root.isEmpty()) {
        for (const std::shared_ptr<StorageCh> &channel : copy)
            channel->stop();
        return;
    }
    for (const std::shared_ptr<StorageCh> &channel : copy) {
        const std::shared_ptr<DeviceBase> device = RecordingSources::findDevice(channel->serialNum());
        if (!device || device->isRemoved() || !device->isOnline()) {
            channel->stop();
        } else if (channel->isStarted()) {
            channel->checkStall();
            const QString on = channel->rootPath();
            if (failing.contains(on) && !failing.contains(root) && root != on) {
                // Its next file, at its next key frame, goes to the drive chosen; the
                // writer's failing mark goes with the drive it failed on.
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    if (!m_returnTo.contains(channel.get()))
                        m_returnTo.insert(channel.get(), on);
                }
                channel->setRootPath(root);
                continue;
            }
            QString back;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                back = m_returnTo.value(channel.get());
            }
            const bool stillListed = info.DiskPartition.split(QStringLiteral("--")).contains(back);
            if (!back.isEmpty() && stillListed && !unusable.contains(back) && !failing.contains(back)
                && hasRoom(info, back)) {
                channel->setRootPath(back);   // taken at the next file
                std::unique_lock<std::mutex> lock(m_mutex);
                m_returnTo.remove(channel.get());
            }
        } else {
            channel->setRootPath(root);
            if (channel->start()) {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_returnTo.value(channel.get()) == root)
                    m_returnTo.remove(channel.get());
            }
        }
    }
}

QList<DriveReport> StorageStrategy::driveReports() const
{
    StrategyInfo info;
    QStringList absent;
    QStringList unanswered;
    OwnersList<StorageCh>::Items copy;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        info = m_info;
        absent = m_absent;
        // A drive a channel's files failed on shows failing until it takes files again.
        unanswered = m_unanswered + m_failed.keys();
        copy = m_channels.snapshot();
    }
    QList<DriveReport> reports;
    for (const QString &root : info.DiskPartition.split(QStringLiteral("--"))) {
        if (root.isEmpty())
            continue;
        DriveReport report;
        report.root = root;
        if (absent.contains(root)) {
            report.status = DriveStatus::Absent;
        } else if (unanswered.contains(root)
                   || std::any_of(copy.cbegin(), copy.cend(), [&](const std::shared_ptr<StorageCh> &c) {
                          return c->isDriveFailing() && c->rootPath() == root;
                      })) {
            report.status = DriveStatus::Failing;
        } else if (diskState(root) == DiskSpaceFull) {
            report.status = DriveStatus::Full;
        }
        reports.append(report);
    }
    return reports;
}

QStringList StorageStrategy::failingAt(qint64 steadyMs) const
{
    QStringList roots;
    for (auto it = m_failed.cbegin(); it != m_failed.cend(); ++it) {
        if (steadyMs < it.value().retryAtMs)
            roots.append(it.key());
    }
    return roots;
}
