#pragma once

#include "ConfigPage.h"

#include <memory>

namespace Ui {
class DeviceInformation;
}

// The camera's identity (name, type, serial number, versions) and its video standard.
// The name can be changed, and the standard: a camera takes a new standard by rebooting,
// which the page asks for right after writing it.
class DeviceInformation : public ConfigPage
{
    Q_OBJECT
public:
    static const QString kAbilityForm;  // "frmGetPNFormatAbility"
    static const QString kStandardForm; // "frmVideoFormatPara_v2"
    static const QString kDeviceForm;   // "frmDevicePara"
    static const QString kRebootForm;   // "frmDeviceReboot"

    DeviceInformation(QWidget *parent, const QString &deviceId, int deviceType);
    ~DeviceInformation() override;

    // "DVR", "NVR" or "IPC" for a "DVRType".
    static QString typeText(int dvrType);

public slots:
    void slot_save();

protected:
    void load() override;

private:
    void initTexts();
    void reboot();

    std::unique_ptr<Ui::DeviceInformation> ui;
    QString standardText; // the standard the camera reported; empty when not read
};
