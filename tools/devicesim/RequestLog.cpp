/*
 * Numbers entries from a counter that eviction and clear() leave running.
 */
#include "RequestLog.h"

void RequestLog::append(QJsonObject entry)
{
    entry.insert(QStringLiteral("seq"), m_nextSeq++);
    if (m_entries.size() >= MaxEntries)
        m_entries.removeFirst();
    m_entries.append(entry);
}
