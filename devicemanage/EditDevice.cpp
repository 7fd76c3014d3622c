/*
 * Fills a dialog from one device record and writes the edited fields back through the registry.
 * The constructor loads the group list once, so a group created while the dialog is open is not
 * offered. setDeviceInfo has to run before the user confirms, because the serial number kept there
 * tells the registry which device to change.
 */
#include "EditDevice.h"
#include "ui_EditDevice.h"

#include "DeviceRegistry.h"
#include "PortField.h"
#include "Translate.h"

#include <QStyledItemDelegate>

EditDevice::EditDevice(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::EditDevice>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setWindowTitle(translate(QStringLiteral("Device.Edit")));
    ui->label_name->setText(translate(QStringLiteral("Device.DeviceName")));
    ui->label_ip->setText(translate(QStringLiteral("Device.IP")));
    ui->label_video_port->setText(translate(QStringLiteral("Device.HttpPort")));
    ui->label_group->setText(translate(QStringLiteral("Device.Group")));
    ui->label_username->setText(translate(QStringLiteral("Device.Username")));
    ui->label_password->setText(translate(QStringLiteral("Device.Password")));
    ui->btn_confirm->setText(translate(QStringLiteral("Public.Confirm")));
    ui->btn_cancel->setText(translate(QStringLiteral("Public.Cancel")));
    ui->label_hint->clear();
    PortField::restrict(ui->edit_video_port);

    // The combo box is the delegate's parent, so the delegate is deleted with it.
    ui->comboBox_group->setItemDelegate(new QStyledItemDelegate(ui->comboBox_group));
    for (const GroupInfo &group : DeviceRegistry::instance()->groupInfoList())
        ui->comboBox_group->addItem(group.groupName, group.groupID);

    connect(ui->btn_confirm, &QPushButton::clicked, this, &EditDevice::slot_confirm);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &EditDevice::slot_cancel);
}

// Defaulted here, where ui_EditDevice.h makes Ui::EditDevice complete; unique_ptr cannot delete
// the type the header only declares.
EditDevice::~EditDevice() = default;

void EditDevice::setDeviceInfo(DeviceInfo info)
{
    ui->edit_ip->setText(info.ip);
    ui->edit_video_port->setText(QString::number(info.port, 10));
    ui->edit_name->setText(info.deviceName);
    ui->edit_username->setText(info.userName);
    // Shown masked; the field never echoes it in clear.
    ui->edit_password->setText(info.passWord);
    editedInfo = info;
    const QString group = DeviceRegistry::instance()->groupNameOf(info.serialNumber);
    // The match is by exact name; when none fits, findText gives -1 and the selection stays as it
    // was.
    const int index = ui->comboBox_group->findText(group);
    if (index >= 0)
        ui->comboBox_group->setCurrentIndex(index);
}

void EditDevice::slot_confirm()
{
    ui->label_hint->clear();
    int port = 0;
    // A port outside 1-65535 would leave a device that no request reaches.
    const bool portOk = PortField::read(ui->edit_video_port, &port);
    // The && keeps an unreadable port from reaching the registry; it ends in the same hint as a
    // refused edit. The group goes by its shown name, not by the groupID stored with the item.
    if (portOk
        && DeviceRegistry::instance()->editDevice(editedInfo.serialNumber, ui->edit_name->text(), ui->edit_ip->text(),
                                                  QString::number(port), ui->edit_username->text(),
                                                  ui->edit_password->text(), ui->comboBox_group->currentText())) {
        accept();
        return;
    }
    ui->label_hint->setText(translate(QStringLiteral("Hint.ModifyFailed")));
}

void EditDevice::slot_cancel()
{
    // Closing a visible QDialog rejects it, so exec() returns Rejected and the registry is left
    // untouched.
    close();
}
