#pragma once

#include "SearchDeviceInfo.h"

#include <QDialog>
#include <QList>

#include <memory>

namespace Ui {
class AddDeviceHint;
}

// Adds found devices to the group "Default", one device every 100 ms from the last of
// the list to the first, announcing each to the device trees.
class AddDeviceHint : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kStepMs = 100;

    AddDeviceHint(QList<OrvexClient_SearchDeviceInfo> devices, QWidget *parent = nullptr);
    ~AddDeviceHint() override;

signals:
    void sig_added();

private:
    void addNext();

    std::unique_ptr<Ui::AddDeviceHint> ui;
    QList<OrvexClient_SearchDeviceInfo> devices;
    int remaining = 0;
};
