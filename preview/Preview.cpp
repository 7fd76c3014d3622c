/*
 * Runs the live view page: a device tree, a grid of video panes and the PTZ buttons, with a worker
 * thread for tasks that should not block the page. The constructor builds these and then, by
 * timer, either restores the saved channels or starts a device search. Saved channels live in
 * ClientDb under one group, as channel key and pane number; those whose device is offline move to
 * pendingRestores, which waitingTimer works off. The destructor stops the threads first and then
 * takes down the grid and the tree while the page's members still exist.
 */
#include "Preview.h"

#include "AddDeviceHint.h"
#include "ChannelKey.h"
#include "ClientDb.h"
#include "Clock.h"
#include "DefaultGateway.h"
#include "DeviceBase.h"
#include "DeviceHttpClient.h"
#include "DeviceRegistry.h"
#include "DeviceTree.h"
#include "DeviceTypes.h"
#include "Globals.h"
#include "MulitWindow.h"
#include "SearchHint.h"
#include "TaskWorker.h"
#include "TimeWorker.h"
#include "Translate.h"
#include "TreeView.h"
#include "VideoWindow.h"
#include "ui_Preview.h"

#include <QAbstractButton>
#include <QMenu>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>

namespace {

// This ClientDb group mixes settings ("layout", "rounding") with one entry per saved channel, so
// code that walks it must skip the settings.
const QString kGroup = QStringLiteral("Preview");

bool g_firstSearchEnabled = true;

// The longest a thread of the page may still be inside one device request.
unsigned long threadWaitMs()
{
    // Connecting and transferring are limited separately, so the bound is their sum: limits of
    // 3000 and 10000 ms would give 13000 ms.
    const DeviceHttpClient::Timeouts t = DeviceHttpClient::timeouts();
    return static_cast<unsigned long>(t.connectMs + t.totalMs);
}

} // namespace

Preview::Preview(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::Preview>())
{
    // Queued signals between threads copy their arguments by registered type, so the types are
    // made known before anything is connected.
    qRegisterMetaType<RecordTarget>("RecordTarget");
    qRegisterMetaType<QList<RecordTarget>>("QList<RecordTarget>");
    qRegisterMetaType<QList<OrvexClient_SearchDeviceInfo>>("QList<OrvexClient_SearchDeviceInfo>");

    ui->setupUi(this);
    initTexts();
    channelPanes.clear();
    ui->widget_ptz->hide();

    getDefaultGateway(gateway);

    // The model is global, so one that already exists is kept and shared instead of being rebuilt.
    if (!g_treeModel)
        initTreeModel({});
    treeView = new TreeView(this, 0);
    ui->verticalLayout_tree->addWidget(treeView);
    treeView->expandAll();
    treeView->setHeaderHidden(true);
    // Mouse and drop events of an item view arrive at its viewport, so a filter on the view itself
    // would miss them.
    treeView->viewport()->installEventFilter(this);

    connect(treeView, SIGNAL(doubleClicked(QModelIndex)), this, SLOT(slot_doubleClicked(QModelIndex)));
    connect(ui->edit_search, SIGNAL(textChanged(QString)), this, SLOT(slot_search_tree(QString)));
    connect(ui->btn_show_ptz, SIGNAL(clicked()), this, SLOT(slot_show_ptz()));
    connect(ui->btn_hide_left, SIGNAL(clicked()), this, SLOT(slot_hide_left()));

    taskThread = new QThread;
    taskThread->setObjectName(QStringLiteral("PreviewTask"));
    taskWorker = new TaskWorker(this);
    taskWorker->moveToThread(taskThread);
    // The worker lives in the task thread and is deleted there as the thread ends; the page must
    // never delete it directly.
    connect(taskThread, &QThread::finished, taskWorker, &QObject::deleteLater);
    connect(this, &Preview::sig_open_all_record, taskWorker, &TaskWorker::slot_open_record);
    // With this as context the lambda runs in the page's thread, where touching widgets is
    // allowed.
    connect(taskWorker, &TaskWorker::sig_open_record_finish, this, [this] {
        if (treeView)
            treeView->viewport()->update();
    });
    taskThread->start(QThread::InheritPriority);

    // A missing or non-numeric entry reads as 0 and keeps the default split. This comes before the
    // grid is built, because the grid takes splitCount as an argument.
    const int storedSplit = ClientDb::configValue(kGroup, QStringLiteral("layout")).toInt();
    if (storedSplit > 0)
        splitCount = storedSplit;

    multiWindow = new MulitWindow(this, MulitWindow::kMaxPanes, splitCount, true);
    multiWindow->setDropEnabled(true);
    ui->horizontalLayout_video->addWidget(multiWindow);
    connect(multiWindow, SIGNAL(sig_exit_full()), this, SLOT(slot_exit_full()));
    connect(multiWindow, SIGNAL(sig_open_success(QString, int, int)), this, SLOT(slot_open_success(QString, int, int)));
    connect(multiWindow, SIGNAL(sig_open_fail(QString, int, int)), this, SLOT(slot_open_fail(QString, int, int)));
    connect(multiWindow, SIGNAL(sig_click_window(QString, int)), this, SLOT(slot_click_window(QString, int)));
    connect(multiWindow, SIGNAL(sig_changed_preview_index(int, PARSE_ChId, int, PARSE_ChId)), this,
            SLOT(slot_changed_preview_index(int, PARSE_ChId, int, PARSE_ChId)));
    connect(multiWindow, SIGNAL(sig_device_close_realtime(QString, int)), this,
            SLOT(slot_device_close_realtime(QString, int)));
    connect(this, SIGNAL(sig_close_realtime_only(int)), multiWindow, SLOT(slot_close_window_only(int)));

    // An empty tree in local mode has nothing to restore, so a device search is offered instead,
    // if enabled. The timer callback needs the event loop and so runs after this constructor, when
    // waitingTimer, created further down, already exists.
    if (treeHasDevice(QModelIndex()) || g_loginMode != LoginModeLocal)
        QTimer::singleShot(kRestoreDelayMs, this, &Preview::restoreChannels);
    else if (g_firstSearchEnabled)
        scheduleFirstSearch();

    // The same twelve counts as the split buttons in connectControls; a new split needs an entry
    // in both.
    splitCounts = {1, 4, 6, 8, 9, 10, 13, 16, 25, 36, 49, 64};
    connectControls();

    // Saved channels of devices that were offline at start open once they come online.
    waitingTimer = new QTimer(this);
    // Created idle: waitForChannel starts it and openWaitingChannels stops it once nothing is
    // waiting.
    waitingTimer->setObjectName(QStringLiteral("timer_waiting_channels"));
    connect(waitingTimer, &QTimer::timeout, this, &Preview::openWaitingChannels);
}

