/*
 * Shows a camera's identity and video standard, and writes back the name and the standard. load()
 * makes three reads in a row (standards on offer, standard in use, device parameters) and stops at
 * the first that fails. slot_save() writes the name, then the standard if it was changed, and only
 * then asks for a reboot. standardText links the two: load() sets it and slot_save() compares the
 * selection with it.
 */
#include "DeviceInformation.h"
#include "ui_DeviceInformation.h"

#include "JsonValues.h"
#include "Translate.h"

#include <QHash>
#include <QJsonArray>

namespace {
const QString kFormat = QStringLiteral("Format");
} // namespace

const QString DeviceInformation::kAbilityForm = QStringLiteral("frmGetPNFormatAbility");
const QString DeviceInformation::kStandardForm = QStringLiteral("frmVideoFormatPara_v2");
const QString DeviceInformation::kDeviceForm = QStringLiteral("frmDevicePara");
const QString DeviceInformation::kRebootForm = QStringLiteral("frmDeviceReboot");

DeviceInformation::DeviceInformation(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType), ui(std::make_unique<Ui::DeviceInformation>())
{
    ui->setupUi(this);

    // Read so that a name is written only over a camera whose parameters were shown.
    FormBinding device;
    device.form = kDeviceForm;
    device.readFailedKey = QStringLiteral("DeviceConfig.GetDeviceParamFailed");
    // Registered under its form name, by which load() reads it and slot_save() asks whether it may
    // be written. The other forms are not registered and go through exchange() or sendRequest()
    // directly.
    addForm(device);

    initTexts();
    connect(ui->btn_save, &QPushButton::clicked, this, &DeviceInformation::slot_save);
    // The name stays the only editable text field, as slot_save() writes no other.
    for (QLineEdit *fixedText :
         {ui->edit_type, ui->edit_serial, ui->edit_software_version, ui->edit_hardware_version})
        fixedText->setEnabled(false);
}

DeviceInformation::~DeviceInformation() = default;

void DeviceInformation::initTexts()
{
    ui->gbx_device_info->setTitle(translate(QStringLiteral("DeviceConfig.DeviceInformation")));
    ui->label_name->setText(translate(QStringLiteral("DeviceConfig.DeviceName")));
    ui->label_type->setText(translate(QStringLiteral("DeviceConfig.DeviceType")));
    ui->label_serial->setText(translate(QStringLiteral("DeviceConfig.Serial")));
    ui->label_software_version->setText(translate(QStringLiteral("DeviceConfig.SoftwareVersion")));
    ui->label_hardware_version->setText(translate(QStringLiteral("DeviceConfig.HardwareVersion")));
    ui->label_standard->setText(translate(QStringLiteral("DeviceConfig.Standard")));
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));
}

// Any number other than 1 and 2, 0 included, reads as "IPC".
QString DeviceInformation::typeText(int dvrType)
{
    switch (dvrType) {
    case 1:
        return QStringLiteral("DVR");
    case 2:
        return QStringLiteral("NVR");
    default:
        return QStringLiteral("IPC");
    }
}

