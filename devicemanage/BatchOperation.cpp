/*
 * Lists the registry's devices in a table and runs an operation on the ticked ones that are
 * online. Configuration, clock, reboot and restore calls run one device after another inside their
 * slot and write the answer into the row. An upgrade runs over several threads instead: upload,
 * the device's own progress, then the wait for its return, each step started by the slot that
 * receives the previous result. Rows are found by serial number, since a refill can move them, and
 * m_upgradingSerials holds the devices whose upgrade has not ended.
 */
#include "BatchOperation.h"
#include "ui_BatchOperation.h"

#include "DeviceBase.h"
#include "DeviceRegistry.h"
#include "DeviceTypes.h"
#include "GetProgressThread.h"
#include "Hint.h"
#include "SCheckBoxHeaderView.h"
#include "Translate.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// The serial number is stored under this role in the address cell. It is the row's identity: rowOf
// and takingPart read it there.
const int SerialRole = Qt::WhatsThisRole;
// Marks a status cell that shows the answer to a one-off operation (configuration,
// clock, reboot, restore): it tells what happened at that moment, so the next refill
// shows the connection state again. Upgrade texts are never marked: they stay.
const int OutcomeRole = Qt::UserRole + 1;
// Value of the status cell's Qt::UserRole once an upload has ended. From then on slot_get_progress
// ignores simulated percentages; slot_upgrade empties it for the next upload.
const QString Finished = QStringLiteral("finished");

// The order is part of the layout: the constructor sets five columns with headings in this order
// and walks from ColIp to ColVersion to size them.
enum Column { ColCheck, ColIp, ColType, ColVersion, ColStatus };

QString text(const char *key)
{
    return translate(QLatin1String(key));
}

QString withPercent(const char *key, int progress)
{
    // Only %1 is replaced; the percent sign after it stays as text. A progress of 40 appends "
    // (40%)".
    return text(key) + QStringLiteral(" (%1%)").arg(progress);
}

QTableWidgetItem *centred(const QString &value)
{
    auto *item = new QTableWidgetItem(value);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A command's answer counts as done when the device answered Result 0.
bool commandDone(const CommandResult &result)
{
    if (result.status != 0)
        return false;
    const QJsonObject answer = QJsonDocument::fromJson(result.reply.toUtf8()).object();
    // A reply that is not JSON gives an empty object and so fails the first test. The default of
    // -1 keeps a Result that is no number from passing as 0: {"Result":0} is done, {"Result":"0"}
    // is not.
    return answer.contains(QStringLiteral("Result")) && answer.value(QStringLiteral("Result")).toInt(-1) == 0;
}

} // namespace

