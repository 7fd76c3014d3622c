/*
 * Edits single parts of the reboot form's JSON. Qt's JSON values are copies, so each function
 * takes the nested part out, changes it and inserts it back level by level; without the last
 * insert the change would be lost.
 */
#include "RebootSchedule.h"

#include <QJsonArray>

namespace RebootSchedule {

bool setWeekday(QJsonObject *data, int index, bool on)
{
    QJsonArray week = data->value(kWeek).toArray();
    if (index < 0 || index >= week.size() || !week.at(index).isObject())
        return false;
    QJsonObject entry = week.at(index).toObject();
    entry.insert(kEnable, on ? 1 : 0);
    week[index] = entry;
    data->insert(kWeek, week);
    return true;
}

bool setMonthDay(QJsonObject *data, int index, bool on)
{
    const QJsonValue monthValue = data->value(kMonth);
    if (!monthValue.isObject())
        return false;
    QJsonObject month = monthValue.toObject();
    QJsonArray days = month.value(kDays).toArray();
    // The array is not grown: with 31 days held, index 30 is the last one accepted.
    if (index < 0 || index >= days.size())
        return false;
    days[index] = on ? 1 : 0;
    month.insert(kDays, days);
    data->insert(kMonth, month);
    return true;
}

bool setOnce(QJsonObject *data, const QDateTime &dateTime)
{
    QJsonArray stored = data->value(kDateTime).toArray();
    if (stored.isEmpty())
        return false;
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    const int parts[6] = {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
    // A form with five parts gets no seconds, and entries past the sixth stay as read.
    for (int i = 0; i < 6 && i < stored.size(); ++i)
        stored[i] = parts[i];
    data->insert(kDateTime, stored);
    return true;
}

void setTimeOfDay(QJsonObject *data, int time, TimeGaps gaps)
{
    const bool fill = gaps == TimeGaps::Fill;
    if (fill || data->contains(kEveryDayTime))
        data->insert(kEveryDayTime, time);
    QJsonArray week = data->value(kWeek).toArray();
    for (int i = 0; i < week.size(); ++i) {
        // An entry that is no object keeps its place, so the other weekdays do not shift.
        if (!week.at(i).isObject())
            continue;
        QJsonObject entry = week.at(i).toObject();
        entry.insert(kTime, time);
        week[i] = entry;
    }
    if (!week.isEmpty())
        data->insert(kWeek, week);
    const QJsonValue monthValue = data->value(kMonth);
    QJsonObject month = monthValue.toObject();
    // A missing "Month" is not created in either mode. An empty "Month" object gets the time under
    // Fill and stays empty under Skip.
    if (monthValue.isObject() && (fill || !month.isEmpty())) {
        month.insert(kTime, time);
        data->insert(kMonth, month);
    }
}

} // namespace RebootSchedule
