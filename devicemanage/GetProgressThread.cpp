#include "GetProgressThread.h"

#include "Clock.h"
#include "DeviceBase.h"
#include "DeviceHttpClient.h"
#include "DeviceRegistry.h"
#include "DeviceTypes.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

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
// Progress queries in a row that must go unanswered, over unansweredLimitMs(), before
// the upgrade counts as failed.
constexpr int FailedAfterUnanswered = 3;

QMutex g_versionsMutex;
QHash<QString, QString> g_versionsBefore; // serial -> version told before the upload

bool versionBeforeUpload(const QString &serial, QString *version)
{
    QMutexLocker lock(&g_versionsMutex);
    const auto it = g_versionsBefore.constFind(serial);
    if (it == g_versionsBefore.constEnd())
        return false;
    *version = *it;
    return true;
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

qint64 GetProgressThread::unansweredLimitMs()
{
    return FailedAfterUnanswered * (qint64(DeviceHttpClient::timeouts().connectMs) + PollMs);
}

void GetProgressThread::noteVersionBeforeUpload(const QString &serial, const QString &version)
{
    QMutexLocker lock(&g_versionsMutex);
    if (version.isEmpty())
        g_versionsBefore.remove(serial);
    else
        g_versionsBefore.insert(serial, version);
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
    int ended = Told;
    switch (m_type) {
    case SimulatedUpload:
        runSimulatedUpload();
        break;
    case DeviceProgress:
        ended = runDeviceProgress();
        break;
    case Upload:
        ended = runUpload();
        break;
    case WaitOnline:
        ended = runWaitOnline();
        break;
    default:
        break;
    }
    // The row waits for its end whichever way the job ended: a row told nothing would
    // stay upgrading, and its device could not be upgraded again.
    if (ended != Told) {
        qDebug().noquote()
            << QStringLiteral("upgrade job %1 of %2 ended unfinished (%3)").arg(m_type).arg(m_serial).arg(ended);
        emit send_upgrade_unfinished(m_serial, m_row, ended, m_type);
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

int GetProgressThread::runDeviceProgress()
{
    // The camera took its file: whether the registry still shows it online or not, its
    // own answers tell how the upgrade goes (one that is away is followed by its version
    // below), and only a device the registry no longer holds has no one to ask.
    const std::shared_ptr<DeviceBase> device = DeviceRegistry::lookUp(m_serial);
    if (!device)
        return DeviceRemoved;
    orvex::Clock &clock = orvex::Clock::instance();
    const qint64 deadline = clock.steadyMs() + g_progressLimitMs;
    int unanswered = 0;
    qint64 unansweredSince = 0;
    // The device's last answer named no progress: how far it got is not known, and
    // its version tells where it is.
    bool untold = false;
    bool awaySeen = false;
    for (;;) {
        const qint64 asked = clock.steadyMs();
        const int progress = device->getUpgradeProgress();
        if (progress == DeviceBase::NoProgressAnswer) {
            // A camera busy writing its firmware may miss a query (an HTTP error, a
            // refused or dropped connection) and carry on; the row keeps its last
            // progress. A device that stays unanswered, over the time a few queries
            // take when it is gone, has stopped telling its progress: it may still be
            // writing with its progress page down, or rebooting already, so it is not
            // failed for that. Its version tells how it ended: it is followed as a
            // device whose upgrade may not have ended yet (no grace for its old version
            // until it went away), or, when it told no progress and was seen away
            // already, as one back from its reboot.
            if (unanswered++ == 0)
                unansweredSince = asked;
            if (untold && !awaySeen && unanswered >= AwayAfterMissed) {
                awaySeen = true;
                emit send_device_connect_state(m_serial, m_row, false, m_type);
            }
            if (unanswered >= FailedAfterUnanswered && clock.steadyMs() - unansweredSince >= unansweredLimitMs()) {
                qDebug().noquote() << QStringLiteral("upgrade progress of %1 unanswered %2 times in a row; following its version")
                                          .arg(m_serial)
                                          .arg(unanswered);
                if (untold)
                    return followToNewFirmware(device, true, true, clock.steadyMs() + g_returnLimitMs);
                return followToNewFirmware(device, false, false, clock.steadyMs() + g_leaveLimitMs + g_returnLimitMs);
            }
        } else if (progress == DeviceBase::UnreadableProgress) {
            // There, but telling nothing of its progress: the row keeps what it shows.
            // Its version tells whether it has rebooted into its new firmware already,
            // or, back from a reboot, into its old one.
            unanswered = 0;
            untold = true;
            QString version;
            QString before;
            if (device->queryDeviceParameters(&version) && !version.isEmpty()
                && versionBeforeUpload(m_serial, &before)) {
                if (version != before) {
                    emit send_device_connect_state(m_serial, m_row, true, m_type);
                    return Told;
                }
                if (awaySeen)
                    return followToNewFirmware(device, true, true, clock.steadyMs() + g_returnLimitMs);
            }
        } else {
            unanswered = 0;
            untold = false;
            // Any other value below 0 is the device reporting a failure.
            const int shown = progress < 0 ? -1 : progress;
            emit send_upgrade_progress(m_serial, m_row, shown, m_type);
            if (shown >= 100 || shown == -1)
                return Told;
        }
        if (clock.steadyMs() >= deadline) {
            // A device that never finishes is taken as failed rather than followed
            // for ever.
            qDebug().noquote() << QStringLiteral("upgrade progress of %1 timed out").arg(m_serial);
            emit send_upgrade_progress(m_serial, m_row, -1, m_type);
            return Told;
        }
        if (!pause(PollMs))
            return Stopped;
    }
}

int GetProgressThread::runUpload()
{
    const std::shared_ptr<DeviceBase> device = DeviceRegistry::lookUp(m_serial);
    if (!device)
        return DeviceRemoved;
    if (!device->isOnline())
        return DeviceOffline;
    // Whether the firmware took shows only against the version the device runs now:
    // the record may hold an older one, since polling reads no version while the
    // device stays online. A device that cannot tell it gets no file whose outcome
    // could not be told either.
    QString version;
    if (!device->queryDeviceParameters(&version) || version.isEmpty()) {
        qDebug().noquote() << QStringLiteral("%1 told no version before the upload").arg(m_serial);
        noteVersionBeforeUpload(m_serial, QString());
        emit send_upload_result(m_serial, m_row, false, m_type);
        return Told;
    }
    noteVersionBeforeUpload(m_serial, version);
    const bool result = device->upgradeFirmware(m_filePath);
    emit send_upload_result(m_serial, m_row, result, m_type);
    return Told;
}

int GetProgressThread::runWaitOnline()
{
    std::shared_ptr<DeviceBase> device = DeviceRegistry::lookUp(m_serial);
    if (!device)
        return DeviceRemoved;
    // The device may take a while to begin its reboot (the leave limit) and to come
    // back (the return limit). A camera is followed once it told 100 %: its upgrade
    // has ended. A recorder is followed once it took the file, which it may go on
    // writing for minutes, answering with its old version, before it reboots.
    const bool upgradeEnded = isIpcType(device->deviceInfo().deviceType);
    return followToNewFirmware(std::move(device), false, upgradeEnded,
                               orvex::Clock::instance().steadyMs() + g_leaveLimitMs + g_returnLimitMs);
}

int GetProgressThread::followToNewFirmware(std::shared_ptr<DeviceBase> device, bool away, bool upgradeEnded,
                                           qint64 deadline)
{
    QString before;
    const bool known = versionBeforeUpload(m_serial, &before);

    // Done is the device answering with another version than the one it told right
    // before the upload: an answer with the old version is no return, whether the
    // device has not gone yet, missed a query for a passing network error, or came back
    // without the new firmware; an answer whose version cannot be read, or any answer
    // when the old version is not known, is none either. One missed query is no reboot
    // (each answer starts the count again); the row shows the reboot once the device
    // missed several in a row. Once the upgrade has ended (the device told so, or went
    // away for its reboot), a device that keeps answering without new firmware past a
    // short grace (a device may report its old version for a moment before and after
    // its reboot) kept its old firmware, with or without a reboot seen: the row ends as
    // failed then, not at the limits. A reboot seen starts the grace again at the
    // device's return. The wait is bounded:
    // by the deadline given, and by the return limit once the device went away; at the
    // limit the row ends as failed.
    orvex::Clock &clock = orvex::Clock::instance();
    int missed = 0;
    qint64 withoutNewFirmwareSince = -1;
    for (;;) {
        QString version;
        if (device->queryDeviceParameters(&version)) {
            missed = 0;
            if (known && !version.isEmpty() && version != before) {
                emit send_device_connect_state(m_serial, m_row, true, m_type);
                return Told;
            }
            const qint64 now = clock.steadyMs();
            if (withoutNewFirmwareSince >= 0) {
                if (now - withoutNewFirmwareSince >= OldVersionGraceMs)
                    deadline = now;
            } else if (away || upgradeEnded) {
                withoutNewFirmwareSince = now;
            }
        } else if (++missed >= AwayAfterMissed) {
            // Away (again): the grace starts anew at its next answer.
            withoutNewFirmwareSince = -1;
            if (!away) {
                away = true;
                deadline = std::min(deadline, clock.steadyMs() + g_returnLimitMs);
                emit send_device_connect_state(m_serial, m_row, false, m_type);
            }
        }
        if (clock.steadyMs() >= deadline) {
            qDebug().noquote() << QStringLiteral("%1 did not come back with new firmware").arg(m_serial);
            emit send_device_not_back(m_serial, m_row, m_type);
            return Told;
        }
        if (!pause(PollMs))
            return Stopped;
        device = DeviceRegistry::lookUp(m_serial);
        if (!device)
            return DeviceRemoved; // deleted meanwhile: its end can no longer be seen
    }
}
