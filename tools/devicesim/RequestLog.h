#pragma once

#include <QJsonArray>
#include <QJsonObject>

// Every device request in the order it arrived, for tests to read back. Bounded, so a
// long soak run does not grow without limit: the oldest entries go first.
class RequestLog
{
public:
    static constexpr int MaxEntries = 20000;

    void append(QJsonObject entry);
    void clear() { m_entries = QJsonArray(); }
    const QJsonArray &entries() const { return m_entries; }

private:
    QJsonArray m_entries;
    qint64 m_nextSeq = 1;
};
