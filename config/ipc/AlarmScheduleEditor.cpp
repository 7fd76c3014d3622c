/*
 * Edits a weekly alarm schedule as table rows, one for each time span. loadAlarmTime turns the day
 * arrays into rows, addSpan and deleteSpan change them, and alarmTime turns them back into seven
 * days of slots. The table is the only store: each row's numbers lie as item data in its day cell,
 * and the visible texts are made from them. Answers are measured by fits, which limitAlarmTime
 * hangs on a form binding together with the limit to report.
 */
#include "AlarmScheduleEditor.h"

#include "JsonValues.h"
#include "LabelTranslation.h"
#include "PageFrame.h"
#include "Translate.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTime>
#include <QTimeEdit>

namespace {

// Finds a widget by type and object name, so the page's form must be set up before the editor is
// constructed. A missing widget stops a debug build here and names the part.
template <class T>
T *part(QWidget *page, const char *name)
{
    T *w = page->findChild<T *>(QString::fromLatin1(name));
    Q_ASSERT_X(w, "AlarmScheduleEditor", name);
    return w;
}

QString timeText(int hour, int minute)
{
    // A time QTime rejects, such as 24:00, shows as an empty cell; the numbers in the day cell are
    // still kept and go back as read.
    const QTime time(hour, minute);
    return time.isValid() ? time.toString(QStringLiteral("HH:mm")) : QString();
}

QTableWidgetItem *centred(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return item;
}

int minutesOf(int hour, int minute)
{
    return hour * 60 + minute;
}

// A slot ending at 00:00 holds no span.
bool emptySlot(const QJsonArray &slot)
{
    // Only the end is looked at, so 22:00 to 00:00 counts as empty just as 00:00 to 00:00 does.
    return jsonInt(slot.at(2)) == 0 && jsonInt(slot.at(3)) == 0;
}

// Adds a value and everything it holds, at any depth, to *count; false as soon as the
// count passes AlarmScheduleEditor::kMaxValuesRead, so a huge answer is not walked whole.
bool countValues(const QJsonValue &value, int *count)
{
    // An array or object counts as one value besides its contents: a slot [0, 0, 0, 0] counts 5,
    // and a day of eight such slots 1 + 8 * 5 = 41. The counter is shared through the recursion,
    // so the limit covers the whole answer rather than each branch.
    if (++*count > AlarmScheduleEditor::kMaxValuesRead)
        return false;
    if (value.isArray()) {
        for (const QJsonValue &inner : value.toArray()) {
            if (!countValues(inner, count))
                return false;
        }
    } else if (value.isObject()) {
        for (const QJsonValue &inner : value.toObject()) {
            if (!countValues(inner, count))
                return false;
        }
    }
    return true;
}

} // namespace

// The page is the QObject parent and so deletes the editor along with itself.
AlarmScheduleEditor::AlarmScheduleEditor(QWidget *page, PageFrame *frame)
    : QObject(page), m_frame(frame), m_group(part<QGroupBox>(page, "gbx_deploy_time")),
      m_week(part<QComboBox>(page, "cbx_week")), m_from(part<QTimeEdit>(page, "te_from")),
      m_to(part<QTimeEdit>(page, "te_to")), m_table(part<QTableWidget>(page, "tw_time"))
{
    setObjectName(QStringLiteral("schedule_editor"));
    m_table->setColumnCount(4);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->setHorizontalHeaderLabels({translate(QStringLiteral("DeviceConfig.OrderNumber")),
                                        translate(QStringLiteral("DeviceConfig.DeployDate")),
                                        translate(QStringLiteral("DeviceConfig.BeginTime")),
                                        translate(QStringLiteral("DeviceConfig.EndTime"))});

    for (const char *key : {"DeviceConfig.Monday", "DeviceConfig.Tuesday", "DeviceConfig.Wednesday",
                            "DeviceConfig.Thursday", "DeviceConfig.Friday", "DeviceConfig.Saturday",
                            "DeviceConfig.Sunday"})
        m_weekdays << translate(QString::fromLatin1(key));
    // The day number is stored as item data; addSpan reads that and not the translated text.
    // Monday is 0, matching the first array of the schedule.
    for (int day = 0; day < m_weekdays.size(); ++day)
        m_week->addItem(m_weekdays.at(day), day);
    m_from->setTime(QTime(0, 0));
    // Seconds are dropped when a span is added, so this default end becomes 23:59.
    m_to->setTime(QTime(23, 59, 59));
    // The column widths depend on the table's width, which changes with the layout, so they are
    // worked out again at each resize.
    m_table->installEventFilter(this);
}

