// The tree's group and device commands and the end of a LAN search.
#include "Preview.h"

#include "AddGroup.h"
#include "ClientDb.h"
#include "DefaultGateway.h"
#include "DeviceBase.h"
#include "DeviceConfig.h"
#include "DeviceRegistry.h"
#include "DeviceTree.h"
#include "DeviceTypes.h"
#include "Hint.h"
#include "MaintenanceCommand.h"
#include "ModifyIPHint.h"
#include "NvrConfig.h"
#include "Translate.h"
#include "TreeView.h"

#include <QDateTime>

// Carries out the commands picked in the tree's context menus and takes over when a LAN search
// ends. The commands on an existing node work on currentNode and check it first, because it may
// have left the tree since it was picked. Deletions go to the registry first; only when it agrees
// are the panes closed, currentNode cleared and the tree told. A search result ends up in
// foundDevices, directly or by way of the dialog that changes addresses, and showAddDeviceHint
// goes on from there.
void Preview::slot_add_group()
{
    auto *dialog = new AddGroup(this, 0, QString(), nullptr);
    dialog->exec();
}

void Preview::slot_modify_group_name()
{
    if (!nodeAlive(currentNode) || currentNode->type != TREE_PARSE_Node::Group)
        return;
    // The number tells the dialog its job: 0 adds a group, 1 renames the group passed by name, and
    // 2 renames a device and takes its DeviceInfo as well.
    auto *dialog = new AddGroup(this, 1, currentNode->name, nullptr);
    dialog->exec();
}

void Preview::slot_delete_group()
{
    if (!nodeAlive(currentNode) || currentNode->type != TREE_PARSE_Node::Group)
        return;
    const QString name = currentNode->name;
    if (!DeviceRegistry::instance()->deleteGroup(name))
        return;
    // The serials are collected while the group node still has its children, since the tree hears
    // of the deletion only at the end of this method.
    QStringList serials;
    for (TREE_PARSE_Node *child : currentNode->children)
        if (child->type == TREE_PARSE_Node::Device)
            serials << static_cast<TREE_PARSE_Device *>(child)->deviceInfo.serialNumber;
    for (const QString &serial : serials)
        slot_close_realtime_by_serialnum(serial);
    currentNode = nullptr;
    notifyTreeChange(3, name, QString());
}

void Preview::slot_ascending()
{
    if (nodeAlive(currentNode))
        treeView->sortGroup(currentNode, 0);
}

void Preview::slot_descending()
{
    if (nodeAlive(currentNode))
        treeView->sortGroup(currentNode, 1);
}

void Preview::slot_rename_device()
{
    if (!nodeAlive(currentNode) || currentNode->type != TREE_PARSE_Node::Device || !currentNode->parent)
        return;
    // The dialog gets its own copy: the node may go while it is open.
    const DeviceInfo info = static_cast<TREE_PARSE_Device *>(currentNode)->deviceInfo;
    auto *dialog = new AddGroup(this, 2, currentNode->parent->name, &info);
    dialog->exec();
}

void Preview::slot_delete_device()
{
    if (!nodeAlive(currentNode) || currentNode->type != TREE_PARSE_Node::Device)
        return;
    const QString serial = static_cast<TREE_PARSE_Device *>(currentNode)->deviceInfo.serialNumber;
    if (!DeviceRegistry::instance()->deleteDevice(serial))
        return;
    // Closes the device's panes and drops its saved and waiting channels, so none is opened again
    // for a deleted device. A refused deletion has returned above and leaves the video running.
    slot_close_realtime_by_serialnum(serial);
    currentNode = nullptr;
    notifyTreeChange(6, serial, QString());
}

void Preview::sendMaintenance(bool reboot)
{
    if (!nodeAlive(currentNode) || currentNode->type != TREE_PARSE_Node::Device)
        return;
    const DeviceInfo before = static_cast<TREE_PARSE_Device *>(currentNode)->deviceInfo;
    auto *question = new Hint(this, true);
    question->setText(translate(reboot ? QStringLiteral("Hint.RebootDeviceHint")
                                       : QStringLiteral("Hint.RestoreFactoryHint")));
    if (question->exec() != 1)
        return;
    // The node may have gone while the question was open.
    const std::shared_ptr<DeviceBase> device = DeviceRegistry::instance()->findDevice(before.serialNumber);
    if (!device)
        return;
    // Online state and type are read again here, because the device can go offline while the
    // question is open. Of the earlier copy only the serial is used.
    const DeviceInfo info = device->deviceInfo();
    if (!info.isOnline)
        return;
    const bool camera = isIpcType(info.deviceType);
    const MaintenanceCommand command = reboot ? MaintenanceCommand::reboot(camera) : MaintenanceCommand::restore(camera);
    const CommandResult result = DeviceRegistry::instance()->sendCommand(info.serialNumber, command.form, command.json);
    // Status and reply are judged together, and whatever is not accepted is shown to the operator
    // as refused.
    const bool accepted = MaintenanceCommand::accepted(result.status, result.reply);
    auto *message = new Hint(this, false);
    if (reboot)
        message->setText(translate(accepted ? QStringLiteral("Hint.RebootAccepted") : QStringLiteral("Hint.RebootRefused")));
    else
        message->setText(
            translate(accepted ? QStringLiteral("Hint.RestoreAccepted") : QStringLiteral("Hint.RestoreRefused")));
    message->exec();
}

