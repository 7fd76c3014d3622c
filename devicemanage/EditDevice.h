#pragma once

#include "DeviceInfo.h"

#include <QDialog>

#include <memory>

namespace Ui {
class EditDevice;
}

// Edits a known device's name, address, HTTP port, group and credentials through the
// registry. Accepted when the registry stored the change; a refusal is shown in the
// dialog, which stays open. Owned by the page that created it.
class EditDevice : public QDialog
{
    Q_OBJECT
public:
    explicit EditDevice(QWidget *parent = nullptr);
    ~EditDevice() override;

    // Fills the fields from the record and selects the device's group.
    void setDeviceInfo(DeviceInfo info);

public slots:
    void slot_confirm();
    void slot_cancel();

private:
    std::unique_ptr<Ui::EditDevice> ui;
    DeviceInfo editedInfo;
};