bool AlarmScheduleEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && event->type() == QEvent::Resize)
        resizeColumns();
    // The event is passed on rather than consumed, so the table still handles its own resize.
    return QObject::eventFilter(watched, event);
}

void AlarmScheduleEditor::translateCaptions()
{
    m_group->setTitle(translate(QStringLiteral("DeviceConfig.DeploymentTime")));
    translateTexts({{m_group->findChild<QLabel *>(QStringLiteral("label_time")), "DeviceConfig.DeployTime"},
                    {m_group->findChild<QLabel *>(QStringLiteral("label_from")), "DeviceConfig.DeployFrom"},
                    {m_group->findChild<QLabel *>(QStringLiteral("label_to")), "DeviceConfig.DeployTo"},
                    {m_group->findChild<QAbstractButton *>(QStringLiteral("btn_add")), "Public.Add"},
                    {m_group->findChild<QAbstractButton *>(QStringLiteral("btn_delete")), "Public.Delete"}});
}

// Checks the entered span before adding it: the order of its times first, then overlap with the
// day's rows, then the number of spans. Each failure shows a hint and leaves the table unchanged.
void AlarmScheduleEditor::addSpan()
{
    const int day = m_week->currentData().toInt();
    const QTime from = m_from->time();
    const QTime to = m_to->time();
    const int begin = minutesOf(from.hour(), from.minute());
    const int end = minutesOf(to.hour(), to.minute());
    // Refuses spans of no length and spans across midnight, such as 22:00 to 06:00 (1320 and 360).
    // Since the end is later than the begin, it cannot be 00:00, which would read back as an empty
    // slot.
    if (begin >= end) {
        m_frame->showHint(translate(QStringLiteral("DeviceConfig.TimeError")));
        return;
    }
    int spansOfDay = 0;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *cell = m_table->item(row, 1);
        // Spans of other days neither conflict nor count towards this day's limit.
        if (!cell || cell->data(kDayRole).toInt() != day)
            continue;
        ++spansOfDay;
        const int rowBegin = minutesOf(cell->data(kBeginHourRole).toInt(), cell->data(kBeginMinuteRole).toInt());
        const int rowEnd = minutesOf(cell->data(kEndHourRole).toInt(), cell->data(kEndMinuteRole).toInt());
        // Spans may touch: with 08:00 to 10:00 (480 to 600) in the table, 10:00 to 12:00 (600 to
        // 720) is accepted because 600 > 600 is false. 09:59 to 12:00 would conflict.
        if (rowBegin < end && rowEnd > begin) {
            m_frame->showHint(translate(QStringLiteral("DeviceConfig.TimeConflict")));
            return;
        }
    }
    // The device keeps eight slots a day; a ninth span would not fit in its schedule.
    if (spansOfDay >= kMaxSpansPerDay) {
        m_frame->showHint(translate(QStringLiteral("DeviceConfig.TimeSpanLimit")));
        return;
    }
    appendRow(day, from.hour(), from.minute(), to.hour(), to.minute());
    renumberRows();
}

void AlarmScheduleEditor::deleteSpan()
{
    const int row = m_table->currentRow();
    // With no current cell the row is -1 and there is nothing to remove.
    if (row < 0)
        return;
    m_table->removeRow(row);
    renumberRows();
}

// Adds a row at the end without any check; addSpan and the loading code decide what may come in.
// The day cell in column 1 carries the five numbers that addSpan and alarmTime read back, so a
// change to a row must update that data and not just the texts.
void AlarmScheduleEditor::appendRow(int day, int beginHour, int beginMinute, int endHour, int endMinute)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    m_table->setItem(row, 0, centred(QString::number(row + 1)));
    // A day outside the week gets an empty name instead of reading past the list.
    QTableWidgetItem *dayCell = centred(day >= 0 && day < m_weekdays.size() ? m_weekdays.at(day) : QString());
    dayCell->setData(kDayRole, day);
    dayCell->setData(kBeginHourRole, beginHour);
    dayCell->setData(kBeginMinuteRole, beginMinute);
    dayCell->setData(kEndHourRole, endHour);
    dayCell->setData(kEndMinuteRole, endMinute);
    m_table->setItem(row, 1, dayCell);
    m_table->setItem(row, 2, centred(timeText(beginHour, beginMinute)));
    m_table->setItem(row, 3, centred(timeText(endHour, endMinute)));
}

void AlarmScheduleEditor::loadDaySchedule(int day, const QJsonArray &daySlots)
{
    for (const QJsonValue &value : daySlots) {
        const QJsonArray slot = value.toArray();
        // Empty slots are only padding; alarmTime puts them back when it writes the schedule.
        if (emptySlot(slot))
            continue;
        appendRow(day, jsonInt(slot.at(0)), jsonInt(slot.at(1)), jsonInt(slot.at(2)), jsonInt(slot.at(3)));
    }
}

