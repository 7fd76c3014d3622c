#pragma once

#include "SearchDeviceInfo.h"

#include <QDialog>

#include <memory>

namespace Ui {
class ModifyIP;
}

// Changes the address, mask, gateway and DNS servers of one found device to the values
// typed. A change the device did not confirm is reported and the dialog stays open.
class ModifyIP : public QDialog
{
    Q_OBJECT
public:
    explicit ModifyIP(QWidget *parent = nullptr);
    ~ModifyIP() override;

    void init(OrvexClient_SearchDeviceInfo info);

signals:
    void sig_modify_ip_successed();

public slots:
    void slot_confirm();
    void slot_cancel();

private:
    std::unique_ptr<Ui::ModifyIP> ui;
    OrvexClient_SearchDeviceInfo device;
};
