/*
 * Lists a recorder's disks in one table and the SMART values of a chosen disk in a second one that
 * takes its place. loadDiskInfo rebuilds the rows and the maps of check boxes together, since
 * slot_save builds its request from those boxes. Clicking a SMART cell passes the type and number
 * stored on it to loadSmartInfo, which also keeps them on the SMART table so that a refresh can
 * repeat the query. Column widths are worked out again after each successful load and each resize.
 */
#include "NvrDisk.h"
#include "ui_NvrDisk.h"

#include "DiskNumber.h"
#include "Translate.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QScopeGuard>

#include <climits>

namespace {

const QString kDiskForm = QStringLiteral("frmGetHDInfo");
const QString kSmartForm = QStringLiteral("frmGetSmartInfo");
const QString kSwitchForm = QStringLiteral("frmIgnoreSmartError");
constexpr int kWholeRecorder = 0; // "Ch" of every request of this page
constexpr int kLostAlarmType = 2; // "Type" of the loss-alarm list

// The order is shared with the header captions in initTables and the width shares in fitColumns; a
// column added or moved here has to be added or moved there too.
enum DiskColumn {
    ColId, ColName, ColType, ColCapacity, ColFree, ColStatus, ColSmart, ColRecording, ColLostAlarm, ColFormat,
    ColDelete, DiskColumns
};
constexpr int kSmartColumns = 7;
// Custom item roles that hold a disk's type and number on its SMART cell, apart from the text the
// cell displays.
constexpr int kDiskTypeRole = Qt::UserRole;
constexpr int kDiskNoRole = Qt::UserRole + 1;
const QString kDash = QStringLiteral("-");
// Statuses 6 and 9 and the SMART link in the style's blue, which reads on its dark tables;
// every other status in red.
const QColor kBlue(0x1e, 0x88, 0xe5);
const QColor kRed(Qt::red);

void setUpTable(QTableWidget *table, const QStringList &keys)
{
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    // The columns must exist before the captions are set, as setHorizontalHeaderLabels fills only
    // existing columns.
    table->setColumnCount(keys.size());
    QStringList labels;
    for (const QString &key : keys)
        labels << translate(key);
    table->setHorizontalHeaderLabels(labels);
}

QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignCenter)
{
    // Created without an owner; the table takes the item over when the caller passes it to
    // setItem.
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(int(alignment));
    return item;
}

// A missing or non-numeric member reads as 0.
qint64 integer(const QJsonObject &object, const char *key)
{
    // Read as a double because QJsonValue::toInt gives 0 for a number beyond the int range, while
    // a double holds whole numbers exactly up to 2^53.
    return qint64(object.value(QLatin1String(key)).toDouble());
}

// Megabytes as a size: whole gigabytes from 51 GB on, megabytes below.
QString sizeText(qint64 megabytes)
{
    // The division drops the remainder before the comparison: 52223 MB gives 50 and is shown as
    // "52223(MB)", while 52224 MB gives 51 and is shown as "51(GB)".
    const qint64 gigabytes = megabytes / 1024;
    return gigabytes > 50 ? QStringLiteral("%1(GB)").arg(gigabytes) : QStringLiteral("%1(MB)").arg(megabytes);
}

// The text of a code the recorder reports, such as "NvrConfig.HdStatus6".
QString codeText(const QString &name, qint64 code)
{
    const QString key = QStringLiteral("NvrConfig.") + name + QString::number(code);
    return translate(key);
}

QString smartStatus(qint64 status)
{
    // Only 1 and 2 have texts of their own; any other value, including the 0 of a missing member,
    // is shown as the normal state.
    switch (status) {
    case 1:
        return translate(QStringLiteral("NvrConfig.SmartLoss"));
    case 2:
        return translate(QStringLiteral("NvrConfig.SmartWarn"));
    default:
        return translate(QStringLiteral("NvrConfig.SmartOk"));
    }
}

// Twentieths of the width by the shares; a column too narrow for its caption or contents
// gets what they need, taken from the columns with the most room to spare.
void setColumnWidths(QTableWidget *table, int width, const QVector<int> &shares)
{
    QVector<int> widths;
    QVector<int> needs;
    int missing = 0;
    table->resizeColumnsToContents(); // to learn what each column needs
    for (int c = 0; c < shares.size(); ++c) {
        needs << table->columnWidth(c);
        // With a width of 400, a share of 1 gives 20 pixels. If the contents need 50, the column
        // is raised to 50 and the 30 pixels are added to missing, to be recovered below.
        widths << width * shares.at(c) / 20;
        if (widths.last() < needs.last()) {
            missing += needs.last() - widths.last();
            widths.last() = needs.last();
        }
    }
    // Each pass takes from the column with the largest surplus over its need. It either covers the
    // rest of the shortage or brings that column down to its need, so the loop ends after a
    // limited number of passes.
    while (missing > 0) {
        int roomiest = 0;
        for (int c = 1; c < widths.size(); ++c) {
            if (widths.at(c) - needs.at(c) > widths.at(roomiest) - needs.at(roomiest))
                roomiest = c;
        }
        const int spare = qMin(missing, widths.at(roomiest) - needs.at(roomiest));
        // No column has anything left to give: the widths stay at the needs and the table becomes
        // wider than asked, rather than cutting texts off.
        if (spare <= 0)
            break;
        widths[roomiest] -= spare;
        missing -= spare;
    }
    for (int c = 0; c < widths.size(); ++c)
        table->setColumnWidth(c, widths.at(c));
}

} // namespace

