#include "RecordPlan.h"

#include "AddChannel.h"
#include "AddStrategy.h"
#include "ClientDb.h"
#include "DeviceBase.h"
#include "DeviceRegistry.h"
#include "DeviceTree.h"
#include "DeviceTypes.h"
#include "Hint.h"
#include "PeriodTimeProgress.h"
#include "RecordTimeBox.h"
#include "StorageManage.h"
#include "StrategyPolicy.h"
#include "StrategyRecordTypes.h"
#include "Translate.h"
#include "ui_RecordPlan.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidgetItem>

#include <algorithm>

namespace {

const QString kDefaultStrategy = QStringLiteral("DefaultStrategy");
constexpr int kTableColumns = 5;

// Draws the channels of the grid as tiles and leaves the cells after the last channel
// blank: a framed empty cell looks like a slot to click, and there is nothing to click.
class ChannelTileDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.data(Qt::UserRole).isValid())
            QStyledItemDelegate::paint(painter, option, index);
    }
};

// The registry creates and destroys the engine; the page never brings one back to life.
StorageManage *engine()
{
    return StorageManage::existingInstance();
}

QList<StrategyChannel> channelsOf(const QString &name)
{
    StorageManage *e = engine();
    return e ? e->strategyChannels(name) : QList<StrategyChannel>();
}

// Sets or clears the recording mark of a channel's node (a camera's device node or a
// recorder's channel node) in the shared device tree.
void markChannel(const StrategyChannel &channel, bool on)
{
    setTreeChannelRecording(channel.serialNum, channel.ch, on);
}

// The running flag the database holds for a strategy; false when it holds none.
bool storedRunning(const QString &name, bool *found)
{
    for (const StrategyInfo &info : ClientDb::selectStrategies()) {
        if (info.name == name) {
            *found = true;
            return info.startRun;
        }
    }
    *found = false;
    return false;
}

// Whether the engine holds a strategy of that name (its drive reports are empty both for
// a strategy without drives and for none at all).
bool engineHolds(StorageManage *e, const QString &name)
{
    const QList<StrategyInfo> infos = e->strategyInfos();
    return std::any_of(infos.cbegin(), infos.cend(), [&](const StrategyInfo &info) { return info.name == name; });
}

// Whether the engine holds the strategy with no drive at all: it records nothing, its
// switch on or off.
bool recordsNowhere(StorageManage *e, const QString &name)
{
    return e && !name.isEmpty() && engineHolds(e, name) && e->driveReports(name).isEmpty();
}

} // namespace

RecordPlan::RecordPlan(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::RecordPlan>())
{
    registerStrategyRecordTypes();
    ui->setupUi(this);
    initForm();
    timeBox = new RecordTimeBox(this);
    ui->verticalLayout_timebox->addWidget(timeBox);

    connect(ui->treeWidget_strategy, SIGNAL(itemPressed(QTreeWidgetItem *, int)), this,
            SLOT(slot_showrightMenu(QTreeWidgetItem *, int)));
    connect(ui->btn_add_strategy, SIGNAL(clicked()), this, SLOT(slot_click_add_strategy()));
    connect(ui->btn_delete_strategy, SIGNAL(clicked()), this, SLOT(slot_click_delete_strategy()));
    connect(ui->btn_config, SIGNAL(clicked()), this, SLOT(slot_click_config()));
    connect(ui->btn_add, SIGNAL(clicked()), this, SLOT(slot_click_add_channel()));
    connect(ui->btn_delete, SIGNAL(clicked()), this, SLOT(slot_click_delete_channel()));
    connect(ui->radioButton_day, SIGNAL(clicked()), this, SLOT(slot_click_day()));
    connect(ui->radioButton_workday, SIGNAL(clicked()), this, SLOT(slot_click_workday()));
    connect(ui->radioButton_definition, SIGNAL(clicked()), this, SLOT(slot_click_definition()));
    connect(ui->btn_save, SIGNAL(clicked()), this, SLOT(slot_save_time()));
    connect(ui->btn_start, SIGNAL(clicked()), this, SLOT(slot_start()));

    // The engine finds drives gone or failing on its own schedule; the page looks again
    // every few seconds.
    driveStatusTimer = new QTimer(this);
    driveStatusTimer->setInterval(2000);
    connect(driveStatusTimer, &QTimer::timeout, this, &RecordPlan::showDriveStatus);
    driveStatusTimer->start();
}

