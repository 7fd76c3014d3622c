#include "MotionDetect.h"
#include "ui_MotionDetect.h"

#include "AlarmLinkage.h"
#include "AlarmScheduleEditor.h"
#include "JsonValues.h"
#include "LabelTranslation.h"
#include "PlayWidget.h"
#include "Translate.h"

#include <QJsonArray>

namespace {

const QString kSounds = QStringLiteral("frmAudioAlarmCfg");
const QString kMotion = QStringLiteral("frmMotionDetPara");
const QString kDetect = QStringLiteral("Detect");
const char kIsDraw[] = "isDraw";

} // namespace

MotionDetect::MotionDetect(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType), ui(std::make_unique<Ui::MotionDetect>())
{
    ui->setupUi(this);
    m_linkage = AlarmLinkage{ui->chx_audio, ui->cbx_audio, ui->chx_light};
    m_schedule = new AlarmScheduleEditor(this, this);
    for (int level = 0; level < 6; ++level)
        ui->cbx_sensitivity->addItem(QString::number(level + 1), level);

    setWindowTitle(translate(QStringLiteral("DeviceConfig.MotionDetect")));
    m_schedule->translateCaptions();
    ui->gbx_linkage->setTitle(translate(QStringLiteral("DeviceConfig.LinkageSetting")));
    translateTexts({{ui->btn_save, "Public.Save"},
                    {ui->chx_enable, "DeviceConfig.MotionEnable"},
                    {ui->label_sensitivity, "DeviceConfig.Sensitive"},
                    {ui->btn_draw, "DeviceConfig.Draw"},
                    {ui->btn_clear, "DeviceConfig.Clear"},
                    {ui->label_audio, "DeviceConfig.Audio"},
                    {ui->label_light, "DeviceConfig.Light"}});
    ui->btn_draw->setProperty(kIsDraw, false);
    ui->chx_enable->setChecked(true);

    FormBinding sounds;
    sounds.form = kSounds;
    sounds.readFailedKey = QStringLiteral("DeviceConfig.GetAlarmConfigFailed");
    AlarmLinkage::limitSoundList(&sounds);
    addForm(sounds);
    FormBinding motion;
    motion.form = kMotion;
    motion.queryData = QueryData::Object;
    motion.holder = ui->tw_time;
    motion.property = "Data";
    motion.readFailedKey = QStringLiteral("DeviceConfig.GetVideoMotionParaFailed");
    motion.writeFailedKey = QStringLiteral("DeviceConfig.SetVideoMotionParaFailed");
    AlarmScheduleEditor::limitAlarmTime(&motion);
    addForm(motion);

    connect(ui->btn_draw, &QPushButton::clicked, this, &MotionDetect::slot_draw);
    connect(ui->btn_clear, &QPushButton::clicked, this, &MotionDetect::slot_clear);
    connect(ui->btn_add, &QPushButton::clicked, this, &MotionDetect::slot_add);
    connect(ui->btn_delete, &QPushButton::clicked, this, &MotionDetect::slot_delete);
    connect(ui->btn_save, &QPushButton::clicked, this, &MotionDetect::slot_save);
    connect(ui->chx_enable, &QCheckBox::stateChanged, this, &MotionDetect::slot_state_changed);
    connect(ui->chx_audio, &QCheckBox::stateChanged, this, &MotionDetect::slot_audio_state_changed);
    updateEnabled();
}

MotionDetect::~MotionDetect() = default;

void MotionDetect::setPlayWidget(PlayWidget *preview)
{
    takePreview(preview);
}

void MotionDetect::takePreview(QWidget *preview)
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

QList<QWidget *> MotionDetect::controls() const
{
    return {ui->chx_enable, ui->cbx_sensitivity, ui->chx_audio, ui->cbx_audio, ui->chx_light};
}