// Requests without "Dev", the reads' "Data" an object.
NvrDisk::NvrDisk(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, PageFrameOptions{HintPolicy::ByFlag, false, QueryData::Object}),
      ui(std::make_unique<Ui::NvrDisk>())
{
    ui->setupUi(this);
    initTexts();
    initTables();

    // The form is bound to the disk table and read without the hint; loadDiskInfo handles a failed
    // read by disabling the save button.
    FormBinding binding;
    binding.form = kDiskForm;
    binding.ch = kWholeRecorder;
    binding.readHint = false;
    binding.holder = ui->tw_disk;
    addForm(binding);
    // The switches go out in disk order: nothing to send until the disks were read.
    ui->btn_save->setEnabled(false);
}

// The Ui class is complete only in this source file, and deleting it through the unique_ptr
// requires that.
NvrDisk::~NvrDisk() = default;

void NvrDisk::initTexts()
{
    ui->btn_refresh->setText(translate(QStringLiteral("DeviceConfig.Refresh")));
    ui->btn_confirm->setText(translate(QStringLiteral("Public.Confirm")));
    ui->btn_format->setText(translate(QStringLiteral("NvrConfig.Format")));
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));

    // Attribute numbers with their usual technical names, which are shown untranslated. A number
    // not listed here gets an empty name cell in loadSmartInfo.
    const std::pair<int, const char *> names[] = {
        {1, "Raw_Read_Error_Rate"},       {3, "Spin_Up_Time"},          {4, "Start_Stop_Count"},
        {5, "Reallocated_Sector_Ct"},     {7, "Seek_Error_Rate"},       {9, "Power_On_Hours"},
        {10, "Spin_Retry_Count"},         {11, "Calibration_Retry_Count"}, {12, "Power_Cycle_Count"},
        {192, "Power-Off_Retract_Count"}, {193, "Load_Cycle_Count"},    {194, "Temperature_Celsius"},
        {196, "Reallocated_Event_Count"}, {197, "Current_Pending_Sector"}, {198, "Offline_Uncorrectable"},
        {199, "UDMA_CRC_Error_Count"},    {200, "Multi_Zone_Error_Rate"}};
    for (const auto &name : names)
        smartNames.insert(name.first, QString::fromLatin1(name.second));
}

void NvrDisk::initTables()
{
    // The captions stand in the order of DiskColumn, because rows are filled by those indexes.
    setUpTable(ui->tw_disk,
               {QStringLiteral("NvrConfig.MacAddress"), QStringLiteral("NvrConfig.Name"), QStringLiteral("NvrConfig.Type"),
                QStringLiteral("NvrConfig.DiskCapacity"), QStringLiteral("NvrConfig.RemainCapability"),
                QStringLiteral("NvrConfig.Status"), QStringLiteral("NvrConfig.Information"),
                QStringLiteral("NvrConfig.RecordingStatus"), QStringLiteral("NvrConfig.LostAlarm"),
                QStringLiteral("NvrConfig.Format"), QStringLiteral("NvrConfig.Delete")});
    connect(ui->tw_disk, &QTableWidget::cellClicked, this, &NvrDisk::slot_cell_clicked);
    setUpTable(ui->tw_smart,
               {QStringLiteral("NvrConfig.ID"), QStringLiteral("NvrConfig.PropertyName"), QStringLiteral("NvrConfig.Mark"),
                QStringLiteral("NvrConfig.Threshold"), QStringLiteral("NvrConfig.CurrentValue"),
                QStringLiteral("NvrConfig.WorstValue"), QStringLiteral("NvrConfig.Status")});
    connect(ui->btn_refresh, &QPushButton::clicked, this, &NvrDisk::slot_refresh);
    connect(ui->btn_confirm, &QPushButton::clicked, this, &NvrDisk::slot_confirm);
    connect(ui->btn_format, &QPushButton::clicked, this, &NvrDisk::slot_format);
    connect(ui->btn_save, &QPushButton::clicked, this, &NvrDisk::slot_save);
    // The page starts with the disk table; this also hides the buttons that belong to the SMART
    // table.
    showSmartView(false);
}

