#pragma once

#include "EmptyPage.h"

// The device page, one per process, created on first use without a parent. For now an
// empty page with the functions and signals the main window uses; the device and
// search tables come with device management itself.
class DeviceManage : public EmptyPage
{
    Q_OBJECT
public:
    // The page, created on first use (GUI thread only).
    static DeviceManage *instance();
    // Deletes the page if it exists.
    static void destroyInstance();

    // Re-reads the registry's devices into the table of added devices.
    void refreshDeviceTable();
    // Stops a LAN search that is running.
    void stopSearch();

signals:
    // A device went online (true) or offline; may be emitted on any thread.
    void sig_change_online(QString serial, bool online);
    // Deleting a device asks the preview to close its live video.
    void sig_close_realtime_by_serialnum(QString serial);

private slots:
    void slot_change_online(QString serial, bool online);

private:
    DeviceManage();
    ~DeviceManage() override;
};
