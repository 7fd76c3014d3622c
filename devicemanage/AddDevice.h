#pragma once

#include "DeviceInfo.h"

#include <QDialog>

#include <memory>

namespace Ui {
class AddDevice;
}

// Adds one device by address, HTTP port, user name, password and group: the registry
// logs in to it before the dialog closes. A refusal is shown in the dialog, which stays
// open for another try. Deletes itself when closed.
class AddDevice : public QDialog
{
    Q_OBJECT
public:
    explicit AddDevice(QWidget *parent = nullptr);
    ~AddDevice() override;

signals:
    // The record of the device just added; emitted before the dialog closes.
    void sig_add_successed(DeviceInfo info);

public slots:
    void slot_confirm();
    void slot_cancel();

private:
    std::unique_ptr<Ui::AddDevice> ui;
};
