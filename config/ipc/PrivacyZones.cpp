/*
 * Lets the operator edit mask rectangles on a borrowed preview and exchanges them, with one
 * switch, with the camera. The rectangles live in the preview alone: loading puts them in, drawing
 * and clearing change them there, and saving reads them out. The drawing mode is kept twice, as a
 * property of the Draw button and in the preview, and the two are set together. The page also
 * works with no preview, handling just the switch.
 */
#include "PrivacyZones.h"
#include "ui_PrivacyZones.h"

#include "JsonValues.h"
#include "LabelTranslation.h"
#include "PlayWidget.h"
#include "Translate.h"

#include <QJsonArray>

namespace {

const QString kForm = QStringLiteral("frmVideoShelterPara");
const QString kEnable = QStringLiteral("EnableHide");
const QString kShelters = QStringLiteral("Shelters");
const QString kMode = QStringLiteral("Detect");

PageFrameOptions privacyOptions()
{
    PageFrameOptions options;
    options.hints = HintPolicy::Always;
    return options;
}

} // namespace

PrivacyZones::PrivacyZones(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, privacyOptions()), ui(std::make_unique<Ui::PrivacyZones>())
{
    ui->setupUi(this);
    initForm();
    // Set before the signal is connected below, so the state slot does not run during
    // construction.
    ui->chx_enable->setChecked(true);

    FormBinding binding;
    binding.form = kForm;
    binding.property = "Data";
    binding.readFailedKey = QStringLiteral("DeviceConfig.GetPrivacyZonesFailed");
    binding.writeFailedKey = QStringLiteral("DeviceConfig.SetPrivacyZonesFailed");
    addForm(binding);

    connect(ui->btn_draw, &QPushButton::clicked, this, &PrivacyZones::slot_draw);
    connect(ui->btn_clear, &QPushButton::clicked, this, &PrivacyZones::slot_clear);
    connect(ui->btn_save, &QPushButton::clicked, this, &PrivacyZones::slot_save);
    connect(ui->chx_enable, &QCheckBox::stateChanged, this, &PrivacyZones::slot_state_changed);
}

PrivacyZones::~PrivacyZones() = default;

void PrivacyZones::initForm()
{
    translateTexts({{ui->chx_enable, "DeviceConfig.PrivacyEnable"},
                    {ui->btn_draw, "DeviceConfig.Draw"},
                    {ui->btn_clear, "DeviceConfig.Clear"},
                    {ui->btn_save, "Public.Save"}});
}

void PrivacyZones::takePreview(QWidget *preview)
{
    // Gives null for a null or a different kind of widget. The pointer also turns null by itself
    // when the preview is destroyed, which is why each use tests it first.
    m_preview = qobject_cast<PlayWidget *>(preview);
    if (!preview)
        return;
    // Changing the parent hides a widget in Qt, so the show() call below is needed even if the
    // preview was visible before.
    preview->setParent(this);
    ui->widget_video->hide();
    preview->move(ui->widget_video->pos());
    preview->show();
    // Another page may have left the preview drawing; this page starts with it off.
    stopDrawing();
}

void PrivacyZones::load()
{
    loadShelters();
    // Save is usable only once the form has been read, since a write builds on the data read.
    ui->btn_save->setEnabled(isFormRead(kForm));
}

void PrivacyZones::loadShelters()
{
    QJsonObject data;
    if (!readForm(kForm, &data))
        return;
    // Only 1 ticks the box. If this changes the box, slot_state_changed runs at once, so loading a
    // switched-off form also ends drawing and disables Draw and Clear.
    ui->chx_enable->setChecked(jsonInt(data.value(kEnable)) == 1);
    if (m_preview)
        m_preview->setPrivacyRects(data.value(kShelters).toArray());
    m_shown.remember({ui->chx_enable});
}

// Can be called in any state: it sets the button and the preview to "off" whether or not drawing
// was on.
void PrivacyZones::stopDrawing()
{
    ui->btn_draw->setText(translate(QStringLiteral("DeviceConfig.Draw")));
    ui->btn_draw->setProperty("isDraw", false);
    if (m_preview)
        m_preview->setDrawing(false, kMode);
}

void PrivacyZones::slot_draw()
{
    // The property does not exist until it is first set; reading it then gives an invalid value,
    // which converts to false, so a first click starts drawing.
    if (ui->btn_draw->property("isDraw").toBool()) {
        stopDrawing();
        return;
    }
    ui->btn_draw->setText(translate(QStringLiteral("DeviceConfig.Stop")));
    ui->btn_draw->setProperty("isDraw", true);
    if (m_preview)
        m_preview->setDrawing(true, kMode);
}

// Clears the preview only; the camera keeps its masks until Save.
void PrivacyZones::slot_clear()
{
    if (m_preview)
        m_preview->clearDrawing();
}

void PrivacyZones::slot_state_changed(int)
{
    const bool on = ui->chx_enable->isChecked();
    ui->btn_draw->setEnabled(on);
    ui->btn_clear->setEnabled(on);
    if (!on)
        stopDrawing();
}

void PrivacyZones::slot_save()
{
    QJsonObject changes;
    // A switch value the box cannot show (such as 2) goes back as read unless the
    // operator changes the box.
    m_shown.addFlag(ui->chx_enable, kEnable, &changes);
    // Without a preview there are no rectangles to read out, so the member is left out of the
    // changes rather than sent empty.
    if (m_preview)
        changes.insert(kShelters, m_preview->privacyRectsToJson());
    if (writeForm(kForm, changes))
        loadShelters(); // the preview shows the masks as the camera now holds them
}
