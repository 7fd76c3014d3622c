/*
 * Edits the recorder's disk groups in three stacked views: the group list, one group's disks and
 * channels, and one group's quotas. A group is known by its position in the kept configuration's
 * array, which row and save buttons carry as a property. Adding, deleting and saving derive a new
 * array from that copy and pass it to writeGroups, which writes it and reads the list again. Ticks
 * in the channel view move entries between groups in the kept copy first and reach the recorder
 * only with the save. Quotas have their own read and write, based on a separate copy held by
 * widget_quota.
 */
#include "NvrGroup.h"
#include "ui_NvrGroup.h"

#include "Clock.h"
#include "DeviceBase.h"
#include "DiskNumber.h"
#include "LabelTranslation.h"
#include "QuotaItem.h"
#include "Translate.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpacerItem>

namespace {

const QString kForm = QStringLiteral("frmDiskGroupInfo");
const QString kIsAuto = QStringLiteral("IsAuto");
const QString kManualDistribute = QStringLiteral("ManualDistribute");
const QString kGroupCount = QStringLiteral("DiskGroupNum");
const QString kGroups = QStringLiteral("DiskGroupInfo");
const QString kDisks = QStringLiteral("DiskInfo");
const QString kDiskCount = QStringLiteral("DiskNum");
const QString kDiskId = QStringLiteral("DiskId");
const QString kChannels = QStringLiteral("Ch");
// The channel list of a written group goes out under both spellings recorders read.
const QString kChannelsUpper = QStringLiteral("CH");
const QString kChannelCount = QStringLiteral("ChNum");
const QString kQuota = QStringLiteral("Quota");
// Property that carries a position: on a row button its table row, on the channel and quota save
// buttons the group being edited.
const QByteArray kIndex = "index";

constexpr int kWholeRecorder = 0; // "Ch" of every request of this page
// The space read and the quota write go out under the same form name as the configuration; this
// number and the next tell them apart.
constexpr int kSpaceRead = 3;
constexpr int kQuotaWrite = 4;
// The recorder answers "Result" -1 while it is still adding up its disks.
constexpr int kSpaceBusy = -1;
// Counted after the first try: at most 11 requests, with 10 waits of 300 ms, 3 seconds in all,
// between them.
constexpr int kSpaceRetries = 10;
constexpr qint64 kSpaceRetryMs = 300;

constexpr int kDiskColumns = 4;
constexpr int kChannelColumns = 8;
constexpr int kQuotaColumns = 4;

QString diskText(const QJsonValue &diskId)
{
    return translate(QStringLiteral("NvrConfig.MacAddress")) + diskPosition(diskNumber(diskId));
}

// Megabytes as whole gigabytes.
QString gigabytes(const QJsonValue &megabytes)
{
    // Rounds down: 2047 gives 1 and 1023 gives 0, as does a missing value. It goes through double
    // and qint64 because toInt falls back to 0 for a number beyond the range of int.
    return QString::number(qint64(megabytes.toDouble()) / 1024);
}

// 0 and 1 are the modes; a missing mode reads as 0 (manual grouping).
bool isKnownMode(const QJsonValue &mode)
{
    // Only an absent member is undefined. A null, a text, or a number such as 2 or 0.5 is an
    // unknown mode, which writeGroups leaves untouched unless the operator chooses one.
    return mode.isUndefined() || (mode.isDouble() && (mode.toDouble() == 0 || mode.toDouble() == 1));
}

} // namespace

// Requests without "Dev", the reads' "Data" an object.
NvrGroup::NvrGroup(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, PageFrameOptions{HintPolicy::ByFlag, false, QueryData::Object}),
      ui(std::make_unique<Ui::NvrGroup>())
{
    ui->setupUi(this);
    initTable();
    initConnections();
    initTexts();
    translateLabels(this);
    ui->sw_group->setCurrentIndex(GroupView);

    FormBinding binding;
    binding.form = kForm;
    binding.ch = kWholeRecorder;
    binding.readHint = false;
    binding.writeFailedKey = QStringLiteral("DeviceConfig.SetGroupFailed");
    binding.writeSuccessKey.clear(); // each change names its own success
    binding.holder = ui->tw_group;
    binding.keptAs = KeptAs::VariantHash;
    addForm(binding);
    // Stays off until loadSpace has read a group's space, as there is nothing to base a write on
    // before that.
    ui->btn_save_quota->setEnabled(false);
}