BatchOperation::BatchOperation(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::BatchOperation>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);

    setWindowTitle(text("Device.BatchUpgrades"));
    ui->groupBox_upgade->setTitle(text("Device.DeviceUpgrade"));
    ui->label_upgrade_file->setText(text("Device.UpgradeFile"));
    ui->btn_file_upgrade->setText(text("Device.FileUpgrade"));
    ui->btn_upgrade_file_browse->setText(text("Device.Browse"));
    ui->groupBox_upload_and_download->setTitle(text("Device.ConfigurationFile"));
    ui->label_upload_file->setText(text("Device.UploadFile"));
    ui->btn_upload_browse->setText(text("Device.Browse"));
    ui->btn_upload->setText(text("Device.Upload"));
    ui->label_download_file->setText(text("Device.DownloadFile"));
    ui->btn_download_browse->setText(text("Device.Browse"));
    ui->btn_download->setText(text("Device.Download"));
    ui->groupBox_restart->setTitle(text("Device.RestartAndRecovery"));
    ui->btn_restart->setText(text("Device.Restart"));
    ui->btn_reset->setText(text("Device.Reset"));
    ui->btn_system_time->setText(text("Device.SynchronizationSystemTime"));
    ui->label->setText(text("Device.BatchOperationText"));
    ui->btn_cancel->setText(text("Public.Cancel"));

    QTableWidget *table = ui->tableWidget;
    table->setColumnCount(5);
    table->setHorizontalHeaderLabels({QString(), text("Device.IP"), text("Device.DeviceType"), text("Device.Version"),
                                      text("Device.ConnectState")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    // The header has no sections of its own until the table gives it its model. The per-column
    // calls below therefore have to follow both setColumnCount and setHorizontalHeader.
    header = new SCheckBoxHeaderView(0, Qt::Horizontal, table);
    table->setHorizontalHeader(header);
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(20); // the check column is 20 wide
    // The short columns are as wide as their texts and the status takes the rest: an
    // upgrade's texts (waiting for the restart, why it failed) are whole sentences.
    header->setSectionResizeMode(ColCheck, QHeaderView::Fixed);
    header->resizeSection(ColCheck, 20);
    for (int c = ColIp; c <= ColVersion; ++c)
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ColStatus, QHeaderView::Stretch);
    // Where the status column is narrower still (a small screen, a long translation), a
    // status wraps onto more lines and its row grows to show them all.
    table->setWordWrap(true);
    // A new width changes where the status texts wrap, so all row heights are computed again; a
    // new text in one cell, handled next, affects only its own row.
    connect(header, &QHeaderView::sectionResized, this, [table](int column) {
        if (column == ColStatus)
            table->resizeRowsToContents();
    });
    connect(table, &QTableWidget::itemChanged, this, [table](QTableWidgetItem *item) {
        if (item->column() == ColStatus)
            table->resizeRowToContents(item->row());
    });

    connect(header, &SCheckBoxHeaderView::sig_checkStausChange, this, &BatchOperation::slot_check_all_device);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &BatchOperation::slot_cancel);
    connect(ui->btn_upgrade_file_browse, &QPushButton::clicked, this, &BatchOperation::slot_upgradeBrowse);
    connect(ui->btn_file_upgrade, &QPushButton::clicked, this, &BatchOperation::slot_upgrade);
    connect(ui->btn_upload_browse, &QPushButton::clicked, this, &BatchOperation::slot_uploadconfig_browse);
    connect(ui->btn_upload, &QPushButton::clicked, this, &BatchOperation::slot_uploadconfig);
    connect(ui->btn_download_browse, &QPushButton::clicked, this, &BatchOperation::slot_downloadconfig_browse);
    connect(ui->btn_download, &QPushButton::clicked, this, &BatchOperation::slot_downloadconfig);
    connect(ui->btn_restart, &QPushButton::clicked, this, &BatchOperation::slot_reboot);
    connect(ui->btn_reset, &QPushButton::clicked, this, &BatchOperation::slot_RestoreSettings);
    connect(ui->btn_system_time, &QPushButton::clicked, this, &BatchOperation::slot_Synctime);
}

BatchOperation::~BatchOperation()
{
    // Covers a dialog destroyed without a close event. The threads are asked to stop but not
    // waited for; their connections to this object end with it, and each thread object deletes
    // itself when it has finished.
    stopThreads();
    qDebug() << "BatchOperation release";
}

int BatchOperation::rowOf(const QString &serial) const
{
    // A cell without a stored serial also yields an empty string, so an empty search text would
    // match such a row.
    if (serial.isEmpty())
        return -1;
    for (int row = 0; row < ui->tableWidget->rowCount(); ++row) {
        const QTableWidgetItem *item = ui->tableWidget->item(row, ColIp);
        if (item && item->data(SerialRole).toString() == serial)
            return row;
    }
    return -1;
}

QString BatchOperation::statusOf(const QString &serial) const
{
    const int row = rowOf(serial);
    const QTableWidgetItem *item = row < 0 ? nullptr : ui->tableWidget->item(row, ColStatus);
    return item ? item->text() : QString();
}

int BatchOperation::progressThreadsOf(const QString &serial) const
{
    // A QPointer turns null when its thread object is deleted, and those are skipped. A thread
    // that has finished but is not deleted yet still counts.
    return int(std::count_if(m_threads.cbegin(), m_threads.cend(), [&](const QPointer<GetProgressThread> &thread) {
        return thread && thread->serial() == serial;
    }));
}