void NvrDisk::load()
{
    loadDiskInfo();
}

void NvrDisk::resizeEvent(QResizeEvent *event)
{
    ConfigPage::resizeEvent(event);
    fitColumns();
}

void NvrDisk::fitColumns()
{
    // The disk table's width serves both tables, less 20 pixels. Each list of shares adds up to
    // 20, the divisor in setColumnWidths, so a width of 1000 gives a share of 3 150 pixels.
    const int width = ui->tw_disk->width() - 20;
    setColumnWidths(ui->tw_disk, width, {2, 1, 2, 2, 2, 3, 2, 2, 2, 1, 1});
    setColumnWidths(ui->tw_smart, width, {2, 5, 5, 2, 2, 2, 2});
}

void NvrDisk::showSmartView(bool smart)
{
    ui->btn_format->hide(); // formatting is not offered
    ui->btn_save->setVisible(!smart);
    ui->btn_refresh->setVisible(smart);
    ui->btn_confirm->setVisible(smart);
    ui->tw_disk->setVisible(!smart);
    ui->tw_smart->setVisible(smart);
    // The table on show takes the height.
    ui->gridLayout->setRowStretch(0, smart ? 0 : 1);
    ui->gridLayout->setRowStretch(1, smart ? 1 : 0);
}

void NvrDisk::loadDiskInfo()
{
    QJsonObject data;
    const bool read = readForm(kDiskForm, &data);
    // A failed read leaves the old rows on show but blocks saving; the next successful one enables
    // it again.
    ui->btn_save->setEnabled(read);
    if (!read)
        return;
    // The maps are emptied before the rows go: removing the rows destroys the cell widgets and the
    // check boxes in them, and the maps must not keep pointers to those.
    lostAlarmBoxes.clear();
    formatBoxes.clear();
    ui->tw_disk->clearContents();
    ui->tw_disk->setRowCount(0);
    for (const QJsonValue &disk : data.value(QStringLiteral("HDInfoList")).toArray())
        addDiskRow(disk.toObject());
    fitColumns();
}

void NvrDisk::addDiskRow(const QJsonObject &disk)
{
    QTableWidget *table = ui->tw_disk;
    const int row = table->rowCount();
    table->insertRow(row);
    const qint64 status = integer(disk, "HdStatus");
    // Status 0: a disk without sizes, SMART values or recording to show.
    const bool present = status != 0;

    table->setItem(row, ColId, cell(diskPosition(diskNumber(disk.value(QStringLiteral("DiskId"))))));
    table->setItem(row, ColName, cell(kDash));
    // For an absent disk the type text is that of code 0, whatever type the recorder reported.
    table->setItem(row, ColType,
                   cell(codeText(QStringLiteral("DiskType"), present ? integer(disk, "DiskType") : 0)));
    table->setItem(row, ColCapacity, cell(present ? sizeText(integer(disk, "Capacity")) : kDash));
    table->setItem(row, ColFree, cell(present ? sizeText(integer(disk, "FreeSpace")) : kDash));

    QTableWidgetItem *statusItem = cell(codeText(QStringLiteral("HdStatus"), status));
    statusItem->setForeground(status == 6 || status == 9 ? kBlue : kRed);
    table->setItem(row, ColStatus, statusItem);

    QTableWidgetItem *smart = cell(present ? translate(QStringLiteral("NvrConfig.SmartAttribute")) : kDash);
    smart->setForeground(kBlue);
    // Both values are stored as reported, also for an absent disk; there the dash in the cell
    // keeps slot_cell_clicked from using them.
    smart->setData(kDiskTypeRole, int(integer(disk, "DiskType")));
    smart->setData(kDiskNoRole, int(integer(disk, "HDNo")));
    table->setItem(row, ColSmart, smart);

    const QString recording = integer(disk, "HdRecordStatus") == 0 ? QStringLiteral("NvrConfig.Stopped")
                                                                   : QStringLiteral("NvrConfig.Recording");
    table->setItem(row, ColRecording, cell(present ? translate(recording) : kDash));

    // Two members work together: "DiskLostAlarmCheckBox" decides whether the row has a box at all,
    // "DiskLostAlarmEnable" whether it is ticked. A row without a box is left out of
    // lostAlarmBoxes and so adds nothing to a save.
    if (integer(disk, "DiskLostAlarmCheckBox") != 0)
        lostAlarmBoxes.insert(row, addBoxCell(row, ColLostAlarm, integer(disk, "DiskLostAlarmEnable") == 1));
    else
        table->setItem(row, ColLostAlarm, cell(kDash));
    if (integer(disk, "FormatCheckBox") != 0)
        formatBoxes.insert(row, addBoxCell(row, ColFormat, false));
    else
        table->setItem(row, ColFormat, cell(kDash));
    table->setItem(row, ColDelete, cell(kDash));
}