NvrGroup::~NvrGroup() = default;

void NvrGroup::initTable()
{
    QTableWidget *table = ui->tw_group;
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->setColumnCount(4);
    // The three untitled columns hold the row buttons.
    table->setHorizontalHeaderLabels({translate(QStringLiteral("NvrConfig.GroupName")), QString(), QString(), QString()});
    ui->chx_enable_manual->setChecked(false);
}

void NvrGroup::initConnections()
{
    // One click can toggle both buttons and so run applyChosenMode twice. That does no harm, since
    // it only derives the same state from rb_auto again.
    connect(ui->rb_auto, &QRadioButton::toggled, this, &NvrGroup::slot_auto_toggled);
    connect(ui->rb_manual, &QRadioButton::toggled, this, &NvrGroup::slot_manual_toggled);
    connect(ui->btn_save_group, &QPushButton::clicked, this, &NvrGroup::slot_save_group);
    connect(ui->btn_save_channel, &QPushButton::clicked, this, &NvrGroup::slot_save_channel);
    connect(ui->btn_save_quota, &QPushButton::clicked, this, &NvrGroup::slot_save_quota);
    connect(ui->btn_back_channel, &QPushButton::clicked, this, &NvrGroup::slot_back);
    connect(ui->btn_back_quota, &QPushButton::clicked, this, &NvrGroup::slot_back);
    // The switch only shows or hides the rows; it is never sent.
    connect(ui->chx_enable_manual, &QCheckBox::stateChanged, this,
            [this] { ui->widget_quota->setVisible(ui->chx_enable_manual->isChecked()); });
}

void NvrGroup::initTexts()
{
    ui->rb_auto->setText(translate(QStringLiteral("NvrConfig.AutoArbitration")));
    ui->rb_manual->setText(translate(QStringLiteral("NvrConfig.ManualGrouping")));
    ui->chx_enable_manual->setText(translate(QStringLiteral("NvrConfig.EnableManualQuota")));
    for (QPushButton *save : {ui->btn_save_group, ui->btn_save_channel, ui->btn_save_quota})
        save->setText(translate(QStringLiteral("Public.Save")));
    for (QPushButton *back : {ui->btn_back_channel, ui->btn_back_quota})
        back->setText(translate(QStringLiteral("NvrConfig.Back")));
}

void NvrGroup::load()
{
    loadGroups();
}

void NvrGroup::resizeEvent(QResizeEvent *event)
{
    ConfigPage::resizeEvent(event);
    // Leaves room for the three button columns of 100 pixels each, plus 20 pixels to spare.
    ui->tw_group->setColumnWidth(0, ui->tw_group->width() - 320);
    for (int column = 1; column < 4; ++column)
        ui->tw_group->setColumnWidth(column, 100);
}

// Gives -1 when there is no device, which showChannelBoxes turns into an empty grid.
int NvrGroup::recorderChannels() const
{
    const std::shared_ptr<DeviceBase> recorder = device();
    return recorder ? recorder->deviceInfo().channelCount : -1;
}

// ---- group list ---------------------------------------------------------------------

