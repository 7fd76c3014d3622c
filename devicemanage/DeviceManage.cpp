/*
 * Runs the device page, which shows the devices that answer a network search in one table and the
 * registered devices in another. A search answer arrives on the search thread at onSearchResult,
 * crosses to the page through sig_searched, is filtered and stored by slot_searched, and becomes a
 * row when a timer calls listPendingFound. Registered devices reach their table through
 * refreshDeviceTable and slot_change_online. Records and ticks live in maps beside the tables,
 * keyed by serial or by serial and address, because sorting moves rows and a row number soon goes
 * stale. Code that writes cells therefore switches sorting off first, then switches it on and
 * sorts again.
 */
#include "DeviceManage.h"
#include "ui_DeviceManage.h"

#include "AddDevice.h"
#include "BatchOperation.h"
#include "DeviceBase.h"
#include "DeviceRegistry.h"
#include "DeviceTree.h"
#include "DeviceTypeNames.h"
#include "EditDevice.h"
#include "Hint.h"
#include "Modify.h"
#include "ModifyIP.h"
#include "MyTableWidgetItem.h"
#include "SCheckBoxHeaderView.h"
#include "Translate.h"

#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace {

// The page that instance() hands out: null until the first call and again once the page is
// destroyed.
DeviceManage *g_instance = nullptr;
// Guards g_instance against the search thread's callback while the page goes.
std::mutex g_instanceMutex;

// Holds for both tables, since SearchSerial and DevSerial are both 3, so rowOfSerial can serve
// either one. Moving the serial in one table means changing this lookup too.
constexpr int SerialColumn = 3;
// Where a found-devices row keeps its key, on its check item.
constexpr int FoundKeyRole = Qt::UserRole;

// The order must match the header labels that initTables passes for the search table, and the
// column bounds in slot_search_sort_by_column.
enum SearchColumn { SearchCheck, SearchIp, SearchType, SearchSerial, SearchVersion };
// The order must match the labels of the device table in initTables, and the bounds 1 to 6 in
// slot_device_sort_by_column.
enum DeviceColumn { DevCheck, DevName, DevIp, DevSerial, DevType, DevOnline, DevVersion };

// Setting a check state is what makes the item show a box. The caller hands the item to a table,
// which then owns it.
QTableWidgetItem *checkItem()
{
    auto *item = new QTableWidgetItem;
    item->setCheckState(Qt::Unchecked);
    item->setTextAlignment(Qt::AlignVCenter);
    return item;
}

QTableWidgetItem *cell(const QString &text)
{
    auto *item = new MyTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

// A type without a text key gives an empty cell instead of a translation of an empty key.
QString typeText(int deviceType)
{
    const QString key = deviceTypeTextKey(deviceType);
    return key.isEmpty() ? QString() : translate(key);
}

QString onlineText(bool online)
{
    return translate(online ? QStringLiteral("Device.Online") : QStringLiteral("Device.Offline"));
}

// Changes the text of the existing item, so its alignment stays. A cell without an item is
// skipped, not created.
void setCellText(QTableWidget *table, int row, int column, const QString &text)
{
    if (QTableWidgetItem *item = table->item(row, column))
        item->setText(text);
}

// The registered devices' records in serial order, without creating a registry: the
// main window creates it before the page.
QList<DeviceInfo> registeredRecords()
{
    QList<DeviceInfo> list;
    for (const std::shared_ptr<DeviceBase> &device : DeviceRegistry::registeredDevices())
        list.append(device->deviceInfo());
    // The registry's own order is not relied on: sorting makes new rows get appended in the same
    // order for the same set of devices.
    std::sort(list.begin(), list.end(),
              [](const DeviceInfo &a, const DeviceInfo &b) { return a.serialNumber < b.serialNumber; });
    return list;
}

} // namespace

// Creates the page on first use while holding g_instanceMutex. The constructor therefore must not
// call back into instance() or take that mutex, as std::mutex cannot be locked twice by one
// thread.
DeviceManage *DeviceManage::instance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new DeviceManage;
    return g_instance;
}

// Takes the pointer out under the lock, so that onSearchResult finds null from then on, and
// deletes after releasing it. The destructor locks the same mutex, so deleting inside the block
// would deadlock.
void DeviceManage::destroyInstance()
{
    DeviceManage *page = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        page = g_instance;
        g_instance = nullptr;
    }
    delete page;
}

