#pragma once

#include "DeviceTree.h"
#include "DeviceTypes.h"
#include "RegistryFixture.h"
#include "Translate.h"

#include <QStringList>

#include <functional>

// A device registry the test fills itself (nothing loaded from the database and
// nothing polled), the shared tree built from it, and a compact picture of the tree:
// "Default[Cam A,Rec{CH1,CH2}],Lobby[]" (groups, devices, a recorder's channels).
struct TreeFixture
{
    RegistryFixture base;
    DeviceRegistry *registry = nullptr;

    void setUp()
    {
        base.setUp();
        // The registry stays empty and unpolled: the tests file their devices.
        g_mainWindowAlive = false;
        registry = DeviceRegistry::instance();
    }

    // The groups "Default" (recorder "Store", NVR-1, with three channels, and camera
    // "Gate", IPC-1) and "Lobby" (camera "Hall", IPC-2, offline), and the tree built.
    bool setUpDevices()
    {
        setUp();
        return registry->addGroup(QStringLiteral("Default")) && registry->addGroup(QStringLiteral("Lobby"))
               && addDevice(QStringLiteral("Default"), recorder("NVR-1", "Store", 3))
               && addDevice(QStringLiteral("Default"), camera("IPC-1", "Gate"))
               && addDevice(QStringLiteral("Lobby"), camera("IPC-2", "Hall", false)) && (build(), true);
    }

    void tearDown()
    {
        registry = nullptr;
        base.tearDown();
    }

    // Registers the device in the group with exactly this record; false when the
    // registry refuses it (no such group, serial taken).
    bool addDevice(const QString &group, const DeviceInfo &record)
    {
        AddDeviceParam param;
        param.ip = QStringLiteral("127.0.0.9");
        param.port = 80;
        param.protocolType = QStringLiteral("R6H");
        param.serialNumber = record.serialNumber;
        param.deviceType = isIpcType(record.deviceType) ? QStringLiteral("IPC") : QStringLiteral("NVR");
        if (!registry->addSearchedDevice(param, nullptr, group))
            return false;
        registry->findDevice(record.serialNumber)->setDeviceInfo(record);
        return true;
    }

    // Changes the registered device's record.
    void updateDevice(const QString &serial, const std::function<void(DeviceInfo &)> &change)
    {
        const std::shared_ptr<DeviceBase> device = registry->findDevice(serial);
        DeviceInfo info = device->deviceInfo();
        change(info);
        device->setDeviceInfo(info);
    }

    void build() { initTreeModel(registry->groupInfoList()); }

    static DeviceInfo camera(const QString &serial, const QString &name, bool online = true, int type = 3)
    {
        DeviceInfo info;
        info.serialNumber = serial;
        info.deviceName = name;
        info.deviceType = type;
        info.protocolType = QStringLiteral("R6H");
        info.isOnline = online;
        // A camera's channel list never turns into nodes.
        info.channels = {ChannelInfo{1, QStringLiteral("CH1"), QString()}};
        return info;
    }

    static DeviceInfo recorder(const QString &serial, const QString &name, int channels, bool online = true)
    {
        DeviceInfo info = camera(serial, name, online, 2);
        info.channels.clear();
        for (int ch = 1; ch <= channels; ++ch)
            info.channels.append(ChannelInfo{ch, QStringLiteral("CH%1").arg(ch), QString()});
        return info;
    }

    // The groups of a model of the tree with their devices and channels, in row order.
    static QString picture(const QAbstractItemModel *model = g_treeModel)
    {
        const QModelIndex list = model->index(0, 0);
        QStringList groups;
        for (int g = 0; g < model->rowCount(list); ++g) {
            const QModelIndex group = model->index(g, 0, list);
            QStringList devices;
            for (int d = 0; d < model->rowCount(group); ++d)
                devices << describe(model, model->index(d, 0, group));
            groups << group.data().toString() + QLatin1Char('[') + devices.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        return groups.join(QLatin1Char(','));
    }

    // "Store/CH3" for a channel, "Default/Gate" for a device, "" for no index.
    static QString where(const QModelIndex &index)
    {
        return index.isValid() ? index.parent().data().toString() + QLatin1Char('/') + index.data().toString()
                               : QString();
    }

    // The names of a group's devices in row order.
    static QStringList devicesOf(const QString &group)
    {
        const QModelIndex index = g_treeModel->findGroupIndex(QModelIndex(), group);
        QStringList names;
        for (int row = 0; row < g_treeModel->rowCount(index); ++row)
            names << g_treeModel->index(row, 0, index).data().toString();
        return names;
    }

private:
    static QString describe(const QAbstractItemModel *model, const QModelIndex &device)
    {
        QStringList channels;
        for (int row = 0; row < model->rowCount(device); ++row)
            channels << model->index(row, 0, device).data().toString();
        const QString name = device.data().toString();
        return channels.isEmpty() ? name : name + QLatin1Char('{') + channels.join(QLatin1Char(',')) + QLatin1Char('}');
    }
};
