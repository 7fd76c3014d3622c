#pragma once

#include "SearchDeviceInfo.h"

#include <QDialog>
#include <QList>

#include <memory>

namespace Ui {
class ModifyIPHint;
}

// Moves found devices into the computer's network, one device every 100 ms from the
// last of the list to the first, and hands on those that now have a usable address.
class ModifyIPHint : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kStepMs = 100;

    ModifyIPHint(QList<OrvexClient_SearchDeviceInfo> devices, QWidget *parent = nullptr);
    ~ModifyIPHint() override;

signals:
    void sig_add_device(QList<OrvexClient_SearchDeviceInfo> devices);

private:
    void modifyNext();

    std::unique_ptr<Ui::ModifyIPHint> ui;
    QList<OrvexClient_SearchDeviceInfo> devices;
    QList<OrvexClient_SearchDeviceInfo> modifiedDevices;
    int remaining = 0;
};
