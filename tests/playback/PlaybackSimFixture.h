#pragma once

#include "DeviceMetaTypes.h"
#include "DeviceSim.h"
#include "DeviceTree.h"
#include "Globals.h"
#include "RecordSearchWorker.h"
#include "RtspClient.h"
#include "StreamManager.h"
#include "TestDeviceLookup.h"

#include <QDateTime>
#include <QJsonArray>

#include <memory>

// A simulated recorder with channels 1 to 4, logged in and found by the stream manager
// and the playback searches, and the shared device tree holding it in group "Default".
struct PlaybackSimFixture
{
    std::unique_ptr<DeviceSim> nvr;
    QString serial;
    QStringList simArgs; // further options of the simulator, set before setUp

    bool setUp()
    {
        g_loginMode = LoginModeLocal;
        registerDeviceMetaTypes();
        Mavo_RTSPClient_Init(1);
        DeviceSim::Options options;
        options.profile = "nvr";
        options.rtspPort = 0;
        options.extraArgs = simArgs;
        nvr = std::make_unique<DeviceSim>(options);
        if (!nvr->start())
            return false;
        serial = TestDeviceLookup::addSimulated(*nvr);
        if (serial.isEmpty())
            return false;
        TestDeviceLookup::find(serial)->setOnline(true);
        StreamManager::setDeviceLookup(TestDeviceLookup::find);
        RecordSearchWorker::setDeviceLookup(TestDeviceLookup::find);
        StreamManager::init();

        DeviceInfo info;
        info.serialNumber = serial;
        info.deviceName = QStringLiteral("Store");
        info.deviceType = 2;
        info.protocolType = QStringLiteral("R6H");
        info.isOnline = true;
        for (int ch = 1; ch <= 4; ++ch)
            info.channels.append(ChannelInfo{ch, QStringLiteral("CH%1").arg(ch), QString()});
        GroupInfo group;
        group.groupName = QStringLiteral("Default");
        group.groupID = 1;
        group.devices = {info};
        initTreeModel({group});
        return true;
    }

    void tearDown()
    {
        StreamManager::uninit();
        RecordSearchWorker::setDeviceLookup(nullptr);
        StreamManager::setDeviceLookup(nullptr);
        TestDeviceLookup::clear();
        nvr.reset();
    }

    // The recorder keeps its recordings in its own local time (its time zone's offset
    // from UTC), as the client learnt it at login.
    int deviceOffset() const
    {
        const auto device = std::dynamic_pointer_cast<DeviceR6H>(TestDeviceLookup::find(serial));
        return device ? device->timeOffset() : 0;
    }

    // Stores the channel's recordings: [type, start, end] in seconds since the epoch as
    // the client sees them.
    bool setRecords(int channel, const QList<std::array<qint64, 3>> &records)
    {
        const int offset = deviceOffset();
        QJsonArray list;
        for (const auto &r : records)
            list.append(QJsonArray{r[0], r[1] + offset, r[2] + offset});
        return nvr->setStore("frmVideoRecordsQuery", QJsonObject{{"Records", list}}, channel);
    }

    static qint64 at(const QDate &day, int h, int m, int s = 0)
    {
        return QDateTime(day, QTime(h, m, s)).toSecsSinceEpoch();
    }

    // RTSP requests of a method, as "path?query|scale".
    QStringList rtsp(const QString &method) const
    {
        QStringList out;
        for (const QJsonValue &v : nvr->rtspLog()) {
            const QJsonObject e = v.toObject();
            if (e.value("method").toString() == method)
                out << e.value("path").toString() + QLatin1Char('?') + e.value("query").toString() + QLatin1Char('|')
                           + e.value("scale").toString();
        }
        return out;
    }
};
