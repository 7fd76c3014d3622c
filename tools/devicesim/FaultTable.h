#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

// Faults a test asks for, per form ("*" for every form). A fault object may hold:
// "status" (answer with that HTTP status), "body" (answer 200 with that raw body),
// "result" (the normal answer with this "Result", and no change to the settings),
// "dropResult" (the normal answer without "Result"), "delayMs" (answer late),
// "drop" (close the connection without an answer), "truncate" (cut the body short),
// "headers" (extra answer headers, written exactly as given, e.g. {"s-hash": "x"}),
// "data" (the normal answer with these keys of its "Data" replaced or added, e.g.
// {"RTSPPort": 99999999}: a device that lies in one answer),
// "texts" (the LAN search answer carries these texts, by element path), and "count"
// (only the next n requests; absent: until cleared).
class FaultTable
{
public:
    bool set(const QString &form, const QJsonObject &fault, QString *error);
    void clear() { m_faults.clear(); }
    // The fault for this request, counted as used; an empty object when none applies.
    QJsonObject take(const QString &form);

private:
    QHash<QString, QJsonObject> m_faults;
};
