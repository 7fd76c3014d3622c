// Opening and closing live video: the requests to the grid and the bookkeeping of every
// open and close in the page's map, the tree's previewing marks and the config group
// "Preview" from which the next start reopens the same channels in the same panes.
#include "Preview.h"

#include "ChannelKey.h"
#include "ClientDb.h"
#include "Clock.h"
#include "DeviceBase.h"
#include "DeviceRegistry.h"
#include "DeviceTree.h"
#include "DeviceTypes.h"
#include "MulitWindow.h"
#include "TreeView.h"
#include "VideoWindow.h"

#include <QMutexLocker>
#include <QTimer>

namespace {

// Opens and closes live channels and keeps the records of them in step: channelPanes says which
// pane a channel is in, the tree nodes carry a previewing mark, and the config group holds what
// the next start reopens. A request goes to the grid first, and the records change when
// slot_open_success or slot_open_fail reports the pane. Saved channels that failed wait in
// pendingRestores, and closing a channel takes it out of there too. The slots here that change
// channelPanes hold channelPanesMutex while they do so.
const QString kGroup = QStringLiteral("Preview");

// Sets the mark on the node found for the channel, be it a device node or a channel node, and
// tells the model that it changed. A report for a channel that has left the tree finds no node and
// does nothing.
void markPreviewing(const QString &serial, int channel, bool previewing)
{
    const QModelIndex index = findTreeIndex(serial, channel);
    TREE_PARSE_Node *node = TreeModel::nodeOf(index);
    if (!node)
        return;
    if (node->type == TREE_PARSE_Node::Device)
        static_cast<TREE_PARSE_Device *>(node)->previewing = previewing;
    else if (node->type == TREE_PARSE_Node::Channel)
        static_cast<TREE_PARSE_Channel *>(node)->previewing = previewing;
    g_treeModel->nodeChanged(node);
}

} // namespace

void Preview::slot_doubleClicked(QModelIndex index)
{
    if (!index.isValid())
        return;
    currentNode = TreeModel::nodeOf(index);
    if (!currentNode)
        return;
    // Selects the channel's pane if it is playing, so that a double click does not open the same
    // channel twice. An entry in the map is not enough: with the pane missing or idle the answer
    // is false, and the caller may open the channel again.
    auto playingPane = [this](const QString &key) {
        if (!channelPanes.contains(key))
            return false;
        VideoWindow *pane = multiWindow->window(channelPanes.value(key));
        if (!pane || !pane->isPlaying())
            return false;
        multiWindow->selectWindow(channelPanes.value(key));
        return true;
    };
    if (currentNode->type == TREE_PARSE_Node::Device) {
        const DeviceInfo &info = static_cast<TREE_PARSE_Device *>(currentNode)->deviceInfo;
        if (playingPane(channelKey(info.serialNumber, 1)))
            return;
        // A recorder node opens nothing here; its channels are opened one by one or with the
        // open-all command.
        if (info.isOnline && isIpcType(info.deviceType))
            multiWindow->openRealtime(info.serialNumber, 1);
    } else if (currentNode->type == TREE_PARSE_Node::Channel) {
        const auto *channel = static_cast<TREE_PARSE_Channel *>(currentNode);
        if (playingPane(channelKey(channel->serialNumber, channel->channel)))
            return;
        if (channel->online)
            multiWindow->openRealtime(channel->serialNumber, channel->channel);
    }
}

void Preview::slot_open_success(QString serial, int channel, int index)
{
    markPreviewing(serial, channel, true);
    if (treeView)
        treeView->viewport()->update();
    const QString key = channelKey(serial, channel);
    {
        QMutexLocker lock(&channelPanesMutex);
        channelPanes.insert(key, index);
    }
    // The channel plays now, so it must no longer be listed for another try.
    pendingRestores.remove(key);
    // Channels opened by the patrol are not saved, or they would mix with the set that the next
    // start reopens.
    if (!isPatrolling)
        ClientDb::insertConfig(kGroup, key, QString::number(index));
}

