// The item model over the shared tree: indexes, data, building, ordering and lookups.
// The change codes are in TreeModelChanges.cpp.
#include "TreeModel.h"

#include "DeviceTypes.h"
#include "TreeIcons.h"
#include "TreeState.h"
#include "Translate.h"

#include <QIcon>

#include <algorithm>

std::unique_ptr<TREE_PARSE_Node> g_treeRoot;
TREE_PARSE_Node *g_sortGroup = nullptr;
QHash<const TREE_PARSE_Node *, int> g_groupSortOrders;
std::vector<std::unique_ptr<TREE_PARSE_Node>> g_detachedNodes;

namespace {

TREE_PARSE_Node *rootNode()
{
    return g_treeRoot.get();
}

} // namespace

bool treeNodeLessThan(const TREE_PARSE_Node *a, const TREE_PARSE_Node *b)
{
    if (a->name == b->name)
        return false;
    // Length decides first, so "CH2" (3 characters) comes before "CH10" (4), which plain text
    // order would reverse. Equal names compare as not less either way, which leaves their order to
    // the stable sort.
    if (a->name.size() == b->name.size())
        return QString::compare(a->name, b->name, Qt::CaseSensitive) < 0;
    return a->name.size() < b->name.size();
}

// The node comes back without a parent, so the caller owns it until addChild hands it over.
// Previewing and recording start false on the device and its channels, whatever an earlier node
// for the same serial showed.
TREE_PARSE_Device *makeDeviceNode(const DeviceInfo &record)
{
    auto *device = new TREE_PARSE_Device;
    device->deviceInfo = record;
    device->name = record.deviceName;
    // A camera stands for its one channel; a recorder lists its channels.
    if (!isIpcType(record.deviceType)) {
        for (const ChannelInfo &info : record.channels) {
            auto *channel = new TREE_PARSE_Channel;
            channel->name = info.chName;
            channel->channel = info.chNo;
            channel->serialNumber = record.serialNumber;
            channel->online = record.isOnline;
            device->addChild(channel);
        }
    }
    return device;
}

TreeModel::TreeModel(QObject *parent) : QAbstractItemModel(parent)
{
    g_groupSortOrders.clear();
}

TreeModel::~TreeModel() = default;

TREE_PARSE_Node *TreeModel::nodeOf(const QModelIndex &index)
{
    // The pointer is taken as it is, so the index must come from this model; another model's index
    // would be misread as a node.
    return index.isValid() ? static_cast<TREE_PARSE_Node *>(index.internalPointer()) : nullptr;
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex checks against rowCount, which is 0 before the first build, so the null root is
    // never dereferenced below.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    TREE_PARSE_Node *node = parent.isValid() ? nodeOf(parent) : rootNode();
    return createIndex(row, column, node->children.at(row));
}

QModelIndex TreeModel::parent(const QModelIndex &index) const
{
    const TREE_PARSE_Node *node = nodeOf(index);
    // The hidden root has no index, so the device list reports an invalid parent. The last test
    // also catches a direct child of a detached node, whose parent has no list to give it a row.
    if (!node || !node->parent || node->parent == rootNode() || !node->parent->parent)
        return QModelIndex();
    TREE_PARSE_Node *up = node->parent;
    return createIndex(up->parent->children.indexOf(up), 0, up);
}

int TreeModel::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    const TREE_PARSE_Node *node = parent.isValid() ? nodeOf(parent) : rootNode();
    return node ? node->children.size() : 0;
}

int TreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant TreeModel::data(const QModelIndex &index, int role) const
{
    const TREE_PARSE_Node *node = index.column() == 0 ? nodeOf(index) : nullptr;
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return node->name;
    case Qt::DecorationRole: {
        const QString file = treeIconFile(node);
        if (file.isEmpty())
            return QVariant();
        // Read from the file on every request: a new picture shows without a restart.
        return QIcon(file);
    }
    default:
        return QVariant();
    }
}

QVariant TreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // An empty title replaces the section number that the base class would return.
    if (section == 0 && orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
        return QString();
    return QVariant();
}

void TreeModel::sort(int, Qt::SortOrder order)
{
    // The signature has no room for a group, so callers set g_sortGroup first; while it is null
    // nothing happens.
    sortChildren(g_sortGroup, order, true);
}

void TreeModel::sortChildren(TREE_PARSE_Node *group, int order, bool announce)
{
    // An empty group returns before an order is recorded, so it keeps the one it had, or counts as
    // ascending if it had none.
    if (!group || group->type != TREE_PARSE_Node::Group || group->children.isEmpty())
        return;
    QModelIndexList moving;
    if (announce) {
        emit layoutAboutToBeChanged();
        // Read after the signal, because listeners may create persistent indexes in response to
        // it. Only the group's direct children are remapped: deeper rows keep both their row
        // number and their node.
        const QModelIndexList persistent = persistentIndexList();
        for (const QModelIndex &index : persistent) {
            if (nodeOf(index) && nodeOf(index)->parent == group)
                moving.append(index);
        }
    }
    QList<TREE_PARSE_Node *> &children = group->children;
    // Descending runs the same comparison over reverse iterators, so equal names keep their order
    // both ways: rows A1, B, A2, where A1 and A2 are both named "A", become B, A1, A2.
    if (order == Qt::AscendingOrder)
        std::stable_sort(children.begin(), children.end(), treeNodeLessThan);
    else
        std::stable_sort(children.rbegin(), children.rend(), treeNodeLessThan);
    if (announce) {
        // Selection, current item and expanded state follow their rows.
        QModelIndexList moved;
        for (const QModelIndex &index : qAsConst(moving)) {
            // The old index still carries the node's pointer, so only the row is looked up again.
            // The two lists must stay parallel, as entries are paired by position.
            TREE_PARSE_Node *node = nodeOf(index);
            moved.append(createIndex(children.indexOf(node), index.column(), node));
        }
        changePersistentIndexList(moving, moved);
        emit layoutChanged();
    }
    g_groupSortOrders.insert(group, order == Qt::AscendingOrder ? 0 : 1);
}

