#pragma once

// The tree behind TreeModel, one per process and GUI thread only. Internal to the
// tree's own files.

#include "TreeNode.h"

#include <QHash>

#include <memory>
#include <vector>

// The root; null before the first build.
extern std::unique_ptr<TREE_PARSE_Node> g_treeRoot;
// The group the next TreeModel::sort applies to.
extern TREE_PARSE_Node *g_sortGroup;
// The order last applied to a group node (0 ascending, 1 descending); none counts as
// ascending. Entries go with their nodes when the tree is rebuilt.
extern QHash<const TREE_PARSE_Node *, int> g_groupSortOrders;
// Nodes taken out of the tree by a change. Pages may still hold them; they are kept
// until the next build replaces the tree.
extern std::vector<std::unique_ptr<TREE_PARSE_Node>> g_detachedNodes;

// A device node made from the record, with a channel node per channel for a recorder.
TREE_PARSE_Device *makeDeviceNode(const DeviceInfo &record);
