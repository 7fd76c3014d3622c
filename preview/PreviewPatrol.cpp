// The control bar: layouts, full screen, display mode, the side toggles and the patrol,
// which every tick fills the grid's current page with the next online channels of the
// tree.
#include "Preview.h"

#include "ChannelKey.h"
#include "ClientDb.h"
#include "DeviceTree.h"
#include "DeviceTypes.h"
#include "MulitWindow.h"
#include "TimeWorker.h"
#include "Translate.h"
#include "ui_Preview.h"

#include <QCoreApplication>
#include <QThread>

// Keeps the page's own count, the grid and the stored layout in step. slot_round reads splitCount
// in each cycle, so a layout changed during a patrol counts there from the next tick.
void Preview::applySplit(int split)
{
    splitCount = split;
    multiWindow->setSplit(split);
    storeConfig(QStringLiteral("layout"), QString::number(split));
}

void Preview::slot_split_1() { applySplit(1); }
void Preview::slot_split_4() { applySplit(4); }
void Preview::slot_split_6() { applySplit(6); }
void Preview::slot_split_8() { applySplit(8); }
void Preview::slot_split_9() { applySplit(9); }
void Preview::slot_split_10() { applySplit(10); }
void Preview::slot_split_13() { applySplit(13); }
void Preview::slot_split_16() { applySplit(16); }
void Preview::slot_split_25() { applySplit(25); }
void Preview::slot_split_36() { applySplit(36); }
void Preview::slot_split_49() { applySplit(49); }
void Preview::slot_split_64() { applySplit(64); }

void Preview::slot_full_screen()
{
    if (isFullScreen)
        return;
    ui->widget_video->setFocusPolicy(Qt::StrongFocus);
    // A child widget cannot go full screen, so the Dialog flag first makes the video area a window
    // of its own. setWindowFlags hides the widget, which is why the show call comes after it.
    ui->widget_video->setWindowFlags(Qt::Dialog);
    ui->widget_video->showFullScreen();
    isFullScreen = true;
}

void Preview::slot_exit_full()
{
    if (!isFullScreen)
        return;
    ui->widget_video->setWindowFlags(Qt::SubWindow);
    ui->widget_video->showNormal();
    isFullScreen = false;
}

void Preview::slot_change_mode()
{
    const bool paved = ui->btn_mode->isChecked();
    multiWindow->setPavedDisplay(paved);
    ui->btn_mode->setToolTip(translate(paved ? QStringLiteral("Preview.PavedDisplay")
                                             : QStringLiteral("Preview.CustomDisplay")));
}

void Preview::slot_show_ptz()
{
    // isHidden looks at the panel's own state; isVisible would also be false while a parent is not
    // shown.
    ui->widget_ptz->setVisible(ui->widget_ptz->isHidden());
}

void Preview::slot_hide_left()
{
    // The button is set from the panel, checked meaning hidden, so the two agree however the slot
    // is reached.
    if (ui->widget_left->isHidden()) {
        ui->widget_left->show();
        ui->btn_hide_left->setChecked(false);
    } else {
        ui->widget_left->hide();
        ui->btn_hide_left->setChecked(true);
    }
}

void Preview::endPatrol()
{
    // The worker only runs a timer: its event loop ends at once.
    if (patrolThread) {
        // Destroying a QThread that still runs is fatal, so the thread is ended and waited for
        // before the delete.
        patrolThread->quit();
        patrolThread->wait();
        delete patrolThread;
        patrolThread = nullptr;
    }
    // The worker was deleted in its own thread, by deleteLater on finished, before wait returned;
    // only the pointer is left to clear.
    timeWorker = nullptr;
    ui->label_round->clear();
    ui->btn_round->setToolTip(translate(QStringLiteral("Preview.StartPatrol")));
    isPatrolling = false;
    patrolCursor = nullptr;
    storeConfig(QStringLiteral("rounding"), QStringLiteral("0"));
}

void Preview::slot_click_round()
{
    if (isPatrolling)
        endPatrol();
    else
        startPatrol();
}

