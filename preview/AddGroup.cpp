/*
 * Shows one name field whose labels, initial text and effect depend on the mode fixed at
 * construction. slot_confirm reads the field, makes the one registry call that fits the mode and,
 * if that succeeds, notifies the device trees and accepts; otherwise the dialog closes and a
 * message appears in its place.
 */
#include "AddGroup.h"

#include "DeviceRegistry.h"
#include "DeviceTree.h"
#include "Hint.h"
#include "Translate.h"
#include "ui_AddGroup.h"

#include <QPointer>

AddGroup::AddGroup(QWidget *parent, int mode, QString name, const DeviceInfo *deviceInfo)
    : QDialog(parent, Qt::Dialog | Qt::WindowCloseButtonHint), ui(std::make_unique<Ui::AddGroup>()), mode(mode),
      name(name)
{
    setAttribute(Qt::WA_DeleteOnClose);
    ui->setupUi(this);
    // The copy frees the caller from keeping its DeviceInfo alive until the operator confirms;
    // hasDevice remembers that one was given.
    if (deviceInfo) {
        hasDevice = true;
        device = *deviceInfo;
    }
    switch (mode) {
    case 1:
        setWindowTitle(translate(QStringLiteral("Preview.RenameGroup")));
        ui->label_name->setText(translate(QStringLiteral("Preview.GroupName")));
        ui->edit_name->setText(name);
        // Selected so that typing replaces the old name.
        ui->edit_name->selectAll();
        break;
    case 2:
        setWindowTitle(translate(QStringLiteral("Preview.RenameDevice")));
        ui->label_name->setText(translate(QStringLiteral("Preview.DeviceName")));
        ui->edit_name->setText(device.deviceName);
        ui->edit_name->selectAll();
        break;
    default:
        setWindowTitle(translate(QStringLiteral("Preview.AddGroup")));
        ui->label_name->setText(translate(QStringLiteral("Preview.GroupName")));
        break;
    }
    ui->btn_confirm->setText(translate(QStringLiteral("Public.Confirm")));
    ui->btn_cancel->setText(translate(QStringLiteral("Public.Cancel")));
    connect(ui->btn_confirm, &QPushButton::clicked, this, &AddGroup::slot_confirm);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &AddGroup::slot_cancel);
}

AddGroup::~AddGroup() = default;

void AddGroup::slot_confirm()
{
    const QString text = ui->edit_name->text();
    DeviceRegistry *registry = DeviceRegistry::instance();
    bool done = false;
    if (mode == 0) {
        done = registry->addGroup(text);
        if (done)
            notifyTreeChange(1, text, QString());
    } else if (mode == 1) {
        done = registry->renameGroup(name, text);
        if (done)
            notifyTreeChange(2, name, text);
    } else if (mode == 2 && hasDevice) {
        // Only text is new: address, port, user and password come from the copied device and the
        // group from name, so a rename hands them back as they were given. Without a device this
        // branch is not entered and done stays false.
        done = registry->editDevice(device.serialNumber, text, device.ip, QString::number(device.port),
                                    device.userName, device.passWord, name);
        if (done)
            notifyTreeChange(4, device.serialNumber, text);
    }
    if (done) {
        accept();
        return;
    }
    // The message outlives this dialog, which closes (and goes) first.
    QWidget *owner = parentWidget();
    close();
    auto *message = new Hint(owner, false);
    message->setText(translate(QStringLiteral("Hint.GroupExist")));
    message->exec();
}

void AddGroup::slot_cancel()
{
    close();
}
