// The device page's actions that talk to devices for seconds: adding found devices and
// deleting devices, each as a job on a thread of its own under the wait window.
#include "DeviceManage.h"
#include "ui_DeviceManage.h"

#include "AddDeviceParam.h"
#include "DeviceJobRelay.h"
#include "DeviceRegistry.h"
#include "DeviceTree.h"
#include "FoundDevicePassword.h"
#include "Loading.h"
#include "MyTableWidgetItem.h"
#include "SCheckBoxHeaderView.h"
#include "Translate.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace {

// Found devices that report no user are reached with the factory account, whose
// password this installation's settings name.
const QString kNoUser = QStringLiteral("(null)");

AddDeviceParam addRequest(const OrvexClient_SearchDeviceInfo &found, const QString &factoryPassword)
{
    AddDeviceParam param;
    param.serialNumber = found.serialNo;
    param.ip = found.ip;
    param.protocolType = found.protocolType;
    param.port = found.httpPort;
    param.deviceType = found.deviceType;
    const bool noUser = found.user.isEmpty();
    param.userName = noUser ? kNoUser : found.user;
    param.password = noUser ? factoryPassword : found.password;
    return param;
}

// Runs work on a new thread that ends, and is deleted, as soon as work returns; the
// relay goes with it.
void runJob(DeviceJobRelay *relay, std::function<void()> work)
{
    // The wait window closes at the job's end even when the page went meanwhile.
    QObject::connect(relay, &DeviceJobRelay::done, relay, [] { Loading::releaseInstance(); });
    auto *thread = new QThread;
    QObject::connect(thread, &QThread::started, thread, [thread, work = std::move(work)] {
        work();
        thread->quit();
    }, Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, relay, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

} // namespace

void DeviceManage::startAddJob(const QMap<QString, OrvexClient_SearchDeviceInfo> &devices)
{
    Loading::instance()->showTopmost();
    auto *relay = new DeviceJobRelay;
    connect(relay, &DeviceJobRelay::added, this, &DeviceManage::sig_add_finish);
    // The last batch is listed before the wait window goes.
    connect(relay, &DeviceJobRelay::done, this, &DeviceManage::listPendingAdded);
    connect(relay, &DeviceJobRelay::done, this, &DeviceManage::sig_loading_close);
    runJob(relay, [relay, devices, factoryPassword = foundDevicePassword()] {
        for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
            DeviceInfo info;
            if (DeviceRegistry::instance()->addSearchedDevice(addRequest(it.value(), factoryPassword), &info, QString()))
                emit relay->added(info);
        }
        emit relay->done();
    });
}

void DeviceManage::startDeleteJob(const QStringList &serials)
{
    Loading::instance()->showTopmost();
    auto *relay = new DeviceJobRelay;
    connect(relay, &DeviceJobRelay::deleted, this, &DeviceManage::sig_delete_finish);
    connect(relay, &DeviceJobRelay::closeRealtime, this, &DeviceManage::sig_close_realtime_by_serialnum);
    connect(relay, &DeviceJobRelay::done, this, &DeviceManage::sig_loading_close);
    connect(relay, &DeviceJobRelay::done, this, [this] { deviceHeader->setChecked(false); });
    runJob(relay, [relay, serials] {
        for (const QString &serial : serials) {
            if (DeviceRegistry::instance()->deleteDevice(serial)) {
                emit relay->deleted(serial);
                emit relay->closeRealtime(serial);
            }
        }
        emit relay->done();
    });
}

void DeviceManage::slot_search_add_device()
{
    if (checkedFoundDevices.isEmpty())
        return;
    stopSearch();
    startAddJob(checkedFoundDevices);
    searchHeader->setChecked(false);
}

void DeviceManage::slot_table_search_dbclicked(int row, int)
{
    const QString key = foundKeyOfRow(row);
    if (!foundDevices.contains(key))
        return;
    QMap<QString, OrvexClient_SearchDeviceInfo> one;
    one.insert(key, foundDevices.value(key));
    startAddJob(one);
}

void DeviceManage::slot_delete()
{
    if (checkedAddedDevices.isEmpty())
        return;
    startDeleteJob(checkedAddedDevices.keys());
}

void DeviceManage::slot_add_finish(DeviceInfo info)
{
    takeAdded(info);
    listPendingAdded();
}

void DeviceManage::takeAdded(const DeviceInfo &info)
{
    const QString serial = info.serialNumber;
    notifyTreeChange(5, serial, QString());
    QMutexLocker lock(&mutex);
    // The found row of the device at the address it was added with goes; the same
    // serial answering from elsewhere stays offered.
    const QString key = foundKey(serial, info.ip);
    foundDevices.remove(key);
    checkedFoundDevices.remove(key);
    goneFound.insert(key);
    if (!addedDevices.contains(serial)) {
        addedDevices.insert(serial, info);
        pendingAdded.append(info);
    }
    if (!addBatchTimer->isActive())
        addBatchTimer->start();
}

void DeviceManage::listPendingAdded()
{
    addBatchTimer->stop();
    QMutexLocker lock(&mutex);
    if (!goneFound.isEmpty()) {
        // One pass over the found rows, taking out each run of rows that went at once.
        QTableWidget *search = ui->tableWidget_search;
        search->setSortingEnabled(false);
        for (int last = search->rowCount() - 1; last >= 0;) {
            if (!goneFound.contains(foundKeyOfRow(last))) {
                --last;
                continue;
            }
            int first = last;
            while (first > 0 && goneFound.contains(foundKeyOfRow(first - 1)))
                --first;
            search->model()->removeRows(first, last - first + 1);
            last = first - 1;
        }
        search->setSortingEnabled(true);
        goneFound.clear();
        showFoundCount();
    }
    if (!pendingAdded.isEmpty()) {
        deviceHeader->setChecked(false);
        QTableWidget *table = ui->tableWidget_device;
        table->setSortingEnabled(false);
        for (const DeviceInfo &info : qAsConst(pendingAdded))
            appendDeviceRow(info);
        pendingAdded.clear();
        table->setSortingEnabled(true);
        sortDeviceTable();
    }
}

void DeviceManage::slot_delete_finish(QString serial)
{
    if (serial.isEmpty())
        return;
    notifyTreeChange(6, serial, QString());
    QMutexLocker lock(&mutex);
    addedDevices.remove(serial);
    checkedAddedDevices.remove(serial);
    QTableWidget *table = ui->tableWidget_device;
    table->setSortingEnabled(false);
    const int row = rowOfSerial(table, serial);
    if (row >= 0)
        table->removeRow(row);
    table->setSortingEnabled(true);
}

void DeviceManage::slot_loading_close()
{
    Loading::releaseInstance();
}
