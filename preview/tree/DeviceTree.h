#pragma once

#include "GroupInfo.h"
#include "TreeModel.h"
#include "TreeNode.h"

#include <QModelIndex>
#include <QString>

// The shared device tree of the whole client: one model, built by the main window,
// shown by the TreeView of each page, changed through notifyTreeChange.
//
// The model and the views belong to the GUI thread. notifyTreeChange and the channel
// marks below may be called from any thread: off the GUI thread they are carried over
// to it and applied there later. Everything else is for the GUI thread only. Work on
// other threads never holds a node: it keeps serials and channel numbers and looks the
// node up again on the GUI thread (a node deleted meanwhile is simply not found).

// The shared model: null until the first initTreeModel, then kept to the end.
extern TreeModel *g_treeModel;

// Creates the model on the first call and (re)builds the tree from the group list.
void initTreeModel(QList<GroupInfo> groups);
// Applies one change (TreeModel::Change: 0 device state, 1-3 group added, renamed,
// deleted, 4-7 device renamed, added, deleted, edited) and repaints every view. Codes
// outside 0-7 change nothing.
void notifyTreeChange(int change, QString strText1 = QString(), QString strText2 = QString());
// Repaints every live TreeView.
void updateTreeViews();
// The node that stands for a channel: the recorder's channel node, or the camera's
// device node whatever the channel. Case-sensitive; invalid when the tree has none.
QModelIndex findTreeIndex(const QString &serialNumber, int channel);
// The device-list node; null while the model has no rows.
TREE_PARSE_Node *treeDeviceListNode();
// True when a device node lies anywhere below the parent (invalid: the whole tree).
bool treeHasDevice(const QModelIndex &parent = QModelIndex());

// Marks the node of a channel (findTreeIndex) as previewing or recording and repaints
// it; nothing happens when the tree has no such channel. Any thread.
void setTreeChannelPreviewing(const QString &serialNumber, int channel, bool previewing);
void setTreeChannelRecording(const QString &serialNumber, int channel, bool recording);
