/*
 * Offers the channels of registered devices that a strategy does not use yet, and adds the
 * selected ones to it. The constructor fills the table once, from the device registry and the used
 * channels it was given. Each row keeps its serial number as the text of column 4 and its channel
 * number as data on the same cell; confirming reads both back and passes them to StorageManage
 * under the strategy's name.
 */
#include "AddChannel.h"

#include "DeviceRegistry.h"
#include "DeviceTypes.h"
#include "StorageManage.h"
#include "Translate.h"
#include "ui_AddChannel.h"

#include <QHeaderView>

#include <algorithm>

AddChannel::AddChannel(QList<StrategyChannel> used, StrategyInfo info, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::AddChannel>())
    , usedChannels(std::move(used))
    , strategyInfo(std::move(info))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // accept() deletes the dialog as close() does, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    initWidgets();
    // The order counts: rows need the columns from initWidgets, and widths are measured on the
    // filled rows.
    fillChannelTable();
    fitShortColumns();
    connect(ui->btn_cancel, SIGNAL(clicked()), this, SLOT(slot_cancel()));
    // Matched by text at run time: if the slot's spelling here and in its declaration differ, the
    // button does nothing.
    connect(ui->btn_confirm, SIGNAL(clicked()), this, SLOT(slot_comfirm()));
}

// Defined here, where Ui::AddChannel is complete, as its unique_ptr needs to delete it.
AddChannel::~AddChannel() = default;

QString AddChannel::deviceTypeText(int deviceType)
{
    static const char *const kKeys[] = {
        "Device.DVR",     "Device.NVR",     "Device.IPC",         "Device.DEC",
        "Device.NVR_2",   "Device.IPC_2",   "Device.IPC_FISH",    "Device.IPC_TRAFFIC",
        "Device.NVR_AI",  "Device.IPC_AI",  "Device.IPC_Temperature", "Device.HVR",
        "Device.IPC_Dome", "Device.IPC_NetDome", "Device.IPC_4inl", "Device.IPC_Guard",
    };
    // Types count from 1 and keys from 0: type 3 takes kKeys[2], "Device.IPC". A key added to the
    // table needs this bound raised too.
    if (deviceType < 1 || deviceType > 16)
        return QString();
    return translate(QLatin1String(kKeys[deviceType - 1]));
}

void AddChannel::initWidgets()
{
    setWindowTitle(translate(QStringLiteral("Public.Add")) + QLatin1Char(' ') + translate(QStringLiteral("RecordPlan.RecordDevice")));
    ui->label->setText(translate(QStringLiteral("RecordPlan.AddChannelHint")));
    ui->btn_confirm->setText(translate(QStringLiteral("Public.Confirm")));
    ui->btn_cancel->setText(translate(QStringLiteral("Public.Cancel")));

    QTableWidget *table = ui->tableWidget_channel;
    // A click on any cell selects column 4 as well, the one slot_comfirm reads.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->setColumnCount(5);
    table->setHorizontalHeaderLabels({translate(QStringLiteral("Device.IP")), translate(QStringLiteral("RecordPlan.Name")),
                                      translate(QStringLiteral("Device.DeviceType")),
                                      translate(QStringLiteral("Device.ConnectState")),
                                      translate(QStringLiteral("Device.SerialNum"))});
    // The channels of one recorder share the device name and differ only at the end of
    // their names, and every other column of theirs reads the same: the name column takes
    // what the short columns leave, and a name still too long loses its middle, never the
    // end that tells the channels apart. The tool tip holds every cell whole.
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->horizontalHeader()->setMinimumSectionSize(40);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
}

void AddChannel::fitShortColumns()
{
    // Each short column as wide as its widest text with some room on either side; the
    // operator may still drag them.
    constexpr int kPadding = 16;
    QTableWidget *table = ui->tableWidget_channel;
    for (int column : {0, 2, 3, 4}) {
        table->resizeColumnToContents(column);
        // A column measured at 90 pixels becomes 106. Column 1 is left out because its stretch
        // mode sets its width.
        table->setColumnWidth(column, table->columnWidth(column) + kPadding);
    }
}

void AddChannel::appendRow(const QStringList &texts, int channel)
{
    QTableWidget *table = ui->tableWidget_channel;
    const int row = table->rowCount();
    table->insertRow(row);
    for (int column = 0; column < texts.size(); ++column) {
        auto *item = new QTableWidgetItem(texts.at(column));
        item->setTextAlignment(Qt::AlignCenter);
        item->setToolTip(texts.at(column));
        if (column == 4)
            item->setData(Qt::UserRole, channel);
        table->setItem(row, column, item);
    }
}

void AddChannel::fillChannelTable()
{
    QTableWidget *table = ui->tableWidget_channel;
    table->clearContents();
    // clearContents leaves the rows in place, and appendRow would add below them.
    table->setRowCount(0);
    const QList<DeviceInfo> devices = DeviceRegistry::instance()->deviceInfoList();
    for (const DeviceInfo &device : devices) {
        const QString type = deviceTypeText(device.deviceType);
        const QString state = translate(device.isOnline ? QStringLiteral("Device.Online") : QStringLiteral("Device.Offline"));
        if (isIpcType(device.deviceType)) {
            if (device.channels.isEmpty())
                continue;
            // A device of this kind gets one row, as channel 1, and counts as used by serial
            // number alone, whatever channel number the strategy holds.
            const bool used = std::any_of(usedChannels.cbegin(), usedChannels.cend(), [&](const StrategyChannel &c) {
                return c.serialNum == device.serialNumber;
            });
            if (used)
                continue;
            appendRow({device.ip, device.deviceName, type, state, device.serialNumber}, 1);
            continue;
        }
        for (const ChannelInfo &channel : device.channels) {
            if (usedChannels.contains(StrategyChannel{device.serialNumber, channel.chNo}))
                continue;
            // Both names are filled in at one pass, so a device name that contains "%2" stays as
            // it is.
            appendRow({device.ip, QStringLiteral("%1_%2").arg(device.deviceName, channel.chName), type, state,
                       device.serialNumber},
                      channel.chNo);
        }
    }
}

void AddChannel::slot_comfirm()
{
    StorageManage *engine = StorageManage::existingInstance();
    for (QTableWidgetItem *item : ui->tableWidget_channel->selectedItems()) {
        // selectedItems gives an item for each selected cell, so acting on column 4 alone adds a
        // row's channel once. Without an engine nothing is added, and the dialog still closes as
        // accepted.
        if (!engine || !item || item->column() != 4)
            continue;
        engine->addChannel(strategyInfo.name, item->text(), item->data(Qt::UserRole).toInt());
    }
    accept();
}

void AddChannel::slot_cancel()
{
    close();
}
