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

const QString kSounds = QStringLiteral("frmAudioAlarmCfg");
const QString kLinkage = QStringLiteral("frmDetectLinkPara");
const QString kDetection = QStringLiteral("frmVideoPersonPara");
const QString kDetectMode = QStringLiteral("Detect");
const QString kMaskMode = QStringLiteral("Mask");
const char kIsDraw[] = "isDraw";
const int kMasks = 4;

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
    : ConfigPage(parent, deviceId, deviceType), ui(std::make_unique<Ui::HumanDetect>())
{
    ui->setupUi(this);
    m_linkage = AlarmLinkage{ui->chx_audio, ui->cbx_audio, ui->chx_light};
    m_schedule = new AlarmScheduleEditor(this, this);
    ui->cbx_area_type->addItem(translate(QStringLiteral("DeviceConfig.DetectingArea")), 0);
    ui->cbx_area_type->addItem(translate(QStringLiteral("DeviceConfig.ShieldingArea")), 1);
    ui->edit_range->setValidator(new QIntValidator(kMinSizeLow, kMinSizeHigh, ui->edit_range));
    ui->btn_draw->setProperty(kIsDraw, false);

    setWindowTitle(translate(QStringLiteral("DeviceConfig.HumanDetect")));
    m_schedule->translateCaptions();
    ui->gbx_setup->setTitle(translate(QStringLiteral("DeviceConfig.Setup")));
    ui->gbx_linkage->setTitle(translate(QStringLiteral("DeviceConfig.LinkageSetting")));
    translateTexts({{ui->btn_save, "Public.Save"},
                    {ui->chx_enable, "DeviceConfig.HumanEnable"},
                    {ui->label_area_type, "DeviceConfig.AreaType"},
                    {ui->btn_draw, "DeviceConfig.Draw"},
                    {ui->btn_clear, "DeviceConfig.Clear"},
                    {ui->label_audio, "DeviceConfig.Audio"},
                    {ui->label_light, "DeviceConfig.Light"}});
    ui->label_range->setText(translate(QStringLiteral("DeviceConfig.MinPixel")) + QStringLiteral("(30-300)"));
    ui->chx_enable->setChecked(true);

    FormBinding sounds;
    sounds.form = kSounds;
    sounds.readFailedKey = QStringLiteral("DeviceConfig.GetAlarmConfigFailed");
    AlarmLinkage::limitSoundList(&sounds);
    addForm(sounds);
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

    connect(ui->btn_draw, &QPushButton::clicked, this, &HumanDetect::slot_draw);
    connect(ui->btn_clear, &QPushButton::clicked, this, &HumanDetect::slot_clear);
    connect(ui->btn_add, &QPushButton::clicked, this, &HumanDetect::slot_add);
    connect(ui->btn_delete, &QPushButton::clicked, this, &HumanDetect::slot_delete);
    connect(ui->btn_save, &QPushButton::clicked, this, &HumanDetect::slot_save);
    connect(ui->chx_enable, &QCheckBox::stateChanged, this, &HumanDetect::slot_state_changed);
    connect(ui->chx_audio, &QCheckBox::stateChanged, this, &HumanDetect::slot_audio_state_changed);
    connect(ui->cbx_area_type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HumanDetect::slot_area_type_changed);
    updateEnabled();
}

HumanDetect::~HumanDetect() = default;

void HumanDetect::setPlayWidget(PlayWidget *preview)
{
    takePreview(preview);
}

void HumanDetect::takePreview(QWidget *preview)
{
    if (preview) {
        preview->setParent(this);
        ui->widget_video->hide();
        preview->move(ui->widget_video->pos());
        preview->show();
    } else {
        ui->widget_video->show();
    }
    // Only the client's preview draws; another stands in place of the picture alone.
    m_preview = qobject_cast<PlayWidget *>(preview);
    stopDrawing();
    updateEnabled();
}

QString HumanDetect::drawMode() const
{
    return ui->cbx_area_type->currentIndex() == 0 ? kDetectMode : kMaskMode;
}

void HumanDetect::stopDrawing()
{
    ui->btn_draw->setText(translate(QStringLiteral("DeviceConfig.Draw")));
    ui->btn_draw->setProperty(kIsDraw, false);
    if (m_preview)
        m_preview->setDrawing(false, drawMode());
}