RecordPlan::~RecordPlan() = default;

StrategyPlan RecordPlan::allDayPlan()
{
    StrategyPlan plan;
    for (auto &day : plan.days)
        day[0] = PlanSegment{0, 86400};
    return plan;
}

StrategyPlan RecordPlan::workdayPlan()
{
    StrategyPlan plan;
    for (int d = 1; d <= 5; ++d)
        plan.days[d][0] = PlanSegment{28800, 64800};
    return plan;
}

bool RecordPlan::isAllDayPlan(const StrategyPlan &plan)
{
    return plan == allDayPlan();
}

bool RecordPlan::isWorkdayPlan(const StrategyPlan &plan)
{
    return plan == workdayPlan();
}

void RecordPlan::initForm()
{
    ui->btn_add_strategy->setText(translate(QStringLiteral("RecordPlan.AddStrategy")));
    ui->btn_delete_strategy->setText(translate(QStringLiteral("RecordPlan.DeleteStrategy")));
    ui->label_record_device->setText(translate(QStringLiteral("RecordPlan.RecordDevice")));
    ui->btn_add->setText(translate(QStringLiteral("Public.Add")));
    ui->btn_delete->setText(translate(QStringLiteral("Public.Delete")));
    ui->label_record_time->setText(translate(QStringLiteral("RecordPlan.RecordTime")));
    ui->radioButton_day->setText(translate(QStringLiteral("RecordPlan.AllDay")));
    ui->radioButton_workday->setText(translate(QStringLiteral("RecordPlan.Workday")));
    ui->radioButton_definition->setText(translate(QStringLiteral("RecordPlan.Custom")));
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));
    ui->btn_config->setText(translate(QStringLiteral("RecordPlan.Config")));
    ui->btn_start->setText(translate(QStringLiteral("RecordPlan.Start")));

    QTableWidget *table = ui->tableWidget_device;
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->hide();
    table->setColumnCount(kTableColumns);
    // One line per cell: a wrapped name would be cut at the row's top and bottom. A name
    // longer than its cell loses its middle: the channels of one recorder share the
    // device name in front and differ only at the end.
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    // The cells are drawn as tiles of their own; grid lines between them would make a
    // single row look like a header.
    table->setShowGrid(false);
    table->setItemDelegate(new ChannelTileDelegate(table));
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 22);
    ui->treeWidget_strategy->setHeaderHidden(true);
}

void RecordPlan::refreshStrategyTree()
{
    StorageManage *e = engine();
    strategies = e ? e->strategyInfos() : QList<StrategyInfo>();

    QTreeWidget *tree = ui->treeWidget_strategy;
    tree->clear();
    tree->setHeaderHidden(true);
    auto *root = new QTreeWidgetItem(tree);
    root->setText(0, translate(QStringLiteral("RecordPlan.RecordStrategy")));
    root->setIcon(0, QIcon(QStringLiteral("./Resources/Preview/tree_list.png")));
    root->setData(0, Qt::UserRole, 0);
    allChannels.clear();

    bool first = true;
    for (const StrategyInfo &info : qAsConst(strategies)) {
        const QList<StrategyChannel> channels = channelsOf(info.name);
        allChannels += channels;
        auto *item = new QTreeWidgetItem(root);
        // The strategy the client creates itself is shown by a name of the operator's
        // language; it keeps its stored name.
        item->setText(0, info.name == kDefaultStrategy ? translate(QStringLiteral("RecordPlan.DefaultStrategy")) : info.name);
        item->setIcon(0, QIcon(QStringLiteral("./Resources/Preview/tree_group.png")));
        item->setData(0, Qt::UserRole, 2);
        item->setData(0, Qt::UserRole + 1, info.name);
        item->setData(0, Qt::UserRole + 2, QVariant::fromValue(info));
        const bool select = (first && currentStrategy.name.isEmpty()) || info.name == currentStrategy.name;
        if (select) {
            currentChannels = channels;
            currentStrategy = info;
            item->setSelected(true);
        }
        first = false;
    }
    tree->expandAll();
    showCurrentStrategy();
}

