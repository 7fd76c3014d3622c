// The page's texts, the tree's context menus and the tree viewport's event filter:
// selecting the pane of a pressed node, the menu that fits the node, dragging a camera
// or a channel onto a pane.
#include "Preview.h"

#include "ChannelKey.h"
#include "DeviceTree.h"
#include "DeviceTypes.h"
#include "Globals.h"
#include "MulitWindow.h"
#include "Translate.h"
#include "TreeView.h"
#include "ui_Preview.h"

#include <QCursor>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

// Labels the page, builds the context menus for the list, group and device nodes, and turns mouse
// events on the tree's viewport into selections, menus and drags. initTexts has to run before the
// filter sees a right click, since the filter shows the menus made there. A press stores the node
// in currentNode, and the menu slots and startDrag work on that node afterwards. A left press on
// something that can be dragged sets dragArmed, the next move starts the drag, and a release
// clears the flag.
void Preview::initTexts()
{
    const QList<QPair<QWidget *, QString>> tips = {
        {ui->btn_ptz_1, QStringLiteral("Preview.LeftUp")},   {ui->btn_ptz_2, QStringLiteral("Preview.Up")},
        {ui->btn_ptz_3, QStringLiteral("Preview.RightUp")},  {ui->btn_ptz_4, QStringLiteral("Preview.Left")},
        {ui->btn_ptz_5, QStringLiteral("Preview.Auth")},     {ui->btn_ptz_6, QStringLiteral("Preview.Right")},
        {ui->btn_ptz_7, QStringLiteral("Preview.LeftDown")}, {ui->btn_ptz_8, QStringLiteral("Preview.Down")},
        {ui->btn_ptz_9, QStringLiteral("Preview.RightDown")}};
    for (const auto &t : tips)
        t.first->setToolTip(translate(t.second));
    // Each pair of buttons shares one translated word, and the sign is added here: a word such as
    // Zoom gives Zoom- and Zoom+.
    const QString magnify = translate(QStringLiteral("Preview.Magnify"));
    const QString focus = translate(QStringLiteral("Preview.Focus"));
    const QString aperture = translate(QStringLiteral("Preview.Aperture"));
    ui->btn_magnify_sub->setToolTip(QStringLiteral("%1-").arg(magnify));
    ui->btn_magnify_add->setToolTip(QStringLiteral("%1+").arg(magnify));
    ui->btn_focus_sub->setToolTip(QStringLiteral("%1-").arg(focus));
    ui->btn_focus_add->setToolTip(QStringLiteral("%1+").arg(focus));
    ui->btn_aperture_sub->setToolTip(QStringLiteral("%1-").arg(aperture));
    ui->btn_aperture_add->setToolTip(QStringLiteral("%1+").arg(aperture));
    const QString go = translate(QStringLiteral("Preview.Goto"));
    const QString edit = translate(QStringLiteral("Preview.Edit"));
    ui->btn_cruise_goto->setToolTip(go);
    ui->btn_preset_goto->setToolTip(go);
    ui->btn_track_goto->setToolTip(go);
    ui->btn_preset_add->setToolTip(edit);
    ui->btn_track_add->setToolTip(edit);
    ui->btn_cruise_add->setToolTip(edit);
    ui->btn_cruise_del->setToolTip(translate(QStringLiteral("Preview.Delete")));
    ui->btn_full_screen->setToolTip(translate(QStringLiteral("Preview.FullScreen")));
    ui->btn_mode->setToolTip(translate(QStringLiteral("Preview.CustomDisplay")));
    ui->btn_stop->setToolTip(translate(QStringLiteral("Preview.StopAll")));
    ui->btn_round->setToolTip(translate(QStringLiteral("Preview.StartPatrol")));

    ui->btn_show_ptz->setText(translate(QStringLiteral("Preview.PtzContrl")));
    ui->label_preset->setText(translate(QStringLiteral("Preview.Preset")));
    ui->label_cruise->setText(translate(QStringLiteral("Preview.Cruise")));
    ui->label_track->setText(translate(QStringLiteral("Preview.Track")));

    // Entry i shows the number i + 1, so index 0 is 1 and index 254 is 255. The items are
    // appended, so a second run of this method would list each number twice.
    for (int n = 1; n <= 255; ++n) {
        const QString text = QStringLiteral("%1").arg(n);
        ui->comboBox_preset->addItem(text);
        ui->comboBox_cruise->addItem(text);
        ui->comboBox_track->addItem(text);
    }

    // The page is the parent of each action and a menu merely refers to it, so taking an action
    // out of a menu does not delete it. The connection is made by signature text, so a misspelled
    // slot shows up only at run time.
    auto makeAction = [this](const QString &key, const char *slot) {
        auto *action = new QAction(translate(key), this);
        connect(action, SIGNAL(triggered()), this, slot);
        return action;
    };
    listMenu = new QMenu(this);
    groupMenu = new QMenu(this);
    actionOpenAllPreview = makeAction(QStringLiteral("Preview.OpenAllPreview"), SLOT(slot_all_open_preview()));
    actionAscendingSort = makeAction(QStringLiteral("Preview.AscendingSort"), SLOT(slot_ascending()));
    actionDescendingSort = makeAction(QStringLiteral("Preview.DescendingSort"), SLOT(slot_descending()));
    deviceMenu = new QMenu(this);
    actionDeviceRename = makeAction(QStringLiteral("Preview.RenameDevice"), SLOT(slot_rename_device()));
    // Outside local mode the actions created in this branch do not exist and their pointers stay
    // null. Code that uses one must allow for that, as eventFilter does with actionOpenAllRecord.
    if (g_loginMode == LoginModeLocal) {
        actionAddGroup = makeAction(QStringLiteral("Preview.AddGroup"), SLOT(slot_add_group()));
        listMenu->addAction(actionAddGroup);
        actionOpenAllRecord = makeAction(QStringLiteral("Preview.OpenAllRecord"), SLOT(slot_all_open_record()));
        actionGroupRename = makeAction(QStringLiteral("Preview.RenameGroup"), SLOT(slot_modify_group_name()));
        actionDeleteGroup = makeAction(QStringLiteral("Preview.DeleteGroup"), SLOT(slot_delete_group()));
        groupMenu->addActions({actionOpenAllPreview, actionOpenAllRecord, actionGroupRename, actionDeleteGroup,
                               actionAscendingSort, actionDescendingSort});
        actionDeleteDevice = makeAction(QStringLiteral("Preview.DeleteDevice"), SLOT(slot_delete_device()));
        actionRemoteConfiguration =
            makeAction(QStringLiteral("Preview.RemoteConfiguration"), SLOT(slot_remote_config()));
        actionRebootDevice = makeAction(QStringLiteral("Preview.RebootDevice"), SLOT(slot_reboot_device()));
        actionRestoreFactory = makeAction(QStringLiteral("Preview.RestoreFactory"), SLOT(slot_restore_factory()));
        deviceMenu->addActions({actionDeviceRename, actionDeleteDevice, actionRemoteConfiguration,
                                actionRebootDevice, actionRestoreFactory});
    } else {
        actionRefresh = makeAction(QStringLiteral("Preview.Refresh"), SLOT(slot_refresh()));
        listMenu->addAction(actionRefresh);
        groupMenu->addActions({actionOpenAllPreview, actionAscendingSort, actionDescendingSort});
        deviceMenu->addAction(actionDeviceRename);
    }
}

