/*
 * Edits the camera's voice alarm through three forms: volume, sound list and weekly schedule. Each
 * row of the sound table keeps the full record it was read from on its play-count box, the box's
 * slot updates that record, and saving collects the records again, so the table itself is the
 * model. The volume takes a separate path, from the slider's mouse release through a short timer
 * to its own write. Save needs both the list and the schedule to have been read, and chains the
 * schedule's write to the success of the list's.
 */
#include "VoiceAlert.h"
#include "ui_VoiceAlert.h"

#include "AlarmLinkage.h"
#include "AlarmScheduleEditor.h"
#include "JsonValues.h"
#include "LabelTranslation.h"
#include "Translate.h"

#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

namespace {

const QString kVolumeForm = QStringLiteral("frmAudioPara");
const QString kSoundsForm = QStringLiteral("frmAudioAlarmCfg");
// A reference, so the editor's string is not read during static initialisation, when the order
// between translation units is not fixed.
const QString &kScheduleForm = AlarmScheduleEditor::kActionForm;
const QString kAuditionForm = QStringLiteral("frmSpeechAlarmCfg");
const QString kVolume = QStringLiteral("AudioOutVol");
const QString kResList = QStringLiteral("ResList");
const QString kTimes = QStringLiteral("Times");
// The same number selects the schedule in the form binding and goes into its write, so that the
// slot read is the slot written.
const int kVoiceAction = 1;
// The dynamic property under which a play-count box carries its sound's record. Reading, editing
// and saving the list all go through it.
const char kRecord[] = "data";

} // namespace

VoiceAlert::VoiceAlert(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType), ui(std::make_unique<Ui::VoiceAlert>())
{
    ui->setupUi(this);

    QTableWidget *sounds = ui->tw_volume_param;
    sounds->setSelectionBehavior(QAbstractItemView::SelectRows);
    sounds->setSelectionMode(QAbstractItemView::SingleSelection);
    sounds->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sounds->verticalHeader()->hide();
    sounds->setColumnCount(4);
    sounds->setHorizontalHeaderLabels({translate(QStringLiteral("DeviceConfig.OrderNumber")),
                                       translate(QStringLiteral("DeviceConfig.VoiceContent")),
                                       translate(QStringLiteral("DeviceConfig.Times")),
                                       translate(QStringLiteral("DeviceConfig.Audition"))});
    // resizeEvent uses the editor without a null check, so it has to exist before the page is
    // first laid out.
    m_schedule = new AlarmScheduleEditor(this, this);
    ui->hs_volume->setRange(0, 100);
    // Until the camera told its volume, a release would write the slider's placeholder.
    ui->hs_volume->setEnabled(false);

    setWindowTitle(translate(QStringLiteral("DeviceConfig.VoiceAlert")));
    ui->gbx_voice->setTitle(translate(QStringLiteral("DeviceConfig.VoiceAlert")));
    m_schedule->translateCaptions();
    translateTexts({{ui->label_play_volume, "DeviceConfig.PlayVolume"}, {ui->btn_save, "Public.Save"}});

    FormBinding volume;
    volume.form = kVolumeForm;
    volume.property = "volumeData";
    volume.readFailedKey = QStringLiteral("DeviceConfig.GetAudioSettingFailed");
    volume.writeFailedKey = QStringLiteral("DeviceConfig.SetAudioSettingFailed");
    addForm(volume);
    FormBinding list;
    list.form = kSoundsForm;
    list.holder = ui->tw_volume_param;
    list.property = "Data";
    list.readFailedKey = QStringLiteral("DeviceConfig.GetAlarmConfigFailed");
    list.writeFailedKey = QStringLiteral("DeviceConfig.setAlarmConfigFailed");
    list.writeSuccessKey.clear(); // the schedule's write tells the outcome
    AlarmLinkage::limitSoundList(&list);
    addForm(list);
    addForm(AlarmScheduleEditor::actionSchedule(kVoiceAction, ui->tw_time));

    connect(ui->btn_add, &QPushButton::clicked, this, &VoiceAlert::slot_add);
    connect(ui->btn_delete, &QPushButton::clicked, this, &VoiceAlert::slot_delete);
    connect(ui->btn_save, &QPushButton::clicked, this, &VoiceAlert::slot_save);
    connect(ui->hs_volume, &QSlider::valueChanged, this, &VoiceAlert::slot_play_value_changed);
    // The filter sees the slider's mouse events before the slider does; valueChanged alone cannot
    // tell when a drag ends.
    ui->hs_volume->installEventFilter(this);
}