void Preview::slot_reboot_device()
{
    sendMaintenance(true);
}

void Preview::slot_restore_factory()
{
    sendMaintenance(false);
}

void Preview::slot_remote_config()
{
    if (!nodeAlive(currentNode))
        return;
    // A channel node stands for the device above it, whose settings are opened instead.
    TREE_PARSE_Node *node = currentNode;
    if (node->type == TREE_PARSE_Node::Channel)
        node = node->parent;
    if (!node || node->type != TREE_PARSE_Node::Device)
        return;
    const DeviceInfo info = static_cast<TREE_PARSE_Device *>(node)->deviceInfo;
    if (!info.isOnline)
        return;
    // The type alone picks the dialog: 3 opens DeviceConfig, 1 opens NvrConfig, and a type in
    // neither list opens nothing, so a new type has to be entered here.
    switch (info.deviceType) {
    case 3: case 6: case 10: case 11: case 16:
        (new DeviceConfig(this, info.serialNumber, info.deviceType))->exec();
        break;
    case 1: case 2: case 5: case 9: case 12:
        (new NvrConfig(this, info.serialNumber, info.deviceType))->exec();
        break;
    default:
        break;
    }
}

void Preview::slot_refresh()
{
    const uint now = QDateTime::currentDateTime().toTime_t();
    // Zero means there was no refresh yet, so the first call passes. After a refresh at second
    // 1000, a call at 1120 is still ignored and one at 1121 goes through.
    if (int(now - lastRefreshTime) <= 120 && lastRefreshTime != 0)
        return;
    DeviceRegistry::instance()->refreshCloudDevices();
    lastRefreshTime = now;
}

namespace {

QString prefixOf(const QString &address)
{
    // Cuts off the last part, so a.b.c.d becomes a.b.c. Text without a dot gives an empty prefix.
    const int dot = address.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : address.left(dot);
}

} // namespace

void Preview::slot_search_stop(QList<OrvexClient_SearchDeviceInfo> devices)
{
    if (devices.isEmpty()) {
        // Without a word the operator would wait for devices that never come.
        auto *hint = new Hint(this, false);
        hint->setText(translate(QStringLiteral("Hint.NoDeviceFound")));
        hint->exec();
        return;
    }
    getDefaultGateway(gateway);
    const QString gatewayPrefix = prefixOf(gateway);
    bool otherSubnet = false;
    for (const OrvexClient_SearchDeviceInfo &d : devices) {
        const QString prefix = prefixOf(d.ip);
        // A device without a usable address is passed over. If the gateway has no prefix, a device
        // that has one counts as being on another subnet.
        if (!prefix.isEmpty() && prefix != gatewayPrefix)
            otherSubnet = true;
    }
    if (otherSubnet) {
        auto *question = new Hint(this, true);
        question->setText(translate(QStringLiteral("Hint.ModifyIPHint")));
        if (question->exec() == 1) {
            // The dialog hands its devices back through sig_add_device, so this path returns
            // without offering the old list.
            foundDevices.clear();
            auto *hint = new ModifyIPHint(devices, this);
            connect(hint, SIGNAL(sig_add_device(QList<OrvexClient_SearchDeviceInfo>)), this,
                    SLOT(slot_add_device(QList<OrvexClient_SearchDeviceInfo>)));
            hint->exec();
            return;
        }
    }
    // Reached when no device is on another subnet or the operator declines the change; the devices
    // are then offered as they were found.
    foundDevices = devices;
    showAddDeviceHint();
}

void Preview::slot_add_device(QList<OrvexClient_SearchDeviceInfo> devices)
{
    foundDevices = devices;
    showAddDeviceHint();
}