// Runs on the search thread. The user pointer is ignored in favour of g_instance, because the
// pointer given to startSearch could outlive the page. The lock is held across the emit, so
// destroyInstance cannot delete the page between the check and the signal.
void DeviceManage::onSearchResult(OrvexClient_SearchDeviceInfo info, void *)
{
    // A result that arrives after the page went is dropped; the queued signal of a page
    // deleted later never reaches its slot.
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance)
        emit g_instance->sig_searched(info);
}

// The order matters: initTables creates deviceHeader, which refreshDeviceTable uses when it
// appends a device. The containers are cleared directly because clearFound also stops
// foundBatchTimer, which does not exist yet at that point.
DeviceManage::DeviceManage() : QWidget(nullptr), ui(std::make_unique<Ui::DeviceManage>())
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("DeviceManage"));
    foundDevices.clear();
    checkedFoundDevices.clear();
    addedDevices.clear();
    checkedAddedDevices.clear();
    ui->label_searched_num->clear();
    initTables();
    refreshDeviceTable();
    foundBatchTimer = new QTimer(this);
    foundBatchTimer->setSingleShot(true);
    foundBatchTimer->setInterval(FoundBatchMs);
    connect(foundBatchTimer, &QTimer::timeout, this, &DeviceManage::listPendingFound);
    addBatchTimer = new QTimer(this);
    addBatchTimer->setSingleShot(true);
    addBatchTimer->setInterval(FoundBatchMs);
    connect(addBatchTimer, &QTimer::timeout, this, &DeviceManage::listPendingAdded);

    connect(this, &DeviceManage::sig_searched, this, &DeviceManage::slot_searched);
    connect(this, &DeviceManage::sig_delete_finish, this, &DeviceManage::slot_delete_finish);
    // The add job's devices come one by one, thousands at times: their rows are listed in
    // batches, one sort each.
    connect(this, &DeviceManage::sig_add_finish, this, &DeviceManage::takeAdded);
    connect(this, &DeviceManage::sig_change_online, this, &DeviceManage::slot_change_online);
    connect(this, &DeviceManage::sig_loading_close, this, &DeviceManage::slot_loading_close);
    connect(ui->tableWidget_device, &QTableWidget::cellClicked, this, &DeviceManage::slot_table_device_clicked);
    connect(ui->tableWidget_search, &QTableWidget::cellClicked, this, &DeviceManage::slot_table_search_clicked);
    connect(ui->tableWidget_search, &QTableWidget::cellDoubleClicked, this,
            &DeviceManage::slot_table_search_dbclicked);
    connect(ui->btn_search, &QPushButton::clicked, this, &DeviceManage::slot_search);
    connect(ui->btn_add_device, &QPushButton::clicked, this, &DeviceManage::slot_search_add_device);
    connect(ui->btn_modify_ip, &QPushButton::clicked, this, &DeviceManage::slot_modify_ip);
    connect(ui->btn_modify, &QPushButton::clicked, this, &DeviceManage::slot_modify);
    connect(ui->btn_add, &QPushButton::clicked, this, &DeviceManage::slot_add);
    connect(ui->btn_delete, &QPushButton::clicked, this, &DeviceManage::slot_delete);
    connect(ui->btn_edit, &QPushButton::clicked, this, &DeviceManage::slot_edit);
    connect(ui->btn_batch, &QPushButton::clicked, this, &DeviceManage::slot_batch);
}

// Stops a running search before taking the lock, so a callback waiting for g_instanceMutex is not
// held up by this thread meanwhile. After destroyInstance the pointer is already null; the check
// covers a page deleted in another way.
DeviceManage::~DeviceManage()
{
    if (searching) {
        DeviceRegistry::stopSearch();
        searching = false;
    }
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == this)
        g_instance = nullptr;
}

