/*
 * Works through a list of found devices on single-shot timers, so the event loop can repaint the
 * countdown between two registrations. The constructor copies the list and arms the first step;
 * addNext registers one device, lowers remaining and arms the next step, until it closes the
 * dialog and emits sig_added.
 */
#include "AddDeviceHint.h"

#include "AddDeviceParam.h"
#include "DeviceRegistry.h"
#include "DeviceTree.h"
#include "FoundDevicePassword.h"
#include "Translate.h"
#include "ui_AddDeviceHint.h"

#include <QTimer>

AddDeviceHint::AddDeviceHint(QList<OrvexClient_SearchDeviceInfo> list, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::FramelessWindowHint),
      ui(std::make_unique<Ui::AddDeviceHint>()), devices(list)
{
    setAttribute(Qt::WA_DeleteOnClose);
    ui->setupUi(this);
    ui->label->setText(translate(QStringLiteral("Preview.AddingDevice")));
    remaining = devices.size();
    QTimer::singleShot(kStepMs, this, [this] { addNext(); });
}

AddDeviceHint::~AddDeviceHint() = default;

void AddDeviceHint::addNext()
{
    // Reached with an empty list, where the first step just closes and reports.
    if (remaining <= 0) {
        close();
        emit sig_added();
        return;
    }
    ui->label_num->setText(QString::number(remaining));
    // remaining doubles as a one-based position: with 3 devices, the indexes taken are 2, 1 and 0.
    const OrvexClient_SearchDeviceInfo &device = devices.at(remaining - 1);
    AddDeviceParam param;
    param.ip = device.ip;
    param.serialNumber = device.serialNo;
    param.protocolType = device.protocolType;
    param.port = device.httpPort;
    param.deviceType = device.deviceType;
    if (device.user.isEmpty()) {
        param.userName = QStringLiteral("(null)");
        param.password = foundDevicePassword();
    } else {
        param.userName = device.user;
        param.password = device.password;
    }
    DeviceInfo added;
    // A device the registry turns down is not announced to the trees, and the countdown goes on.
    if (DeviceRegistry::instance()->addSearchedDevice(param, &added, QString()))
        notifyTreeChange(5, device.serialNo, QString());
    --remaining;
    if (remaining < 1) {
        close();
        emit sig_added();
        return;
    }
    QTimer::singleShot(kStepMs, this, [this] { addNext(); });
}