Preview::~Preview()
{
    // Both threads end through their event loops; a device request still running on
    // the task thread is bounded by the transport's limits. A thread that outlives the
    // wait is left to finish on its own and deletes itself: its worker holds nothing
    // of this page.
    auto endThread = [](QThread *&thread) {
        if (!thread)
            return;
        // quit() takes effect only when the running slot returns to the event loop; the
        // interruption flag lets work that polls it stop sooner.
        thread->requestInterruption();
        thread->quit();
        if (thread->wait(threadWaitMs())) {
            // Deleting a QThread that is still running aborts the program, so this happens only
            // after a successful wait.
            delete thread;
        } else {
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        }
        thread = nullptr;
    };
    endThread(taskThread);
    taskWorker = nullptr;
    if (isPatrolling) {
        endThread(patrolThread);
        timeWorker = nullptr;
        isPatrolling = false;
        patrolCursor = nullptr;
    }
    // The grid and its panes report closes to this page; their own teardown must not
    // reach a page that is half gone, nor delete the saved channels, which the next
    // start reopens.
    if (multiWindow) {
        for (VideoWindow *pane : multiWindow->findChildren<VideoWindow *>())
            disconnect(pane, nullptr, this, nullptr);
        disconnect(multiWindow, nullptr, this, nullptr);
        // Deleted here and not left to the QWidget destructor, which runs after this class's
        // members are gone.
        delete multiWindow;
        multiWindow = nullptr;
    }
    delete treeView;
    treeView = nullptr;
}

