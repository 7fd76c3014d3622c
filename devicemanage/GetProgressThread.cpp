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
    for (;;) {
        const int progress = device->getUpgradeProgress();
        emit send_upgrade_progress(m_serial, m_row, progress, m_type);
        if (progress >= 100 || progress == -1)
            return;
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

    // The reboot has not begun when the upgrade reports its end: until the device stops
    // answering it is not "back". A device already answering with another version has
    // been and gone; one that never leaves is taken as back after the leave limit.
    const qint64 leaveBy = orvex::Clock::instance().steadyMs() + g_leaveLimitMs;
    for (;;) {
        if (!device->queryDeviceParameters()) {
            emit send_device_connect_state(m_serial, m_row, false, m_type);
            break;
        }
        if (device->deviceInfo().softwareVersion != before) {
            emit send_device_connect_state(m_serial, m_row, true, m_type);
            return;
        }
        if (orvex::Clock::instance().steadyMs() >= leaveBy)
            break;
        if (!pause(PollMs))
            return;
        device = DeviceRegistry::lookUp(m_serial);
        if (!device)
            return; // deleted meanwhile: nobody waits for it any longer
    }

    const qint64 deadline = orvex::Clock::instance().steadyMs() + g_returnLimitMs;
    for (;;) {
        device = DeviceRegistry::lookUp(m_serial);
        if (!device)
            return;
        if (device->queryDeviceParameters()) {
            emit send_device_connect_state(m_serial, m_row, true, m_type);
            return;
        }
        if (orvex::Clock::instance().steadyMs() >= deadline)
            return;
        if (!pause(PollMs))
            return;
    }
}