void HumanDetect::updateEnabled()
{
    const bool on = ui->chx_enable->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(ui->gbx_setup), static_cast<QWidget *>(ui->gbx_linkage),
                       static_cast<QWidget *>(ui->gbx_deploy_time), static_cast<QWidget *>(ui->cbx_area_type),
                       static_cast<QWidget *>(ui->btn_add)})
        w->setEnabled(on);
    // Without a preview there is nothing to draw on.
    ui->btn_draw->setEnabled(on && m_preview);
    ui->btn_clear->setEnabled(on && m_preview);
}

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

void HumanDetect::resizeEvent(QResizeEvent *event)
{
    ConfigPage::resizeEvent(event);
    m_schedule->resizeColumns();
}

void HumanDetect::loadAudioList()
{
    QJsonObject data;
    if (readForm(kSounds, &data))
        m_linkage.fillSounds(data);
}

void HumanDetect::loadLinkage()
{
    QJsonObject data;
    if (!readForm(kLinkage, &data))
        return;
    m_schedule->loadAlarmTime(data.value(QStringLiteral("AlarmTime")).toArray());
    m_linkage.show(data);
    m_linkageShown.remember(linkageControls());
}

void HumanDetect::loadDetection()
{
    QJsonObject data;
    if (!readForm(kDetection, &data))
        return;
    ui->chx_enable->setChecked(jsonInt(data.value(QStringLiteral("Enable"))) == 1);
    ui->edit_range->setText(QString::number(jsonInt(data.value(QStringLiteral("MinSize")))));
    if (m_preview) {
        double x, y, w, h;
        regionOf(data.value(QStringLiteral("DetectRegion")), &x, &y, &w, &h);
        m_preview->setDetectRect(x, y, w, h);
        for (int i = 0; i < kMasks; ++i) {
            regionOf(data.value(maskKey(i)), &x, &y, &w, &h);
            m_preview->addMaskRect(x, y, w, h);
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
    if (m_detectionShown.changed(ui->edit_range))
        changes.insert(QStringLiteral("MinSize"), ui->edit_range->text().trimmed().toInt());
    // Without a preview the areas were never shown, so they go back as read.
    if (m_preview) {
        changes.insert(QStringLiteral("DetectRegion"), m_preview->detectRectToJson());
        for (int i = 0; i < kMasks; ++i)
            changes.insert(maskKey(i), m_preview->maskRectToJson(i));
    }
    if (!writeForm(kDetection, changes))
        return false;
    m_detectionShown.remember(detectionControls());
    return true;
}

void HumanDetect::saveLinkage()
{
    const QJsonObject kept = keptData(kLinkage);
    QJsonObject changes{{QStringLiteral("AlarmTime"), m_schedule->alarmTime()}};
    m_linkage.addChanges(m_linkageShown, kept, &changes);
    if (writeForm(kLinkage, changes))
        m_linkageShown.remember(linkageControls());
}

void HumanDetect::slot_draw()
{
    if (!m_preview)
        return;
    const bool drawing = !ui->btn_draw->property(kIsDraw).toBool();
    ui->btn_draw->setText(translate(drawing ? QStringLiteral("DeviceConfig.Stop") : QStringLiteral("DeviceConfig.Draw")));
    ui->btn_draw->setProperty(kIsDraw, drawing);
    m_preview->setDrawing(drawing, drawMode());
}

void HumanDetect::slot_clear()
{
    if (m_preview)
        m_preview->clearDrawing();
}

void HumanDetect::slot_area_type_changed(int)
{
    if (m_preview)
        m_preview->setDrawing(ui->btn_draw->property(kIsDraw).toBool(), drawMode());
}

void HumanDetect::slot_add()
{
    m_schedule->addSpan();
}

void HumanDetect::slot_delete()
{
    m_schedule->deleteSpan();
}

void HumanDetect::slot_state_changed(int)
{
    if (!ui->chx_enable->isChecked())
        stopDrawing();
    updateEnabled();
}

void HumanDetect::slot_audio_state_changed(int)
{
    ui->cbx_audio->setEnabled(ui->chx_audio->isChecked());
}