VoiceAlert::~VoiceAlert() = default;

void VoiceAlert::load()
{
    // Independent reads: each runs whatever the one before met.
    loadVolume();
    loadAudioList();
    loadAlarmTime();
}

// Shares the width by proportion after the fixed 40 of the number column and 20 to spare. A table
// 660 wide gives w = 600 and columns of 40, 400, 100 and 100. The last column is computed as a
// remainder, so it takes up part of what integer division drops.
void VoiceAlert::resizeEvent(QResizeEvent *event)
{
    ConfigPage::resizeEvent(event);
    QTableWidget *sounds = ui->tw_volume_param;
    const int w = sounds->width() - 60;
    sounds->setColumnWidth(0, 40);
    sounds->setColumnWidth(1, (2 * w) / 3);
    sounds->setColumnWidth(2, w / 6);
    sounds->setColumnWidth(3, w - (5 * w) / 6);
    m_schedule->resizeColumns();
}

// Turns a left press followed by a release into one delayed volume write, so a drag does not send
// a request for each value it passes. The event still goes to the base class, whose answer decides
// whether the slider gets it.
bool VoiceAlert::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->hs_volume) {
        if (event->type() == QEvent::MouseButtonPress
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // Remembers that the press began on the slider; a release without it starts no write.
            m_pressed = true;
        } else if (event->type() == QEvent::MouseButtonRelease && m_pressed) {
            m_pressed = false;
            // The slider is read when the timer fires, not here, so the value it settles on after
            // the release is the one sent. With this page as context, the call is dropped if the
            // page is destroyed first.
            QTimer::singleShot(kVolumeWriteDelayMs, this, &VoiceAlert::saveVolume);
        }
    }
    return ConfigPage::eventFilter(watched, event);
}

void VoiceAlert::loadVolume()
{
    QJsonObject data;
    // A failed read leaves the slider disabled, so no volume can be chosen or sent.
    if (!readForm(kVolumeForm, &data))
        return;
    const int volume = jsonInt(data.value(kVolume));
    ui->hs_volume->setValue(volume);
    // Set explicitly because the slider emits no change when the volume equals its present value.
    // The label also shows the number as read, while the slider holds it within 0 to 100.
    ui->label_volume->setText(QString::number(volume));
    ui->hs_volume->setEnabled(true);
}

// Builds the play-count choice for one sound: 1 to 10, then the loop entry. Each item carries its
// count as data, so the slot needs no knowledge of positions. A count outside the list leaves the
// first item showing, but the record keeps the count read until the operator picks another. The
// box has no parent until the table takes ownership of it.
QComboBox *VoiceAlert::createTimesBox(int id, int times)
{
    auto *box = new QComboBox;
    box->setObjectName(QStringLiteral("cbx_times_%1").arg(id));
    for (int n = 1; n <= 10; ++n) {
        box->addItem(QString::number(n), n);
        if (times == n)
            box->setCurrentIndex(box->count() - 1);
    }
    box->addItem(translate(QStringLiteral("DeviceConfig.LoopPlayback")), kLoopTimes);
    if (times == kLoopTimes)
        box->setCurrentIndex(box->count() - 1);
    // Connected once filled: filling changes no record.
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &VoiceAlert::slot_current_index_changed);
    return box;
}

// Gives each sound a row with its id, name, play-count box and trial button. A failed read adds no
// rows, and saving is then refused by the check in slot_save.
void VoiceAlert::loadAudioList()
{
    QJsonObject data;
    if (!readForm(kSoundsForm, &data))
        return;
    QTableWidget *table = ui->tw_volume_param;
    const QJsonArray list = data.value(kResList).toArray();
    for (int i = 0; i < list.size(); ++i) {
        // An element that is no object reads as an empty one and still gets a row, so the saved
        // list keeps the length and order of the one read.
        const QJsonObject sound = list.at(i).toObject();
        const int id = jsonInt(sound.value(QStringLiteral("Id")));
        table->insertRow(i);
        auto *number = new QTableWidgetItem(QString::number(id));
        number->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        table->setItem(i, 0, number);
        // Item texts are plain: a device's sound name is never read as markup.
        auto *name = new QTableWidgetItem(sound.value(QStringLiteral("Name")).toString());
        name->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        table->setItem(i, 1, name);
        QComboBox *box = createTimesBox(id, jsonInt(sound.value(kTimes)));
        // The record goes back whole, as it came (one that is no object included).
        box->setProperty(kRecord, list.at(i).toVariant());
        table->setCellWidget(i, 2, box);
        auto *audition = new QPushButton(translate(QStringLiteral("DeviceConfig.Audition")));
        audition->setObjectName(QStringLiteral("btn_audition_%1").arg(id));
        // One slot serves every trial button and tells them apart by this property.
        audition->setProperty("id", id);
        connect(audition, &QPushButton::clicked, this, &VoiceAlert::slot_audition);
        table->setCellWidget(i, 3, audition);
    }
}