void NvrGroup::loadGroups()
{
    QJsonObject data;
    // A failed read leaves the table, the mode and m_modeChosen as they are.
    if (!readForm(kForm, &data))
        return;
    // A mode chosen but not saved is dropped here, because the buttons are about to show the
    // recorder's mode again.
    m_modeChosen = false;
    const QJsonValue mode = data.value(kIsAuto);
    if (isKnownMode(mode)) {
        // Shown as read: the mode slots are for the operator's choice.
        const QSignalBlocker blockAuto(ui->rb_auto);
        // Checking one button unchecks the other, so both have to be silent. Otherwise the mode
        // just read would be marked as the operator's choice.
        const QSignalBlocker blockManual(ui->rb_manual);
        const bool automatic = mode.toDouble() == 1;
        (automatic ? ui->rb_auto : ui->rb_manual)->setChecked(true);
        // With an unknown mode neither the buttons nor the table's visibility change.
        ui->tw_group->setVisible(!automatic);
    }

    QTableWidget *table = ui->tw_group;
    table->clearContents();
    // The row buttons go with their rows. Slots that get here through writeGroups must have read
    // what they need from the clicked button beforehand.
    table->setRowCount(0);
    const QJsonArray groups = data.value(kGroups).toArray();
    // Row i stands for array position i, which the buttons rely on. The number in the name comes
    // from the position as well, so after the second of three groups is deleted the third is shown
    // as number 2.
    for (int i = 0; i < groups.size(); ++i) {
        const int row = table->rowCount();
        table->insertRow(row);
        auto *name = new QTableWidgetItem(translate(QStringLiteral("NvrConfig.Group")) + QString::number(i + 1));
        name->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        table->setItem(row, 0, name);
        addRowButton(row, 1, QStringLiteral("NvrConfig.Channel"), &NvrGroup::slot_channel);
        addRowButton(row, 2, QStringLiteral("NvrConfig.Quota"), &NvrGroup::slot_quota);
        addRowButton(row, 3, QStringLiteral("NvrConfig.Delete"), &NvrGroup::slot_delete);
    }
    const int addRow = table->rowCount();
    table->insertRow(addRow);
    // The last row holds no group, only this button. Its position equals the number of groups, and
    // slot_add does not use it.
    addRowButton(addRow, 3, QStringLiteral("NvrConfig.Add"), &NvrGroup::slot_add);
}

void NvrGroup::addRowButton(int row, int column, const QString &key, void (NvrGroup::*slot)())
{
    auto *button = new QPushButton(translate(key));
    button->setProperty(kIndex, row);
    connect(button, &QPushButton::clicked, this, slot);
    // The table takes ownership of the button.
    ui->tw_group->setCellWidget(row, column, button);
}

// Changes only the view and the mark; the mode goes out with the next writeGroups, whichever
// action causes it.
void NvrGroup::applyChosenMode()
{
    m_modeChosen = true;
    ui->tw_group->setVisible(!ui->rb_auto->isChecked());
}

void NvrGroup::slot_auto_toggled()
{
    applyChosenMode();
}

void NvrGroup::slot_manual_toggled()
{
    applyChosenMode();
}

// Writes the kept configuration with the changes and the mode; on success tells the
// operator and reads the list again.
bool NvrGroup::writeGroups(QJsonObject changes, const QString &successKey)
{
    // A mode the page does not know goes back as read, unless the operator chose one.
    if (m_modeChosen || isKnownMode(keptData(kForm).value(kIsAuto)))
        changes.insert(kIsAuto, ui->rb_auto->isChecked() ? 1 : 0);
    // After a refusal the list is not read again, so the current view keeps the operator's input
    // for another try.
    if (!writeForm(kForm, changes))
        return false;
    showHint(translate(successKey));
    // Gives the row buttons their new positions and clears m_modeChosen. The visible view does not
    // change, so a save in the channel view stays there.
    loadGroups();
    return true;
}

void NvrGroup::slot_save_group()
{
    // No changes of its own: writeGroups adds the mode, which is all this button saves.
    writeGroups(QJsonObject(), QStringLiteral("DeviceConfig.SaveSuccess"));
}

void NvrGroup::slot_delete()
{
    const QObject *button = sender();
    if (!button)
        return;
    const int position = button->property(kIndex).toInt();
    QJsonArray groups = keptData(kForm).value(kGroups).toArray();
    // Keeps a write and a success message from going out when there is nothing to remove.
    if (position < 0 || position >= groups.size())
        return;
    groups.removeAt(position);
    // The count has to follow the array: three groups with position 1 removed leave the first and
    // the third, and a count of 2.
    writeGroups(QJsonObject{{kGroups, groups}, {kGroupCount, groups.size()}}, QStringLiteral("DeviceConfig.DeleteSuccess"));
}