void BatchOperation::setStatus(int row, const QString &value)
{
    if (QTableWidgetItem *item = ui->tableWidget->item(row, ColStatus)) {
        item->setText(value);
        // A failure says why, which the column at the dialog's size may cut.
        item->setToolTip(value);
        // Every new text starts unmarked, which is what protects upgrade texts from a refill.
        // setOutcome therefore has to set the mark after calling this method; the other way round
        // it would be lost.
        item->setData(OutcomeRole, QVariant());
    }
}

void BatchOperation::setOutcome(const QString &serial, bool done, const char *doneKey, const char *failedKey)
{
    // Looked up only now, after the operation has run, and a device without a row is passed over.
    // Rows made by fillTable always have a status cell, which the marking below relies on.
    const int row = rowOf(serial);
    if (row < 0)
        return;
    setStatus(row, text(done ? doneKey : failedKey));
    ui->tableWidget->item(row, ColStatus)->setData(OutcomeRole, true);
}

void BatchOperation::showEvent(QShowEvent *event)
{
    // Filled before the base class handles the event, so the table is current at each showing.
    // Ticks and upgrade texts of rows that remain are kept.
    fillTable();
    QDialog::showEvent(event);
}

void BatchOperation::closeEvent(QCloseEvent *event)
{
    // Ends the following of running upgrades when the user closes the dialog. The destructor asks
    // again, which does no harm because the list is empty by then.
    stopThreads();
    QDialog::closeEvent(event);
}

// Rows follow the registry by serial number: rows of devices that left go, new devices
// get a row, and a row's status changes only while it shows a connection state or the
// answer to a one-off operation; upgrade texts stay.
void BatchOperation::fillTable()
{
    QTableWidget *table = ui->tableWidget;
    const QList<DeviceInfo> devices = DeviceRegistry::instance()->deviceInfoList();
    QStringList serials;
    for (const DeviceInfo &info : devices)
        serials << info.serialNumber;
    // Goes from the last row up because removeRow shifts the rows below it. With rows 0 to 3 and
    // row 2 removed, the old row 3 becomes row 2, which has been checked already; counting upwards
    // would skip it.
    for (int row = table->rowCount() - 1; row >= 0; --row) {
        const QTableWidgetItem *item = table->item(row, ColIp);
        if (!item || !serials.contains(item->data(SerialRole).toString()))
            table->removeRow(row);
    }
    const QString success = text("Device.ConnectSuccess");
    const QString failed = text("Device.ConnectFailed");
    for (const DeviceInfo &info : devices) {
        const QString state = info.isOnline ? success : failed;
        const int existing = rowOf(info.serialNumber);
        if (existing >= 0) {
            const QTableWidgetItem *status = table->item(existing, ColStatus);
            const QString shown = status->text();
            if (shown == success || shown == failed || status->data(OutcomeRole).toBool())
                setStatus(existing, state);
            continue;
        }
        const int row = table->rowCount();
        table->insertRow(row);
        auto *check = new QTableWidgetItem;
        check->setCheckState(Qt::Unchecked);
        check->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, ColCheck, check);
        QTableWidgetItem *ip = centred(info.ip);
        ip->setData(SerialRole, info.serialNumber);
        table->setItem(row, ColIp, ip);
        // Type 3 is shown as a camera, every other type as a recorder. slot_get_upload_result
        // reads this text back for a device that has left the registry, so the two places must use
        // the same word.
        table->setItem(row, ColType, centred(info.deviceType == 3 ? QStringLiteral("IPC") : QStringLiteral("NVR")));
        table->setItem(row, ColVersion, centred(info.softwareVersion));
        table->setItem(row, ColStatus, centred(state));
        // Repeats the text of the new cell in order to set its tooltip as well, which works only
        // once the item is in the table.
        setStatus(row, state);
    }
}

