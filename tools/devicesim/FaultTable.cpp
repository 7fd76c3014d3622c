/*
 * Keeps at most one fault per form name and hands it out request by request. set() checks a fault
 * object fully before storing it, so a refused one leaves the table as it was, and an accepted one
 * replaces the form's earlier fault. take() looks the fault up and uses up its "count".
 */
#include "FaultTable.h"

#include <QSet>

bool FaultTable::set(const QString &form, const QJsonObject &fault, QString *error)
{
    static const QSet<QString> known = {
        QStringLiteral("form"), QStringLiteral("status"), QStringLiteral("body"), QStringLiteral("result"),
        QStringLiteral("dropResult"), QStringLiteral("delayMs"), QStringLiteral("drop"),
        QStringLiteral("truncate"), QStringLiteral("count"), QStringLiteral("headers"), QStringLiteral("texts"),
        QStringLiteral("data")};
    if (form.isEmpty()) {
        *error = QStringLiteral("a fault needs a \"form\"");
        return false;
    }
    for (auto it = fault.begin(); it != fault.end(); ++it) {
        if (!known.contains(it.key())) {
            *error = QStringLiteral("unknown fault key \"%1\"").arg(it.key());
            return false;
        }
    }
    // toInt(0) gives 0 for a text or a fraction, so "3" and 1.5 are refused along with 0 and
    // negative numbers.
    if (fault.contains(QStringLiteral("count")) && fault.value(QStringLiteral("count")).toInt(0) <= 0) {
        *error = QStringLiteral("\"count\" must be a positive number");
        return false;
    }
    if (fault.contains(QStringLiteral("headers")) && !fault.value(QStringLiteral("headers")).isObject()) {
        *error = QStringLiteral("\"headers\" must be an object of header names and values");
        return false;
    }
    if (fault.contains(QStringLiteral("texts")) && !fault.value(QStringLiteral("texts")).isObject()) {
        *error = QStringLiteral("\"texts\" must be an object of element paths and texts");
        return false;
    }
    if (fault.contains(QStringLiteral("data")) && !fault.value(QStringLiteral("data")).isObject()) {
        *error = QStringLiteral("\"data\" must be an object of the answer's \"Data\" keys and values");
        return false;
    }
    QJsonObject stored = fault;
    stored.remove(QStringLiteral("form"));
    m_faults.insert(form, stored);
    return true;
}

QJsonObject FaultTable::take(const QString &form)
{
    auto it = m_faults.find(form);
    // A form's own fault hides the "*" one completely: the two are not merged, and the count of
    // "*" is not used up. That count is shared by the forms that fall back to it.
    if (it == m_faults.end())
        it = m_faults.find(QStringLiteral("*"));
    if (it == m_faults.end())
        return QJsonObject();
    // Copied before the entry is changed or erased. With "count" 2, the first call returns the
    // fault and stores 1, the second returns it and erases the entry.
    QJsonObject fault = *it;
    if (fault.contains(QStringLiteral("count"))) {
        const int left = fault.value(QStringLiteral("count")).toInt() - 1;
        if (left <= 0)
            m_faults.erase(it);
        else
            it->insert(QStringLiteral("count"), left);
    }
    return fault;
}