void RecordPlan::showRunning()
{
    // The button tells whether the strategy records: one switched on without a drive
    // does not, and offers no Stop.
    const bool recording = running && !recordsNowhere(engine(), currentStrategy.name);
    ui->btn_start->setChecked(recording);
    ui->btn_start->setText(translate(recording ? QStringLiteral("RecordPlan.Stop") : QStringLiteral("RecordPlan.Start")));
}

void RecordPlan::showCurrentStrategy()
{
    QTableWidget *table = ui->tableWidget_device;
    if (currentStrategy.name.isEmpty()) {
        running = false;
        showRunning();
        ui->radioButton_day->setChecked(true);
        planMode = -1;
        slot_click_day();
        currentChannels.clear();
        table->clearContents();
        table->setRowCount(0);
        return;
    }

    running = currentStrategy.startRun;
    showRunning();
    currentChannels = channelsOf(currentStrategy.name);
    fillDeviceTable();

    StorageManage *e = engine();
    applyStoredPlanKind(e ? e->strategyPlan(currentStrategy.name) : StrategyPlan());
    showDriveStatus();
}

void RecordPlan::showDriveStatus()
{
    StorageManage *e = engine();
    const QList<DriveReport> reports =
        e && !currentStrategy.name.isEmpty() ? e->driveReports(currentStrategy.name) : QList<DriveReport>();
    QStringList lines;
    bool anyReady = false;
    for (const DriveReport &report : reports) {
        QString folder = report.root;
        if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        switch (report.status) {
        case DriveStatus::Ready:
            anyReady = true;
            break;
        case DriveStatus::Absent:
            lines.append(translate(QStringLiteral("RecordPlan.DriveAbsent")).arg(folder));
            break;
        case DriveStatus::Failing:
            lines.append(translate(QStringLiteral("RecordPlan.DriveFailing")).arg(folder));
            break;
        case DriveStatus::Full:
            lines.append(translate(QStringLiteral("RecordPlan.DriveFull")).arg(folder));
            break;
        }
    }
    if (!lines.isEmpty() && !anyReady && running)
        lines.prepend(translate(QStringLiteral("RecordPlan.NoDriveToRecord")));
    // A strategy the engine holds with no drive at all records nothing, switched on or
    // not; its switch alone would say otherwise.
    if (recordsNowhere(e, currentStrategy.name))
        lines.append(translate(running ? QStringLiteral("RecordPlan.NoDriveChosenRunning")
                                       : QStringLiteral("RecordPlan.NoDriveChosen")));
    ui->label_drive_status->setText(lines.join(QLatin1Char('\n')));
    ui->label_drive_status->setVisible(!lines.isEmpty());
}

void RecordPlan::applyStoredPlanKind(const StrategyPlan &plan)
{
    planMode = -1;
    if (isAllDayPlan(plan)) {
        ui->radioButton_day->setChecked(true);
        slot_click_day();
    } else if (isWorkdayPlan(plan)) {
        ui->radioButton_workday->setChecked(true);
        slot_click_workday();
    } else {
        ui->radioButton_definition->setChecked(true);
        slot_click_definition();
    }
}

