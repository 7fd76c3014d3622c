#pragma once

#include "DeviceStatusCallback.h"
#include "GroupInfo.h"

#include <QList>
#include <QString>

// The client services the main window starts when it opens and stops when it closes,
// with the device-tree functions it calls. One process-wide set: the client's own
// (ClientServices) unless a test installed another.
class MainServices
{
public:
    virtual ~MainServices() = default;

    // Device registry.
    virtual void releaseRegistry() = 0;
    virtual void createRegistry() = 0;
    virtual QList<GroupInfo> registryGroups() = 0;
    virtual void setStatusCallback(DeviceStatusCallback callback) = 0;
    virtual void stopSearch() = 0;

    // Device time synchronisation and the heartbeat.
    virtual void startTimeSync() = 0;
    virtual void stopTimeSync() = 0;
    virtual void reloadTimeSyncSettings() = 0;

    // MP4 library and stream sessions.
    virtual void initMp4Library() = 0;
    virtual void uninitMp4Library() = 0;
    virtual void initStreams() = 0;
    virtual void uninitStreams() = 0;

    // Network start-up and the RTSP client: start returns false when the network
    // start-up failed (the RTSP client then stays down); stop likewise.
    virtual bool startRtspClient() = 0;
    virtual void stopRtspClient() = 0;

    virtual void cloudLogout() = 0;

    // The shared device tree.
    virtual void initTreeModel(const QList<GroupInfo> &groups) = 0;
    virtual void notifyTreeChange(int change, const QString &a, const QString &b) = 0;

    // Drops the preview page's stored settings (change of user).
    virtual void dropPreviewSettings() = 0;

    static MainServices &instance();
    // Installs a set (not owned); nullptr restores the client's own.
    static void setInstance(MainServices *services);
};

// The client's own services.
class ClientServices : public MainServices
{
public:
    void releaseRegistry() override;
    void createRegistry() override;
    QList<GroupInfo> registryGroups() override;
    void setStatusCallback(DeviceStatusCallback callback) override;
    void stopSearch() override;
    void startTimeSync() override;
    void stopTimeSync() override;
    void reloadTimeSyncSettings() override;
    void initMp4Library() override;
    void uninitMp4Library() override;
    void initStreams() override;
    void uninitStreams() override;
    bool startRtspClient() override;
    void stopRtspClient() override;
    void cloudLogout() override;
    void initTreeModel(const QList<GroupInfo> &groups) override;
    void notifyTreeChange(int change, const QString &a, const QString &b) override;
    void dropPreviewSettings() override;
};
