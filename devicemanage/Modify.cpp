/*
 * Gives a batch of found devices new addresses, one registry call after another. setDevices() has
 * to fill the map before the user confirms; slot_confirm() then walks it, gathers the devices
 * whose result is not ok, and ends with the finish signal and a close whatever the results were.
 * Cancelling closes the dialog without that signal and without a call to the registry.
 */
#include "Modify.h"
#include "ui_Modify.h"

#include "DeviceRegistry.h"
#include "Hint.h"
#include "Translate.h"

Modify::Modify(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::Modify>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    devices.clear();
    setWindowTitle(translate(QStringLiteral("Device.BatchModify")));
    ui->btn_confirm->setText(translate(QStringLiteral("Public.Confirm")));
    ui->btn_cancel->setText(translate(QStringLiteral("Public.Cancel")));
    ui->label_start_ip->setText(translate(QStringLiteral("Device.StartIP")));
    ui->label_mask->setText(translate(QStringLiteral("Device.SubnetMask")));
    ui->label_gateway->setText(translate(QStringLiteral("Device.Gateway")));
    connect(ui->btn_confirm, &QPushButton::clicked, this, &Modify::slot_confirm);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &Modify::slot_cancel);
}

Modify::~Modify() = default;

void Modify::setDevices(QMap<QString, OrvexClient_SearchDeviceInfo> list)
{
    // Replaces the earlier batch rather than adding to it.
    devices = list;
}

void Modify::slot_confirm()
{
    const QString startIp = ui->edit_start_ip->text();
    const QString mask = ui->edit_mask->text();
    const QString gateway = ui->edit_gateway->text();
    QStringList unconfirmed;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        const OrvexClient_SearchDeviceInfo &found = it.value();
        ModifyIpParam param;
        // The same start address goes out for each device and param.ip is not set here, so picking
        // the free address is left to the registry.
        param.startIp = startIp;
        param.netMask = mask;
        param.gateway = gateway;
        param.macAddress = found.macAddress;
        param.serialNo = found.serialNo;
        // This dialog has no DNS fields, so the servers found with the device are passed on.
        param.dns1 = found.dns1;
        param.dns2 = found.dns2;
        param.currentIp = found.ip;
        param.httpPort = found.httpPort;
        param.rtspPort = found.rtspPort;
        param.privatePort = found.privatePort;
        if (!DeviceRegistry::instance()->modifyDeviceIp(param).ok)
            unconfirmed << QStringLiteral("%1 (%2)").arg(found.serialNo, found.ip);
    }
    // A change the device did not confirm may not have happened: say which ones, so
    // nobody looks for a device at an address it never took.
    if (!unconfirmed.isEmpty()) {
        Hint *hint = new Hint(this, false);
        hint->setText(translate(QStringLiteral("Device.BatchModifyFailed")) + QLatin1Char('\n')
                      + unconfirmed.join(QLatin1Char('\n')));
        hint->exec();
    }
    // Sent after the message is dismissed, also when changes failed or the map was empty, so a
    // receiver must not take it as success.
    emit sig_modify_ip_finish();
    close();
}

void Modify::slot_cancel()
{
    close();
}