QStringList BatchOperation::takingPart(bool lanOnly) const
{
    // Returns serial numbers rather than row numbers, so callers stay right if rows move. A row
    // takes part when it is ticked, has a serial and its device is registered and online; with
    // lanOnly its protocol must be R6H too. The others are left out without a message.
    QStringList out;
    const QTableWidget *table = ui->tableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *check = table->item(row, ColCheck);
        const QTableWidgetItem *ip = table->item(row, ColIp);
        if (!check || !ip || check->checkState() == Qt::Unchecked)
            continue;
        const QString serial = ip->data(SerialRole).toString();
        if (serial.isEmpty())
            continue;
        // The registry is asked for the state of this moment; the status column may date from the
        // last refill or show an upgrade text.
        const std::shared_ptr<DeviceBase> device = DeviceRegistry::instance()->findDevice(serial);
        if (!device || !device->isOnline())
            continue;
        if (lanOnly && device->deviceInfo().protocolType != QLatin1String("R6H"))
            continue;
        out << serial;
    }
    return out;
}

GetProgressThread *BatchOperation::startThread(const QString &serial, int row, int type, const QString &filePath)
{
    // The thread has no parent and deletes itself after finishing, so m_threads keeps only guarded
    // pointers to it. File path and connections are set before start, because the thread may
    // report as soon as it runs. The reports arrive in this dialog's thread, where touching the
    // table is allowed.
    auto *thread = new GetProgressThread(serial, row, type);
    if (!filePath.isEmpty())
        thread->setFilePath(filePath);
    connect(thread, &GetProgressThread::send_upgrade_progress, this, &BatchOperation::slot_get_progress);
    connect(thread, &GetProgressThread::send_upload_result, this, &BatchOperation::slot_get_upload_result);
    connect(thread, &GetProgressThread::send_device_connect_state, this, &BatchOperation::slot_device_connect_state);
    connect(thread, &GetProgressThread::send_device_not_back, this, &BatchOperation::slot_device_not_back);
    connect(thread, &GetProgressThread::send_upgrade_unfinished, this, &BatchOperation::slot_upgrade_unfinished);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // A null QPointer equals every other null one, so this drops the entries of all threads
    // deleted since the last start and keeps the list from growing.
    m_threads.removeAll(QPointer<GetProgressThread>());
    m_threads.append(thread);
    thread->start(QThread::InheritPriority);
    return thread;
}

void BatchOperation::stopThreads()
{
    // Only requests the stop and returns at once, so closing the dialog does not hang on a device
    // that is slow to answer. Forgetting the threads is enough, as each one cleans up after
    // itself.
    for (const QPointer<GetProgressThread> &thread : qAsConst(m_threads)) {
        if (thread)
            thread->requestStop();
    }
    m_threads.clear();
}

void BatchOperation::slot_cancel()
{
    close();
}

void BatchOperation::slot_upgradeBrowse()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Upgrade File"), QDir::currentPath(),
                                                      tr("Upgrade (*.update)"));
    // A cancelled file dialog returns an empty path; the earlier choice then stays in the field.
    // The other two browse slots do the same.
    if (!path.isEmpty())
        ui->edit_upgrade_file->setText(path);
}

void BatchOperation::slot_upgrade()
{
    // Starts two threads for each device: one supplies simulated percentages, the other sends the
    // file and reports the real result. The path can be typed by hand, so it is checked to be an
    // existing file before any row changes.
    const QString path = ui->edit_upgrade_file->text();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    bool started = false;
    for (const QString &serial : takingPart(false)) {
        // A device stays in this list until its upgrade has succeeded, failed or been given up,
        // which prevents a second upload to it in the meantime.
        if (m_upgradingSerials.contains(serial))
            continue;
        const int row = rowOf(serial);
        m_upgradingSerials.append(serial);
        setStatus(row, withPercent("Device.UploadProgress", 0));
        startThread(serial, row, GetProgressThread::SimulatedUpload);
        // Removes the mark a previous upgrade left in this cell. With it still in place,
        // slot_get_progress would discard the new upload's simulated percentages and the row would
        // stay at 0.
        ui->tableWidget->item(row, ColStatus)->setData(Qt::UserRole, QString());
        startThread(serial, row, GetProgressThread::Upload, path);
        started = true;
    }
    // The hint appears only when this click started nothing while an upgrade is under way. With
    // two ticked devices, one of them already upgrading, the other one starts and no hint is
    // shown.
    if (!started && !m_upgradingSerials.isEmpty()) {
        Hint *hint = new Hint(nullptr, false);
        hint->setText(text("Device.UpgradeHint"));
        hint->exec();
    }
}

