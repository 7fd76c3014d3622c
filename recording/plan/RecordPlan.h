#pragma once

#include "StrategyChannel.h"
#include "StrategyInfo.h"
#include "StrategyPlan.h"

#include <QList>
#include <QWidget>

#include <memory>

class QTimer;
class QTreeWidgetItem;
class RecordTimeBox;

namespace Ui {
class RecordPlan;
}

// The record-plan page: the record strategies in a tree; for the strategy shown, its
// channels, its weekly plan in the schedule editor and its start/stop switch. Every
// change goes through the recording engine, and the page then shows what the engine
// holds. The channels of running strategies carry the recording mark in the device tree.
class RecordPlan : public QWidget
{
    Q_OBJECT
public:
    explicit RecordPlan(QWidget *parent = nullptr);
    ~RecordPlan() override;

    // Reloads the strategies and their channels from the engine and shows the current
    // strategy (the first one when none is current).
    void refreshStrategyTree();
    // Sets the recording mark of every channel of every running strategy.
    void markRecordingChannels();
    void showCurrentStrategy();
    // Shows which drives of the strategy shown are absent, failing or full, and when
    // none can take a recording, that its channels stopped.
    void showDriveStatus();

    static StrategyPlan allDayPlan();
    static StrategyPlan workdayPlan();
    static bool isAllDayPlan(const StrategyPlan &plan);
    static bool isWorkdayPlan(const StrategyPlan &plan);

    // For the pages' tests and the screenshot tool.
    RecordTimeBox *recordTimeBox() const { return timeBox; }
    StrategyInfo shownStrategy() const { return currentStrategy; }
    int shownPlanMode() const { return planMode; }

public slots:
    void slot_showrightMenu(QTreeWidgetItem *item, int column);
    void slot_click_add_strategy();
    void slot_click_delete_strategy();
    void slot_click_config();
    void slot_click_add_channel();
    void slot_click_delete_channel();
    void slot_click_day();
    void slot_click_workday();
    void slot_click_definition();
    void slot_save_time();
    void slot_start();
    void slot_addStrategy_successed(StrategyInfo info);

private:
    void initForm();
    void fillDeviceTable();
    void applyStoredPlanKind(const StrategyPlan &plan);
    void showRunning();
    void showMessage(const QString &key);

    RecordTimeBox *timeBox = nullptr;
    std::unique_ptr<Ui::RecordPlan> ui;
    QList<StrategyInfo> strategies;
    QList<StrategyChannel> allChannels;
    QList<StrategyChannel> currentChannels;
    StrategyInfo currentStrategy;
    int planMode = -1;
    bool running = false;
    QTimer *driveStatusTimer = nullptr;
};