void RecordPlan::fillDeviceTable()
{
    QTableWidget *table = ui->tableWidget_device;
    table->clearContents();
    table->setRowCount(0);
    DeviceRegistry *registry = DeviceRegistry::instance();
    int k = 0;
    for (const StrategyChannel &channel : qAsConst(currentChannels)) {
        const std::shared_ptr<DeviceBase> device = registry->findDevice(channel.serialNum);
        if (!device)
            continue;
        const DeviceInfo info = device->deviceInfo();
        if (k % kTableColumns == 0)
            table->insertRow(table->rowCount());
        auto *cell = new QTableWidgetItem;
        if (isIpcType(info.deviceType)) {
            cell->setText(info.deviceName);
        } else {
            for (const ChannelInfo &c : info.channels) {
                if (c.chNo == channel.ch) {
                    cell->setText(QStringLiteral("%1_%2").arg(info.deviceName, c.chName));
                    break;
                }
            }
        }
        // A long device or channel name is elided in its cell; the tool tip holds it whole.
        cell->setToolTip(cell->text());
        cell->setTextAlignment(Qt::AlignCenter);
        cell->setData(Qt::UserRole, channel.serialNum);
        cell->setData(Qt::UserRole + 1, channel.ch);
        table->setItem(k / kTableColumns, k % kTableColumns, cell);
        ++k;
    }
}

void RecordPlan::markRecordingChannels()
{
    StorageManage *e = engine();
    if (!e)
        return;
    if (strategies.isEmpty())
        strategies = e->strategyInfos();
    // A strategy switched on without a drive records nothing: its channels lose their
    // marks, unless a strategy that records holds them too.
    QList<StrategyChannel> recording;
    QList<StrategyChannel> idle;
    for (const StrategyInfo &info : qAsConst(strategies)) {
        if (!info.startRun)
            continue;
        (recordsNowhere(e, info.name) ? idle : recording) += e->strategyChannels(info.name);
    }
    for (const StrategyChannel &channel : qAsConst(idle)) {
        if (!recording.contains(channel))
            markChannel(channel, false);
    }
    for (const StrategyChannel &channel : qAsConst(recording))
        markChannel(channel, true);
    updateTreeViews();
}

void RecordPlan::slot_showrightMenu(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column)
    if (!item || !(QGuiApplication::mouseButtons() & Qt::LeftButton) || item->data(0, Qt::UserRole).toInt() != 2)
        return;
    const StrategyInfo info = item->data(0, Qt::UserRole + 2).value<StrategyInfo>();
    if (info.name == currentStrategy.name)
        return;
    currentStrategy = info;
    showCurrentStrategy();
}

void RecordPlan::slot_click_add_strategy()
{
    auto *dialog = new AddStrategy(this);
    connect(dialog, SIGNAL(sig_add_successed(StrategyInfo)), this, SLOT(slot_addStrategy_successed(StrategyInfo)));
    dialog->exec();
}

void RecordPlan::slot_addStrategy_successed(StrategyInfo info)
{
    // A new strategy records all day until its plan is changed.
    if (StorageManage *e = engine()) {
        e->setStrategyPlan(info.name, allDayPlan());
        if (e->strategyPlan(info.name) != allDayPlan())
            showMessage(QStringLiteral("RecordPlan.PlanSaveFailed"));
    }
    currentStrategy = info;
    refreshStrategyTree();
}

void RecordPlan::slot_click_delete_strategy()
{
    // The strategy deleted is the one the operator is looking at.
    const QString name = currentStrategy.name;
    StorageManage *e = engine();
    if (name.isEmpty() || !e || name == kDefaultStrategy)
        return;
    auto *question = new Hint(this, true);
    question->setText(translate(QStringLiteral("Hint.DeleteStrategyHint")));
    if (question->exec() != 1)
        return;
    for (const StrategyChannel &channel : e->strategyChannels(name)) {
        if (e->removeChannel(name, channel.serialNum, channel.ch))
            markChannel(channel, false);
    }
    if (e->strategyHasChannels(name))
        return;
    if (!e->deleteStrategy(name))
        return;
    currentStrategy = StrategyInfo();
    refreshStrategyTree();
}

void RecordPlan::slot_click_config()
{
    auto *dialog = new StrategyPolicy(this);
    dialog->setStrategyInfo(currentStrategy);
    if (dialog->exec() == QDialog::Accepted) {
        refreshStrategyTree();
        // Its drives may have come or gone: the marks follow.
        markRecordingChannels();
    }
}

void RecordPlan::slot_click_add_channel()
{
    auto *dialog = new AddChannel(allChannels, currentStrategy, this);
    if (dialog->exec() == QDialog::Accepted) {
        refreshStrategyTree();
        markRecordingChannels();
    }
}