void NvrGroup::slot_add()
{
    QJsonArray groups = keptData(kForm).value(kGroups).toArray();
    // Appended at the end, so the positions of the existing groups stay valid. The counts start at
    // 0 to match the empty lists.
    groups.append(QJsonObject{{kChannels, QJsonArray()}, {kChannelCount, 0}, {kDisks, QJsonArray()}, {kDiskCount, 0}});
    writeGroups(QJsonObject{{kGroups, groups}, {kGroupCount, groups.size()}}, QStringLiteral("DeviceConfig.AddSuccess"));
}

void NvrGroup::slot_back()
{
    ui->sw_group->setCurrentIndex(GroupView);
    // Replaces the kept copy, and with it any moves between groups that were agreed to in the
    // channel view but not saved.
    loadGroups();
}

// ---- grids --------------------------------------------------------------------------

void NvrGroup::placeSpacers(QGridLayout *grid, GridSpacers &spacers, int count, int columns)
{
    if (!spacers.horizontal) {
        spacers.horizontal = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        spacers.vertical = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    } else {
        // removeItem does not delete the items, so the same two spacers are placed again below.
        grid->removeItem(spacers.horizontal);
        grid->removeItem(spacers.vertical);
    }
    // Rounds up to whole rows: 9 boxes in 4 columns give (9 + 3) / 4 = 3, so the boxes fill rows 0
    // to 2 and the vertical spacer goes to row 3. An empty grid counts as one row.
    const int rows = qMax(1, (count + columns - 1) / columns);
    grid->addItem(spacers.horizontal, 0, columns);
    grid->addItem(spacers.vertical, rows, 0);
}

// Boxes are kept and reused from one group to the next: missing ones are created, surplus ones
// hidden. A box's place in the list is also its place in the grid, so new ones may only be
// appended.
void NvrGroup::showDiskBoxes(const QJsonArray &disks)
{
    for (int i = 0; i < disks.size(); ++i) {
        if (i == diskBoxes.size()) {
            auto *box = new QCheckBox(this);
            box->setObjectName(QStringLiteral("chx_hdd_%1").arg(i));
            box->setMinimumHeight(30);
            ui->gl_hdd->addWidget(box, i / kDiskColumns, i % kDiskColumns);
            diskBoxes.append(box);
        }
        const QJsonObject disk = disks.at(i).toObject();
        QCheckBox *box = diskBoxes.at(i);
        box->setText(diskText(disk.value(kDiskId)));
        box->setProperty("diskId", diskNumber(disk.value(kDiskId)));
        // The whole record stays with the box, so a save can write back members this page does not
        // use. The number above serves only for comparing.
        box->setProperty("data", disk.toVariantHash());
        box->setProperty(kIndex, i);
        box->setChecked(false);
        box->show();
    }
    for (int i = disks.size(); i < diskBoxes.size(); ++i) {
        diskBoxes.at(i)->setChecked(false);
        diskBoxes.at(i)->hide();
    }
    // Bounds the loops that tick and save boxes, so hidden boxes left from a longer list are not
    // looked at.
    shownDiskBoxes = disks.size();
    placeSpacers(ui->gl_hdd, hddSpacers, shownDiskBoxes, kDiskColumns);
}

void NvrGroup::showChannelBoxes(int count)
{
    // An unknown recorder has no channels to show.
    count = qMax(0, count);
    for (int j = 0; j < count; ++j) {
        if (j == channelBoxes.size()) {
            // Box j stands for channel j + 1 for as long as it exists, so its text and number are
            // set only here and not at each reuse.
            auto *box = new QCheckBox(QStringLiteral("CAM%1").arg(j + 1), this);
            box->setObjectName(QStringLiteral("chx_channel_%1").arg(j));
            box->setMinimumHeight(30);
            box->setFixedWidth(80);
            box->setProperty("channel", j + 1);
            ui->gl_channel->addWidget(box, j / kChannelColumns, j % kChannelColumns);
            channelBoxes.append(box);
        }
        channelBoxes.at(j)->setChecked(false);
        channelBoxes.at(j)->show();
    }
    for (int j = count; j < channelBoxes.size(); ++j) {
        channelBoxes.at(j)->setChecked(false);
        channelBoxes.at(j)->hide();
    }
    shownChannelBoxes = count;
    placeSpacers(ui->gl_channel, channelSpacers, shownChannelBoxes, kChannelColumns);
}

