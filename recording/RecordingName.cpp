#include "RecordingName.h"

#include <QRandomGenerator>

#include <atomic>

namespace RecordingName {

namespace {

// The decimal value of the character at i of text, or -1 when it is no digit.
int digitAt(const QString &text, int i)
{
    const ushort c = text.at(i).unicode();
    return c >= '0' && c <= '9' ? int(c - '0') : -1;
}

// The value of the count digits of text from at on, or -1 when one is no digit.
int numberAt(const QString &text, int at, int count)
{
    int value = 0;
    for (int i = at; i < at + count; ++i) {
        const int d = digitAt(text, i);
        if (d < 0)
            return -1;
        value = value * 10 + d;
    }
    return value;
}

// The time and the number a recording's name gives, read from its characters alone (no
// look at the clock's rules), before anything costlier: a folder may hold any number of
// other names.
bool readNameText(const QString &name, QTime *time, qint64 *number)
{
    static const QLatin1String kSuffix(".mp4");
    const int size = name.size();
    if (size < 10 || size > 6 + 1 + 10 + 4 || name.at(6) != QLatin1Char('.'))
        return false;
    const int h = numberAt(name, 0, 2), m = numberAt(name, 2, 2), s = numberAt(name, 4, 2);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return false;
    // "hhmmss.mp4" has no number; "hhmmss.N.mp4" has its digits between the dots.
    qint64 n = 0;
    const int digits = size - 10 - 1;
    if (digits == 0)
        return false;
    if (digits > 0) {
        if (digitAt(name, 7) <= 0)   // a leading zero, or no digit
            return false;
        for (int i = 7; i < 7 + digits; ++i) {
            const int d = digitAt(name, i);
            if (d < 0)
                return false;
            n = n * 10 + d;
        }
    }
    if (name.midRef(size - 4).compare(kSuffix, Qt::CaseInsensitive) != 0)
        return false;
    *time = QTime(h, m, s);
    *number = n;
    return true;
}

// The local time at time on date. A time the clock skipped that day (named under
// another time zone) is read with the offset of the day before, in force until the gap.
QDateTime localStart(const QDate &date, const QTime &time)
{
    const QDateTime start(date, time);
    if (start.isValid())
        return start;
    const QDateTime before(date.addDays(-1), time);
    if (!before.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::OffsetFromUTC, before.offsetFromUtc());
}

} // namespace

bool read(const QString &dayFolder, const QString &fileName, Parts *parts)
{
    QTime time;
    qint64 number = 0;
    if (dayFolder.size() != 8 || !readNameText(fileName, &time, &number))
        return false;
    const int y = numberAt(dayFolder, 0, 4), mo = numberAt(dayFolder, 4, 2), d = numberAt(dayFolder, 6, 2);
    const QDate date = y < 0 || mo < 0 || d < 0 ? QDate() : QDate(y, mo, d);
    if (!date.isValid())
        return false;
    const QDateTime begun = localStart(date, time);
    if (!begun.isValid())
        return false;
    if (parts) {
        parts->start = begun;
        parts->number = number;
    }
    return true;
}

QString make(const QTime &time, qint64 number)
{
    if (!time.isValid() || number < 0 || number > kLastReadNumber)
        return QString();
    const QString stem = time.toString(QStringLiteral("hhmmss"));
    if (number == 0)
        return stem + QStringLiteral(".mp4");
    return stem + QLatin1Char('.') + QString::number(number) + QStringLiteral(".mp4");
}

namespace {

qint64 systemNumber(qint64 lowest, qint64 highest)
{
    // The grammar's numbers fit in 32 bits; bounded() draws without bias.
    return lowest + qint64(QRandomGenerator::system()->bounded(quint32(highest - lowest) + 1U));
}

std::atomic<NumberSource> g_source{nullptr};

} // namespace

qint64 drawNumber(qint64 lowest, qint64 highest)
{
    if (lowest > highest || lowest < 0 || highest > kLastReadNumber || highest - lowest >= 0xffffffffLL)
        return -1;
    const NumberSource source = g_source.load();
    const qint64 n = source ? source(lowest, highest) : systemNumber(lowest, highest);
    return n >= lowest && n <= highest ? n : -1;
}

void setNumberSource(NumberSource source)
{
    g_source.store(source);
}

} // namespace RecordingName
