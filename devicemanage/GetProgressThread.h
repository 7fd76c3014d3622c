#pragma once

#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class DeviceBase;

// One job of the batch dialog's firmware upgrade for one device and one table row, run
// on a thread of its own and reported through queued signals:
//   0 shows a simulated upload progress (31 ascending values ending at 99, one every
//     300 ms);
//   1 polls the device's own upgrade progress every 200 ms until 100, or a failure
//     the device reports, whether or not the registry shows the device online (a
//     camera busy with its firmware may miss the registry's polls). A device that
//     answers without a progress it can tell is judged by its version: back with
//     another one it is done, and once it was seen away it is followed as job 3 does.
//     One whose progress stays unanswered for longer than a few queries take when it
//     is gone is no failure by itself (it may write on with its progress page down,
//     or be rebooting): it is followed by its version as job 3 follows a recorder;
//   2 asks the device for the version it runs, then sends the firmware file (one
//     blocking call) and reports the device's answer; a device the registry shows
//     offline by then gets nothing;
//   3 follows the device through the reboot that puts its new firmware in place: asks
//     the device itself every 200 ms (the registry's polling may never notice a short
//     reboot) until it answers with another version than the one it told right before
//     the upload, and then reports it back, with that version in its record. It
//     reports the reboot once the device missed a few queries in a row, and reports a
//     device that is not back with another version within its limits, or that answers
//     with its old version for longer than a short grace, as not back.
// The polling jobs wait at most their time limits and stop at requestStop(); waits go
// through the process clock, so tests decide how fast time passes. Every job but the
// simulated progress tells its row how it ended, whichever way it ends: a job that ends
// without the upgrade's outcome (its device left the registry, was offline before the
// file went out, or the job was asked to stop) says so through send_upgrade_unfinished,
// so that no row is left upgrading with nothing to end it. Created without a parent; the
// creator connects finished() to deleteLater().
class GetProgressThread : public QThread
{
    Q_OBJECT
public:
    enum Type { SimulatedUpload = 0, DeviceProgress = 1, Upload = 2, WaitOnline = 3 };
    // Why a job ended without the upgrade's outcome.
    enum Unfinished {
        DeviceRemoved = 1, // the registry no longer holds the device
        DeviceOffline = 2, // offline before its firmware was sent: nothing was sent
        Stopped = 3,       // asked to stop before the device told how it ended
    };
    // How long a device whose upgrade ended (100 %, or a recorder's upload taken) may
    // answer with its old version before the upgrade counts as failed; a reboot seen
    // meanwhile starts it again at the device's return.
    static constexpr qint64 OldVersionGraceMs = 30 * 1000;

    GetProgressThread(QString serial, int row, int type);
    ~GetProgressThread() override;

    // The firmware file of an upload job; set before start().
    void setFilePath(const QString &path) { m_filePath = path; }
    // Ends a polling job at its next wait; an upload under way still runs to its end.
    void requestStop() { m_stop = true; }

    QString serial() const { return m_serial; }
    int row() const { return m_row; }
    int type() const { return m_type; }
    QList<int> progressQueue() const { return m_progressQueue; }

    // How long a polling job goes on without an end (a device that stays away, keeps
    // answering below 100, or left the registry), and how long a device may take to
    // begin its reboot (a WaitOnline job waits at most both from its start). Tests
    // shorten them.
    static void setTimeLimits(qint64 progressMs, qint64 returnMs, qint64 leaveMs = 60 * 1000);
    static qint64 progressLimitMs();
    static qint64 returnLimitMs();
    static qint64 leaveLimitMs();
    // Jobs of this type still running in the process.
    static int runningCount();
    // How long progress queries may go unanswered before the upgrade counts as failed:
    // what three queries take at the pace of a device that is gone (each waits for its
    // connection), so a device that refuses connections for a moment is not failed.
    static qint64 unansweredLimitMs();

    // The version the device told right before its firmware was sent; the jobs that
    // follow it (1 and 3) compare against it. Empty forgets it: with none noted no
    // answer can show new firmware. The upload job notes it; a test that starts a
    // following job on its own notes it itself.
    static void noteVersionBeforeUpload(const QString &serial, const QString &version);

signals:
    void send_upload_result(QString serial, int row, bool result, int type);
    void send_upgrade_progress(QString serial, int row, int progress, int type);
    void send_device_connect_state(QString serial, int row, bool state, int type);
    // The wait of a WaitOnline job ended without the device back with new firmware.
    void send_device_not_back(QString serial, int row, int type);
    // The job ended without the upgrade's outcome; `reason` is one of Unfinished.
    void send_upgrade_unfinished(QString serial, int row, int reason, int type);

protected:
    void run() override;

private:
    // How a job ended: Told when one of its signals told the row the outcome, else the
    // reason it has none (run() reports it).
    static constexpr int Told = 0;

    void runSimulatedUpload();
    int runDeviceProgress();
    int runUpload();
    int runWaitOnline();
    // Asks the device every 200 ms until it answers with another version than before
    // the upload (reported back), or the deadline passes or the grace for its old
    // version runs out (reported not back). `away`: it is already seen rebooting.
    int followToNewFirmware(std::shared_ptr<DeviceBase> device, bool away, bool upgradeEnded, qint64 deadline);
    // Waits ms on the process clock; false when a stop was asked for.
    bool pause(qint64 ms);

    const QString m_serial;
    const int m_row;
    const int m_type;
    QString m_filePath;
    QList<int> m_progressQueue;
    std::atomic<bool> m_stop{false};
};