// Follows the same reuse as the disk boxes, but keeps no shown count because nothing reads the
// labels back.
void NvrGroup::showDiskLabels(const QJsonArray &disks)
{
    for (int i = 0; i < disks.size(); ++i) {
        if (i == diskLabels.size()) {
            auto *label = new QLabel(this);
            label->setObjectName(QStringLiteral("label_hdd_%1").arg(i));
            label->setMinimumHeight(30);
            ui->gl_hdd_number->addWidget(label, i / kDiskColumns, i % kDiskColumns);
            diskLabels.append(label);
        }
        diskLabels.at(i)->setText(diskText(disks.at(i).toObject().value(kDiskId)));
        diskLabels.at(i)->show();
    }
    for (int i = disks.size(); i < diskLabels.size(); ++i)
        diskLabels.at(i)->hide();
    placeSpacers(ui->gl_hdd_number, hddNumberSpacers, disks.size(), kDiskColumns);
}

void NvrGroup::showQuotaRows(const QJsonArray &channels)
{
    for (int j = 0; j < channels.size(); ++j) {
        if (j == quotaItems.size()) {
            auto *row = new QuotaItem(this);
            row->setObjectName(QStringLiteral("quota_item_%1").arg(j));
            ui->gl_quota->addWidget(row, j / kQuotaColumns, j % kQuotaColumns);
            quotaItems.append(row);
        }
        QuotaItem *row = quotaItems.at(j);
        // A first filling from the group's configuration. loadSpace then puts the channels and
        // figures of the space reply over these rows.
        row->setChannel(channels.at(j).toInt());
        row->clearQuota();
        row->setUsedSpace(0);
        row->show();
    }
    for (int j = channels.size(); j < quotaItems.size(); ++j)
        quotaItems.at(j)->hide();
    shownQuotaRows = channels.size();
    placeSpacers(ui->gl_quota, quotaSpacers, shownQuotaRows, kQuotaColumns);
}

// ---- channel view -------------------------------------------------------------------

void NvrGroup::connectBoxes()
{
    // The connection is unique because a box connected twice would put the same question to the
    // operator twice.
    for (QCheckBox *box : qAsConst(diskBoxes))
        connect(box, &QCheckBox::stateChanged, this, &NvrGroup::slot_disk_state_changed, Qt::UniqueConnection);
    for (QCheckBox *box : qAsConst(channelBoxes))
        connect(box, &QCheckBox::stateChanged, this, &NvrGroup::slot_channel_state_changed, Qt::UniqueConnection);
}

void NvrGroup::disconnectBoxes()
{
    for (QCheckBox *box : qAsConst(diskBoxes))
        disconnect(box, &QCheckBox::stateChanged, this, &NvrGroup::slot_disk_state_changed);
    for (QCheckBox *box : qAsConst(channelBoxes))
        disconnect(box, &QCheckBox::stateChanged, this, &NvrGroup::slot_channel_state_changed);
}