void Preview::connectControls()
{
    // SLOT() names are resolved at run time, so a misspelled one still compiles and leaves a
    // button that does nothing but log a warning.
    const QList<QPair<QAbstractButton *, const char *>> splits = {
        {ui->btn_split_1, SLOT(slot_split_1())},   {ui->btn_split_4, SLOT(slot_split_4())},
        {ui->btn_split_6, SLOT(slot_split_6())},   {ui->btn_split_8, SLOT(slot_split_8())},
        {ui->btn_split_9, SLOT(slot_split_9())},   {ui->btn_split_10, SLOT(slot_split_10())},
        {ui->btn_split_13, SLOT(slot_split_13())}, {ui->btn_split_16, SLOT(slot_split_16())},
        {ui->btn_split_25, SLOT(slot_split_25())}, {ui->btn_split_36, SLOT(slot_split_36())},
        {ui->btn_split_49, SLOT(slot_split_49())}, {ui->btn_split_64, SLOT(slot_split_64())}};
    for (const auto &s : splits)
        connect(s.first, SIGNAL(clicked()), this, s.second);
    connect(ui->btn_full_screen, SIGNAL(clicked()), this, SLOT(slot_full_screen()));
    connect(ui->btn_mode, SIGNAL(clicked()), this, SLOT(slot_change_mode()));
    connect(ui->btn_stop, SIGNAL(clicked()), this, SLOT(slot_stop_all()));
    connect(ui->btn_round, SIGNAL(clicked()), this, SLOT(slot_click_round()));
    connect(this, SIGNAL(sig_direction(int, bool)), this, SLOT(slot_direction(int, bool)));

    const QList<QPair<QAbstractButton *, int>> ptz = {
        {ui->btn_ptz_1, 14},       {ui->btn_ptz_2, 10},       {ui->btn_ptz_3, 15},     {ui->btn_ptz_4, 12},
        {ui->btn_ptz_5, 18},       {ui->btn_ptz_6, 13},       {ui->btn_ptz_7, 16},     {ui->btn_ptz_8, 11},
        {ui->btn_ptz_9, 17},       {ui->btn_magnify_sub, 5},  {ui->btn_magnify_add, 4}, {ui->btn_focus_sub, 7},
        {ui->btn_focus_add, 6},    {ui->btn_aperture_sub, 8}, {ui->btn_aperture_add, 9}};
    // Each button emits its code with false when pressed and true when released: btn_ptz_2 gives
    // (10, false), then (10, true). The code is captured by value because the loop variable is
    // gone by the time of a click.
    for (const auto &p : ptz) {
        const int code = p.second;
        connect(p.first, &QAbstractButton::pressed, this, [this, code] { emit sig_direction(code, false); });
        connect(p.first, &QAbstractButton::released, this, [this, code] { emit sig_direction(code, true); });
    }
    connect(ui->btn_volume_sub, SIGNAL(clicked()), this, SLOT(slot_speed_sub()));
    connect(ui->btn_volume_add, SIGNAL(clicked()), this, SLOT(slot_speed_add()));
    connect(ui->btn_preset_goto, SIGNAL(clicked()), this, SLOT(slot_preset_goto()));
    connect(ui->btn_preset_add, SIGNAL(clicked()), this, SLOT(slot_preset_add()));
    connect(ui->btn_cruise_goto, SIGNAL(clicked()), this, SLOT(slot_cruise_goto()));
    connect(ui->btn_cruise_add, SIGNAL(clicked()), this, SLOT(slot_cruise_add()));
    connect(ui->btn_cruise_del, SIGNAL(clicked()), this, SLOT(slot_cruise_del()));
    connect(ui->btn_track_goto, SIGNAL(clicked()), this, SLOT(slot_track_goto()));
    connect(ui->btn_track_add, SIGNAL(clicked()), this, SLOT(slot_track_add()));
}

void Preview::showEvent(QShowEvent *event)
{
    ui->widget_video->setAttribute(Qt::WA_Mapped);
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}

void Preview::resizeEvent(QResizeEvent *event)
{
    // An old height of -1 marks the invalid old size that comes with a widget's first resize, so
    // the video area is maximized then and not on later resizes.
    if (isFullScreen && event->oldSize().height() == -1)
        ui->widget_video->showMaximized();
}

// Reopens the channels saved in ClientDb, each in its stored pane. A saved patrol takes precedence
// and leaves the single channels unopened. Entries with an unreadable key or a pane outside 0 to
// kMaxPanes - 1 are skipped but stay stored.
void Preview::restoreChannels()
{
    // A patrol that ran at the last exit runs again. The operator may have started one
    // in the page's first seconds already: that one goes on.
    if (ClientDb::configValue(kGroup, QStringLiteral("rounding")).toInt() == 1) {
        startPatrol();
        return;
    }
    const QMap<QString, int> stored = ClientDb::configIntMap(kGroup);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const QString &key = it.key();
        if (key == QLatin1String("layout") || key == QLatin1String("rounding"))
            continue;
        QString serial;
        int channel = 0;
        if (!splitChannelKey(key, &serial, &channel))
            continue;
        const int pane = it.value();
        if (pane < 0 || pane >= MulitWindow::kMaxPanes)
            continue;
        const std::shared_ptr<DeviceBase> device = deviceOfChannel(serial, channel);
        if (!device) {
            // Removes the row from the database only; the loop walks its own map and is not
            // disturbed.
            ClientDb::deleteConfig(kGroup, key);
            continue;
        }
        if (!device->isOnline()) {
            // Stays saved; opens when the device comes online.
            waitForChannel(key, pane, 0);
            continue;
        }
        multiWindow->openRealtimeInWindow(serial, channel, pane);
    }
}