void RecordPlan::slot_click_delete_channel()
{
    StorageManage *e = engine();
    if (!e)
        return;
    const QString name = currentStrategy.name;
    for (QTableWidgetItem *cell : ui->tableWidget_device->selectedItems()) {
        if (!cell)
            continue;
        const StrategyChannel channel{cell->data(Qt::UserRole).toString(), cell->data(Qt::UserRole + 1).toInt()};
        if (e->removeChannel(name, channel.serialNum, channel.ch))
            markChannel(channel, false);
    }
    if (e->strategyChannels(name).isEmpty() && currentStrategy.startRun)
        slot_start();
    refreshStrategyTree();
}

void RecordPlan::slot_click_day()
{
    if (planMode == 0)
        return;
    planMode = 0;
    timeBox->progress->clearPlan();
    timeBox->progress->setPlan(allDayPlan());
    timeBox->progress->update();
    timeBox->setEnabled(false);
}

void RecordPlan::slot_click_workday()
{
    if (planMode == 1)
        return;
    planMode = 1;
    std::unique_ptr<PeriodDayRows> rows = newDayRows();
    for (int d = 1; d <= 5; ++d) {
        for (int c = 16; c <= 35; ++c)
            (*rows)[d][0].cells[c] = PeriodCell{true, true};
    }
    timeBox->progress->setDayRows(*rows);
    timeBox->progress->update();
    timeBox->setEnabled(false);
    freeDayRows(rows);
}

void RecordPlan::slot_click_definition()
{
    if (planMode == 2)
        return;
    planMode = 2;
    StorageManage *e = engine();
    const StrategyPlan stored = e ? e->strategyPlan(currentStrategy.name) : StrategyPlan();
    timeBox->progress->clearPlan();
    timeBox->progress->setPlan(stored);
    timeBox->progress->update();
    timeBox->setEnabled(true);
}

void RecordPlan::slot_save_time()
{
    StorageManage *e = engine();
    if (!e || currentStrategy.name.isEmpty())
        return;
    StrategyPlan plan;
    timeBox->progress->plan(&plan);
    e->setStrategyPlan(currentStrategy.name, plan);
    // The engine keeps the plan it could store; show that one when it is not ours.
    const StrategyPlan stored = e->strategyPlan(currentStrategy.name);
    if (stored != plan) {
        showMessage(QStringLiteral("RecordPlan.PlanSaveFailed"));
        applyStoredPlanKind(stored);
    }
}

void RecordPlan::slot_start()
{
    StorageManage *e = engine();
    const QString name = currentStrategy.name;
    if (!running && (!e || e->strategyChannels(name).isEmpty())) {
        showMessage(QStringLiteral("Hint.PleaseAddDevice"));
        ui->btn_start->setChecked(running);
        return;
    }
    if (recordsNowhere(e, name) && (!running || !e->strategyChannels(name).isEmpty())) {
        // Nothing to start or stop until a drive is chosen; one left without channels
        // is still switched off.
        showMessage(QStringLiteral("RecordPlan.NoDriveChosen"));
        showRunning();
        return;
    }
    if (!e || !e->setStrategyRunning(name, !running)) {
        ui->btn_start->setChecked(running);
        return;
    }
    // The switch only counts once the database holds it: otherwise the engine is put
    // back, so that the page, the engine and the next start of the client agree.
    bool found = false;
    if (storedRunning(name, &found) != !running || !found) {
        e->setStrategyRunning(name, running);
        showMessage(QStringLiteral("RecordPlan.RunSaveFailed"));
        refreshStrategyTree();
        return;
    }

    running = !running;
    refreshStrategyTree();
    showRunning();
    if (running) {
        markRecordingChannels();
    } else {
        for (const StrategyChannel &channel : e->strategyChannels(name))
            markChannel(channel, false);
        updateTreeViews();
    }
}

void RecordPlan::showMessage(const QString &key)
{
    auto *hint = new Hint(this, false);
    hint->setText(translate(key));
    hint->exec();
}