void BatchOperation::slot_get_upload_result(QString serial, int, bool result, int)
{
    // The row number sent along dates from the thread's start and may be outdated after a refill,
    // so this slot and the other report slots ignore it and search by serial.
    const int row = rowOf(serial);
    QTableWidgetItem *status = row < 0 ? nullptr : ui->tableWidget->item(row, ColStatus);
    if (!status || status->text().isEmpty())
        return;
    // Set before the result is written, because the simulated upload may still have percentages on
    // the way that would overwrite it.
    status->setData(Qt::UserRole, Finished);
    const std::shared_ptr<DeviceBase> device = DeviceRegistry::instance()->findDevice(serial);
    if (result) {
        setStatus(row, text("Device.UploadSuccess"));
        // The file arrived but there is no device left to follow. The direct call replaces the
        // success text with the reason and releases the serial.
        if (!device) {
            slot_upgrade_unfinished(serial, row, GetProgressThread::DeviceRemoved, GetProgressThread::Upload);
            return;
        }
        // A device that took its file and is already away (the registry saw it go) is
        // followed all the same: it may be rebooting into its new firmware, and its
        // upgrade is under way until it tells otherwise.
        if (isIpcType(device->deviceInfo().deviceType)) {
            startThread(serial, row, GetProgressThread::DeviceProgress);
        } else {
            // A recorder that took the file has yet to write it and reboot into it: the
            // upgrade has succeeded only once it answers with another version, and until
            // then it is still upgrading.
            setStatus(row, text("Device.UpgradeWaiting"));
            startThread(serial, row, GetProgressThread::WaitOnline);
        }
        return;
    }
    // Released on failure so that the next click on upgrade can try this device again. After a
    // successful upload it stays listed, since the device has yet to install the file.
    m_upgradingSerials.removeAll(serial);
    // A device that left the registry meanwhile is named by the type its row shows.
    const bool camera = device ? isIpcType(device->deviceInfo().deviceType)
                               : ui->tableWidget->item(row, ColType)->text() == QLatin1String("IPC");
    setStatus(row, text(camera ? "Device.UploadFailed" : "Device.NvrUploadFailed"));
}

void BatchOperation::slot_get_progress(QString serial, int, int progress, int type)
{
    const int row = rowOf(serial);
    QTableWidgetItem *status = row < 0 ? nullptr : ui->tableWidget->item(row, ColStatus);
    if (!status || status->text().isEmpty())
        return;
    // Two sources share this slot. Simulated percentages count only until the upload's result is
    // in; the device's own progress follows after it and ignores the mark.
    if (type == GetProgressThread::SimulatedUpload) {
        if (!status->data(Qt::UserRole).toString().isEmpty())
            return;
        setStatus(row, withPercent("Device.UploadProgress", progress));
    } else if (type == GetProgressThread::DeviceProgress) {
        // Written first and then replaced for the two special values: 40 shows as 40%, 100 or more
        // turns into the waiting text and starts the wait for the reboot, and -1 becomes the
        // failure text and releases the serial.
        setStatus(row, withPercent("Device.UpgradeProgress", progress));
        if (progress >= 100) {
            // The camera wrote its firmware; whether it runs it shows only after its
            // reboot, and until then it is still upgrading.
            setStatus(row, text("Device.UpgradeWaiting"));
            startThread(serial, row, GetProgressThread::WaitOnline);
        } else if (progress == -1) {
            m_upgradingSerials.removeAll(serial);
            setStatus(row, text("Device.UpgradeFailed"));
        }
    }
}

