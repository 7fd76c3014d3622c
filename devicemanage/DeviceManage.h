#pragma once

#include "DeviceInfo.h"
#include "SearchDeviceInfo.h"

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QWidget>

#include <memory>

namespace Ui {
class DeviceManage;
}
class QTableWidget;
class QTimer;
class SCheckBoxHeaderView;

// The device page of the main window in local mode, one per process: the upper table
// runs the LAN search and lists the devices it finds, the lower one lists the devices
// the registry knows with their online state. The page keeps its own copies of the
// records in step with the tables' check boxes: added devices keyed by serial number,
// found devices by serial number and address (foundKey), so that a device answering
// with another's serial from elsewhere hides nobody. It starts the add, delete, edit,
// address-change and batch actions on the checked or current rows. Adding found devices
// and deleting devices run as jobs on threads of their own under the wait window;
// everything else runs on the GUI thread.
//
// Search answers come in floods (every device answers every broadcast, and anyone on
// the LAN may answer as often as it likes): the page takes them into its records as they
// come, lists them in batches a short while later with one sort per batch, and lists at
// most MaxFoundDevices, saying when more answered. The devices an add job adds come the
// same way, thousands at times, and are listed in batches as well.
class DeviceManage : public QWidget
{
    Q_OBJECT
public:
    // The page, created on first use (GUI thread only).
    static DeviceManage *instance();
    // Deletes the page if it exists; a later instance() makes a new one.
    static void destroyInstance();
    // The search callback the page registers; hands each result to the page's thread.
    static void onSearchResult(OrvexClient_SearchDeviceInfo info, void *user);

    // More found devices than any real LAN holds; answers of further devices are left
    // out, and the count says that more answered.
    static constexpr int MaxFoundDevices = 4096;
    // How long answers gather before they are listed together.
    static constexpr int FoundBatchMs = 100;

    // The key of a found device in the found maps: its serial and its address.
    static QString foundKey(const QString &serial, const QString &ip);

    // Brings the added-devices table in line with the registry.
    void refreshDeviceTable();
    // Lists at once the answers that wait for the next batch.
    void listPendingFound();
    // Lists at once the devices added since the last batch, and takes their found rows out.
    void listPendingAdded();
    // Stops a LAN search this page started.
    void stopSearch();

    bool isSearching() const { return searching; }
    QMap<QString, DeviceInfo> addedDeviceMap() const { return addedDevices; }
    QMap<QString, DeviceInfo> checkedAddedDeviceMap() const { return checkedAddedDevices; }
    // Found devices by foundKey, those waiting for the next batch included.
    QMap<QString, OrvexClient_SearchDeviceInfo> foundDeviceMap() const { return foundDevices; }
    QMap<QString, OrvexClient_SearchDeviceInfo> checkedFoundDeviceMap() const { return checkedFoundDevices; }

signals:
    void sig_searched(OrvexClient_SearchDeviceInfo info);
    void sig_delete_finish(QString serial);
    void sig_add_finish(DeviceInfo info);
    // A device went online (true) or offline; may be emitted on any thread.
    void sig_change_online(QString serial, bool online);
    void sig_loading_close();
    // Deleting a device asks the preview to close its live video.
    void sig_close_realtime_by_serialnum(QString serial);

public slots:
    void slot_check_all_search(bool checked);
    void slot_check_all_device(bool checked);
    void slot_search();
    void slot_search_add_device();
    void slot_modify_ip();
    void slot_modify();
    void slot_add();
    void slot_delete();
    void slot_edit();
    void slot_batch();
    void slot_change_online(QString serial, bool online);
    void slot_table_device_clicked(int row, int column);
    void slot_table_search_clicked(int row, int column);
    void slot_table_search_dbclicked(int row, int column);
    void slot_searched(OrvexClient_SearchDeviceInfo info);
    void slot_modify_ip_successed();
    void slot_delete_finish(QString serial);
    void slot_add_finish(DeviceInfo info);
    void slot_loading_close();
    void slot_device_sort_by_column(int column);
    void slot_search_sort_by_column(int column);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    DeviceManage();
    ~DeviceManage() override;

    void initTables();
    void startSearch();
    // The row whose serial cell reads serial; -1 when none does.
    static int rowOfSerial(const QTableWidget *table, const QString &serial);
    // The key of a found-devices row; empty for a row without one.
    QString foundKeyOfRow(int row) const;
    void clearFound();
    // Sets the shown cells of an added-device row from the record.
    void setDeviceRow(int row, const DeviceInfo &info, bool online);
    void appendDeviceRow(const DeviceInfo &info);
    void sortDeviceTable();
    void sortSearchTable();
    void showFoundCount();
    // Starts a job on a thread of its own under the wait window: adding found devices
    // (deleting is false) or deleting the given serials.
    void startAddJob(const QMap<QString, OrvexClient_SearchDeviceInfo> &devices);
    void startDeleteJob(const QStringList &serials);
    // Takes an added device into the records at once; its rows change with the next batch.
    void takeAdded(const DeviceInfo &info);

    std::unique_ptr<Ui::DeviceManage> ui;
    QMutex mutex;
    SCheckBoxHeaderView *searchHeader = nullptr;
    SCheckBoxHeaderView *deviceHeader = nullptr;
    bool searching = false;
    int deviceSortColumn = 1;
    int deviceSortOrder = Qt::AscendingOrder;
    int searchSortColumn = 1;
    int searchSortOrder = Qt::AscendingOrder;
    QMap<QString, DeviceInfo> addedDevices;
    QMap<QString, DeviceInfo> checkedAddedDevices;
    QMap<QString, OrvexClient_SearchDeviceInfo> foundDevices;
    QMap<QString, OrvexClient_SearchDeviceInfo> checkedFoundDevices;
    // Keys of found devices taken in but not listed yet, in order of arrival.
    QStringList pendingFound;
    QTimer *foundBatchTimer = nullptr;
    // A device answered that the full list left out.
    bool foundOverflow = false;
    // Devices added and the found keys they take away, not shown in the tables yet.
    QList<DeviceInfo> pendingAdded;
    QSet<QString> goneFound;
    QTimer *addBatchTimer = nullptr;
};