// Returns the device only if it can have this channel. Callers delete the saved entry on null, so
// a stricter check here would lose saved channels.
std::shared_ptr<DeviceBase> Preview::deviceOfChannel(const QString &serial, int channel)
{
    std::shared_ptr<DeviceBase> device = DeviceRegistry::instance()->findDevice(serial);
    if (!device)
        return nullptr;
    const DeviceInfo info = device->deviceInfo();
    // A camera has just channel 1.
    if (isIpcType(info.deviceType))
        return channel == 1 ? device : nullptr;
    // A recorder that has not reported its channels yet keeps every saved channel.
    const int count = qMax(info.channelCount, info.channels.size());
    // The larger of the two counts decides: with channelCount 8 and 4 listed channels, channel 8
    // is accepted and 9 is not.
    return channel >= 1 && (count <= 0 || channel <= count) ? device : nullptr;
}

QMap<QString, int> Preview::waitingChannels() const
{
    QMap<QString, int> out;
    for (auto it = pendingRestores.cbegin(); it != pendingRestores.cend(); ++it)
        out.insert(it.key(), it.value().pane);
    return out;
}

// Queues a saved channel for opening. A second call with the same key replaces its pane and time.
// notBeforeMs is compared with the steady clock, and 0 asks for no extra delay.
void Preview::waitForChannel(const QString &key, int pane, qint64 notBeforeMs)
{
    pendingRestores.insert(key, WaitingChannel{pane, notBeforeMs});
    // Restarting a running timer would begin its interval anew, and frequent calls could then put
    // off the check again and again.
    if (!waitingTimer->isActive())
        waitingTimer->start(kWaitingCheckMs);
}

void Preview::openWaitingChannels()
{
    const qint64 now = orvex::Clock::instance().steadyMs();
    // erase() returns the next entry, so the iterator advances only on the path that keeps the
    // entry.
    for (auto it = pendingRestores.begin(); it != pendingRestores.end();) {
        QString serial;
        int channel = 0;
        splitChannelKey(it.key(), &serial, &channel);
        const std::shared_ptr<DeviceBase> device = deviceOfChannel(serial, channel);
        if (!device) {
            ClientDb::deleteConfig(kGroup, it.key());
            it = pendingRestores.erase(it);
            continue;
        }
        const int pane = it.value().pane;
        VideoWindow *window = multiWindow->window(pane);
        // A pane the operator has given another channel meanwhile is not taken from it.
        const bool paneBusy = window && (window->isPlaying() || window->isLoading());
        // All three conditions must hold, otherwise the entry waits for the next tick. With
        // notBeforeMs at 5000, a tick at 4000 keeps it and one at 5000 may open it.
        if (device->isOnline() && now >= it.value().notBeforeMs && !paneBusy) {
            // Erased before opening, with serial, channel and pane already copied out, so that a
            // new wait for the same key made during the open is not erased with it.
            it = pendingRestores.erase(it);
            multiWindow->openRealtimeInWindow(serial, channel, pane);
            continue;
        }
        ++it;
    }
    if (pendingRestores.isEmpty())
        waitingTimer->stop();
}

// The constructor reads this flag, so it has to be set before the page is created.
void Preview::setFirstSearchEnabled(bool enabled)
{
    g_firstSearchEnabled = enabled;
}

// The delay moves the dialog out of the constructor, so its nested event loop runs on a finished
// page. The devices found arrive in slot_search_stop.
void Preview::scheduleFirstSearch()
{
    QTimer::singleShot(100, this, [this] {
        auto *hint = new SearchHint(this);
        connect(hint, SIGNAL(sig_search_stop(QList<OrvexClient_SearchDeviceInfo>)), this,
                SLOT(slot_search_stop(QList<OrvexClient_SearchDeviceInfo>)));
        hint->exec();
    });
}

void Preview::showAddDeviceHint()
{
    auto *hint = new AddDeviceHint(foundDevices, this);
    connect(hint, SIGNAL(sig_added()), this, SLOT(slot_added()));
    // Blocks until the dialog closes. The dialog works on its own copy of the list, and clearing
    // afterwards keeps these devices from being offered again.
    hint->exec();
    foundDevices.clear();
}

void Preview::storeConfig(const QString &key, const QString &value)
{
    // Removing the old entry first keeps the key from holding two values; for a key not stored
    // yet, only the insert matters.
    ClientDb::deleteConfig(kGroup, key);
    ClientDb::insertConfig(kGroup, key, value);
}

// Tells whether a kept node pointer still belongs to the tree. The model is asked and node is not
// dereferenced here, since it may have been removed meanwhile; a null node or a missing model
// gives false.
bool Preview::nodeAlive(const TREE_PARSE_Node *node) const
{
    return node && g_treeModel && g_treeModel->indexOfNode(const_cast<TREE_PARSE_Node *>(node)).isValid();
}