bool AlarmScheduleEditor::fits(const QJsonArray &days)
{
    // The page keeps the whole answer, not only what the table shows, so every value
    // counts: empty slots, days past the seventh, numbers past a slot's fourth, and
    // whatever an entry that should be a number holds inside it.
    int values = 0;
    for (int day = 0; day < days.size(); ++day) {
        if (!countValues(days.at(day), &values))
            return false;
        // Days past the seventh get no rows, so their spans are not limited, but their values have
        // been counted above.
        if (day >= kDays)
            continue;
        int spans = 0;
        for (const QJsonValue &value : days.at(day).toArray()) {
            // The counter rises only for slots that hold a span: exactly kMaxSpansRead spans in a
            // day pass, and one more refuses the whole answer.
            if (!emptySlot(value.toArray()) && ++spans > kMaxSpansRead)
                return false;
        }
    }
    return true;
}

void AlarmScheduleEditor::limitAlarmTime(FormBinding *binding)
{
    // A missing "AlarmTime" reads as an empty array and therefore fits.
    binding->fits = [](const QJsonObject &data) { return fits(data.value(QStringLiteral("AlarmTime")).toArray()); };
    binding->partKey = QStringLiteral("DeviceConfig.DeploymentTime");
    binding->limit = kMaxSpansRead;
}

const QString AlarmScheduleEditor::kActionForm = QStringLiteral("frmActionAlarmTimePara");

FormBinding AlarmScheduleEditor::actionSchedule(int actionType, QWidget *holder)
{
    FormBinding binding;
    binding.form = kActionForm;
    // The bindings for different actions share one form name, so the action type in the slot tells
    // them apart.
    binding.slot = QJsonObject{{QStringLiteral("ActionType"), actionType}};
    binding.holder = holder;
    binding.property = "Data";
    binding.readFailedKey = QStringLiteral("DeviceConfig.GetAlarmTimeFailed");
    binding.writeFailedKey = QStringLiteral("DeviceConfig.SetAlarmTimeFailed");
    limitAlarmTime(&binding);
    return binding;
}

// Appends to the rows already there, so the table must be empty if it is to show this schedule
// alone. Fewer than seven days are accepted; the days left out simply have no rows.
void AlarmScheduleEditor::loadAlarmTime(const QJsonArray &days)
{
    for (int day = 0; day < days.size() && day < kDays; ++day)
        loadDaySchedule(day, days.at(day).toArray());
}

QJsonArray AlarmScheduleEditor::alarmTime() const
{
    QList<QJsonArray> days;
    // Seven days exist from the start, so a day without rows still goes out and each array's
    // position remains its weekday.
    for (int day = 0; day < kDays; ++day)
        days << QJsonArray();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *cell = m_table->item(row, 1);
        if (!cell)
            continue;
        const int day = cell->data(kDayRole).toInt();
        if (day < 0 || day >= kDays)
            continue;
        // Spans keep the order of the rows and are not sorted by time.
        days[day].append(QJsonArray{cell->data(kBeginHourRole).toInt(), cell->data(kBeginMinuteRole).toInt(),
                                    cell->data(kEndHourRole).toInt(), cell->data(kEndMinuteRole).toInt()});
    }
    QJsonArray out;
    for (QJsonArray &day : days) {
        // Pads by reference, so the stored day itself grows: three spans get five empty slots. A
        // day that already has more than eight spans is neither padded nor cut.
        while (day.size() < kSlotsPerDay)
            day.append(QJsonArray{0, 0, 0, 0});
        out.append(day);
    }
    return out;
}

// Column 0 is plain text made from the row's position, so it has to be written again after a row
// is removed, or the numbers would show a gap.
void AlarmScheduleEditor::renumberRows()
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (QTableWidgetItem *cell = m_table->item(row, 0))
            cell->setText(QString::number(row + 1));
        else
            m_table->setItem(row, 0, centred(QString::number(row + 1)));
    }
}

void AlarmScheduleEditor::resizeColumns()
{
    // Sets aside 60 pixels, 40 of them for the number column. At a width of 700 this leaves 640:
    // two columns of 213 and a last one of 640 - 426 = 214, which takes up what the integer
    // division drops.
    const int w = m_table->width() - 60;
    m_table->setColumnWidth(0, 40);
    m_table->setColumnWidth(1, w / 3);
    m_table->setColumnWidth(2, w / 3);
    m_table->setColumnWidth(3, w - (2 * w) / 3);
}