void DeviceManage::initTables()
{
    ui->label_searched->setText(translate(QStringLiteral("Device.SearchedDevice")));
    ui->btn_search->setText(translate(QStringLiteral("Device.StartSearch")));
    ui->btn_add_device->setText(translate(QStringLiteral("Device.AddDevice")));
    ui->btn_modify_ip->setText(translate(QStringLiteral("Device.ModifyIP")));
    ui->btn_modify->setText(translate(QStringLiteral("Device.BatchModify")));
    ui->label_added->setText(translate(QStringLiteral("Device.AddedDevice")));
    ui->btn_add->setText(translate(QStringLiteral("Device.ManualDevice")));
    ui->btn_delete->setText(translate(QStringLiteral("Device.Delete")));
    ui->btn_edit->setText(translate(QStringLiteral("Device.Edit")));
    ui->btn_batch->setText(translate(QStringLiteral("Device.BatchUpgrades")));

    // Shared set-up of both tables. The blank first label belongs to the check column, so four
    // keys give five columns and six keys give seven, as in the two column enums.
    const auto setUp = [](QTableWidget *table, const QStringList &keys) {
        QStringList labels{QString()};
        for (const QString &key : keys)
            labels << translate(key);
        table->setColumnCount(labels.size());
        table->setHorizontalHeaderLabels(labels);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        // Stops text editing by the user; check boxes can still be ticked, since they do not go
        // through an editor.
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->verticalHeader()->hide();
        auto *header = new SCheckBoxHeaderView(0, Qt::Horizontal, table);
        table->setHorizontalHeader(header);
        // Without this the style's own minimum could be larger, and the width of 20 set in
        // resizeEvent would be raised to it.
        header->setMinimumSectionSize(20); // the check column is 20 wide
        return header;
    };
    searchHeader = setUp(ui->tableWidget_search, {QStringLiteral("Device.IP"), QStringLiteral("Device.DeviceType"),
                                                  QStringLiteral("Device.SerialNum"), QStringLiteral("Device.Version")});
    deviceHeader = setUp(ui->tableWidget_device,
                         {QStringLiteral("Device.DeviceName"), QStringLiteral("Device.IP"),
                          QStringLiteral("Device.SerialNum"), QStringLiteral("Device.DeviceType"),
                          QStringLiteral("Device.ConnectState"), QStringLiteral("Device.Version")});
    connect(searchHeader, &SCheckBoxHeaderView::sig_checkStausChange, this, &DeviceManage::slot_check_all_search);
    connect(searchHeader, &SCheckBoxHeaderView::sig_click_col, this, &DeviceManage::slot_search_sort_by_column);
    connect(deviceHeader, &SCheckBoxHeaderView::sig_checkStausChange, this, &DeviceManage::slot_check_all_device);
    connect(deviceHeader, &SCheckBoxHeaderView::sig_click_col, this, &DeviceManage::slot_device_sort_by_column);
}

// Returns the first row whose serial text matches exactly, or -1. The result holds only until the
// next sort or removal, so callers look the row up right before writing to it. In the search table
// one serial can stand in several rows, one for each address.
int DeviceManage::rowOfSerial(const QTableWidget *table, const QString &serial)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, SerialColumn);
        if (item && item->text() == serial)
            return row;
    }
    return -1;
}

QString DeviceManage::foundKey(const QString &serial, const QString &ip)
{
    // A serial is a plain token and an address four numbers: neither holds a blank.
    return serial + QLatin1Char(' ') + ip;
}

// An empty result means the row has no check item. It cannot match an entry of foundDevices,
// because a key from foundKey holds at least the blank.
QString DeviceManage::foundKeyOfRow(int row) const
{
    const QTableWidgetItem *check = ui->tableWidget_search->item(row, SearchCheck);
    return check ? check->data(FoundKeyRole).toString() : QString();
}

// Leaves the check and serial cells alone, so the tick survives and the row stays tied to its
// device. The online state is a separate argument because slot_change_online shows the state it
// was told, not the one in the record.
void DeviceManage::setDeviceRow(int row, const DeviceInfo &info, bool online)
{
    QTableWidget *table = ui->tableWidget_device;
    setCellText(table, row, DevName, info.deviceName);
    setCellText(table, row, DevIp, info.ip);
    setCellText(table, row, DevType, typeText(info.deviceType));
    setCellText(table, row, DevOnline, onlineText(online));
    setCellText(table, row, DevVersion, info.softwareVersion);
}