// Watches the viewport without consuming anything: each path ends in the base class, so the tree
// still handles the event itself. The test of treeView covers events that arrive before the tree
// is set.
bool Preview::eventFilter(QObject *watched, QEvent *event)
{
    if (!treeView || watched != treeView->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = treeView->indexAt(mouse->pos());
        if (!index.isValid())
            break;
        // Done for either button and before a menu opens, so that the highlighted row and the menu
        // concern the same node. A press on empty space has already left the switch and keeps the
        // previous currentNode.
        treeView->setCurrentIndex(index);
        currentNode = TreeModel::nodeOf(index);
        if (!currentNode)
            break;
        // This call reads currentNode without a test of its own, so the null check has to come
        // first.
        selectPaneOfNode();
        if (mouse->button() == Qt::RightButton) {
            if (currentNode->type == TREE_PARSE_Node::DeviceList) {
                listMenu->exec(QCursor::pos());
            } else if (currentNode->type == TREE_PARSE_Node::Group) {
                // One action both opens and closes. Its caption is set before each showing from
                // allPreviewing, the flag that slot_all_open_preview flips.
                actionOpenAllPreview->setText(translate(currentNode->allPreviewing
                                                            ? QStringLiteral("Preview.CloseAllPreview")
                                                            : QStringLiteral("Preview.OpenAllPreview")));
                if (g_loginMode == LoginModeLocal && actionOpenAllRecord)
                    actionOpenAllRecord->setText(translate(currentNode->allRecording
                                                               ? QStringLiteral("Preview.CloseAllRecord")
                                                               : QStringLiteral("Preview.OpenAllRecord")));
                // The call returns only when the menu has closed. The tree can change in the
                // meantime, which is why the slots behind the entries check the node again with
                // nodeAlive.
                groupMenu->exec(QCursor::pos());
            } else if (currentNode->type == TREE_PARSE_Node::Device) {
                const auto *device = static_cast<TREE_PARSE_Device *>(currentNode);
                const bool camera = isIpcType(device->deviceInfo.deviceType);
                // Cameras and recorders share one deviceMenu, so the open-all entry comes and goes
                // with the device pressed. A recorder gets it above the rename entry unless it is
                // already there. A camera has it removed and the pointer set to null, so that the
                // next recorder gets a new one.
                if (!camera && !actionNvrOpenAll) {
                    actionNvrOpenAll = new QAction(this);
                    deviceMenu->insertAction(actionDeviceRename, actionNvrOpenAll);
                    connect(actionNvrOpenAll, SIGNAL(triggered()), this, SLOT(slot_nvr_open_all()));
                } else if (camera && actionNvrOpenAll) {
                    deviceMenu->removeAction(actionNvrOpenAll);
                    delete actionNvrOpenAll;
                    actionNvrOpenAll = nullptr;
                }
                if (actionNvrOpenAll)
                    actionNvrOpenAll->setText(translate(device->allPreviewing
                                                            ? QStringLiteral("Preview.CloseAllPreview")
                                                            : QStringLiteral("Preview.OpenAllPreview")));
                deviceMenu->exec(QCursor::pos());
            }
        } else if (mouse->button() == Qt::LeftButton) {
            // Only something that is online and not yet playing can be dragged. A device node must
            // also be a camera, because a drag carries a single channel; those of a recorder are
            // dragged one by one.
            if (currentNode->type == TREE_PARSE_Node::Channel) {
                const auto *channel = static_cast<TREE_PARSE_Channel *>(currentNode);
                if (channel->online && !channel->previewing)
                    dragArmed = true;
            } else if (currentNode->type == TREE_PARSE_Node::Device) {
                const auto *device = static_cast<TREE_PARSE_Device *>(currentNode);
                if (isIpcType(device->deviceInfo.deviceType) && device->deviceInfo.isOnline && !device->previewing)
                    dragArmed = true;
            }
        }
        break;
    }
    case QEvent::MouseMove:
        // No minimum distance applies: the first move after an arming press starts the drag, and
        // startDrag returns only when it is over.
        if (dragArmed)
            startDrag();
        break;
    case QEvent::MouseButtonRelease:
        dragArmed = false;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void Preview::startDrag()
{
    QString key;
    // The node can leave the tree between the press and this move. The key then stays empty, and
    // the drag is called off.
    if (nodeAlive(currentNode)) {
        if (currentNode->type == TREE_PARSE_Node::Channel) {
            const auto *channel = static_cast<TREE_PARSE_Channel *>(currentNode);
            key = channelKey(channel->serialNumber, channel->channel);
        } else if (currentNode->type == TREE_PARSE_Node::Device) {
            // A camera is known by channel 1, the same key under which its pane is noted in
            // channelPanes.
            key = channelKey(static_cast<TREE_PARSE_Device *>(currentNode)->deviceInfo.serialNumber, 1);
        }
    }
    if (key.isEmpty()) {
        dragArmed = false;
        return;
    }
    auto *mime = new QMimeData;
    mime->setColorData(0);
    // The key travels as a string inside the image data, so the code that takes the drop has to
    // read it from there. The mime object belongs to the drag once it is set.
    mime->setImageData(key);
    QDrag drag(this);
    drag.setMimeData(mime);
    drag.setPixmap(QPixmap(QStringLiteral("./Resources/Preview/ipc_online.png")));
    drag.exec(Qt::MoveAction);
    // While the drag runs, the button release may not come through eventFilter. If the flag stayed
    // set, a later move would start another drag.
    dragArmed = false;
}

// Makes the grid follow the tree: when the pressed node's channel has an entry in the map, its
// pane becomes the selected one. Otherwise the grid keeps its selection. The caller must make sure
// that currentNode is not null.
void Preview::selectPaneOfNode()
{
    QString key;
    if (currentNode->type == TREE_PARSE_Node::Device)
        key = channelKey(static_cast<TREE_PARSE_Device *>(currentNode)->deviceInfo.serialNumber, 1);
    else if (currentNode->type == TREE_PARSE_Node::Channel)
        key = channelKey(static_cast<TREE_PARSE_Channel *>(currentNode)->serialNumber,
                         static_cast<TREE_PARSE_Channel *>(currentNode)->channel);
    // List and group nodes leave the key empty and select nothing.
    if (!key.isEmpty() && channelPanes.contains(key))
        multiWindow->selectWindow(channelPanes.value(key));
}
