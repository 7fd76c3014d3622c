/*
 * Edits the network settings of a single device through the registry. init() must run before the
 * user confirms: it fills the fields and keeps the found record, and slot_confirm() joins the
 * typed values with the identity and ports from that record. Only a confirmed change emits the
 * signal and closes the dialog; after a failure the typed values remain for another try.
 */
#include "ModifyIP.h"
#include "ui_ModifyIP.h"

#include "DeviceRegistry.h"
#include "Hint.h"
#include "Translate.h"

ModifyIP::ModifyIP(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::ModifyIP>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // The address in this title only lasts until init() puts the device's own one after the dash.
    setWindowTitle(QStringLiteral("%1-10.0.0.123").arg(translate(QStringLiteral("Device.ModifyIP"))));
    ui->btn_confirm->setText(translate(QStringLiteral("Public.Confirm")));
    ui->btn_cancel->setText(translate(QStringLiteral("Public.Cancel")));
    ui->label_ip->setText(translate(QStringLiteral("Device.IPAddress")));
    ui->label_mask->setText(translate(QStringLiteral("Device.SubnetMask")));
    ui->label_gateway->setText(translate(QStringLiteral("Device.Gateway")));
    ui->label_dns1->setText(translate(QStringLiteral("Device.DNS1")));
    ui->label_dns2->setText(translate(QStringLiteral("Device.DNS2")));
    connect(ui->btn_confirm, &QPushButton::clicked, this, &ModifyIP::slot_confirm);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &ModifyIP::slot_cancel);
}

ModifyIP::~ModifyIP() = default;

void ModifyIP::init(OrvexClient_SearchDeviceInfo info)
{
    setWindowTitle(QStringLiteral("%1-%2").arg(translate(QStringLiteral("Device.ModifyIP")), info.ip));
    ui->edit_ip->setText(info.ip);
    ui->edit_mask->setText(info.netMask);
    ui->edit_gateway->setText(info.gateway);
    ui->edit_dns1->setText(info.dns1);
    ui->edit_dns2->setText(info.dns2);
    // Kept whole because the fields can be edited: the serial number, MAC address, ports and old
    // address are read from here on confirming.
    device = info;
}

void ModifyIP::slot_confirm()
{
    ModifyIpParam param;
    param.ip = ui->edit_ip->text();
    param.netMask = ui->edit_mask->text();
    param.gateway = ui->edit_gateway->text();
    param.dns1 = ui->edit_dns1->text();
    param.dns2 = ui->edit_dns2->text();
    param.macAddress = device.macAddress;
    param.serialNo = device.serialNo;
    // The address before the change, taken from the record since edit_ip may already hold the new
    // one. A failed try leaves the record as it was, so a retry starts from the same address.
    param.currentIp = device.ip;
    // The device keeps its ports across the change.
    param.httpPort = device.httpPort;
    param.rtspPort = device.rtspPort;
    param.privatePort = device.privatePort;
    const ModifyIpResult result = DeviceRegistry::instance()->modifyDeviceIp(param);
    if (result.ok) {
        emit sig_modify_ip_successed();
        close();
        return;
    }
    Hint *hint = new Hint(this, false);
    hint->setText(translate(QStringLiteral("Device.ModifyIpFailed")));
    hint->exec();
}

void ModifyIP::slot_cancel()
{
    close();
}
