#pragma once

#include "ClientDb.h"
#include "DeviceBase.h"
#include "DevicePollQueue.h"
#include "DeviceRegistry.h"
#include "DeviceSim.h"
#include "Globals.h"
#include "TempProgramDir.h"

#include <QList>
#include <QPair>

#include <memory>
#include <mutex>

// A program folder with a fresh client database, the session flags of a running main
// window, and a recorder for the device-status callback. tearDown releases the registry
// and leaves the process as a test found it.
struct RegistryFixture
{
    std::unique_ptr<TempProgramDir> dir;

    void setUp(int loginMode = LoginModeLocal)
    {
        dir = std::make_unique<TempProgramDir>();
        ClientDb::open();
        g_loginMode = loginMode;
        g_mainWindowAlive = true;
        clearReports();
    }

    void tearDown()
    {
        DeviceRegistry::setStatusCallback(nullptr);
        DeviceRegistry::releaseInstance();
        g_mainWindowAlive = false;
        g_loginMode = LoginModeLocal;
        while (takeFromPollQueue()) {
        }
        ClientDb::close();
        dir.reset();
    }

    // The status reports received so far, in order.
    static QList<QPair<QString, int>> reports()
    {
        std::lock_guard<std::mutex> lock(reportMutex());
        return reportList();
    }
    static void clearReports()
    {
        std::lock_guard<std::mutex> lock(reportMutex());
        reportList().clear();
    }
    // The device-status callback.
    static void onStatus(QString serial, int online)
    {
        std::lock_guard<std::mutex> lock(reportMutex());
        reportList().append(qMakePair(serial, online));
    }

    static int insertGroup(const QString &name)
    {
        int id = -1;
        ClientDb::insertGroup(name, &id);
        return id;
    }

    // A stored device record; at a simulator's address when one is given.
    static DeviceInfo storedRecord(const QString &serial, const DeviceSim *sim = nullptr,
                             const QString &protocol = QStringLiteral("R6H"))
    {
        DeviceInfo info;
        info.serialNumber = serial;
        info.deviceName = serial;
        info.userName = QStringLiteral("admin");
        info.passWord = QStringLiteral("admin123");
        info.ip = sim ? sim->address() : QStringLiteral("127.0.0.1");
        info.port = sim ? sim->httpPort() : 1;
        info.protocolType = protocol;
        return info;
    }

    static QStringList serialsOf(const QList<DeviceGroup> &groups, const QString &name)
    {
        for (const DeviceGroup &group : groups) {
            if (group.groupName == name)
                return group.serials;
        }
        return {};
    }

    static bool queued(const std::shared_ptr<DeviceBase> &device)
    {
        return pollQueueSnapshot().contains(device);
    }

private:
    static std::mutex &reportMutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static QList<QPair<QString, int>> &reportList()
    {
        static QList<QPair<QString, int>> list;
        return list;
    }
};