void VoiceAlert::loadAlarmTime()
{
    // The editor is left as it is when the read fails.
    QJsonObject data;
    if (readForm(kScheduleForm, &data))
        m_schedule->loadAlarmTime(data.value(QStringLiteral("AlarmTime")).toArray());
}

// Writes the chosen count into the record of the box that sent the signal. The index is ignored,
// since the count is the item's data: choosing the loop entry stores 100, not its position 10.
void VoiceAlert::slot_current_index_changed(int)
{
    auto *box = qobject_cast<QComboBox *>(sender());
    if (!box)
        return;
    const QVariant record = box->property(kRecord);
    // A record that is no object has no play count to set; it goes back as read.
    if (record.type() != QVariant::Map)
        return;
    QJsonObject sound = QJsonObject::fromVariantMap(record.toMap());
    // Replaces just the play count; the sound's other fields stay as read.
    sound.insert(kTimes, box->currentData().toInt());
    box->setProperty(kRecord, sound.toVariantMap());
}

// Asks the camera to play one sound once the operator presses its button. The table's unsaved play
// counts are not part of the request.
void VoiceAlert::slot_audition()
{
    // Without a sender, as in a direct call, the id falls back to 0.
    const int id = sender() ? sender()->property("id").toInt() : 0;
    // Filled by the call but not examined: the page shows nothing about how the trial went.
    QJsonDocument reply;
    sendRequest(kAuditionForm,
                envelope(0, 1, QJsonObject{{QStringLiteral("SoundId"), id}, {QStringLiteral("LangType"), 0}}),
                &reply);
}

void VoiceAlert::slot_play_value_changed(int value)
{
    ui->label_volume->setText(QString::number(value));
}

void VoiceAlert::saveVolume()
{
    // Runs from the timer, so it checks for itself that the volume was read instead of relying on
    // the slider's state.
    if (!isFormRead(kVolumeForm))
        return;
    // Only the volume: the camera keeps its other audio settings.
    const QJsonObject request = envelope(1, 1, QJsonObject{{kVolume, ui->hs_volume->value()}});
    exchange(kVolumeForm, request, QStringLiteral("DeviceConfig.SetAudioSettingFailed"));
}

void VoiceAlert::slot_add()
{
    m_schedule->addSpan();
}

void VoiceAlert::slot_delete()
{
    m_schedule->deleteSpan();
}

void VoiceAlert::slot_save()
{
    // Neither is written unless both were read: a list or schedule never read would
    // overwrite the camera's with an empty one.
    if (!checkWritable(kSoundsForm) || !checkWritable(kScheduleForm))
        return;
    saveAudioList();
}

// Rebuilds the sound list from the boxes in row order, which is the order it was read in.
void VoiceAlert::saveAudioList()
{
    QJsonArray list;
    QTableWidget *table = ui->tw_volume_param;
    for (int row = 0; row < table->rowCount(); ++row)
        if (QWidget *box = table->cellWidget(row, 2))
            list.append(QJsonValue::fromVariant(box->property(kRecord)));
    // A refused list stops here, so the schedule is not written and no success is reported for a
    // half-done save.
    if (writeForm(kSoundsForm, QJsonObject{{kResList, list}}))
        saveAlarmTime();
}

void VoiceAlert::saveAlarmTime()
{
    // The voice slot's schedule alone, whatever else its read carried.
    const QJsonObject data{{QStringLiteral("ActionType"), kVoiceAction},
                           {QStringLiteral("AlarmTime"), m_schedule->alarmTime()}};
    // Carries the success message for the whole save, as it is the last of the two writes.
    command(kScheduleForm, envelope(1, 1, data), QStringLiteral("DeviceConfig.SetAlarmTimeFailed"),
            QStringLiteral("DeviceConfig.SaveSuccess"));
}