void Preview::slot_open_fail(QString serial, int channel, int index)
{
    const QString key = channelKey(serial, channel);
    QMutexLocker lock(&channelPanesMutex);
    // A channel that still exists keeps its saved pane and opens there once it can: a
    // device that is offline now when it is back, one that is online but gave no stream
    // when it is tried again after a while. Only a channel that is gone is forgotten.
    const std::shared_ptr<DeviceBase> device = deviceOfChannel(serial, channel);
    if (!device) {
        ClientDb::deleteConfig(kGroup, key);
    } else if (!isPatrolling && ClientDb::configIntMap(kGroup).contains(key)) {
        // With the steady clock at 50000 ms, an online device is not tried before 60000. An
        // offline one gets 0, so it waits for nothing but its return.
        const qint64 notBefore = device->isOnline() ? orvex::Clock::instance().steadyMs() + kStreamRetryMs : 0;
        waitForChannel(key, index, notBefore);
    }
    markPreviewing(serial, channel, false);
    if (treeView)
        treeView->viewport()->update();
    channelPanes.remove(key);
}

// Unlike a failed open, a close forgets the channel altogether: it leaves the map, the config and
// the waiting list, so neither the next start nor the waiting check brings it back.
void Preview::slot_device_close_realtime(QString serial, int channel)
{
    const QString key = channelKey(serial, channel);
    QMutexLocker lock(&channelPanesMutex);
    markPreviewing(serial, channel, false);
    if (treeView)
        treeView->viewport()->update();
    ClientDb::deleteConfig(kGroup, key);
    channelPanes.remove(key);
    pendingRestores.remove(key);
}

void Preview::slot_close_realtime_by_serialnum(QString serial)
{
    QMutexLocker lock(&channelPanesMutex);
    // The loop runs over a copy because it removes entries from channelPanes as it goes.
    const QMap<QString, int> panes = channelPanes;
    for (auto it = panes.cbegin(); it != panes.cend(); ++it) {
        QString keySerial;
        int channel = 0;
        if (!splitChannelKey(it.key(), &keySerial, &channel) || keySerial != serial)
            continue;
        ClientDb::deleteConfig(kGroup, it.key());
        // The mutex is held during this signal and is not recursive. A receiver that runs directly
        // must not call a slot that locks it, or the thread would wait for itself.
        emit sig_close_realtime_only(it.value());
        channelPanes.remove(it.key());
    }
    // Waiting channels of the device may be in no pane, yet they are still saved and have to go as
    // well. erase already returns the next entry, so only the other branch steps forward.
    for (auto it = pendingRestores.begin(); it != pendingRestores.end();) {
        QString keySerial;
        int channel = 0;
        if (splitChannelKey(it.key(), &keySerial, &channel) && keySerial == serial) {
            ClientDb::deleteConfig(kGroup, it.key());
            it = pendingRestores.erase(it);
        } else {
            ++it;
        }
    }
}

void Preview::slot_stop_all()
{
    // The patrol and the waiting list end before the panes close, since either could otherwise put
    // a channel into a pane that was just emptied.
    if (isPatrolling)
        endPatrol();
    pendingRestores.clear();
    multiWindow->closeAllWindows();
}

// Switches to the smallest layout that holds the open and the new channels together, and shortens
// toOpen in place if even the last one is too small. Nothing changes while they already fit. The
// search compares neighbouring entries, so splitCounts has to be in ascending order.
void Preview::growLayoutFor(QList<PARSE_ChId> &toOpen)
{
    const int m = channelPanes.size();
    int n = toOpen.size();
    if (m + n <= splitCount)
        return;
    for (int k = 0; k < splitCounts.size(); ++k) {
        // With counts of 4, 9 and 16, 3 open and 4 new channels make 7, which lies between 4 and
        // 9, so 9 is taken. With 10 open and 10 new, no step fits; the last count, 16, is used and
        // n becomes 6.
        if (k == splitCounts.size() - 1) {
            splitCount = splitCounts.at(k);
            n = qMax(0, splitCount - m);
            break;
        }
        if (splitCounts.at(k) < m + n && splitCounts.at(k + 1) >= m + n) {
            splitCount = splitCounts.at(k + 1);
            break;
        }
    }
    multiWindow->setSplit(splitCount);
    storeConfig(QStringLiteral("layout"), QString::number(splitCount));
    // What exceeds n is cut from the end, so the channels that come first in the tree are the ones
    // opened.
    toOpen = toOpen.mid(0, n);
}

