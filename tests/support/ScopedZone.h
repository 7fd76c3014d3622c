#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

// The process's local time zone set to zone (a TZ value, "America/Santiago") for the
// guard's life; an empty zone leaves it as it is. Local times read after it follow the
// zone: Qt reads the C library's local time, which tzset has told of it.
class ScopedZone
{
public:
    explicit ScopedZone(const QByteArray &zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_was(qgetenv("TZ"))
    {
        if (zone.isEmpty())
            return;
        m_set = true;
        qputenv("TZ", zone);
        ::tzset();
    }
    ~ScopedZone()
    {
        if (!m_set)
            return;
        if (m_had)
            qputenv("TZ", m_was);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    ScopedZone(const ScopedZone &) = delete;
    ScopedZone &operator=(const ScopedZone &) = delete;

private:
    const bool m_had;
    const QByteArray m_was;
    bool m_set = false;
};