void NvrGroup::slot_channel()
{
    const QObject *button = sender();
    if (!button)
        return;
    const int position = button->property(kIndex).toInt();
    // Must come before the ticks are set. With the slots connected, ticking the group's own
    // entries would count as the operator's choice and search the other groups for them.
    disconnectBoxes();
    // takeFromOtherGroups and slot_save_channel learn from this property which group is shown.
    ui->btn_save_channel->setProperty(kIndex, position);
    ui->sw_group->setCurrentIndex(ChannelView);

    const QJsonObject config = keptData(kForm);
    showDiskBoxes(config.value(kDisks).toArray());
    showChannelBoxes(recorderChannels());

    // The shown group's disks and channels checked; those of other groups and free ones not.
    const QJsonObject group = config.value(kGroups).toArray().at(position).toObject();
    for (const QJsonValue &c : group.value(kChannels).toArray()) {
        const double channel = c.toDouble();
        // Channel 3 ticks box 2, while 0, 2.5 or a number above the shown count has no box. The
        // save rebuilds the list from the boxes, so such an entry is not written back.
        if (channel >= 1 && channel <= shownChannelBoxes && channel == int(channel))
            channelBoxes.at(int(channel) - 1)->setChecked(true);
    }
    for (const QJsonValue &d : group.value(kDisks).toArray()) {
        const int number = diskNumber(d.toObject().value(kDiskId));
        for (int i = 0; i < shownDiskBoxes; ++i) {
            // Disks are matched by the number derived from their id, and a group's disk that is
            // missing from the recorder's disk list ticks nothing.
            if (diskBoxes.at(i)->property("diskId").toInt() == number) {
                diskBoxes.at(i)->setChecked(true);
                break;
            }
        }
    }
    connectBoxes();
}

// Takes the entry of the box just checked out of every other group that holds it, asking
// the operator for each; the moves are kept until the channel view is saved. False, and
// nothing kept, when the operator keeps the entry where it is.
bool NvrGroup::takeFromOtherGroups(const QString &listKey, const QString &countKey, const QString &questionKey,
                                   const std::function<bool(const QJsonValue &)> &matches)
{
    const int shown = ui->btn_save_channel->property(kIndex).toInt();
    // All changes are made in copies and stored after the last group, so a no for a later group
    // also undoes a yes given for an earlier one.
    QJsonObject config = keptData(kForm);
    QJsonArray groups = config.value(kGroups).toArray();
    for (int i = 0; i < groups.size(); ++i) {
        if (i == shown)
            continue;
        QJsonObject group = groups.at(i).toObject();
        QJsonArray list = group.value(listKey).toArray();
        for (int j = 0; j < list.size(); ++j) {
            if (!matches(list.at(j)))
                continue;
            // The question names the group by its position counted from 1, as the group list does.
            if (!ask(translate(questionKey).arg(i + 1)))
                return false;
            list.removeAt(j);
            group.insert(listKey, list);
            group.insert(countKey, list.size());
            // A group that came with both spellings must not keep the entry in one of them; a
            // group without the second spelling does not gain it here.
            if (listKey == kChannels && group.contains(kChannelsUpper))
                group.insert(kChannelsUpper, list);
            // These values are copies, so the shortened list has to be put into the group, the
            // group into the array and the array into the configuration.
            groups[i] = group;
            // Only the first match in a group is taken out, which also ends the loop over the list
            // just shortened.
            break;
        }
    }
    config.insert(kGroups, groups);
    setKeptData(kForm, config);
    return true;
}

void NvrGroup::slot_disk_state_changed(int)
{
    auto *box = qobject_cast<QCheckBox *>(sender());
    if (!box || !box->isChecked())
        return; // unchecking changes nothing until the save
    // While the boxes are disconnected, no other tick can start a second question before this one
    // is settled.
    disconnectBoxes();
    const int number = box->property("diskId").toInt();
    if (!takeFromOtherGroups(kDisks, kDiskCount, QStringLiteral("NvrConfig.GroupQuotaTip"),
                             [number](const QJsonValue &disk) {
                                 return diskNumber(disk.toObject().value(kDiskId)) == number;
                             }))
        box->setChecked(false);
    connectBoxes();
}

void NvrGroup::slot_channel_state_changed(int)
{
    auto *box = qobject_cast<QCheckBox *>(sender());
    if (!box || !box->isChecked())
        return;
    disconnectBoxes();
    // Held as a double, since JSON numbers are compared as such. An entry that is not a number
    // reads as 0 and matches no channel.
    const double channel = box->property("channel").toInt();
    if (!takeFromOtherGroups(kChannels, kChannelCount, QStringLiteral("NvrConfig.GroupChannelTip"),
                             [channel](const QJsonValue &entry) { return entry.toDouble() == channel; }))
        box->setChecked(false);
    connectBoxes();
}

