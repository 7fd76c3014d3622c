#pragma once

#include "ConfigPage.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <memory>

class QCheckBox;
class QLayout;
class QObject;
namespace Ui {
class AutoReboot;
}

// The camera's automatic reboot: none, every day, on chosen weekdays, once at a date and
// time, or on chosen days of the month, read and written with "frmAutoReboot". The page
// keeps the reply's "Data" and writes it back with only the operator's changes: keys it
// does not show stay, and one chosen time of day serves every schedule the camera sent.
class AutoReboot : public ConfigPage
{
    Q_OBJECT
public:
    static const QString kForm; // "frmAutoReboot"

    AutoReboot(QWidget *parent, const QString &deviceId, int deviceType);
    ~AutoReboot() override;

    // A time of day as the camera writes it: hour in the second byte, minute in the low one.
    static int packTime(int hour, int minute) { return hour * 256 + minute; }

public slots:
    void slot_save();
    void slot_current_index_changed(int mode);
    void slot_month_state_changed(int state);
    void slot_week_state_changed(int state);
    void slot_hour_index_changed(int hour);
    void slot_minute_index_changed(int minute);
    void slot_date_time_changed(const QDateTime &dateTime);

protected:
    void load() override;

private:
    void collectDayBoxes(QObject *parent);
    void collectLayoutDayBoxes(QLayout *layout);
    void registerDayBox(QCheckBox *box);
    void initConnections();
    void initTexts();
    void initCombos();
    void showTime(int time);
    // Writes a time of day into every schedule the camera sent.
    void setRebootTime(int hour, int minute);
    // Edits the kept "Data" when the camera has been read and the page is not filling
    // itself from it.
    bool editable() const;

    std::unique_ptr<Ui::AutoReboot> ui;
    QList<QCheckBox *> weekBoxes;    // Monday first: the index into "Week"
    QMap<int, QCheckBox *> dayBoxes; // 0 for the 1st: the index into "Month"."Days"
    bool m_filling = false;
};
