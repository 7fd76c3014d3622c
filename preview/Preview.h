#pragma once

#include "ParseChId.h"
#include "RecordTarget.h"
#include "SearchDeviceInfo.h"

#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class DeviceBase;
class MulitWindow;
class QAction;
class QMenu;
class QThread;
class QTimer;
class TaskWorker;
class TimeWorker;
class TreeView;
class TREE_PARSE_Node;

namespace Ui {
class Preview;
}

// The live-preview page: the shared device tree with its search line and the PTZ panel
// on the left, the video grid with its control bar on the right. It opens channels into
// panes, remembers them in the config group "Preview" across runs, patrols the tree page
// by page, drives PTZ, presets, cruise paths and tracks of the selected pane, runs the
// tree's group and device commands and leads the operator through adding devices found
// on the LAN.
class Preview : public QWidget
{
    Q_OBJECT

public:
    explicit Preview(QWidget *parent = nullptr);
    ~Preview() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    // For the page's tests and the screenshot tool.
    MulitWindow *grid() const { return multiWindow; }
    TreeView *tree() const { return treeView; }
    int split() const { return splitCount; }
    bool patrolling() const { return isPatrolling; }
    QMap<QString, int> openChannels() const { return channelPanes; }
    // The channels the current patrol cycle opened: key to pane.
    QMap<QString, int> patrolChannels() const { return patrolPanes; }
    // Saved channels waiting to be opened again: key to pane.
    QMap<QString, int> waitingChannels() const;
    TREE_PARSE_Node *selectedNode() const { return currentNode; }
    void setSelectedNode(TREE_PARSE_Node *node) { currentNode = node; }
    bool cruising() const { return isCruising; }
    bool trackRunning() const { return isTrackRunning; }
    bool trackRecording() const { return isTrackRecording; }
    Ui::Preview *form() const { return ui.get(); }

    // Whether a page built in local mode over a tree without devices opens the LAN
    // search by itself (on by default; tests of the shell switch it off).
    static void setFirstSearchEnabled(bool enabled);

    // How long the page waits after it is built before it reopens the saved channels.
    static constexpr int kRestoreDelayMs = 3000;
    // How often it looks whether a saved channel that could not be opened can be now.
    static constexpr int kWaitingCheckMs = 1000;
    // How long a saved channel whose device is online but gave no stream waits before
    // it is tried again, on the process clock.
    static constexpr qint64 kStreamRetryMs = 10000;

signals:
    void sig_direction(int code, bool stop);
    void sig_close_realtime_only(int index);
    void sig_open_all_record(QList<RecordTarget> targets, bool open);
    void sig_start();

public slots:
    void slot_exit_full();
    void slot_device_close_realtime(QString serial, int channel);
    void slot_stop_all();
    void slot_remote_config();
    void slot_close_realtime_by_serialnum(QString serial);
    void slot_search_stop(QList<OrvexClient_SearchDeviceInfo> devices);
    void slot_search_tree(QString text);
    void slot_doubleClicked(QModelIndex index);
    void slot_add_group();
    void slot_all_open_preview();
    void slot_all_open_record();
    void slot_modify_group_name();
    void slot_delete_group();
    void slot_ascending();
    void slot_descending();
    void slot_rename_device();
    void slot_delete_device();
    void slot_reboot_device();
    void slot_restore_factory();
    void slot_nvr_open_all();
    void slot_show_ptz();
    void slot_hide_left();
    void slot_full_screen();
    void slot_change_mode();
    void slot_click_round();
    void slot_round();
    void slot_split_1();
    void slot_split_4();
    void slot_split_6();
    void slot_split_8();
    void slot_split_9();
    void slot_split_10();
    void slot_split_13();
    void slot_split_16();
    void slot_split_25();
    void slot_split_36();
    void slot_split_49();
    void slot_split_64();
    void slot_add_device(QList<OrvexClient_SearchDeviceInfo> devices);
    void slot_added();
    void slot_open_success(QString serial, int channel, int index);
    void slot_open_fail(QString serial, int channel, int index);
    void slot_click_window(QString serial, int channel);
    void slot_changed_preview_index(int indexA, PARSE_ChId a, int indexB, PARSE_ChId b);
    void slot_direction(int code, bool stop);
    void slot_speed_sub();
    void slot_speed_add();
    void slot_preset_add();
    void slot_preset_goto();
    void slot_cruise_goto();
    void slot_cruise_add();
    void slot_cruise_del();
    void slot_track_goto();
    void slot_track_add();
    void slot_refresh();