void Preview::openListed(const QList<PARSE_ChId> &toOpen)
{
    for (const PARSE_ChId &ch : toOpen)
        multiWindow->openRealtime(ch.serial, ch.channel);
}

void Preview::slot_all_open_preview()
{
    if (!nodeAlive(currentNode) || currentNode->type != TREE_PARSE_Node::Group)
        return;
    TREE_PARSE_Node *group = currentNode;
    if (!group->allPreviewing) {
        // The flag records what was last asked for, not whether each channel plays. It is set even
        // if nothing can be opened, and the next call then takes the closing branch.
        group->allPreviewing = true;
        QList<PARSE_ChId> toOpen;
        for (TREE_PARSE_Node *child : group->children) {
            if (child->type != TREE_PARSE_Node::Device)
                continue;
            auto *device = static_cast<TREE_PARSE_Device *>(child);
            const DeviceInfo &info = device->deviceInfo;
            if (isIpcType(info.deviceType)) {
                // Both the tree's mark and the map are consulted, so a channel that either of them
                // knows as open is not requested again.
                if (info.isOnline && !device->previewing && !channelPanes.contains(channelKey(info.serialNumber, 1)))
                    toOpen.append(PARSE_ChId{info.serialNumber, 1});
                continue;
            }
            for (TREE_PARSE_Node *c : device->children) {
                auto *channel = static_cast<TREE_PARSE_Channel *>(c);
                if (channel->online && !channel->previewing
                    && !channelPanes.contains(channelKey(channel->serialNumber, channel->channel)))
                    toOpen.append(PARSE_ChId{channel->serialNumber, channel->channel});
            }
        }
        growLayoutFor(toOpen);
        openListed(toOpen);
        return;
    }
    group->allPreviewing = false;
    // The panes are gathered first and closed after the walk, because closing one can change the
    // map and the marks that are read here.
    QList<int> panes;
    for (TREE_PARSE_Node *child : group->children) {
        if (child->type != TREE_PARSE_Node::Device)
            continue;
        auto *device = static_cast<TREE_PARSE_Device *>(child);
        if (isIpcType(device->deviceInfo.deviceType)) {
            const QString key = channelKey(device->deviceInfo.serialNumber, 1);
            if (device->previewing && channelPanes.contains(key))
                panes.append(channelPanes.value(key));
            continue;
        }
        for (TREE_PARSE_Node *c : device->children) {
            auto *channel = static_cast<TREE_PARSE_Channel *>(c);
            const QString key = channelKey(channel->serialNumber, channel->channel);
            if (channel->previewing && channelPanes.contains(key))
                panes.append(channelPanes.value(key));
        }
    }
    for (int pane : panes)
        multiWindow->closeWindow(pane);
}

// Does for one recorder what slot_all_open_preview does for a group, with a flag of its own on the
// device node. Cameras are turned away.
void Preview::slot_nvr_open_all()
{
    if (!nodeAlive(currentNode) || currentNode->type != TREE_PARSE_Node::Device)
        return;
    auto *device = static_cast<TREE_PARSE_Device *>(currentNode);
    if (isIpcType(device->deviceInfo.deviceType))
        return;
    if (!device->allPreviewing) {
        device->allPreviewing = true;
        QList<PARSE_ChId> toOpen;
        for (TREE_PARSE_Node *c : device->children) {
            auto *channel = static_cast<TREE_PARSE_Channel *>(c);
            if (channel->online && !channel->previewing
                && !channelPanes.contains(channelKey(channel->serialNumber, channel->channel)))
                toOpen.append(PARSE_ChId{channel->serialNumber, channel->channel});
        }
        growLayoutFor(toOpen);
        openListed(toOpen);
        return;
    }
    device->allPreviewing = false;
    QList<int> panes;
    for (TREE_PARSE_Node *c : device->children) {
        auto *channel = static_cast<TREE_PARSE_Channel *>(c);
        const QString key = channelKey(channel->serialNumber, channel->channel);
        if (channel->previewing && channelPanes.contains(key))
            panes.append(channelPanes.value(key));
    }
    for (int pane : panes)
        multiWindow->closeWindow(pane);
}

