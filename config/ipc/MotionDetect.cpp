/*
 * Shows the camera's motion settings in the controls and in the grid on the preview, and writes
 * back what differs. Loading ends by remembering the state of the controls, and saving compares
 * against that baseline to decide which members to send. The grid is the exception: it is sent
 * whenever there is a preview. Reading must therefore come before saving.
 */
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

const QString kMotion = QStringLiteral("frmMotionDetPara");

} // namespace

MotionDetect::MotionDetect(QWidget *parent, const QString &deviceId, int deviceType)
    : DetectionPage(parent, deviceId, deviceType), ui(std::make_unique<Ui::MotionDetect>())
{
    ui->setupUi(this);
    // The text counts from 1 while the stored level counts from 0: level 3 is shown as "4". The
    // index in the list equals the camera's level, and both load and save rely on that.
    for (int level = 0; level < 6; ++level)
        ui->cbx_sensitivity->addItem(QString::number(level + 1), level);

    setWindowTitle(translate(QStringLiteral("DeviceConfig.MotionDetect")));
    translateTexts({{ui->btn_save, "Public.Save"},
                    {ui->chx_enable, "DeviceConfig.MotionEnable"},
                    {ui->label_sensitivity, "DeviceConfig.Sensitive"}});
    setUpDetection(Widgets::of(ui.get(), {ui->gbx_linkage, ui->gbx_deploy_time, ui->cbx_sensitivity}));

    FormBinding motion;
    motion.form = kMotion;
    motion.queryData = QueryData::Object;
    motion.holder = ui->tw_time;
    motion.property = "Data";
    motion.readFailedKey = QStringLiteral("DeviceConfig.GetVideoMotionParaFailed");
    motion.writeFailedKey = QStringLiteral("DeviceConfig.SetVideoMotionParaFailed");
    AlarmScheduleEditor::limitAlarmTime(&motion);
    addForm(motion);

    connect(ui->btn_save, &QPushButton::clicked, this, &MotionDetect::slot_save);
}

MotionDetect::~MotionDetect() = default;

// The controls whose changes are tracked. A new input that is to be compared on save has to be
// added here, or no baseline is kept for it.
QList<QWidget *> MotionDetect::controls() const
{
    return {ui->chx_enable, ui->cbx_sensitivity, ui->chx_audio, ui->cbx_audio, ui->chx_light};
}

void MotionDetect::load()
{
    // The sound list first: the motion settings pick their sound from it.
    loadAudioList();
    loadMotionParams();
}

void MotionDetect::loadMotionParams()
{
    QJsonObject data;
    if (!readForm(kMotion, &data))
        return;
    ui->chx_enable->setChecked(jsonInt(data.value(QStringLiteral("Enable"))) == 1);
    // A level the list lacks shows none and goes back as read.
    const int sensitive = jsonInt(data.value(QStringLiteral("Sensitive")));
    // With six entries, 5 selects the last one, while 6 or -2 gives index -1, an empty selection.
    ui->cbx_sensitivity->setCurrentIndex(sensitive >= 0 && sensitive < ui->cbx_sensitivity->count() ? sensitive : -1);
    showAlarm(data);
    if (preview())
        preview()->setMotionGrid(data.value(QStringLiteral("MotionScope")).toArray());
    // Taken last, once the controls hold the camera's values; taken earlier, the loading itself
    // would count as an operator's change.
    m_shown.remember(controls());
}

void MotionDetect::saveMotionParams()
{
    if (!checkWritable(kMotion))
        return;
    const QJsonObject kept = keptData(kMotion);
    QJsonObject changes;
    m_shown.addFlag(ui->chx_enable, QStringLiteral("Enable"), &changes);
    // The index test keeps -1 from being sent as a sensitivity when the box shows no level.
    if (m_shown.changed(ui->cbx_sensitivity) && ui->cbx_sensitivity->currentIndex() >= 0)
        changes.insert(QStringLiteral("Sensitive"), ui->cbx_sensitivity->currentIndex());
    addAlarmChanges(m_shown, kept, &changes);
    // Without a preview the grid was never shown, so it goes back as read.
    if (preview())
        changes.insert(QStringLiteral("MotionScope"), preview()->motionGridToJson());
    // The baseline moves on only after a successful write, so after a failure the same changes are
    // still found by the next save.
    if (writeForm(kMotion, changes))
        m_shown.remember(controls());
}

void MotionDetect::slot_save()
{
    saveMotionParams();
}