void NvrGroup::slot_save_channel()
{
    const int position = ui->btn_save_channel->property(kIndex).toInt();
    QJsonArray groups = keptData(kForm).value(kGroups).toArray();
    // The group's record is edited in place: its other members go back as they came.
    QJsonObject group = groups.at(position).toObject();
    QJsonArray disks;
    for (int i = 0; i < shownDiskBoxes; ++i) {
        // Takes the record stored by showDiskBoxes, not the one the group had, so the group gets
        // the disk as the recorder's own disk list describes it.
        if (diskBoxes.at(i)->isChecked())
            disks.append(QJsonObject::fromVariantHash(diskBoxes.at(i)->property("data").toHash()));
    }
    QJsonArray channels;
    for (int j = 0; j < shownChannelBoxes; ++j) {
        // Ticks on boxes 0 and 2 write the channels 1 and 3 and a count of 2.
        if (channelBoxes.at(j)->isChecked())
            channels.append(j + 1);
    }
    group.insert(kDisks, disks);
    group.insert(kDiskCount, disks.size());
    group.insert(kChannelsUpper, channels);
    group.insert(kChannels, channels);
    group.insert(kChannelCount, channels.size());
    // A position outside the kept list makes the record a new group at the end.
    if (position >= 0 && position < groups.size())
        groups[position] = group;
    else
        groups.append(group);
    // The array comes from the kept copy, so entries taken out of other groups are written in the
    // same request as the group that receives them.
    writeGroups(QJsonObject{{kGroups, groups}, {kGroupCount, groups.size()}}, QStringLiteral("DeviceConfig.SaveSuccess"));
}

// ---- quota view ---------------------------------------------------------------------

void NvrGroup::slot_quota()
{
    const QObject *button = sender();
    if (!button)
        return;
    const int position = button->property(kIndex).toInt();
    ui->sw_group->setCurrentIndex(QuotaView);
    ui->btn_save_quota->setProperty(kIndex, position);

    const QJsonObject group = keptData(kForm).value(kGroups).toArray().at(position).toObject();
    // Disks and channels come from the kept configuration and need no request; the space figures
    // follow from loadSpace, which may have to wait for the recorder.
    showDiskLabels(group.value(kDisks).toArray());
    showQuotaRows(group.value(kChannels).toArray());
    if (group.isEmpty()) {
        // A group the configuration does not hold: nothing to show, nothing to save.
        clearSpace();
        return;
    }
    loadSpace(position);
}

void NvrGroup::clearSpace()
{
    for (QLineEdit *field : {ui->edit_group, ui->edit_surplus, ui->edit_intra, ui->edit_extra})
        field->clear();
    for (QuotaItem *row : qAsConst(quotaItems))
        row->hide();
    shownQuotaRows = 0;
    // With no stored groups slot_save_quota returns without writing, whatever position its button
    // carries.
    ui->widget_quota->setProperty("data", QVariantHash());
    ui->btn_save_quota->setEnabled(false);
}

// Fills data only on success. A failed request ends the read at once; only the busy answer is
// asked again.
bool NvrGroup::readSpace(QJsonObject *data)
{
    const QJsonObject request = envelope(kSpaceRead, kWholeRecorder, QJsonObject());
    for (int retry = 0;; ++retry) {
        QJsonDocument reply;
        if (!sendRequest(kForm, request, &reply, false))
            return false;
        const QJsonObject answer = reply.object();
        if (succeeded(answer)) {
            *data = answer.value(QStringLiteral("Data")).toObject();
            return true;
        }
        const QJsonValue result = answer.value(QStringLiteral("Result"));
        // The retry count starts at 0, so the answer to the eleventh request is final even when
        // the recorder is still busy.
        if (!result.isDouble() || result.toDouble() != kSpaceBusy || retry >= kSpaceRetries)
            return false;
        orvex::Clock::instance().sleepMs(kSpaceRetryMs);
    }
}

