/*
 * Shows and saves a camera's person detection through two device forms, one for the detection
 * itself and one for the linked alarm. load() fills the controls and, after each successful read,
 * remembers their state in that form's own baseline, which saving uses to find the changes.
 * slot_save() checks the input and both forms first, then writes the detection and, if that
 * succeeded, the linkage. The drawn areas live in the preview and not in a baseline, so they go
 * out with each detection write while a preview exists.
 */
#include "HumanDetect.h"
#include "ui_HumanDetect.h"

#include "AlarmLinkage.h"
#include "AlarmScheduleEditor.h"
#include "JsonValues.h"
#include "LabelTranslation.h"
#include "PlayWidget.h"
#include "Translate.h"

#include <QIntValidator>
#include <QJsonArray>

namespace {

const QString kLinkage = QStringLiteral("frmDetectLinkPara");
const QString kDetection = QStringLiteral("frmVideoPersonPara");
const QString kDetectMode = QStringLiteral("Detect");
const QString kMaskMode = QStringLiteral("Mask");
const int kMasks = 4;

// Masks count from 0, so the keys run from "MaskRegion0" to "MaskRegion3".
QString maskKey(int i)
{
    return QStringLiteral("MaskRegion%1").arg(i);
}

// A region as the device holds it; missing members read 0.
void regionOf(const QJsonValue &value, double *x, double *y, double *w, double *h)
{
    const QJsonObject r = value.toObject();
    *x = r.value(QStringLiteral("X")).toDouble();
    *y = r.value(QStringLiteral("Y")).toDouble();
    *w = r.value(QStringLiteral("W")).toDouble();
    *h = r.value(QStringLiteral("H")).toDouble();
}

} // namespace

HumanDetect::HumanDetect(QWidget *parent, const QString &deviceId, int deviceType)
    : DetectionPage(parent, deviceId, deviceType), ui(std::make_unique<Ui::HumanDetect>())
{
    ui->setupUi(this);
    // drawMode() goes by list position, so the detection area must stay entry 0.
    ui->cbx_area_type->addItem(translate(QStringLiteral("DeviceConfig.DetectingArea")), 0);
    ui->cbx_area_type->addItem(translate(QStringLiteral("DeviceConfig.ShieldingArea")), 1);
    ui->edit_range->setValidator(new QIntValidator(kMinSizeLow, kMinSizeHigh, ui->edit_range));

    setWindowTitle(translate(QStringLiteral("DeviceConfig.HumanDetect")));
    ui->gbx_setup->setTitle(translate(QStringLiteral("DeviceConfig.Setup")));
    translateTexts({{ui->btn_save, "Public.Save"},
                    {ui->chx_enable, "DeviceConfig.HumanEnable"},
                    {ui->label_area_type, "DeviceConfig.AreaType"}});
    ui->label_range->setText(translate(QStringLiteral("DeviceConfig.MinPixel")) + QStringLiteral("(30-300)"));
    setUpDetection(Widgets::of(
        ui.get(), {ui->gbx_setup, ui->gbx_linkage, ui->gbx_deploy_time, ui->cbx_area_type, ui->btn_add}));

    FormBinding linkage;
    linkage.form = kLinkage;
    linkage.slot = QJsonObject{{QStringLiteral("DetectLinkType"), 16}, {QStringLiteral("AlarmTimeType"), 1}};
    linkage.holder = ui->tw_time;
    linkage.property = "Data";
    linkage.readFailedKey = QStringLiteral("DeviceConfig.GetAlarmTimeFailed");
    linkage.writeFailedKey = QStringLiteral("DeviceConfig.SetAlarmTimeFailed");
    AlarmScheduleEditor::limitAlarmTime(&linkage);
    addForm(linkage);
    FormBinding detection;
    detection.form = kDetection;
    detection.queryData = QueryData::Object;
    detection.property = "Data";
    detection.readFailedKey = QStringLiteral("DeviceConfig.GetVideoPersonParaFailed");
    detection.writeFailedKey = QStringLiteral("DeviceConfig.SetVideoPersonParaFailed");
    detection.writeSuccessKey.clear(); // the linkage's write tells the outcome
    addForm(detection);

    connect(ui->btn_save, &QPushButton::clicked, this, &HumanDetect::slot_save);
    // Connected after the entries were added, so filling the list does not trigger a change of
    // draw mode.
    connect(ui->cbx_area_type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HumanDetect::slot_area_type_changed);
}

