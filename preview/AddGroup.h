#pragma once

#include "DeviceInfo.h"

#include <QDialog>

#include <memory>

namespace Ui {
class AddGroup;
}

// The one-field dialog that adds a group (mode 0), renames a group (1) or renames a
// device (2) through the registry and tells the device trees on success.
class AddGroup : public QDialog
{
    Q_OBJECT

public:
    // name: mode 1 the group's current name, mode 2 the group holding the device;
    // device: mode 2 only, read here (copied).
    AddGroup(QWidget *parent, int mode, QString name, const DeviceInfo *device);
    ~AddGroup() override;

public slots:
    void slot_confirm();
    void slot_cancel();

private:
    std::unique_ptr<Ui::AddGroup> ui;
    int mode;
    QString name;
    bool hasDevice = false;
    DeviceInfo device;
};