// Goes past the shortcut in sortGroup: after a device is appended the remembered order is the
// same, but the new last row still has to find its place.
void TreeModel::resortGroup(TREE_PARSE_Node *group)
{
    g_sortGroup = group;
    sort(0, static_cast<Qt::SortOrder>(g_groupSortOrders.value(group, 0)));
}

void TreeModel::sortGroup(TREE_PARSE_Node *group, int order)
{
    // A group without an entry is sorted even when ascending is asked for, since nothing shows
    // that its rows were ever ordered.
    const auto known = g_groupSortOrders.constFind(group);
    if (known != g_groupSortOrders.constEnd() && known.value() == order)
        return;
    g_sortGroup = group;
    sort(0, order == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TreeModel::buildTree(QList<GroupInfo> groups)
{
    // Must come before any node is freed, so that the views are told while their indexes still
    // point at live nodes. Node pointers held elsewhere, detached ones included, are dead after
    // this call.
    beginResetModel();
    // The old tree goes whole, with the nodes earlier changes took out and the orders
    // remembered for its groups.
    g_sortGroup = nullptr;
    // The keys are bare node addresses: a new group could be allocated where a freed one was and
    // would inherit its order if the entries stayed.
    g_groupSortOrders.clear();
    g_detachedNodes.clear();
    g_treeRoot = std::make_unique<TREE_PARSE_Node>(TREE_PARSE_Node::Root);

    auto *list = new TREE_PARSE_Node(TREE_PARSE_Node::DeviceList);
    list->name = translate(QStringLiteral("Preview.DeviceList"));
    g_treeRoot->addChild(list);
    for (const GroupInfo &info : qAsConst(groups)) {
        auto *group = new TREE_PARSE_Node(TREE_PARSE_Node::Group);
        group->groupId = info.groupID;
        group->name = info.groupName;
        list->addChild(group);
        for (const DeviceInfo &record : info.devices)
            group->addChild(makeDeviceNode(record));
        // After a build a bare sort call therefore applies to the last group of the list.
        g_sortGroup = group;
        // Inside the reset: the views learn the order with the rest.
        sortChildren(group, g_groupSortOrders.value(group, 0), false);
    }
    endResetModel();
}

QModelIndex TreeModel::indexOfNode(TREE_PARSE_Node *node) const
{
    if (!node || node == rootNode())
        return QModelIndex();
    // Only nodes that hang from the root have an index.
    const TREE_PARSE_Node *top = node;
    while (top->parent)
        top = top->parent;
    // A channel of a detached recorder still has a parent, but the walk up from it ends at the
    // recorder instead of the root.
    if (top != rootNode())
        return QModelIndex();
    return createIndex(node->parent->children.indexOf(node), 0, node);
}

void TreeModel::nodeChanged(TREE_PARSE_Node *node)
{
    // A detached node gives an invalid index and is passed over silently. The signal covers this
    // one row, not the node's children.
    const QModelIndex index = indexOfNode(node);
    if (index.isValid())
        emit dataChanged(index, index);
}

QModelIndex TreeModel::findDeviceIndex(const QString &serial) const
{
    return findDeviceIndex(QModelIndex(), serial);
}

// Walks depth first and returns the first device whose serial matches exactly, case included. The
// parent itself is not tested, and an invalid parent means the whole tree.
QModelIndex TreeModel::findDeviceIndex(const QModelIndex &parent, const QString &serial) const
{
    const int rows = rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = index(row, 0, parent);
        const TREE_PARSE_Node *node = nodeOf(child);
        if (node->type == TREE_PARSE_Node::Device) {
            if (static_cast<const TREE_PARSE_Device *>(node)->deviceInfo.serialNumber == serial)
                return child;
            continue; // channels never match
        }
        const QModelIndex found = findDeviceIndex(child, serial);
        if (found.isValid())
            return found;
    }
    return QModelIndex();
}

// Descends through the device list but not into groups. If two groups share a name the first in
// list order is found, so changes that address a group by name reach that one.
QModelIndex TreeModel::findGroupIndex(const QModelIndex &parent, const QString &groupName) const
{
    const int rows = rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = index(row, 0, parent);
        const TREE_PARSE_Node *node = nodeOf(child);
        if (node->type == TREE_PARSE_Node::Group) {
            if (node->name == groupName)
                return child;
            continue;
        }
        const QModelIndex found = findGroupIndex(child, groupName);
        if (found.isValid())
            return found;
    }
    return QModelIndex();
}
