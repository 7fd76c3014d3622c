#pragma once

#include "GroupInfo.h"

#include <QAbstractItemModel>

class TREE_PARSE_Node;
class TREE_PARSE_Device;

// The one item model of the client's devices, shared by every device tree on screen:
// below a hidden root the device list, its groups, their devices and the recorders'
// channels. An index's internal pointer is its TREE_PARSE_Node; only column 0 exists.
//
// The tree lives on the GUI thread and changes only through buildTree, the change
// codes of slot_tree_change and sortGroup, each announced to the views. Nodes taken
// out of the tree by a change stay valid, detached (parent null), until the next
// build, so that a page still holding one never reads freed memory.
class TreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // The change codes of slot_tree_change.
    enum Change {
        DeviceState = 0,   // serial: re-read the device's record from the registry
        GroupAdded = 1,    // group name
        GroupRenamed = 2,  // old name, new name
        GroupDeleted = 3,  // group name
        DeviceRenamed = 4, // serial, new name
        DeviceAdded = 5,   // serial
        DeviceDeleted = 6, // serial
        DeviceEdited = 7   // serial, the device's group after the edit
    };

    explicit TreeModel(QObject *parent = nullptr);
    ~TreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sorts the children of the group chosen last (sortGroup, or a change that re-sorts
    // a group); the column is ignored.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Replaces the whole tree, announced as a reset; every group sorted ascending.
    void buildTree(QList<GroupInfo> groups);
    // Sorts the group, 0 ascending and 1 descending, unless that order was the last
    // applied to it.
    void sortGroup(TREE_PARSE_Node *group, int order);

    QModelIndex findDeviceIndex(const QString &serial) const;
    QModelIndex findDeviceIndex(const QModelIndex &parent, const QString &serial) const;
    QModelIndex findGroupIndex(const QModelIndex &parent, const QString &groupName) const;

    // The index of a node of the tree; invalid for the root, null or a detached node.
    QModelIndex indexOfNode(TREE_PARSE_Node *node) const;
    // Announces that the node's text or flags changed (repaints it in every view).
    void nodeChanged(TREE_PARSE_Node *node);

    // The node behind an index; null for an invalid index.
    static TREE_PARSE_Node *nodeOf(const QModelIndex &index);

public slots:
    void slot_tree_change(int change, QString strText1 = QString(), QString strText2 = QString());

private:
    void applyDeviceState(const QString &serial);
    void addGroupNode(const QString &name);
    void renameGroup(const QString &oldName, const QString &newName);
    void deleteGroup(const QString &name);
    void renameDevice(const QString &serial, const QString &name);
    void addDevice(const QString &serial);
    void editDevice(const QString &serial, const QString &groupName);
    // Appends a device node made from the record to the group named by the registry
    // for the serial, then re-sorts that group.
    void addDeviceToGroup(const QString &serial, const DeviceInfo &record);
    // Takes the row out of the tree; the node stays valid until the next build.
    void detachRow(const QModelIndex &index);
    // Gives a device node without children the channel nodes of its record.
    void insertChannels(TREE_PARSE_Device *device);
    // Sorts a group's children and remaps the persistent indexes of the moved rows;
    // announced with the layout signals when announce is set.
    void sortChildren(TREE_PARSE_Node *group, int order, bool announce);
    void resortGroup(TREE_PARSE_Node *group);
};

// The order of siblings: shorter names first, names of equal length in plain UTF-16
// code-unit order ("B" before "AA", "Z" before "a").
bool treeNodeLessThan(const TREE_PARSE_Node *a, const TREE_PARSE_Node *b);
