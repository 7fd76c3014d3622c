/*
 * Joins the page's buttons and its weekly table to an AlarmScheduleEditor, which does the schedule
 * work. Loading passes the camera's AlarmTime array to the editor, adding and deleting change only
 * what the editor holds, and saving asks the editor for the array and writes it back.
 */
#include "LightAlert.h"
#include "ui_LightAlert.h"

#include "AlarmScheduleEditor.h"
#include "Translate.h"

#include <QJsonArray>

namespace {
// A reference rather than a copy: start-up order across source files is not fixed, so a copy could
// be taken before the editor's string exists.
const QString &kForm = AlarmScheduleEditor::kActionForm;
const int kLightAction = 2;
} // namespace

LightAlert::LightAlert(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType), ui(std::make_unique<Ui::LightAlert>())
{
    ui->setupUi(this);
    m_schedule = new AlarmScheduleEditor(this, this);
    setWindowTitle(translate(QStringLiteral("DeviceConfig.LightAlert")));
    m_schedule->translateCaptions();
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));

    addForm(AlarmScheduleEditor::actionSchedule(kLightAction, ui->tw_time));

    connect(ui->btn_add, &QPushButton::clicked, this, &LightAlert::slot_add);
    connect(ui->btn_delete, &QPushButton::clicked, this, &LightAlert::slot_delete);
    connect(ui->btn_save, &QPushButton::clicked, this, &LightAlert::slot_save);
}

LightAlert::~LightAlert() = default;

void LightAlert::load()
{
    loadAlarmTime();
}

void LightAlert::resizeEvent(QResizeEvent *event)
{
    // The base class handles the new size first, then the columns are fitted to it.
    ConfigPage::resizeEvent(event);
    m_schedule->resizeColumns();
}

void LightAlert::slot_add()
{
    m_schedule->addSpan();
}

void LightAlert::slot_delete()
{
    m_schedule->deleteSpan();
}

void LightAlert::slot_save()
{
    saveAlarmTime();
}

// When the read fails the editor is left untouched and keeps what it showed before.
void LightAlert::loadAlarmTime()
{
    QJsonObject data;
    if (readForm(kForm, &data))
        m_schedule->loadAlarmTime(data.value(QStringLiteral("AlarmTime")).toArray());
}

void LightAlert::saveAlarmTime()
{
    // The slot's "ActionType" goes with the write; every member the page does not edit
    // goes back as the camera sent it.
    writeForm(kForm, QJsonObject{{QStringLiteral("AlarmTime"), m_schedule->alarmTime()}});
}