QCheckBox *NvrDisk::addBoxCell(int row, int column, bool checked)
{
    // The box sits in a holder with a layout because a cell widget fills its cell, and the layout
    // is what centres the box. The table owns the holder and the holder owns the box, so the
    // returned pointer lasts only as long as the row.
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *box = new QCheckBox(holder);
    box->setChecked(checked);
    layout->addWidget(box, 0, Qt::AlignCenter);
    ui->tw_disk->setCellWidget(row, column, holder);
    return box;
}

void NvrDisk::loadSmartInfo(int diskType, int diskNo)
{
    QTableWidget *table = ui->tw_smart;
    // Stored before the request is made, so a refresh asks for the same disk even when this read
    // fails.
    table->setProperty("diskType", diskType);
    table->setProperty("diskNo", diskNo);
    // Emptied first: a failed read must not leave another disk's values on show.
    table->clearContents();
    table->setRowCount(0);
    QJsonObject data;
    const QJsonObject query{{QStringLiteral("CurDiskType"), diskType}, {QStringLiteral("CurDiskID"), diskNo}};
    if (!exchange(kSmartForm, envelope(0, kWholeRecorder, query), QString(), &data, false))
        return;
    // Runs when the function returns, once the rows are in place and their contents can be
    // measured. It is set up after the failure exit, so a failed read does not trigger it.
    const auto fit = qScopeGuard([this] { fitColumns(); });
    for (const QJsonValue &value : data.value(QStringLiteral("DiskSmartAtrrList")).toArray()) {
        const QJsonObject attribute = value.toObject();
        const int row = table->rowCount();
        table->insertRow(row);
        const qint64 id = integer(attribute, "ID");
        const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
        table->setItem(row, 0, cell(QString::number(id)));
        // The map is keyed by int while the number was read as 64 bits. Without the range test a
        // huge number could be cut down to a listed one and get the wrong name.
        table->setItem(row, 1, cell(id >= INT_MIN && id <= INT_MAX ? smartNames.value(int(id)) : QString(), left));
        table->setItem(row, 2, cell(attribute.value(QStringLiteral("Flags")).toString(), left));
        table->setItem(row, 3, cell(QString::number(integer(attribute, "Threshold"))));
        table->setItem(row, 4, cell(QString::number(integer(attribute, "Current"))));
        table->setItem(row, 5, cell(QString::number(integer(attribute, "Worst"))));
        table->setItem(row, 6, cell(smartStatus(integer(attribute, "Status"))));
    }
}

void NvrDisk::slot_cell_clicked(int row, int column)
{
    if (column != ColSmart)
        return;
    const QTableWidgetItem *item = ui->tw_disk->item(row, ColSmart);
    // A dash marks a disk without SMART values, so a click on it does nothing.
    if (!item || item->text() == kDash)
        return;
    // The values are loaded before the tables are swapped. The swap follows even if the read
    // failed, and the SMART table is then empty.
    loadSmartInfo(item->data(kDiskTypeRole).toInt(), item->data(kDiskNoRole).toInt());
    showSmartView(true);
}

void NvrDisk::slot_refresh()
{
    // Repeats the query for the disk whose type and number loadSmartInfo last stored on the table.
    loadSmartInfo(ui->tw_smart->property("diskType").toInt(), ui->tw_smart->property("diskNo").toInt());
}

void NvrDisk::slot_confirm()
{
    // Only the view changes: the disk table is not read again, so switches changed but not yet
    // saved keep their state.
    showSmartView(false);
}

void NvrDisk::slot_format()
{
    // Formatting is not offered: the recorder names no request for it.
}

void NvrDisk::slot_save()
{
    if (!isFormRead(kDiskForm))
        return;
    // Boxes in rows 0 and 2, the first ticked and the second not, give the list [1, 0] and a
    // "LostAlarmNum" of 2. The list carries no disk numbers, so its order is the only link to the
    // disks.
    QJsonArray switches;
    for (const QCheckBox *box : qAsConst(lostAlarmBoxes)) // in row order
        switches.append(box->isChecked() ? 1 : 0);
    const QJsonObject data{{QStringLiteral("LostAlarmNum"), switches.size()},
                           {QStringLiteral("LostAlarmList"), switches}};
    command(kSwitchForm, envelope(kLostAlarmType, kWholeRecorder, data), QStringLiteral("Hint.ModifyFailed"),
            QStringLiteral("DeviceConfig.ModifySuccess"));
}
