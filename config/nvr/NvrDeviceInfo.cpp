/*
 * Shows what a recorder reports about itself and sends back a changed name or local resolution.
 * The load fills the fields and remembers the name as the field shows it; slot_save then collects
 * only what differs or was picked by hand. The display values and the reported ones can disagree,
 * so the remembered name and the picked flag decide what is sent, not the widgets alone.
 */
#include "NvrDeviceInfo.h"
#include "ui_NvrDeviceInfo.h"

#include "Translate.h"

#include <QJsonArray>

namespace {
const QString kForm = QStringLiteral("frmDevicePara");
} // namespace

NvrDeviceInfo::NvrDeviceInfo(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, PageFrameOptions{HintPolicy::ByFlag, false, QueryData::Text}),
      ui(std::make_unique<Ui::NvrDeviceInfo>())
{
    ui->setupUi(this);
    initText();
    connect(ui->btn_save, &QPushButton::clicked, this, &NvrDeviceInfo::slot_save);
    // The activated signal comes from the operator's choice only, not from setCurrentIndex, so
    // filling the list during the load does not count as a pick.
    connect(ui->cbx_resolution, QOverload<int>::of(&QComboBox::activated), this, [this] { m_resolutionPicked = true; });
    ui->edit_type->setEnabled(false);
    ui->edit_serial->setEnabled(false);
    ui->edit_channel_number->setEnabled(false);
    ui->edit_hdd_number->setEnabled(false);

    FormBinding binding;
    binding.form = kForm;
    binding.readFailedKey = QStringLiteral("DeviceConfig.GetDeviceParamFailed");
    binding.writeFailedKey = QStringLiteral("DeviceConfig.ModifyFailed");
    binding.writeSuccessKey = QStringLiteral("DeviceConfig.ModifySuccess");
    addForm(binding);
}

// Placed here, where Ui::NvrDeviceInfo is complete, as the unique_ptr must be able to delete it.
NvrDeviceInfo::~NvrDeviceInfo() = default;

QString NvrDeviceInfo::typeName(int dvrType)
{
    // Codes without a case of their own, including the 0 that a missing "DVRType" reads as, are
    // shown as the plain NVR type.
    switch (dvrType) {
    case 1:
        return translate(QStringLiteral("NvrConfig.TypeDVR"));
    case 3:
        return translate(QStringLiteral("NvrConfig.TypeDVSIPC"));
    case 8:
        return translate(QStringLiteral("NvrConfig.TypeNVR2"));
    default:
        return translate(QStringLiteral("NvrConfig.TypeNVR"));
    }
}

void NvrDeviceInfo::initText()
{
    ui->label_name->setText(translate(QStringLiteral("DeviceConfig.DeviceName")));
    ui->label_type->setText(translate(QStringLiteral("DeviceConfig.DeviceType")));
    ui->label_serial->setText(translate(QStringLiteral("DeviceConfig.Serial")));
    ui->label_channel_number->setText(translate(QStringLiteral("NvrConfig.ChannelNumber")));
    ui->label_hdd_number->setText(translate(QStringLiteral("NvrConfig.HDDNumber")));
    ui->label_resolution->setText(translate(QStringLiteral("NvrConfig.Resolution")));
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));
}

void NvrDeviceInfo::load()
{
    loadDeviceParams();
}

void NvrDeviceInfo::loadDeviceParams()
{
    QJsonObject data;
    if (!readForm(kForm, &data))
        return;
    ui->edit_name->setText(data.value(QStringLiteral("DVRName")).toString());
    // Read back from the field on purpose: if the field holds 10 characters and the recorder sent
    // 14, the 10 shown are remembered, and an untouched name compares equal.
    m_shownName = ui->edit_name->text();
    ui->edit_serial->setText(data.value(QStringLiteral("SerialNumber")).toString());
    ui->edit_hdd_number->setText(QString::number(data.value(QStringLiteral("DiskNum")).toInt()));
    ui->edit_channel_number->setText(QString::number(data.value(QStringLiteral("ChanNum")).toInt()));
    ui->edit_type->setText(typeName(data.value(QStringLiteral("DVRType")).toInt()));

    // Each entry is a pair [value, name]; anything else names no resolution.
    for (const QJsonValue &entry : data.value(QStringLiteral("SupportLocalRes")).toArray()) {
        const QJsonArray pair = entry.toArray();
        // An entry such as [3, "1024x768"] adds the text "1024x768" with 3 as its data.
        if (pair.size() >= 2 && pair.at(1).isString())
            ui->cbx_resolution->addItem(pair.at(1).toString(), pair.at(0).toInt());
    }
    const QString shown = data.value(QStringLiteral("CurLocalRes")).toString();
    // The current resolution is reported by name, so it is looked up by text. If it is not found
    // the selection stays as it is, and m_resolutionPicked keeps that unrelated entry from being
    // sent.
    const int current = ui->cbx_resolution->findText(shown, Qt::MatchExactly);
    if (current >= 0)
        ui->cbx_resolution->setCurrentIndex(current);
}

void NvrDeviceInfo::slot_save()
{
    QJsonObject changes;
    if (ui->edit_name->text() != m_shownName)
        changes.insert(QStringLiteral("DVRName"), ui->edit_name->text());
    // The name is sent, not the number stored with the item, because "CurLocalRes" carries the
    // name when read as well.
    if (m_resolutionPicked)
        changes.insert(QStringLiteral("CurLocalRes"), ui->cbx_resolution->currentText());
    // After a failed write the remembered name stays the old one, so the next save sends the
    // change again.
    if (!writeForm(kForm, changes))
        return;
    // What was sent is now the recorder's: the next save compares with it.
    m_shownName = ui->edit_name->text();
}