void Preview::startPatrol()
{
    // A second start would overwrite patrolThread while that thread runs and leave two workers
    // answering sig_start.
    if (isPatrolling)
        return;
    ui->label_round->setText(translate(QStringLiteral("Preview.Patroling")));
    ui->btn_round->setToolTip(translate(QStringLiteral("Preview.StopPatrol")));
    isPatrolling = true;
    pendingRestores.clear();
    patrolThread = new QThread;
    patrolThread->setObjectName(QStringLiteral("PreviewPatrol"));
    // The worker takes the page as owner, not as QObject parent, since an object with a parent
    // cannot change threads. Its timer is its child and moves with it.
    timeWorker = new TimeWorker(this);
    timeWorker->moveToThread(patrolThread);
    connect(patrolThread, SIGNAL(finished()), timeWorker, SLOT(deleteLater()));
    // The signal is queued across the threads, so the timer is started in the thread it lives in,
    // as QTimer requires.
    connect(this, SIGNAL(sig_start()), timeWorker, SLOT(slot_start()));
    connect(timeWorker, SIGNAL(sig_timeout()), this, SLOT(slot_round()));
    patrolThread->start(QThread::InheritPriority);
    storeConfig(QStringLiteral("rounding"), QStringLiteral("1"));
    // Show the patrol's label before the first cycle opens its channels. The patrol is
    // complete by now, so a click on the button handled here ends it as any other
    // click would, and then the cycle does not start.
    QCoreApplication::processEvents();
    slot_round();
}

void Preview::slot_round()
{
    // A tick still queued when the patrol ended starts no cycle: the panes keep what
    // the last cycle opened.
    if (!isPatrolling)
        return;
    multiWindow->closeAllWindows();
    patrolPanes.clear();
    // One sig_start gives one tick. Arming it before the returns below keeps the patrol going
    // after a cycle that found no tree or no online channel.
    emit sig_start();

    const bool single = multiWindow->isSingleMode();
    int i = single ? multiWindow->singleIndex() : multiWindow->pageStart();
    const int end = multiWindow->pageStart() + splitCount;
    TREE_PARSE_Node *list = treeDeviceListNode();
    if (!list)
        return;
    // A cursor whose node has left the tree would never be met, and the first pass would skip
    // every channel.
    if (!nodeAlive(patrolCursor))
        patrolCursor = nullptr;
    TREE_PARSE_Node *lastOpened = nullptr;

    // One channel in tree order; true when the cycle ends with it.
    auto visit = [&](TREE_PARSE_Node *node, TREE_PARSE_Node *owner, const QString &serial, int channel, bool online,
                     bool skipByCursor) {
        // Skips up to and including the cursor's node. This comes before the online test, so a
        // node that has gone offline since still marks the place.
        if (skipByCursor && patrolCursor) {
            if (patrolCursor == node)
                patrolCursor = nullptr;
            return false;
        }
        const QString key = channelKey(serial, channel);
        if (patrolPanes.contains(key)) {
            patrolCursor = lastOpened;
            return true;
        }
        if (!online)
            return false;
        multiWindow->openRealtimeInWindow(serial, channel, i);
        patrolPanes.insert(key, i);
        if (single) {
            patrolCursor = node;
            return true;
        }
        ++i;
        // The page is full: with pageStart 0 and four panes, i reaches 4 after the fourth channel,
        // and the next cycle goes on behind that channel.
        if (i == end) {
            patrolCursor = node;
            return true;
        }
        lastOpened = owner;
        return false;
    };
    auto pass = [&](bool skipByCursor) {
        for (TREE_PARSE_Node *group : list->children) {
            for (TREE_PARSE_Node *child : group->children) {
                if (child->type != TREE_PARSE_Node::Device)
                    continue;
                auto *device = static_cast<TREE_PARSE_Device *>(child);
                const DeviceInfo &info = device->deviceInfo;
                // A camera has no channel nodes to walk: the device node itself is visited as
                // channel 1 and can become the cursor.
                if (isIpcType(info.deviceType)) {
                    if (visit(device, device, info.serialNumber, 1, info.isOnline, skipByCursor))
                        return true;
                    continue;
                }
                for (TREE_PARSE_Node *c : device->children) {
                    auto *channel = static_cast<TREE_PARSE_Channel *>(c);
                    if (visit(channel, device, channel->serialNumber, channel->channel, channel->online, skipByCursor))
                        return true;
                }
            }
        }
        return false;
    };
    if (pass(true))
        return;
    // The tree ran out before the cycle was done. With six online channels A to F and four panes,
    // the first cycle opens A to D; the second opens E and F, then the pass without a cursor adds
    // A and B and leaves the cursor on B.
    patrolCursor = nullptr;
    if (i >= end - 1)
        return;
    if (pass(false))
        return;
    patrolCursor = nullptr;
}
