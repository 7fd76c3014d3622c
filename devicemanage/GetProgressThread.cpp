#include "GetProgressThread.h"

#include "Clock.h"
#include "DeviceBase.h"
#include "DeviceRegistry.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <random>

namespace {

std::atomic<qint64> g_progressLimitMs{10 * 60 * 1000};
std::atomic<qint64> g_returnLimitMs{10 * 60 * 1000};
std::atomic<qint64> g_leaveLimitMs{60 * 1000};
std::atomic<int> g_running{0};

constexpr qint64 SimulatedStepMs = 300;
constexpr qint64 PollMs = 200;
// Queries in a row a device must miss before it counts as rebooting.
constexpr int AwayAfterMissed = 2;
// Progress queries in a row that may go unanswered before the upgrade counts as failed.
constexpr int FailedAfterUnanswered = 3;

// A registered device that is online; null otherwise.
std::shared_ptr<DeviceBase> onlineDevice(const QString &serial)
{
    std::shared_ptr<DeviceBase> device = DeviceRegistry::lookUp(serial);
    return device && device->isOnline() ? device : nullptr;
}

} // namespace

GetProgressThread::GetProgressThread(QString serial, int row, int type)
    : m_serial(std::move(serial)), m_row(row), m_type(type)
{
    // Thirty values below 99 and the 99 itself, ascending: the look of an upload that
    // the device does not report on.
    std::mt19937 random(quint32(QDateTime::currentMSecsSinceEpoch()));
    for (int i = 0; i < 30; ++i)
        m_progressQueue.append(int(random() % 99));
    m_progressQueue.append(99);
    std::sort(m_progressQueue.begin(), m_progressQueue.end());
}

GetProgressThread::~GetProgressThread()
{
    // Never ended by force: a thread still running is asked to stop and waited for.
    requestStop();
    wait();
}

void GetProgressThread::setTimeLimits(qint64 progressMs, qint64 returnMs, qint64 leaveMs)
{
    g_progressLimitMs = progressMs;
    g_returnLimitMs = returnMs;
    g_leaveLimitMs = leaveMs;
}

qint64 GetProgressThread::leaveLimitMs()
{
    return g_leaveLimitMs;
}

qint64 GetProgressThread::progressLimitMs()
{
    return g_progressLimitMs;
}

qint64 GetProgressThread::returnLimitMs()
{
    return g_returnLimitMs;
}

int GetProgressThread::runningCount()
{
    return g_running;
}

bool GetProgressThread::pause(qint64 ms)
{
    if (m_stop)
        return false;
    return orvex::Clock::instance().sleepMs(ms, &m_stop) && !m_stop;
}

void GetProgressThread::run()
{
    ++g_running;
    switch (m_type) {
    case SimulatedUpload:
        runSimulatedUpload();
        break;
    case DeviceProgress:
        runDeviceProgress();
        break;
    case Upload:
        runUpload();
        break;
    case WaitOnline:
        runWaitOnline();
        break;
    default:
        break;
    }
    --g_running;
}

void GetProgressThread::runSimulatedUpload()
{
    QList<int> queue = m_progressQueue;
    while (!queue.isEmpty()) {
        emit send_upgrade_progress(m_serial, m_row, queue.takeFirst(), m_type);
        if (!pause(SimulatedStepMs))
            return;
    }
}

void GetProgressThread::runDeviceProgress()
{
    const std::shared_ptr<DeviceBase> device = onlineDevice(m_serial);
    if (!device)
        return;
    const qint64 deadline = orvex::Clock::instance().steadyMs() + g_progressLimitMs;
    int unanswered = 0;
    for (;;) {
        const int progress = device->getUpgradeProgress();
        if (progress == DeviceBase::NoProgressAnswer) {
            // A camera busy writing its firmware may miss a query (an HTTP error, a
            // dropped connection) and carry on; the row keeps its last progress. Only a
            // device that stays unanswered has failed.
            if (++unanswered >= FailedAfterUnanswered) {
                qDebug().noquote() << QStringLiteral("upgrade progress of %1 unanswered %2 times in a row")
                                          .arg(m_serial)
                                          .arg(unanswered);
                emit send_upgrade_progress(m_serial, m_row, -1, m_type);
                return;
            }
        } else {
            unanswered = 0;
            // Any other value below 0 is the device reporting a failure.
            const int shown = progress < 0 ? -1 : progress;
            emit send_upgrade_progress(m_serial, m_row, shown, m_type);
            if (shown >= 100 || shown == -1)
                return;
        }
        if (orvex::Clock::instance().steadyMs() >= deadline) {
            // A device that never finishes is taken as failed rather than followed
            // for ever.
            qDebug().noquote() << QStringLiteral("upgrade progress of %1 timed out").arg(m_serial);
            emit send_upgrade_progress(m_serial, m_row, -1, m_type);
            return;
        }
        if (!pause(PollMs))
            return;
    }
}

void GetProgressThread::runUpload()
{
    const std::shared_ptr<DeviceBase> device = onlineDevice(m_serial);
    if (!device)
        return;
    const bool result = device->upgradeFirmware(m_filePath);
    emit send_upload_result(m_serial, m_row, result, m_type);
}

void GetProgressThread::runWaitOnline()
{
    std::shared_ptr<DeviceBase> device = DeviceRegistry::lookUp(m_serial);
    if (!device)
        return;
    const QString before = device->deviceInfo().softwareVersion;

    // Done is the device answering with another version than the one it ran before: an
    // answer with the old version is no return, whether the device has not gone yet,
    // missed a query for a passing network error, or came back without the new
    // firmware. One missed query is no reboot either (each answer starts the count
    // again); the row shows the reboot once the device missed several in a row. A device
    // back from its reboot that still answers with the old version after a short grace
    // (a device may report its old version for a moment while it starts) kept its old
    // firmware: the row ends as failed then, not at the return limit. The wait is
    // bounded: by the leave and return limits from the start, and by the return limit
    // once the device went away; at the limit the row ends as failed.
    const qint64 start = orvex::Clock::instance().steadyMs();
    qint64 deadline = start + g_leaveLimitMs + g_returnLimitMs;
    int missed = 0;
    bool away = false;
    qint64 backWithOldVersionSince = -1;
    for (;;) {
        if (device->queryDeviceParameters()) {
            missed = 0;
            if (device->deviceInfo().softwareVersion != before) {
                emit send_device_connect_state(m_serial, m_row, true, m_type);
                return;
            }
            if (away) {
                const qint64 now = orvex::Clock::instance().steadyMs();
                if (backWithOldVersionSince < 0)
                    backWithOldVersionSince = now;
                else if (now - backWithOldVersionSince >= OldVersionGraceMs)
                    deadline = now;
            }
        } else if (++missed >= AwayAfterMissed) {
            // Away again (a second reboot): the grace starts anew at its next answer.
            backWithOldVersionSince = -1;
            if (!away) {
                away = true;
                deadline = std::min(deadline, orvex::Clock::instance().steadyMs() + g_returnLimitMs);
                emit send_device_connect_state(m_serial, m_row, false, m_type);
            }
        }
        if (orvex::Clock::instance().steadyMs() >= deadline) {
            qDebug().noquote() << QStringLiteral("%1 did not come back with new firmware").arg(m_serial);
            emit send_device_not_back(m_serial, m_row, m_type);
            return;
        }
        if (!pause(PollMs))
            return;
        device = DeviceRegistry::lookUp(m_serial);
        if (!device)
            return; // deleted meanwhile: nobody waits for it any longer
    }
}