// Sorting must be off when this is called: otherwise setting an item in the sorted column could
// move the row, and the remaining cells would land in another device's row. The caller also has to
// enter the device in addedDevices.
void DeviceManage::appendDeviceRow(const DeviceInfo &info)
{
    QTableWidget *table = ui->tableWidget_device;
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, DevCheck, checkItem());
    table->setItem(row, DevName, cell(info.deviceName));
    table->setItem(row, DevIp, cell(info.ip));
    table->setItem(row, DevSerial, cell(info.serialNumber));
    table->setItem(row, DevType, cell(typeText(info.deviceType)));
    table->setItem(row, DevOnline, cell(onlineText(info.isOnline)));
    table->setItem(row, DevVersion, cell(info.softwareVersion));
}

void DeviceManage::sortDeviceTable()
{
    ui->tableWidget_device->sortItems(deviceSortColumn, Qt::SortOrder(deviceSortOrder));
}

void DeviceManage::sortSearchTable()
{
    ui->tableWidget_search->sortItems(searchSortColumn, Qt::SortOrder(searchSortOrder));
}

// Once the list is full the number is wrapped in a translated text that says so, with the count
// put in its placeholder.
void DeviceManage::showFoundCount()
{
    const QString count = QString::number(foundDevices.size());
    ui->label_searched_num->setText(foundOverflow ? translate(QStringLiteral("Device.FoundListFull")).arg(count)
                                                  : count);
}

// Empties the stored answers together with the rows, ticks and waiting keys, so that nothing from
// before is listed later. It leaves the header's box as it is; listPendingFound unticks it when
// new rows come.
void DeviceManage::clearFound()
{
    foundDevices.clear();
    checkedFoundDevices.clear();
    pendingFound.clear();
    goneFound.clear();
    foundBatchTimer->stop();
    foundOverflow = false;
    ui->label_searched_num->clear();
    // Keeps the header labels, which clear() would remove as well.
    ui->tableWidget_search->clearContents();
    ui->tableWidget_search->setRowCount(0);
}

// Brings the table in line with the registry without rebuilding it, so ticks on surviving rows are
// kept. With rows A, B, C and registered devices B, C, D, row A is removed, B and C are updated
// and struck from the list, and the remaining D is appended.
void DeviceManage::refreshDeviceTable()
{
    QList<DeviceInfo> list = registeredRecords();
    QTableWidget *table = ui->tableWidget_device;
    table->setSortingEnabled(false);
    // The row number advances only when a row is kept: after a removal the next row has moved up
    // into the same number.
    for (int row = 0; row < table->rowCount();) {
        const QTableWidgetItem *serialItem = table->item(row, DevSerial);
        if (!serialItem) {
            table->removeRow(row);
            continue;
        }
        const QString serial = serialItem->text();
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const DeviceInfo &info) { return info.serialNumber == serial; });
        if (it == list.end()) {
            table->removeRow(row);
            addedDevices.remove(serial);
            checkedAddedDevices.remove(serial);
            continue;
        }
        setDeviceRow(row, *it, it->isOnline);
        addedDevices.insert(serial, *it);
        // Refreshes the copy of a ticked device without ticking one that was not.
        if (checkedAddedDevices.contains(serial))
            checkedAddedDevices.insert(serial, *it);
        list.erase(it);
        ++row;
    }
    for (const DeviceInfo &info : qAsConst(list)) {
        // A new row starts unticked, so the header may no longer claim that all rows are ticked.
        deviceHeader->setChecked(false);
        if (addedDevices.contains(info.serialNumber))
            continue;
        addedDevices.insert(info.serialNumber, info);
        appendDeviceRow(info);
    }
    // Switching sorting on makes Qt sort by the header's current section, so the page's own column
    // and order are applied right after it.
    table->setSortingEnabled(true);
    sortDeviceTable();
}

// Clears before starting, so that no answer of the new search is wiped, and sets the callback
// first, so that early answers have somewhere to go.
void DeviceManage::startSearch()
{
    clearFound();
    DeviceRegistry::setSearchCallback(&DeviceManage::onSearchResult, this);
    DeviceRegistry::startSearch();
    searching = true;
    ui->btn_search->setText(translate(QStringLiteral("Device.StopSearch")));
}

