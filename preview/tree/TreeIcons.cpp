/*
 * Maps a tree node's type and its online, previewing and recording flags to a picture path,
 * computed afresh on each call, so TreeModel::data shows a changed flag at the row's next repaint.
 */
#include "TreeIcons.h"

#include "DeviceTypes.h"
#include "TreeNode.h"

namespace {

QString picture(const char *name)
{
    return QStringLiteral("./Resources/Preview/") + QLatin1String(name);
}

// A camera, or one channel of a recorder: offline hides what it is doing.
QString cameraPicture(bool online, bool previewing, bool recording)
{
    if (!online)
        return picture("ipc_offline.png");
    if (previewing)
        return picture(recording ? "ipc_pre_record.png" : "ipc_preview.png");
    return picture(recording ? "ipc_record.png" : "ipc_online.png");
}

} // namespace

QString treeIconFile(const TREE_PARSE_Node *node)
{
    if (!node)
        return QString();
    switch (node->type) {
    case TREE_PARSE_Node::DeviceList:
        return picture("tree_list.png");
    case TREE_PARSE_Node::Group:
        return picture("tree_group.png");
    case TREE_PARSE_Node::Device: {
        // The type alone justifies the cast: a node marked Device must really be a
        // TREE_PARSE_Device, or these fields would be read past its end.
        const auto *device = static_cast<const TREE_PARSE_Device *>(node);
        if (isIpcType(device->deviceInfo.deviceType))
            return cameraPicture(device->deviceInfo.isOnline, device->previewing, device->recording);
        // A recorder's own row shows only online or offline; previewing and recording appear on
        // its channel rows.
        return picture(device->deviceInfo.isOnline ? "NVR_online.png" : "NVR_offline.png");
    }
    case TREE_PARSE_Node::Channel: {
        const auto *channel = static_cast<const TREE_PARSE_Channel *>(node);
        return cameraPicture(channel->online, channel->previewing, channel->recording);
    }
    default:
        return QString();
    }
}