void NvrGroup::loadSpace(int position)
{
    for (QLineEdit *field : {ui->edit_group, ui->edit_surplus, ui->edit_intra, ui->edit_extra})
        field->setText(QStringLiteral("0"));
    // The stored copy may still belong to an earlier read, so saving stays off until this one has
    // filled the rows.
    ui->btn_save_quota->setEnabled(false);
    QJsonObject space;
    if (!readSpace(&space)) {
        clearSpace();
        return;
    }
    // The position in the configuration serves as the index into the space reply too, so both
    // lists must have the same order.
    const QJsonObject group = space.value(kGroups).toArray().at(position).toObject();
    if (group.isEmpty()) {
        // The recorder reports no space for this group: no quotas to show or write.
        clearSpace();
        return;
    }
    // The whole reply is kept, not just this group, because the quota write sends all groups back
    // with one of them changed.
    ui->widget_quota->setProperty("data", space.toVariantHash());
    ControlBaseline::showFlag(ui->chx_enable_manual, group.value(kManualDistribute));
    m_quotaShown.remember({ui->chx_enable_manual});
    ui->edit_group->setText(gigabytes(group.value(QStringLiteral("TotalSpace"))));
    ui->edit_surplus->setText(gigabytes(group.value(QStringLiteral("AvailSpace"))));
    ui->edit_intra->setText(gigabytes(group.value(QStringLiteral("GroupInChSpace"))));
    ui->edit_extra->setText(gigabytes(group.value(QStringLiteral("GroupOutChSpace"))));

    const QJsonArray channels = group.value(kChannels).toArray();
    const QJsonArray quotas = group.value(kQuota).toArray();
    const QJsonArray used = group.value(QStringLiteral("ChUsedSpace")).toArray();
    // Bounded by both lists: with 5 rows and 3 reported channels, the last two rows stay as
    // showQuotaRows left them.
    for (int i = 0; i < shownQuotaRows && i < channels.size(); ++i) {
        QuotaItem *row = quotaItems.at(i);
        row->setChannel(channels.at(i).toInt());
        if (i < quotas.size())
            row->setDeviceQuota(qint64(quotas.at(i).toDouble()));
        else
            row->clearQuota();
        // Used space is turned into gigabytes here, so 5120 becomes 5, while the quota above is
        // passed on in the recorder's own unit.
        row->setUsedSpace(i < used.size() ? qint64(used.at(i).toDouble()) / 1024 : 0);
    }
    ui->btn_save_quota->setEnabled(true);
}

void NvrGroup::slot_save_quota()
{
    const int position = ui->btn_save_quota->property(kIndex).toInt();
    // Starts from the space reply and not from the form's kept configuration, which this write
    // does not touch.
    QJsonObject space = QJsonObject::fromVariantHash(ui->widget_quota->property("data").toHash());
    QJsonArray groups = space.value(kGroups).toArray();
    if (position < 0 || position >= groups.size() || !groups.at(position).isObject())
        return;
    QJsonObject group = groups.at(position).toObject();
    // The rows on show, also while the manual switch hides their container.
    QJsonArray quotas;
    for (const QuotaItem *row : qAsConst(quotaItems)) {
        // isHidden reports whether the row itself was hidden. isVisible would be false for each
        // row inside a hidden container, and the quota list would go out empty.
        if (!row->isHidden())
            quotas.append(row->quota());
    }
    group.insert(kQuota, quotas);
    // The manual switch goes with the quotas when the operator turned it; otherwise the
    // recorder's value goes back as it was read.
    m_quotaShown.addFlag(ui->chx_enable_manual, kManualDistribute, &group);
    groups[position] = group;
    space.insert(kGroups, groups);
    // After a refusal the stored copy and the baseline stay as last read or written, so another
    // save starts from the same values.
    if (!command(kForm, envelope(kQuotaWrite, kWholeRecorder, space), QStringLiteral("DeviceConfig.SetGroupFailed"),
                 QStringLiteral("DeviceConfig.SaveSuccess")))
        return;
    // What was written is what the recorder now holds: a later save starts from it.
    ui->widget_quota->setProperty("data", space.toVariantHash());
    m_quotaShown.remember({ui->chx_enable_manual});
}