// Leaves the found devices listed. A batch still waiting for foundBatchTimer is listed after the
// search has stopped.
void DeviceManage::stopSearch()
{
    if (!searching)
        return;
    DeviceRegistry::stopSearch();
    searching = false;
    ui->btn_search->setText(translate(QStringLiteral("Device.StartSearch")));
}

void DeviceManage::slot_search()
{
    if (searching)
        stopSearch();
    else
        startSearch();
}

// Stores the answer and queues its key, leaving the table to listPendingFound. Both maps are
// consulted first, so repeated answers cost a lookup and no row.
void DeviceManage::slot_searched(OrvexClient_SearchDeviceInfo info)
{
    // A known device at its known address is not offered again; at another address it is.
    const auto known = addedDevices.constFind(info.serialNo);
    if (known != addedDevices.constEnd() && known->ip == info.ip)
        return;
    // A found device is reached, added and changed at the address it names. Its texts
    // were bounded and checked where the answer was read.
    if (info.ip.isEmpty())
        return;
    // The first answer of a device at an address stays; devices answer every broadcast.
    const QString key = foundKey(info.serialNo, info.ip);
    if (foundDevices.contains(key))
        return;
    // The first new device beyond MaxFoundDevices is not stored, but sets foundOverflow and lets
    // the timer run so that the label reports the full list. Later ones return at once.
    if (foundDevices.size() >= MaxFoundDevices) {
        if (foundOverflow)
            return;
        foundOverflow = true;
    } else {
        foundDevices.insert(key, info);
        pendingFound.append(key);
    }
    // A running timer is not restarted. Otherwise answers arriving faster than FoundBatchMs would
    // keep pushing the listing back.
    if (!foundBatchTimer->isActive())
        foundBatchTimer->start();
}

// Adds the waiting devices in one go, with one sort for the batch. With 5 rows shown and 3 keys
// waiting, one of them no longer in foundDevices, the table grows to 7 and rows 5 and 6 are
// filled.
void DeviceManage::listPendingFound()
{
    foundBatchTimer->stop();
    QList<OrvexClient_SearchDeviceInfo> rows;
    rows.reserve(pendingFound.size());
    for (const QString &key : qAsConst(pendingFound)) {
        // Added or cleared meanwhile: nothing to list.
        const auto it = foundDevices.constFind(key);
        if (it != foundDevices.constEnd())
            rows.append(*it);
    }
    pendingFound.clear();
    if (!rows.isEmpty()) {
        QTableWidget *table = ui->tableWidget_search;
        // While sorting is on, filling a cell can move its row, and the following cells would go
        // to the wrong one.
        table->setSortingEnabled(false);
        searchHeader->setChecked(false);
        int row = table->rowCount();
        table->setRowCount(row + rows.size());
        for (const OrvexClient_SearchDeviceInfo &info : qAsConst(rows)) {
            QTableWidgetItem *check = checkItem();
            check->setData(FoundKeyRole, foundKey(info.serialNo, info.ip));
            table->setItem(row, SearchCheck, check);
            table->setItem(row, SearchIp, cell(info.ip));
            table->setItem(row, SearchType, cell(info.deviceType));
            table->setItem(row, SearchSerial, cell(info.serialNo));
            table->setItem(row, SearchVersion, cell(info.version));
            ++row;
        }
        table->setSortingEnabled(true);
        sortSearchTable();
    }
    // An overflow has to be shown even when the batch brought no row.
    if (!rows.isEmpty() || foundOverflow)
        showFoundCount();
}

// Reads the device's current record and updates the entries that already exist; a device that is
// not listed is not added here. A serial that is no longer registered is ignored.
void DeviceManage::slot_change_online(QString serial, bool online)
{
    if (serial.isEmpty())
        return;
    const std::shared_ptr<DeviceBase> device = DeviceRegistry::lookUp(serial);
    if (!device)
        return;
    const DeviceInfo info = device->deviceInfo();
    QMutexLocker lock(&mutex);
    if (addedDevices.contains(serial))
        addedDevices.insert(serial, info);
    if (checkedAddedDevices.contains(serial))
        checkedAddedDevices.insert(serial, info);
    QTableWidget *table = ui->tableWidget_device;
    table->setSortingEnabled(false);
    const int row = rowOfSerial(table, serial);
    if (row >= 0)
        setDeviceRow(row, info, online);
    table->setSortingEnabled(true);
    sortDeviceTable();
}

