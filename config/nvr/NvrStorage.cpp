/*
 * Shows two recorder switches as check boxes and writes them back together as one form. The first
 * show reads the form, sets the boxes and remembers their state in m_shown. Save compares the
 * boxes with that state to build the changes, so a read has to come first, and Save is enabled by
 * its success.
 */
#include "NvrStorage.h"
#include "ui_NvrStorage.h"

#include "Translate.h"

namespace {

const QString kForm = QStringLiteral("frmIgnoreSmartError");
const QString kAutoRotate = QStringLiteral("AutoRotate");
const QString kIgnoreError = QStringLiteral("IngoreError"); // the recorder's spelling

// The switches are read on channel 1 with the query text "{}" and written on channel 0.
constexpr int kReadChannel = 1;
constexpr int kWriteChannel = 0;

} // namespace

// Requests without "Dev", the read's query "Data" the text "{}".
NvrStorage::NvrStorage(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, PageFrameOptions{HintPolicy::ByFlag, false, QueryData::Text}),
      ui(std::make_unique<Ui::NvrStorage>())
{
    ui->setupUi(this);
    initTexts();

    FormBinding binding;
    binding.form = kForm;
    binding.ch = kReadChannel;
    binding.readHint = false;
    binding.writeFailedKey = QStringLiteral("DeviceConfig.ModifyFailed");
    binding.writeSuccessKey = QStringLiteral("DeviceConfig.ModifySuccess");
    // From here on the form is addressed by its name, kForm, in both readForm and writeForm.
    addForm(binding);

    // Nothing to write back until the switches were read.
    ui->btn_save->setEnabled(false);
    connect(ui->btn_save, &QPushButton::clicked, this, &NvrStorage::slot_save);
}

NvrStorage::~NvrStorage() = default;

void NvrStorage::initTexts()
{
    ui->chx_auto_rotary->setText(translate(QStringLiteral("NvrConfig.AutoRotary")));
    ui->chx_smart->setText(translate(QStringLiteral("NvrConfig.IgnoreSmartError")));
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));
}

void NvrStorage::load()
{
    getIgnoreSmartError();
}

void NvrStorage::slot_save()
{
    setIgnoreSmartError();
}

void NvrStorage::getIgnoreSmartError()
{
    QJsonObject data;
    const bool read = readForm(kForm, &data);
    // A failed read leaves the boxes as they were and keeps Save disabled.
    ui->btn_save->setEnabled(read);
    if (!read)
        return;
    // On only when exactly 1.
    ControlBaseline::showFlag(ui->chx_auto_rotary, data.value(kAutoRotate));
    ControlBaseline::showFlag(ui->chx_smart, data.value(kIgnoreError));
    // Taken after both boxes are set, so that the remembered state is the recorder's and not the
    // one before the read.
    m_shown.remember({ui->chx_auto_rotary, ui->chx_smart});
}

void NvrStorage::setIgnoreSmartError()
{
    QJsonObject changes;
    m_shown.addFlag(ui->chx_auto_rotary, kAutoRotate, &changes);
    m_shown.addFlag(ui->chx_smart, kIgnoreError, &changes);
    // The remembered state moves on only after a successful write; after a failed one the next
    // Save still finds the same differences and sends them again.
    if (writeForm(kForm, changes, kWriteChannel))
        m_shown.remember({ui->chx_auto_rotary, ui->chx_smart});
}