void BatchOperation::slot_device_connect_state(QString serial, int, bool state, int)
{
    // A reboot is part of the upgrade; only the return with new firmware ends it.
    if (state)
        m_upgradingSerials.removeAll(serial);
    // Searched only after the serial is released above, so that a device whose row has gone does
    // not remain marked as upgrading.
    const int row = rowOf(serial);
    QTableWidgetItem *status = row < 0 ? nullptr : ui->tableWidget->item(row, ColStatus);
    if (!status || status->text().isEmpty())
        return;
    // The threads report the device back only once it answers with another version
    // than before the upload: that is the upgrade's success.
    setStatus(row, text(state ? "Device.UpgradeSuccess" : "Device.DeviceReboot"));
    if (state) {
        // Back with its new firmware: show the version it reports now.
        if (const std::shared_ptr<DeviceBase> device = DeviceRegistry::instance()->findDevice(serial))
            ui->tableWidget->item(row, ColVersion)->setText(device->deviceInfo().softwareVersion);
    }
}

void BatchOperation::slot_device_not_back(QString serial, int, int)
{
    // The wait has ended without the device's return, so the upgrade counts as over and may be
    // started again.
    m_upgradingSerials.removeAll(serial);
    const int row = rowOf(serial);
    QTableWidgetItem *status = row < 0 ? nullptr : ui->tableWidget->item(row, ColStatus);
    if (!status || status->text().isEmpty())
        return;
    setStatus(row, text("Device.UpgradeNotBack"));
}

void BatchOperation::slot_upgrade_unfinished(QString serial, int, int reason, int)
{
    m_upgradingSerials.removeAll(serial);
    const int row = rowOf(serial);
    QTableWidgetItem *status = row < 0 ? nullptr : ui->tableWidget->item(row, ColStatus);
    if (!status || status->text().isEmpty())
        return;
    // An upload that never went out ends its simulated progress as a result would:
    // running on, it wrote the upload's percentages over the reason.
    status->setData(Qt::UserRole, Finished);
    // Only an offline or a removed device has a text of its own; every other reason is shown as an
    // upgrade that could not be followed.
    switch (reason) {
    case GetProgressThread::DeviceOffline:
        setStatus(row, text("Device.UploadDeviceOffline"));
        break;
    case GetProgressThread::DeviceRemoved:
        setStatus(row, text("Device.UpgradeDeviceRemoved"));
        break;
    default:
        setStatus(row, text("Device.UpgradeUnfollowed"));
        break;
    }
}

void BatchOperation::slot_uploadconfig_browse()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Config File"), QDir::currentPath(),
                                                      tr("Config (*.tgz)"));
    if (!path.isEmpty())
        ui->edit_upload_file->setText(path);
}

void BatchOperation::slot_uploadconfig()
{
    const QString path = ui->edit_upload_file->text();
    if (path.isEmpty())
        return;
    // Each call ends before the next device has its turn. The device is looked up again because it
    // may have left the registry since takingPart, and the shared pointer keeps it alive during
    // the call. One device's failure does not stop the rest.
    for (const QString &serial : takingPart(true)) {
        if (const std::shared_ptr<DeviceBase> device = DeviceRegistry::instance()->findDevice(serial))
            setOutcome(serial, device->importConfig(path), "Device.ConfigImported", "Device.ConfigImportFailed");
    }
}

void BatchOperation::slot_downloadconfig_browse()
{
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Open Directory"), QDir::currentPath(),
                                                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!dir.isEmpty())
        ui->edit_download_file->setText(dir);
}

void BatchOperation::slot_downloadconfig()
{
    const QString dir = ui->edit_download_file->text();
    if (dir.isEmpty())
        return;
    // exportConfig answers with a string, and an empty one counts as failure. All devices receive
    // the same folder.
    for (const QString &serial : takingPart(true)) {
        if (const std::shared_ptr<DeviceBase> device = DeviceRegistry::instance()->findDevice(serial))
            setOutcome(serial, !device->exportConfig(dir).isEmpty(), "Device.ConfigExported",
                       "Device.ConfigExportFailed");
    }
}

