#pragma once

#include <QJsonArray>
#include <QObject>
#include <QStringList>

class PageFrame;
struct FormBinding;
class QComboBox;
class QGroupBox;
class QTableWidget;
class QTimeEdit;
class QWidget;

// The weekly arming schedule of an alarm page: the add row, the table of spans and the
// "AlarmTime" array the device reads and writes. It works on the schedule widgets of the
// page's form, found by their object names (the same on every alarm page): the group
// "gbx_deploy_time" with "cbx_week", "te_from", "te_to", "btn_add", "btn_delete" and the
// table "tw_time". "AlarmTime" holds one array per weekday, Monday first, each of slots
// [begin hour, begin minute, end hour, end minute]; a slot ending at 00:00 is empty.
class AlarmScheduleEditor : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDays = 7;
    static constexpr int kSlotsPerDay = 8; // a day is written with at least this many slots
    static constexpr int kMaxSpansPerDay = 8; // and an add never gives it more spans
    // The most spans a day read from a device may hold for the editor to show it.
    static constexpr int kMaxSpansRead = 48;
    // The most values (day arrays, slots, their numbers and whatever those hold, at any
    // depth) a whole "AlarmTime" read may hold: what seven days of kMaxSpansRead
    // four-number spans take.
    static constexpr int kMaxValuesRead = kDays * (1 + kMaxSpansRead * 5);
    // Item data of a row's weekday cell.
    static constexpr int kDayRole = Qt::UserRole;
    static constexpr int kBeginHourRole = Qt::UserRole + 1;
    static constexpr int kBeginMinuteRole = Qt::UserRole + 2;
    static constexpr int kEndHourRole = Qt::UserRole + 3;
    static constexpr int kEndMinuteRole = Qt::UserRole + 4;

    // Sets the widgets up; messages are told through the page's frame.
    AlarmScheduleEditor(QWidget *page, PageFrame *frame);

    // The captions of the group and the add row.
    void translateCaptions();

    // Adds the span of the add row unless it is empty, overlaps a span of its day, or
    // its day is full; the reason is told.
    void addSpan();
    // Removes the current row, if any.
    void deleteSpan();

    // Appends a row for every non-empty slot of one day array.
    void loadDaySchedule(int day, const QJsonArray &daySlots);
    // Whether no weekday of an "AlarmTime" array holds more than kMaxSpansRead spans
    // and the array holds no more than kMaxValuesRead values in all (empty slots, days
    // past the seventh and what is nested in a slot's entries count there).
    static bool fits(const QJsonArray &days);
    // Makes a read of a form carrying "AlarmTime" refuse one that does not fit.
    static void limitAlarmTime(FormBinding *binding);
    // The schedule of one alarm action (the "ActionType" slot of "frmActionAlarmTimePara":
    // 1 the voice alert, 2 the light), read into the holder's "Data".
    static const QString kActionForm;
    static FormBinding actionSchedule(int actionType, QWidget *holder);
    // Loads a whole "AlarmTime" array; arrays past the seventh have no weekday and are
    // ignored.
    void loadAlarmTime(const QJsonArray &days);
    // The table as "AlarmTime": seven day arrays of the spans in table order, each
    // padded with empty slots to eight.
    QJsonArray alarmTime() const;

    void renumberRows();
    // The column widths for the table's current width.
    void resizeColumns();

    QTableWidget *table() const { return m_table; }
    const QStringList &weekdays() const { return m_weekdays; }

protected:
    // The table's own resizes (its group's layout settles after the page's) size its
    // columns too.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void appendRow(int day, int beginHour, int beginMinute, int endHour, int endMinute);

    PageFrame *m_frame;
    QStringList m_weekdays;
    QGroupBox *m_group;
    QComboBox *m_week;
    QTimeEdit *m_from;
    QTimeEdit *m_to;
    QTableWidget *m_table;
};