// Flips the group's recording flag and hands over the whole group in one signal, with the new flag
// as the wish to start or stop. Offline devices are listed too; each target carries the online
// state so that the receiver can tell them apart.
void Preview::slot_all_open_record()
{
    if (!nodeAlive(currentNode) || currentNode->type != TREE_PARSE_Node::Group)
        return;
    TREE_PARSE_Node *group = currentNode;
    group->allRecording = !group->allRecording;
    // The worker gets copies: the tree belongs to this thread.
    QList<RecordTarget> targets;
    for (TREE_PARSE_Node *child : group->children) {
        if (child->type != TREE_PARSE_Node::Device)
            continue;
        auto *device = static_cast<TREE_PARSE_Device *>(child);
        const DeviceInfo &info = device->deviceInfo;
        if (isIpcType(info.deviceType)) {
            targets.append(RecordTarget{info.serialNumber, 1, info.isOnline});
            continue;
        }
        for (TREE_PARSE_Node *c : device->children) {
            auto *channel = static_cast<TREE_PARSE_Channel *>(c);
            targets.append(RecordTarget{channel->serialNumber, channel->channel, info.isOnline});
        }
    }
    emit sig_open_all_record(targets, group->allRecording);
}

void Preview::slot_changed_preview_index(int indexA, PARSE_ChId a, int indexB, PARSE_ChId b)
{
    QMutexLocker lock(&channelPanesMutex);
    const QList<QPair<int, PARSE_ChId>> moved = {{indexA, a}, {indexB, b}};
    // If channel X moves from pane 2 to an empty pane 5, the pair (5, X) updates the map and the
    // config to 5. The pair for the empty side has no entry in the map and is skipped, so nothing
    // is saved for it.
    for (const auto &m : moved) {
        const QString key = channelKey(m.second.serial, m.second.channel);
        if (!channelPanes.contains(key))
            continue;
        channelPanes.insert(key, m.first);
        ClientDb::deleteConfig(kGroup, key);
        ClientDb::insertConfig(kGroup, key, QString::number(m.first));
    }
}

// The counterpart of selectPaneOfNode: a click on a pane selects its channel in the tree, and the
// node commands then apply to it. If the tree does not have the channel, the selection stays as it
// is.
void Preview::slot_click_window(QString serial, int channel)
{
    const QModelIndex index = findTreeIndex(serial, channel);
    if (!index.isValid())
        return;
    treeView->setCurrentIndex(index);
    currentNode = TreeModel::nodeOf(index);
}

void Preview::slot_search_tree(QString text)
{
    // Without a match currentNode keeps its old node, so commands still apply to the earlier
    // selection.
    if (treeView->searchTree(text, QModelIndex()))
        currentNode = TreeModel::nodeOf(treeView->currentIndex());
}

// Fills the grid from pane 0 in tree order, through all groups, until the panes or the devices run
// out.
void Preview::slot_added()
{
    TREE_PARSE_Node *list = treeDeviceListNode();
    if (!list || list->children.isEmpty())
        return;
    int i = 0;
    for (TREE_PARSE_Node *group : list->children) {
        for (TREE_PARSE_Node *child : group->children) {
            // Tested here and again for each recorder channel, since one recorder can use up the
            // rest: with four panes, a camera takes pane 0 and a recorder with eight channels gets
            // panes 1 to 3.
            if (i >= splitCount)
                return;
            if (child->type != TREE_PARSE_Node::Device)
                continue;
            auto *device = static_cast<TREE_PARSE_Device *>(child);
            if (isIpcType(device->deviceInfo.deviceType)) {
                // The online state is not asked here. Each request uses up a pane number, so a
                // channel that fails does not shift the ones after it.
                multiWindow->openRealtimeInWindow(device->deviceInfo.serialNumber, 1, i++);
                continue;
            }
            for (TREE_PARSE_Node *c : device->children) {
                if (i >= splitCount)
                    return;
                auto *channel = static_cast<TREE_PARSE_Channel *>(c);
                multiWindow->openRealtimeInWindow(channel->serialNumber, channel->channel, i++);
            }
        }
    }
}