// Cameras and recorders are rebooted and restored with their own forms, and each row
// shows its own device's answer.
void BatchOperation::slot_reboot()
{
    for (const QString &serial : takingPart(true)) {
        const std::shared_ptr<DeviceBase> device = DeviceRegistry::instance()->findDevice(serial);
        if (!device)
            continue;
        // The two kinds differ in one field. A camera is sent {"Ch":1,"Data":{},"Dev":1,"Type":0},
        // a recorder the same without "Dev".
        QJsonObject request{{QStringLiteral("Type"), 0}, {QStringLiteral("Ch"), 1},
                            {QStringLiteral("Data"), QJsonObject()}};
        if (isIpcType(device->deviceInfo().deviceType))
            request.insert(QStringLiteral("Dev"), 1);
        const bool done = commandDone(device->sendCommand(QStringLiteral("frmDeviceReboot"), compact(request)));
        setOutcome(serial, done, "Device.RestartSuccess", "Device.RestartFailed");
    }
}

void BatchOperation::slot_RestoreSettings()
{
    for (const QString &serial : takingPart(true)) {
        const std::shared_ptr<DeviceBase> device = DeviceRegistry::instance()->findDevice(serial);
        if (!device)
            continue;
        QString form;
        QJsonObject request;
        // Form name, Type and section names all depend on the kind of device, so they have to be
        // chosen together. A camera gets Type 1, "Dev" and four sections, a recorder Type 0, no
        // "Dev" and eight sections. Each section is set to 1.
        if (isIpcType(device->deviceInfo().deviceType)) {
            form = QStringLiteral("frmParaSysRestore");
            request = {{QStringLiteral("Type"), 1}, {QStringLiteral("Dev"), 1}, {QStringLiteral("Ch"), 1},
                       {QStringLiteral("Data"), QJsonObject{{QStringLiteral("Network"), 1},
                                                            {QStringLiteral("Alarm"), 1},
                                                            {QStringLiteral("Account"), 1},
                                                            {QStringLiteral("OtherCfg"), 1}}}};
        } else {
            form = QStringLiteral("frmSysConfigRestore");
            QJsonObject data;
            for (const char *key : {"Network", "Alarm", "RecordCfg", "SystemCfg", "ChannelCfg", "EventCfg", "HdCfg",
                                    "UserCfg"})
                data.insert(QLatin1String(key), 1);
            request = {{QStringLiteral("Type"), 0}, {QStringLiteral("Ch"), 1}, {QStringLiteral("Data"), data}};
        }
        const bool done = commandDone(device->sendCommand(form, compact(request)));
        setOutcome(serial, done, "Device.ResetSuccess", "Device.ResetFailed");
    }
}

void BatchOperation::slot_Synctime()
{
    // Not limited to one protocol, unlike configuration, reboot and restore. The argument 0
    // permits no difference between the clocks, whereas the periodic synchronisation passes its
    // stored limit, 5 by default.
    for (const QString &serial : takingPart(false)) {
        if (const std::shared_ptr<DeviceBase> device = DeviceRegistry::instance()->findDevice(serial))
            setOutcome(serial, device->syncTime(0), "Device.ClockSynced", "Device.ClockSyncFailed");
    }
}

void BatchOperation::slot_check_all_device(bool bChecked)
{
    // Ticks offline devices too; takingPart leaves them out when an operation starts. Each change
    // also emits itemChanged, but the constructor's handler reacts only to the status column, so
    // no row is resized.
    for (int row = 0; row < ui->tableWidget->rowCount(); ++row) {
        if (QTableWidgetItem *item = ui->tableWidget->item(row, ColCheck))
            item->setCheckState(bChecked ? Qt::Checked : Qt::Unchecked);
    }
}