// The device parameters are read last, so a failed format read returns before them and leaves
// kDeviceForm unread and the text fields unfilled.
void DeviceInformation::load()
{
    const QJsonObject query = envelope(0, 1, plainQueryData());
    QJsonObject ability;
    if (!exchange(kAbilityForm, query, QStringLiteral("DeviceConfig.GetFormatFailed"), &ability))
        return;
    QHash<int, int> itemOfFormat; // a later entry of the same standard wins
    ui->cbx_standard->clear();
    for (const QJsonValue &value : ability.value(QStringLiteral("FormatList")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue format = entry.value(kFormat);
        const QString fps = QString::number(jsonInt(entry.value(QStringLiteral("Fps"))));
        QString text;
        // The isDouble() test keeps a missing or non-numeric Format from passing for a standard,
        // whatever number jsonInt makes of it. Format 1 with Fps 25 reads "PAL 25fps", format 0
        // with Fps 30 reads "NTSC 30fps".
        if (format.isDouble() && jsonInt(format) == 1)
            text = QStringLiteral("PAL %1fps").arg(fps);
        else if (format.isDouble() && jsonInt(format) == 0)
            text = QStringLiteral("NTSC %1fps").arg(fps);
        // The whole entry travels as the item's data, so that slot_save() can send it back with
        // all its fields.
        ui->cbx_standard->addItem(text, entry.toVariantMap());
        // Maps a format to its row: entries with formats 1 and 0, in that order, give 1 -> 0 and 0
        // -> 1, so a reported VideoFormat of 0 selects row 1.
        if (format.isDouble())
            itemOfFormat.insert(jsonInt(format), ui->cbx_standard->count() - 1);
    }

    QJsonObject current;
    if (!exchange(kStandardForm, query, QStringLiteral("DeviceConfig.GetFormatInfoFailed"), &current))
        return;
    const QJsonValue videoFormat = current.value(QStringLiteral("VideoFormat"));
    // If the reported standard is not in the list, the box goes on showing its first entry, which
    // is not the camera's choice. standardText is then not set, and while it is empty slot_save()
    // writes no standard.
    if (videoFormat.isDouble() && itemOfFormat.contains(jsonInt(videoFormat))) {
        ui->cbx_standard->setCurrentIndex(itemOfFormat.value(jsonInt(videoFormat)));
        standardText = ui->cbx_standard->currentText();
    }

    QJsonObject device;
    if (!readForm(kDeviceForm, &device))
        return;
    ui->edit_name->setText(device.value(QStringLiteral("DVRName")).toString());
    ui->edit_type->setText(typeText(jsonInt(device.value(QStringLiteral("DVRType")))));
    ui->edit_serial->setText(device.value(QStringLiteral("SerialNumber")).toString());
    ui->edit_software_version->setText(device.value(QStringLiteral("SoftwareVersion")).toString());
    ui->edit_hardware_version->setText(device.value(QStringLiteral("HardwareVersion")).toString());
}

void DeviceInformation::slot_save()
{
    // An empty name field is no name to give the camera.
    if (!checkWritable(kDeviceForm))
        return;
    const QJsonObject name{{QStringLiteral("DVRName"), ui->edit_name->text()}};
    if (!exchange(kDeviceForm, envelope(1, 1, name), QStringLiteral("DeviceConfig.SaveDeviceNameFailed")))
        return;
    // The standard goes only when the camera told its own and the operator chose another.
    if (standardText.isEmpty() || ui->cbx_standard->currentText() == standardText) {
        // Captions are what is compared, so an entry that reads the same as the reported one
        // counts as unchanged. The save then ends without a reboot.
        showHint(translate(QStringLiteral("DeviceConfig.SaveSuccess")));
        return;
    }
    const QJsonObject chosen = QJsonObject::fromVariantMap(ui->cbx_standard->currentData().toMap());
    if (!exchange(kStandardForm, envelope(1, 1, chosen), QStringLiteral("DeviceConfig.SaveFormatFailed")))
        return;
    // Reached only after both the name and the standard were accepted.
    reboot();
}

// Ends in one of three messages: failed when there is no device, unconfirmed when no reply came,
// and success or failure according to the reply when one did.
void DeviceInformation::reboot()
{
    if (!device()) {
        showHint(translate(QStringLiteral("DeviceConfig.RebootFailed")));
        return;
    }
    QJsonDocument reply;
    // A camera going down may not answer: the reboot may have started, or not.
    if (!sendRequest(kRebootForm, envelope(0, 1, QJsonObject()), &reply, false)) {
        showHint(translate(QStringLiteral("DeviceConfig.SaveSuccessRebootUnconfirmed")));
        return;
    }
    showHint(translate(succeeded(reply.object()) ? QStringLiteral("DeviceConfig.SaveSuccessAndReboot")
                                                 : QStringLiteral("DeviceConfig.RebootFailed")));
}
