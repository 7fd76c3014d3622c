#pragma once

#include "SearchDeviceInfo.h"

#include <QDialog>
#include <QMap>

#include <memory>

namespace Ui {
class Modify;
}

// Moves every given found device to the next free address counting up from a start
// address, with a common mask and gateway. Devices that do not confirm their change are
// named in one message once every device has been tried.
class Modify : public QDialog
{
    Q_OBJECT
public:
    explicit Modify(QWidget *parent = nullptr);
    ~Modify() override;

    void setDevices(QMap<QString, OrvexClient_SearchDeviceInfo> devices);

signals:
    void sig_modify_ip_finish();

public slots:
    void slot_confirm();
    void slot_cancel();

private:
    std::unique_ptr<Ui::Modify> ui;
    QMap<QString, OrvexClient_SearchDeviceInfo> devices;
};
