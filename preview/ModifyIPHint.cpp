/*
 * Changes the addresses of found devices one at a time on single-shot timers, so the countdown can
 * repaint in between. modifyNext asks the registry for one change, collects the device if it
 * succeeded and arms the next step; the last step closes the dialog and emits the collected list.
 */
#include "ModifyIPHint.h"

#include "DeviceRegistry.h"
#include "ModifyIpParam.h"
#include "Translate.h"
#include "ui_ModifyIPHint.h"

#include <QTimer>

ModifyIPHint::ModifyIPHint(QList<OrvexClient_SearchDeviceInfo> list, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::FramelessWindowHint),
      ui(std::make_unique<Ui::ModifyIPHint>()), devices(list)
{
    setAttribute(Qt::WA_DeleteOnClose);
    ui->setupUi(this);
    ui->label->setText(translate(QStringLiteral("Preview.ModifyingIP")));
    remaining = devices.size();
    QTimer::singleShot(kStepMs, this, [this] { modifyNext(); });
}

ModifyIPHint::~ModifyIPHint() = default;

void ModifyIPHint::modifyNext()
{
    ui->label_num->setText(QString::number(remaining));
    // Fails only for an empty list, which shows 0 and then closes with an empty result.
    if (remaining >= 1 && remaining <= devices.size()) {
        OrvexClient_SearchDeviceInfo &device = devices[remaining - 1];
        ModifyIpParam param;
        param.macAddress = device.macAddress;
        param.serialNo = device.serialNo;
        param.currentIp = device.ip;
        param.httpPort = device.httpPort;
        param.rtspPort = device.rtspPort;
        const ModifyIpResult result = DeviceRegistry::instance()->modifyDeviceIp(param);
        if (result.ok) {
            // The new address goes into the dialog's own copy before it is collected. If A, B and
            // C all succeed, the emitted order is C, B, A.
            device.ip = result.ip;
            modifiedDevices.append(device);
        }
    }
    --remaining;
    if (remaining < 1) {
        close();
        emit sig_add_device(modifiedDevices);
        return;
    }
    QTimer::singleShot(kStepMs, this, [this] { modifyNext(); });
}
