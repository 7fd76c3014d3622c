// The change codes: each change of the registry that the tree follows, announced to the
// views row by row.
#include "TreeModel.h"

#include "DeviceBase.h"
#include "DeviceRegistry.h"
#include "TreeState.h"

namespace {

const QString kDefaultGroup = QStringLiteral("Default");

// The registry's device, without bringing a registry into being.
std::shared_ptr<DeviceBase> registeredDevice(const QString &serial)
{
    return DeviceRegistry::lookUp(serial);
}

} // namespace

void TreeModel::slot_tree_change(int change, QString strText1, QString strText2)
{
    switch (change) {
    case DeviceState:
        applyDeviceState(strText1);
        break;
    case GroupAdded:
        addGroupNode(strText1);
        break;
    case GroupRenamed:
        renameGroup(strText1, strText2);
        break;
    case GroupDeleted:
        deleteGroup(strText1);
        break;
    case DeviceRenamed:
        renameDevice(strText1, strText2);
        break;
    case DeviceAdded:
        addDevice(strText1);
        break;
    case DeviceDeleted: {
        const QModelIndex index = findDeviceIndex(strText1);
        if (index.isValid())
            detachRow(index);
        break;
    }
    case DeviceEdited:
        editDevice(strText1, strText2);
        break;
    default:
        break;
    }
}

void TreeModel::detachRow(const QModelIndex &index)
{
    TREE_PARSE_Node *node = nodeOf(index);
    beginRemoveRows(index.parent(), index.row(), index.row());
    node->parent->removeChild(node);
    g_detachedNodes.emplace_back(node);
    endRemoveRows();
}

void TreeModel::insertChannels(TREE_PARSE_Device *device)
{
    // Made from the node's record as a build would make them, then handed over.
    const std::unique_ptr<TREE_PARSE_Device> made(makeDeviceNode(device->deviceInfo));
    if (made->children.isEmpty())
        return;
    const QModelIndex parent = indexOfNode(device);
    const int first = device->children.size();
    beginInsertRows(parent, first, first + made->children.size() - 1);
    while (!made->children.isEmpty())
        device->addChild(made->children.first());
    endInsertRows();
}

void TreeModel::addDeviceToGroup(const QString &serial, const DeviceInfo &record)
{
    const QString groupName = DeviceRegistry::instance()->groupNameOf(serial);
    if (groupName.isEmpty())
        return;
    const QModelIndex groupIndex = findGroupIndex(QModelIndex(), groupName);
    if (!groupIndex.isValid())
        return;
    TREE_PARSE_Node *group = nodeOf(groupIndex);
    const int row = group->children.size();
    beginInsertRows(groupIndex, row, row);
    group->addChild(makeDeviceNode(record));
    endInsertRows();
    resortGroup(group);
}

void TreeModel::applyDeviceState(const QString &serial)
{
    const std::shared_ptr<DeviceBase> device = registeredDevice(serial);
    const QModelIndex index = findDeviceIndex(serial);
    if (!device) {
        // The registry let it go: so does the tree.
        if (index.isValid())
            detachRow(index);
        return;
    }
    const DeviceInfo record = device->deviceInfo();
    if (!index.isValid()) {
        addDeviceToGroup(serial, record);
        return;
    }
    auto *node = static_cast<TREE_PARSE_Device *>(nodeOf(index));
    node->deviceInfo = record;
    node->name = record.deviceName;
    emit dataChanged(index, index);
    if (!node->children.isEmpty()) {
        // The channels keep their names and numbers; only their online flag follows.
        for (TREE_PARSE_Node *child : qAsConst(node->children)) {
            if (child->type == TREE_PARSE_Node::Channel)
                static_cast<TREE_PARSE_Channel *>(child)->online = record.isOnline;
        }
        emit dataChanged(this->index(0, 0, index), this->index(node->children.size() - 1, 0, index));
    } else {
        // A recorder whose channels were not known when it was added.
        insertChannels(node);
    }
}

void TreeModel::addGroupNode(const QString &name)
{
    const QModelIndex listIndex = index(0, 0);
    TREE_PARSE_Node *list = nodeOf(listIndex);
    if (!list || list->type != TREE_PARSE_Node::DeviceList)
        return;
    const int row = list->children.size();
    beginInsertRows(listIndex, row, row);
    auto *group = new TREE_PARSE_Node(TREE_PARSE_Node::Group);
    group->name = name;
    list->addChild(group);
    endInsertRows();
}

void TreeModel::renameGroup(const QString &oldName, const QString &newName)
{
    const QModelIndex groupIndex = findGroupIndex(QModelIndex(), oldName);
    if (!groupIndex.isValid())
        return;
    nodeOf(groupIndex)->name = newName;
    emit dataChanged(groupIndex, groupIndex);
    // The registry keeps a "Default" group at all times: renaming it leaves a new one.
    if (oldName == kDefaultGroup)
        addGroupNode(kDefaultGroup);
}

void TreeModel::deleteGroup(const QString &name)
{
    const QModelIndex groupIndex = findGroupIndex(QModelIndex(), name);
    if (!groupIndex.isValid())
        return;
    if (name != kDefaultGroup) {
        detachRow(groupIndex);
        return;
    }
    // "Default" stays, empty.
    TREE_PARSE_Node *group = nodeOf(groupIndex);
    if (group->children.isEmpty())
        return;
    beginRemoveRows(groupIndex, 0, group->children.size() - 1);
    while (!group->children.isEmpty()) {
        TREE_PARSE_Node *device = group->children.first();
        group->removeChild(device);
        g_detachedNodes.emplace_back(device);
    }
    endRemoveRows();
}

void TreeModel::renameDevice(const QString &serial, const QString &name)
{
    const QModelIndex index = findDeviceIndex(serial);
    if (!index.isValid())
        return;
    auto *node = static_cast<TREE_PARSE_Device *>(nodeOf(index));
    node->name = name;
    node->deviceInfo.deviceName = name;
    // Announced but not re-sorted: the device stays where the operator saw it.
    emit dataChanged(index, index);
}

void TreeModel::addDevice(const QString &serial)
{
    const std::shared_ptr<DeviceBase> device = registeredDevice(serial);
    if (!device || findDeviceIndex(serial).isValid())
        return;
    addDeviceToGroup(serial, device->deviceInfo());
}

void TreeModel::editDevice(const QString &serial, const QString &groupName)
{
    const std::shared_ptr<DeviceBase> device = registeredDevice(serial);
    if (!device)
        return;
    const QModelIndex index = findDeviceIndex(serial);
    if (!index.isValid())
        return;
    auto *node = static_cast<TREE_PARSE_Device *>(nodeOf(index));
    const DeviceInfo record = device->deviceInfo();
    node->name = record.deviceName;
    node->deviceInfo = record;
    emit dataChanged(index, index);
    if (node->parent->name == groupName)
        return;

    const QModelIndex target = findGroupIndex(QModelIndex(), groupName);
    if (!target.isValid()) {
        // The registry holds the device in no group now: the tree shows it in none.
        detachRow(index);
        return;
    }
    // The same node moves, with its channels and flags.
    TREE_PARSE_Node *group = nodeOf(target);
    const int row = group->children.size();
    if (!beginMoveRows(index.parent(), index.row(), index.row(), target, row))
        return;
    group->addChild(node);
    endMoveRows();
    resortGroup(group);
}