    // Reopens the channels saved at the last exit, or restarts the patrol.
    void restoreChannels();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void initTexts();
    void connectControls();
    void selectPaneOfNode();
    void scheduleFirstSearch();
    void showAddDeviceHint();
    void applySplit(int split);
    void storeConfig(const QString &key, const QString &value);
    void startPatrol();
    void endPatrol();
    void growLayoutFor(QList<PARSE_ChId> &toOpen);
    void openListed(const QList<PARSE_ChId> &toOpen);
    void startDrag();
    bool nodeAlive(const TREE_PARSE_Node *node) const;
    void openWaitingChannels();
    // The registered device that has this channel; null when there is none. Callers
    // keep using the returned reference: the device page may delete the device on
    // another thread at any moment.
    static std::shared_ptr<DeviceBase> deviceOfChannel(const QString &serial, int channel);
    void waitForChannel(const QString &key, int pane, qint64 notBeforeMs);
    bool selectedPanePlaying(QString *serial, int *channel) const;
    void stopCruise();
    void sendMaintenance(bool reboot);

    std::unique_ptr<Ui::Preview> ui;
    QThread *patrolThread = nullptr;
    TimeWorker *timeWorker = nullptr;
    QThread *taskThread = nullptr;
    TaskWorker *taskWorker = nullptr;
    QMutex channelPanesMutex;
    TreeView *treeView = nullptr;
    TREE_PARSE_Node *currentNode = nullptr;
    MulitWindow *multiWindow = nullptr;
    int splitCount = 9;
    bool isFullScreen = false;
    QMenu *listMenu = nullptr;
    QAction *actionAddGroup = nullptr;
    QAction *actionRefresh = nullptr;
    QMenu *groupMenu = nullptr;
    QAction *actionOpenAllPreview = nullptr;
    QAction *actionOpenAllRecord = nullptr;
    QAction *actionGroupRename = nullptr;
    QAction *actionDeleteGroup = nullptr;
    QAction *actionAscendingSort = nullptr;
    QAction *actionDescendingSort = nullptr;
    QMenu *deviceMenu = nullptr;
    QAction *actionDeviceRename = nullptr;
    QAction *actionDeleteDevice = nullptr;
    QAction *actionRemoteConfiguration = nullptr;
    QAction *actionRebootDevice = nullptr;
    QAction *actionRestoreFactory = nullptr;
    QAction *actionNvrOpenAll = nullptr;
    QString gateway;
    QList<OrvexClient_SearchDeviceInfo> foundDevices;
    QList<int> splitCounts;
    QMap<QString, int> channelPanes;
    bool isCruising = false;
    // The channel and path of the cruise the page started.
    struct CruiseTarget
    {
        QString serial;
        int channel = 0;
        int path = 0;
    };
    CruiseTarget cruise;
    bool isTrackRecording = false;
    bool isTrackRunning = false;
    bool isPatrolling = false;
    uint lastRefreshTime = 0;
    bool dragArmed = false;
    TREE_PARSE_Node *patrolCursor = nullptr;
    QMap<QString, int> patrolPanes;
    // A saved channel that could not be opened: it opens in its pane once its device
    // is online and, after a failed stream, not before the retry time.
    struct WaitingChannel
    {
        int pane = 0;
        qint64 notBeforeMs = 0;
    };
    QMap<QString, WaitingChannel> pendingRestores;
    QTimer *waitingTimer = nullptr;
};
