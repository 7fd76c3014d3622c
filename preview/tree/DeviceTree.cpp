// The free functions around the shared tree: building, changes, lookups and marks.
#include "DeviceTree.h"

#include "DeviceTypes.h"

#include <QCoreApplication>
#include <QThread>

#include <functional>

// Null until the first initTreeModel; later calls rebuild the same object, so the pointer stays
// the same.
TreeModel *g_treeModel = nullptr;

namespace {

// True when the caller may touch the model now; otherwise the work is queued to the
// GUI thread, where it runs once the thread gets to it.
bool onTreeThread(std::function<void()> work)
{
    // Before there is a model, the application object stands in for it to name the GUI thread.
    // With neither, the caller goes ahead in its own thread.
    QObject *home = g_treeModel ? static_cast<QObject *>(g_treeModel) : QCoreApplication::instance();
    if (!home || QThread::currentThread() == home->thread())
        return true;
    QMetaObject::invokeMethod(home, std::move(work), Qt::QueuedConnection);
    return false;
}

// Searches depth first in row order and returns the first match, so a channel listed twice is
// found only at its upper place. The result is a Channel node or a camera's Device node, which
// markChannel relies on for its casts.
QModelIndex findChannelBelow(const QModelIndex &parent, const QString &serial, int channel)
{
    const int rows = g_treeModel->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = g_treeModel->index(row, 0, parent);
        const TREE_PARSE_Node *node = TreeModel::nodeOf(child);
        if (node->type == TREE_PARSE_Node::Channel) {
            const auto *ch = static_cast<const TREE_PARSE_Channel *>(node);
            if (ch->serialNumber == serial && ch->channel == channel)
                return child;
        } else if (node->type == TREE_PARSE_Node::Device) {
            // A camera stands for its one channel, whatever number is asked for.
            const auto *device = static_cast<const TREE_PARSE_Device *>(node);
            if (isIpcType(device->deviceInfo.deviceType) && device->deviceInfo.serialNumber == serial)
                return child;
        }
        const QModelIndex found = findChannelBelow(child, serial, channel);
        if (found.isValid())
            return found;
    }
    return QModelIndex();
}

bool hasDeviceBelow(const QModelIndex &parent)
{
    const int rows = g_treeModel->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = g_treeModel->index(row, 0, parent);
        if (TreeModel::nodeOf(child)->type == TREE_PARSE_Node::Device || hasDeviceBelow(child))
            return true;
    }
    return false;
}

// Sets one of the two marks of a channel's node.
void markChannel(const QString &serial, int channel, bool on, bool TREE_PARSE_Device::*deviceFlag,
                 bool TREE_PARSE_Channel::*channelFlag)
{
    // The lambda copies the serial number, since the caller's string may be gone when it runs. It
    // calls this function again, and there the thread test passes.
    if (!onTreeThread([=] { markChannel(serial, channel, on, deviceFlag, channelFlag); }))
        return;
    const QModelIndex index = findTreeIndex(serial, channel);
    TREE_PARSE_Node *node = TreeModel::nodeOf(index);
    if (!node)
        return;
    // A camera has its marks on the device node. The two member pointers let previewing and
    // recording share this one path.
    if (node->type == TREE_PARSE_Node::Device)
        static_cast<TREE_PARSE_Device *>(node)->*deviceFlag = on;
    else
        static_cast<TREE_PARSE_Channel *>(node)->*channelFlag = on;
    g_treeModel->nodeChanged(node);
}

} // namespace

void initTreeModel(QList<GroupInfo> groups)
{
    // The thread of the first call becomes the model's thread, the one onTreeThread compares with
    // and queues to.
    if (!g_treeModel)
        g_treeModel = new TreeModel;
    g_treeModel->buildTree(std::move(groups));
}

void notifyTreeChange(int change, QString strText1, QString strText2)
{
    if (!g_treeModel)
        return;
    // The device-status callback reports from polling and cloud threads.
    if (!onTreeThread([=] { notifyTreeChange(change, strText1, strText2); }))
        return;
    // The model changes before the views are updated, both in the model's thread.
    g_treeModel->slot_tree_change(change, strText1, strText2);
    updateTreeViews();
}

QModelIndex findTreeIndex(const QString &serialNumber, int channel)
{
    // An index cannot be handed back from queued work, so nothing here changes threads: call it in
    // the model's thread.
    if (!g_treeModel)
        return QModelIndex();
    return findChannelBelow(QModelIndex(), serialNumber, channel);
}

TREE_PARSE_Node *treeDeviceListNode()
{
    // The first top-level row is the node whose children the patrol walks as groups. The patrol
    // ends its cycle early when this is null.
    return g_treeModel ? TreeModel::nodeOf(g_treeModel->index(0, 0)) : nullptr;
}

bool treeHasDevice(const QModelIndex &parent)
{
    // The parent itself does not count, only what lies below it at any depth; an invalid index
    // asks about the whole tree.
    return g_treeModel && hasDeviceBelow(parent);
}

void setTreeChannelPreviewing(const QString &serialNumber, int channel, bool previewing)
{
    markChannel(serialNumber, channel, previewing, &TREE_PARSE_Device::previewing, &TREE_PARSE_Channel::previewing);
}

void setTreeChannelRecording(const QString &serialNumber, int channel, bool recording)
{
    markChannel(serialNumber, channel, recording, &TREE_PARSE_Device::recording, &TREE_PARSE_Channel::recording);
}