void MotionDetect::stopDrawing()
{
    ui->btn_draw->setText(translate(QStringLiteral("DeviceConfig.Draw")));
    ui->btn_draw->setProperty(kIsDraw, false);
    if (m_preview)
        m_preview->setDrawing(false, kDetect);
}

void MotionDetect::updateEnabled()
{
    const bool on = ui->chx_enable->isChecked();
    ui->gbx_linkage->setEnabled(on);
    ui->gbx_deploy_time->setEnabled(on);
    ui->cbx_sensitivity->setEnabled(on);
    // Without a preview there is nothing to draw on.
    ui->btn_draw->setEnabled(on && m_preview);
    ui->btn_clear->setEnabled(on && m_preview);
}

void MotionDetect::load()
{
    // The sound list first: the motion settings pick their sound from it.
    loadAudioList();
    loadMotionParams();
}

void MotionDetect::resizeEvent(QResizeEvent *event)
{
    ConfigPage::resizeEvent(event);
    m_schedule->resizeColumns();
}

void MotionDetect::loadAudioList()
{
    QJsonObject data;
    if (readForm(kSounds, &data))
        m_linkage.fillSounds(data);
}

void MotionDetect::loadMotionParams()
{
    QJsonObject data;
    if (!readForm(kMotion, &data))
        return;
    ui->chx_enable->setChecked(jsonInt(data.value(QStringLiteral("Enable"))) == 1);
    // A level the list lacks shows none and goes back as read.
    const int sensitive = jsonInt(data.value(QStringLiteral("Sensitive")));
    ui->cbx_sensitivity->setCurrentIndex(sensitive >= 0 && sensitive < ui->cbx_sensitivity->count() ? sensitive : -1);
    m_schedule->loadAlarmTime(data.value(QStringLiteral("AlarmTime")).toArray());
    m_linkage.show(data);
    if (m_preview)
        m_preview->setMotionGrid(data.value(QStringLiteral("MotionScope")).toArray());
    m_shown.remember(controls());
}

void MotionDetect::saveMotionParams()
{
    if (!checkWritable(kMotion))
        return;
    const QJsonObject kept = keptData(kMotion);
    QJsonObject changes;
    m_shown.addFlag(ui->chx_enable, QStringLiteral("Enable"), &changes);
    if (m_shown.changed(ui->cbx_sensitivity) && ui->cbx_sensitivity->currentIndex() >= 0)
        changes.insert(QStringLiteral("Sensitive"), ui->cbx_sensitivity->currentIndex());
    changes.insert(QStringLiteral("AlarmTime"), m_schedule->alarmTime());
    m_linkage.addChanges(m_shown, kept, &changes);
    // Without a preview the grid was never shown, so it goes back as read.
    if (m_preview)
        changes.insert(QStringLiteral("MotionScope"), m_preview->motionGridToJson());
    if (writeForm(kMotion, changes))
        m_shown.remember(controls());
}

void MotionDetect::slot_draw()
{
    if (!m_preview)
        return;
    const bool drawing = !ui->btn_draw->property(kIsDraw).toBool();
    ui->btn_draw->setText(translate(drawing ? QStringLiteral("DeviceConfig.Stop") : QStringLiteral("DeviceConfig.Draw")));
    ui->btn_draw->setProperty(kIsDraw, drawing);
    m_preview->setDrawing(drawing, kDetect);
}

void MotionDetect::slot_clear()
{
    if (m_preview)
        m_preview->clearDrawing();
}

void MotionDetect::slot_add()
{
    m_schedule->addSpan();
}

void MotionDetect::slot_delete()
{
    m_schedule->deleteSpan();
}

void MotionDetect::slot_save()
{
    saveMotionParams();
}

void MotionDetect::slot_state_changed(int)
{
    if (!ui->chx_enable->isChecked())
        stopDrawing();
    updateEnabled();
}

void MotionDetect::slot_audio_state_changed(int)
{
    ui->cbx_audio->setEnabled(ui->chx_audio->isChecked());
}