// Setting check states from code sends no cellClicked, so the map of ticked devices has to be kept
// in step here. Ticking goes by rows, which leaves out a device that has no row.
void DeviceManage::slot_check_all_device(bool checked)
{
    QTableWidget *table = ui->tableWidget_device;
    if (!checked)
        checkedAddedDevices.clear();
    for (int row = 0; row < table->rowCount(); ++row) {
        if (QTableWidgetItem *item = table->item(row, DevCheck))
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        const QTableWidgetItem *serialItem = table->item(row, DevSerial);
        if (checked && serialItem && addedDevices.contains(serialItem->text()))
            checkedAddedDevices.insert(serialItem->text(), addedDevices.value(serialItem->text()));
    }
}

// Works like slot_check_all_device, but by found key. A device still waiting in pendingFound has
// no row yet and stays unticked.
void DeviceManage::slot_check_all_search(bool checked)
{
    QTableWidget *table = ui->tableWidget_search;
    if (!checked)
        checkedFoundDevices.clear();
    for (int row = 0; row < table->rowCount(); ++row) {
        if (QTableWidgetItem *item = table->item(row, SearchCheck))
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        const QString key = foundKeyOfRow(row);
        if (checked && foundDevices.contains(key))
            checkedFoundDevices.insert(key, foundDevices.value(key));
    }
}

namespace {

// True when every row's check box is checked (and there is a row).
bool allChecked(const QTableWidget *table)
{
    // A row without a check item counts as unticked. Column 0 is the check column in both tables.
    int checked = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, 0);
        if (item && item->checkState() == Qt::Checked)
            ++checked;
    }
    return checked == table->rowCount();
}

} // namespace

// Qt toggles the box before it sends the click, so the state read here is the new one. A click
// beside the box changes nothing: the map is simply set again to what the box shows.
void DeviceManage::slot_table_device_clicked(int row, int column)
{
    if (column != DevCheck)
        return;
    QTableWidget *table = ui->tableWidget_device;
    table->selectRow(row);
    const QTableWidgetItem *check = table->item(row, DevCheck);
    const QTableWidgetItem *serialItem = table->item(row, DevSerial);
    if (!check || !serialItem)
        return;
    const QString serial = serialItem->text();
    if (check->checkState() == Qt::Checked && addedDevices.contains(serial))
        checkedAddedDevices.insert(serial, addedDevices.value(serial));
    else
        checkedAddedDevices.remove(serial);
    deviceHeader->setChecked(allChecked(table));
}

// Takes the key from the row instead of the serial, since the same serial may be listed at two
// addresses and each row is ticked on its own.
void DeviceManage::slot_table_search_clicked(int row, int column)
{
    if (column != SearchCheck)
        return;
    QTableWidget *table = ui->tableWidget_search;
    table->selectRow(row);
    const QTableWidgetItem *check = table->item(row, SearchCheck);
    const QString key = foundKeyOfRow(row);
    if (!check || key.isEmpty())
        return;
    if (check->checkState() == Qt::Checked && foundDevices.contains(key))
        checkedFoundDevices.insert(key, foundDevices.value(key));
    else
        checkedFoundDevices.remove(key);
    searchHeader->setChecked(allChecked(table));
}

// Column 0 holds the check boxes and is not sorted. The order flips with each accepted click, even
// on a different column: after an ascending sort by address, a click on the serial sorts it
// descending.
void DeviceManage::slot_device_sort_by_column(int column)
{
    if (column < 1 || column > 6)
        return;
    deviceSortColumn = column;
    deviceSortOrder = deviceSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    sortDeviceTable();
}

// Accepts columns 1 to 4, the text columns of the search table, and flips the order as the device
// table does.
void DeviceManage::slot_search_sort_by_column(int column)
{
    if (column < 1 || column > 4)
        return;
    searchSortColumn = column;
    searchSortOrder = searchSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    sortSearchTable();
}

