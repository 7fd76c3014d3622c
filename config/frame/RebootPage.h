#pragma once

#include "ConfigPage.h"
#include "RebootSchedule.h"

#include <QDateTime>
#include <QList>
#include <QMap>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;

// What the camera's and the recorder's automatic reboot pages share: the form
// ("frmAutoReboot") is read and kept whole, and each box the operator changes edits it in
// place: a weekday, a day of the month, the single reboot's date and time, and the one
// time of day that serves every schedule. The pages lay the form out and read it
// themselves; how they differ in writing the time is their TimeGaps.
class RebootPage : public ConfigPage
{
    Q_OBJECT
public:
    static const QString kForm; // "frmAutoReboot"

    // The widgets that edit the kept schedule.
    struct ScheduleWidgets {
        QComboBox *hour = nullptr;   // filled with 0-23
        QComboBox *minute = nullptr; // filled with 0-59
        QDateTimeEdit *once = nullptr;
        QList<QCheckBox *> weekdays; // in the order of "Week"
        QWidget *month = nullptr;    // holds the day boxes, named "chx_<day of the month>"

        // Both devices' forms name these widgets alike; only the weekdays' order differs.
        template <class Form>
        static ScheduleWidgets of(Form *ui, const QList<QCheckBox *> &weekdays)
        {
            RebootSchedule::translateCaptions(ui);
            return ScheduleWidgets{ui->cbx_hour, ui->cbx_min, ui->dte_time, weekdays, ui->widget_month};
        }
    };

protected:
    RebootPage(QWidget *parent, const QString &deviceId, int deviceType, const PageFrameOptions &options,
               RebootSchedule::TimeGaps gaps);

    // Call once the form is set up: fills the time boxes, finds the month's day boxes and
    // connects every widget to the edit of the kept form it stands for.
    void setScheduleWidgets(const ScheduleWidgets &widgets);
    const QList<QCheckBox *> &weekBoxes() const { return m_widgets.weekdays; }
    // By index into "Month"."Days": 0 for the 1st.
    const QMap<int, QCheckBox *> &monthBoxes() const { return m_monthBoxes; }

    // Whether a change of the operator goes into the kept form: once it has been read.
    virtual bool editable() const;
    // Writes a time of day into every schedule of the kept form.
    void setTimeOfDay(int hour, int minute);
    // Writes the single reboot's date and time into the kept form.
    void setOnce(const QDateTime &dateTime);

private:
    void setWeekday(int index, bool on);
    void setMonthDay(int index, bool on);

    RebootSchedule::TimeGaps m_gaps;
    ScheduleWidgets m_widgets;
    QMap<int, QCheckBox *> m_monthBoxes;
};
