#pragma once

#include "ConfigPage.h"
#include "RebootSchedule.h"

#include <QDateTime>

class QComboBox;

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

public slots:
    // From a weekday or a month day box; the box carries its index as "index".
    void slot_week_state_changed(int state);
    void slot_month_state_changed(int state);
    void slot_hour_index_changed(int hour);
    void slot_minute_index_changed(int minute);
    void slot_date_time_changed(const QDateTime &dateTime);

protected:
    RebootPage(QWidget *parent, const QString &deviceId, int deviceType, const PageFrameOptions &options,
               RebootSchedule::TimeGaps gaps);

    // The boxes of the time of day.
    void setTimeBoxes(QComboBox *hour, QComboBox *minute);
    // Whether a change of the operator goes into the kept form: once it has been read.
    virtual bool editable() const;
    // Writes a time of day into every schedule of the kept form.
    void setTimeOfDay(int hour, int minute);

private:
    RebootSchedule::TimeGaps m_gaps;
    QComboBox *m_hour = nullptr;
    QComboBox *m_minute = nullptr;
};