// Shares out the width left after taking off 40, of which the check column uses 20. A search table
// 840 wide has 800 to share, giving four columns of 200. A device table 1040 wide has 1000: three
// columns of 200, two of 100 and 200 for the version.
void DeviceManage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    QTableWidget *search = ui->tableWidget_search;
    int w = search->width() - 40;
    search->setColumnWidth(0, 20);
    for (int c = 1; c <= 3; ++c)
        search->setColumnWidth(c, w / 4);
    search->setColumnWidth(4, w - (3 * w) / 4);

    QTableWidget *device = ui->tableWidget_device;
    w = device->width() - 40;
    device->setColumnWidth(0, 20);
    for (int c = 1; c <= 3; ++c)
        device->setColumnWidth(c, w / 5);
    device->setColumnWidth(4, w / 10);
    device->setColumnWidth(5, w / 10);
    device->setColumnWidth(6, w - (4 * w) / 5);
}

// The listed addresses are out of date after a change. A running search fills the emptied list
// again from new answers; otherwise a new search is started, which does its own clearing.
void DeviceManage::slot_modify_ip_successed()
{
    if (searching) {
        clearFound();
        return;
    }
    startSearch();
}

void DeviceManage::slot_add()
{
    auto *dialog = new AddDevice(this);
    connect(dialog, &AddDevice::sig_add_successed, this, &DeviceManage::slot_add_finish);
    if (dialog->exec() == QDialog::Accepted) {
        Hint *hint = new Hint(nullptr, false);
        hint->setText(translate(QStringLiteral("Hint.AddSuccessed")));
        hint->exec();
    }
}

// Edits the device of the current row, whether or not it is ticked, and then refreshes the stored
// records and the row from the registry.
void DeviceManage::slot_edit()
{
    QTableWidget *table = ui->tableWidget_device;
    const int row = table->currentRow();
    const QTableWidgetItem *serialItem = row < 0 ? nullptr : table->item(row, DevSerial);
    if (!serialItem)
        return;
    // The serial is copied because the dialog runs its own event loop: meanwhile rows may be
    // sorted or removed, and neither the row number nor the item can be relied on afterwards.
    const QString serial = serialItem->text();
    EditDevice dialog(this);
    dialog.setDeviceInfo(addedDevices.value(serial));
    if (dialog.exec() != QDialog::Accepted)
        return;
    DeviceRegistry *registry = DeviceRegistry::instance();
    // The device may have been deleted while the dialog was open, so it is looked up again before
    // its record is used.
    const std::shared_ptr<DeviceBase> device = registry->findDevice(serial);
    if (!device)
        return;
    notifyTreeChange(7, serial, registry->groupNameOf(serial));
    const DeviceInfo info = device->deviceInfo();
    addedDevices.insert(serial, info);
    if (checkedAddedDevices.contains(serial))
        checkedAddedDevices.insert(serial, info);
    table->setSortingEnabled(false);
    // The row is searched anew for the same reason; -1 means that the device is no longer shown.
    const int shown = rowOfSerial(table, serial);
    if (shown >= 0) {
        setCellText(table, shown, DevName, info.deviceName);
        setCellText(table, shown, DevIp, info.ip);
    }
    table->setSortingEnabled(true);
    sortDeviceTable();
}

// Works on the current row, not on the ticked ones. With no current row the key is empty, which
// foundDevices does not contain, so no dialog opens.
void DeviceManage::slot_modify_ip()
{
    const int row = ui->tableWidget_search->currentRow();
    const QString key = row < 0 ? QString() : foundKeyOfRow(row);
    if (!foundDevices.contains(key))
        return;
    ModifyIP dialog(this);
    dialog.init(foundDevices.value(key));
    connect(&dialog, &ModifyIP::sig_modify_ip_successed, this, &DeviceManage::slot_modify_ip_successed);
    dialog.exec();
}

// The counterpart of slot_modify_ip for the ticked devices. Both dialogs report to the same slot,
// which renews the found list.
void DeviceManage::slot_modify()
{
    if (checkedFoundDevices.isEmpty())
        return;
    Modify dialog(this);
    dialog.setDevices(checkedFoundDevices);
    connect(&dialog, &Modify::sig_modify_ip_finish, this, &DeviceManage::slot_modify_ip_successed);
    dialog.exec();
}

void DeviceManage::slot_batch()
{
    // Created on the heap because the dialog deletes itself when closed; the pointer must not be
    // used after exec returns.
    auto *dialog = new BatchOperation(this);
    dialog->exec();
}
