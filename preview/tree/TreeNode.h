#pragma once

#include "DeviceInfo.h"

#include <QList>
#include <QString>

// The nodes of the shared device tree. A node owns its children: destroying a node
// destroys its whole subtree and takes the node out of its parent. The on-screen flags
// (previewing, recording, the open-all toggles) are set by the pages on the GUI thread.
class TREE_PARSE_Node
{
public:
    enum Type { Root = 0, DeviceList = 1, Group = 2, Device = 3, Channel = 4 };

    explicit TREE_PARSE_Node(int nodeType = Root) : type(nodeType) {}
    virtual ~TREE_PARSE_Node();
    TREE_PARSE_Node(const TREE_PARSE_Node &) = delete;
    TREE_PARSE_Node &operator=(const TREE_PARSE_Node &) = delete;

    // Appends the node (taking it from any parent it still had) and becomes its parent.
    void addChild(TREE_PARSE_Node *child);
    // Takes the first occurrence of the node out of the children without destroying it;
    // the node is then the caller's.
    void removeChild(TREE_PARSE_Node *child);

    qint32 type;
    qint32 groupId = 0;          // group nodes of a build: the group's id; otherwise 0
    QString name;                // shown text and tooltip
    TREE_PARSE_Node *parent = nullptr;
    QList<TREE_PARSE_Node *> children;
    bool allPreviewing = false;  // the preview page's "open all" toggle of the node
    bool allRecording = false;   // the preview page's "record all" toggle of a group
};

// A device below its group; a recorder has its channels as children, a camera none
// (it stands for its one channel).
class TREE_PARSE_Device : public TREE_PARSE_Node
{
public:
    TREE_PARSE_Device() : TREE_PARSE_Node(Device) {}

    DeviceInfo deviceInfo;       // the record as last taken from the registry
    bool recording = false;      // a camera recorded to local files
    bool previewing = false;     // a camera shown live in a pane of the preview page
};

// One channel of a recorder.
class TREE_PARSE_Channel : public TREE_PARSE_Node
{
public:
    TREE_PARSE_Channel() : TREE_PARSE_Node(Channel) {}

    QString serialNumber;        // the recorder's serial number
    qint32 channel = 0;          // counted from 1
    bool online = false;         // the recorder's online flag
    bool recording = false;
    bool previewing = false;
};