HumanDetect::~HumanDetect() = default;

QString HumanDetect::drawMode() const
{
    return ui->cbx_area_type->currentIndex() == 0 ? kDetectMode : kMaskMode;
}

// Has to hold each control that saveDetection() compares, since the baseline is taken from this
// list.
QList<QWidget *> HumanDetect::detectionControls() const
{
    return {ui->chx_enable, ui->edit_range};
}

QList<QWidget *> HumanDetect::linkageControls() const
{
    return {ui->chx_audio, ui->cbx_audio, ui->chx_light};
}

void HumanDetect::load()
{
    // The sound list first: the linkage picks its sound from it.
    loadAudioList();
    loadLinkage();
    loadDetection();
}

void HumanDetect::loadLinkage()
{
    QJsonObject data;
    // A failed read returns before the baseline is taken, so placeholder values are not remembered
    // as the camera's.
    if (!readForm(kLinkage, &data))
        return;
    showAlarm(data);
    m_linkageShown.remember(linkageControls());
}

void HumanDetect::loadDetection()
{
    QJsonObject data;
    if (!readForm(kDetection, &data))
        return;
    // Only 1 counts as on; a missing or other value shows as off.
    ui->chx_enable->setChecked(jsonInt(data.value(QStringLiteral("Enable"))) == 1);
    ui->edit_range->setText(QString::number(jsonInt(data.value(QStringLiteral("MinSize")))));
    if (preview()) {
        double x, y, w, h;
        regionOf(data.value(QStringLiteral("DetectRegion")), &x, &y, &w, &h);
        preview()->setDetectRect(x, y, w, h);
        // A missing mask is passed on as zeros and not skipped, which keeps the calls in step with
        // the indexes 0 to 3 that saveDetection() asks for.
        for (int i = 0; i < kMasks; ++i) {
            regionOf(data.value(maskKey(i)), &x, &y, &w, &h);
            preview()->addMaskRect(x, y, w, h);
        }
    }
    m_detectionShown.remember(detectionControls());
}

void HumanDetect::slot_save()
{
    // Every check before the first write: the linkage must not be left half saved.
    const QString size = ui->edit_range->text().trimmed();
    if (size.isEmpty()) {
        showHint(translate(QStringLiteral("DeviceConfig.MinPixelIsEmpty")));
        return;
    }
    // The validator does not settle this: it tolerates unfinished typing such as "5", and a size
    // set by loadDetection() bypasses it. So 29 and 301 are refused here, 30 and 300 pass.
    bool number = false;
    const int minSize = size.toInt(&number);
    if (!number || minSize < kMinSizeLow || minSize > kMinSizeHigh) {
        showHint(translate(QStringLiteral("DeviceConfig.MinPixelOutOfRange")));
        return;
    }
    if (!checkWritable(kDetection) || !checkWritable(kLinkage))
        return;
    if (saveDetection())
        saveLinkage();
}

bool HumanDetect::saveDetection()
{
    QJsonObject changes;
    m_detectionShown.addFlag(ui->chx_enable, QStringLiteral("Enable"), &changes);
    // The conversion cannot fail here, because slot_save() has already checked the same trimmed
    // text.
    if (m_detectionShown.changed(ui->edit_range))
        changes.insert(QStringLiteral("MinSize"), ui->edit_range->text().trimmed().toInt());
    // Without a preview the areas were never shown, so they go back as read.
    if (preview()) {
        changes.insert(QStringLiteral("DetectRegion"), preview()->detectRectToJson());
        for (int i = 0; i < kMasks; ++i)
            changes.insert(maskKey(i), preview()->maskRectToJson(i));
    }
    if (!writeForm(kDetection, changes))
        return false;
    // Taken only after a successful write, so a failed one leaves the changes to be found again.
    // If the linkage write fails afterwards, the next save no longer counts these controls as
    // changed.
    m_detectionShown.remember(detectionControls());
    return true;
}

void HumanDetect::saveLinkage()
{
    const QJsonObject kept = keptData(kLinkage);
    QJsonObject changes;
    // Only differences from the linkage baseline are collected, with the form as last read at
    // hand.
    addAlarmChanges(m_linkageShown, kept, &changes);
    if (writeForm(kLinkage, changes))
        m_linkageShown.remember(linkageControls());
}

// The index is not needed, because drawMode() reads the list itself.
void HumanDetect::slot_area_type_changed(int)
{
    updateDrawMode();
}
