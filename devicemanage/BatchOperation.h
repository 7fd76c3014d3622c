#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace Ui {
class BatchOperation;
}
class GetProgressThread;
class SCheckBoxHeaderView;

// The batch operations on the registered devices checked in its table: firmware upgrade
// (in the background, with the upload and upgrade progress in each row), configuration
// import and export, reboot, factory restore and clock synchronisation, each of which
// shows its answer in the device's row. Rows are tied
// to their devices by serial number, so every result lands in its own device's row.
// Deletes itself when closed; its progress threads are asked to stop then.
class BatchOperation : public QDialog
{
    Q_OBJECT
public:
    explicit BatchOperation(QWidget *parent = nullptr);
    ~BatchOperation() override;

    // The serials whose upgrade this dialog started and has not seen end.
    QStringList upgradingSerials() const { return m_upgradingSerials; }
    // The table row that shows the device; -1 when none does.
    int rowOf(const QString &serial) const;
    // The status text of the device's row.
    QString statusOf(const QString &serial) const;
    // How many progress threads this dialog started for the device are still there.
    int progressThreadsOf(const QString &serial) const;

public slots:
    void slot_cancel();
    void slot_upgradeBrowse();
    void slot_upgrade();
    void slot_get_upload_result(QString serial, int row, bool result, int type);
    void slot_get_progress(QString serial, int row, int progress, int type);
    void slot_device_connect_state(QString serial, int row, bool state, int type);
    // The device did not come back with new firmware in time: the upgrade failed.
    void slot_device_not_back(QString serial, int row, int type);
    // A job of the upgrade ended without its outcome (GetProgressThread::Unfinished):
    // the row says why and can be upgraded again.
    void slot_upgrade_unfinished(QString serial, int row, int reason, int type);
    void slot_uploadconfig_browse();
    void slot_uploadconfig();
    void slot_downloadconfig_browse();
    void slot_downloadconfig();
    void slot_reboot();
    void slot_RestoreSettings();
    void slot_Synctime();
    void slot_check_all_device(bool bChecked);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void fillTable();
    void setStatus(int row, const QString &text);
    // Shows the answer of a one-off operation in the device's row until the next refill.
    void setOutcome(const QString &serial, bool done, const char *doneKey, const char *failedKey);
    // The serials of the checked rows whose device is registered and online (and, with
    // lanOnly, reached over the LAN protocol), in row order.
    QStringList takingPart(bool lanOnly) const;
    GetProgressThread *startThread(const QString &serial, int row, int type, const QString &filePath = QString());
    void stopThreads();

    std::unique_ptr<Ui::BatchOperation> ui;
    SCheckBoxHeaderView *header = nullptr;
    QStringList m_upgradingSerials;
    QList<QPointer<GetProgressThread>> m_threads;
};
