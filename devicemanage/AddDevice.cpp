/*
 * Collects one device's address, port, login and group in a dialog and hands them to the registry.
 * Confirming reads the fields, has the registry add the device and, on success, announces the new
 * record and closes; otherwise the hint appears and the button works again for another try.
 */
#include "AddDevice.h"
#include "ui_AddDevice.h"

#include "AddDeviceParam.h"
#include "DeviceRegistry.h"
#include "PortField.h"
#include "Translate.h"

#include <QStyledItemDelegate>

AddDevice::AddDevice(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::AddDevice>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(translate(QStringLiteral("Device.AddDevice")));

    ui->label_name->setText(translate(QStringLiteral("Device.DeviceName")));
    ui->label_ip->setText(translate(QStringLiteral("Device.IP")));
    ui->label_video_port->setText(translate(QStringLiteral("Device.HttpPort")));
    ui->label_group->setText(translate(QStringLiteral("Device.Group")));
    ui->label_username->setText(translate(QStringLiteral("Device.Username")));
    ui->label_password->setText(translate(QStringLiteral("Device.Password")));
    ui->btn_confirm->setText(translate(QStringLiteral("Public.Confirm")));
    ui->btn_cancel->setText(translate(QStringLiteral("Public.Cancel")));
    ui->label_hint->clear();
    PortField::restrict(ui->edit_port);

    ui->comboBox_group->setItemDelegate(new QStyledItemDelegate(ui->comboBox_group));
    // The group's ID travels as item data, but slot_confirm passes the registry the shown name.
    for (const GroupInfo &group : DeviceRegistry::instance()->groupInfoList())
        ui->comboBox_group->addItem(group.groupName, group.groupID);

    connect(ui->btn_confirm, &QPushButton::clicked, this, &AddDevice::slot_confirm);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &AddDevice::slot_cancel);
}

AddDevice::~AddDevice() = default;

void AddDevice::slot_confirm()
{
    // Stays disabled while the registry works on the request, so one click cannot start a second
    // attempt; only the failure path enables it again.
    ui->btn_confirm->setEnabled(false);
    ui->label_hint->clear();

    AddDeviceParam param;
    param.ip = ui->edit_ip->text();
    param.deviceName = ui->edit_name->text();
    param.userName = ui->edit_username->text();
    param.password = ui->edit_password->text();
    param.protocolType = QStringLiteral("R6H");
    int port = 0;
    const bool portOk = PortField::read(ui->edit_port, &port);
    param.port = port;
    const QString group = ui->comboBox_group->currentText();

    DeviceInfo info;
    // A port outside 1-65535 cannot reach a device: refused before any login.
    if (portOk && DeviceRegistry::instance()->addDevice(param, &info, group)) {
        // Emitted before accept, while the dialog still exists: closing it schedules its deletion.
        // The return keeps the failure lines below from running.
        emit sig_add_successed(info);
        accept();
        return; // deleted on close
    }
    ui->label_hint->setText(translate(QStringLiteral("Hint.AddFailed")));
    ui->btn_confirm->setEnabled(true);
}

void AddDevice::slot_cancel()
{
    close();
}
