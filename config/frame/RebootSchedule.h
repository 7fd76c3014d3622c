#pragma once

#include "Translate.h"

#include <QDateTime>
#include <QJsonObject>

// The automatic reboot form ("frmAutoReboot") as camera and recorder both hold it: a mode,
// "EveryDayTime", seven "Week" entries with "Enable" and "Time", a "Month" with "Days"
// and "Time", and "DateTime" for a single reboot. The pages keep the form read and edit
// it in place; these are the edits they share. Each leaves the data untouched, and
// answers false, when the form lacks the part it would change.
namespace RebootSchedule {

// The form's members.
inline const QString kMode = QStringLiteral("AutoRebootMode");
inline const QString kEveryDayTime = QStringLiteral("EveryDayTime");
inline const QString kWeek = QStringLiteral("Week");
inline const QString kMonth = QStringLiteral("Month");
inline const QString kDays = QStringLiteral("Days");
inline const QString kTime = QStringLiteral("Time");
inline const QString kEnable = QStringLiteral("Enable");
inline const QString kDateTime = QStringLiteral("DateTime");

// Switches the weekday at index of "Week".
bool setWeekday(QJsonObject *data, int index, bool on);
// Switches the day at index (0 for the 1st) of "Month"."Days".
bool setMonthDay(QJsonObject *data, int index, bool on);
// Writes a single reboot's date and time into as many of the "DateTime" parts (year,
// month, day, hour, minute, second) as the form holds.
bool setOnce(QJsonObject *data, const QDateTime &dateTime);

// How a time of day is written where the form has no time to change: the camera takes
// "EveryDayTime" and the month's time whether it reported them or not; the recorder only
// those it reported.
enum class TimeGaps { Fill, Skip };
// Writes one time of day (the hour in the second byte) into "EveryDayTime", each "Week"
// entry and the "Month": one time serves every schedule.
void setTimeOfDay(QJsonObject *data, int time, TimeGaps gaps);

// The captions of an automatic reboot form; both devices' forms name their widgets alike.
template <class Form>
void translateCaptions(Form *ui)
{
    ui->label_mode->setText(translate(QStringLiteral("DeviceConfig.MaintenanceMode")));
    ui->label_schedule->setText(translate(QStringLiteral("DeviceConfig.WeeklySchedule")));
    ui->label_once_time->setText(translate(QStringLiteral("DeviceConfig.MaintenanceTime")));
    ui->label_time->setText(translate(QStringLiteral("DeviceConfig.MaintenanceTime")));
    ui->label_monthly_schedule->setText(translate(QStringLiteral("DeviceConfig.MonthlySchedule")));
    ui->chx_mon->setText(translate(QStringLiteral("DeviceConfig.Mon")));
    ui->chx_tues->setText(translate(QStringLiteral("DeviceConfig.Tues")));
    ui->chx_wed->setText(translate(QStringLiteral("DeviceConfig.Wed")));
    ui->chx_thur->setText(translate(QStringLiteral("DeviceConfig.Thur")));
    ui->chx_fri->setText(translate(QStringLiteral("DeviceConfig.Fri")));
    ui->chx_sat->setText(translate(QStringLiteral("DeviceConfig.Sat")));
    ui->chx_sun->setText(translate(QStringLiteral("DeviceConfig.Sun")));
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));
}

} // namespace RebootSchedule
