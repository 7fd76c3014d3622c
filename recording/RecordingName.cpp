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

// The largest offset from UTC a name may carry.
constexpr int kLongestOffset = 14 * 3600;

// The time, the number and the offset a recording's name gives, read from its characters
// alone (no look at the clock's rules), before anything costlier: a folder may hold any
// number of other names.
bool readNameText(const QString &name, QTime *time, qint64 *number, int *offset)
{
    static const QLatin1String kSuffix(".mp4");
    const int size = name.size();
    if (size < 10 || size > 6 + 5 + 1 + 10 + 4)
        return false;
    const int h = numberAt(name, 0, 2), m = numberAt(name, 2, 2), s = numberAt(name, 4, 2);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return false;
    // An offset right after the time: a sign, then hours and minutes.
    int at = 6;
    int off = kNoOffset;
    const QChar sign = name.at(6);
    if (sign == QLatin1Char('+') || sign == QLatin1Char('-')) {
        if (size < 6 + 5 + 4)
            return false;
        const int oh = numberAt(name, 7, 2), om = numberAt(name, 9, 2);
        if (oh < 0 || om < 0 || om > 59)
            return false;
        off = (oh * 60 + om) * 60;
        if (off > kLongestOffset || (off == 0 && sign == QLatin1Char('-')))
            return false;
        if (sign == QLatin1Char('-'))
            off = -off;
        at = 11;
    }
    if (name.at(at) != QLatin1Char('.'))
        return false;
    // "...mp4" has no number; "....N.mp4" has its digits between the dots.
    qint64 n = 0;
    const int digits = size - at - 4 - 1;
    if (digits == 0 || digits > 10)
        return false;
    if (digits > 0) {
        if (digitAt(name, at + 1) <= 0)   // a leading zero, or no digit
            return false;
        for (int i = at + 1; i < at + 1 + digits; ++i) {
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
    *offset = off;
    return true;
}

} // namespace

QDateTime plainStart(const QDate &date, const QTime &time)
{
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    const QDateTime start(date, time);
    if (start.isValid()) {
        // A time the day has twice (the hour repeated when the clock falls back) is read
        // as its first pass, whichever the system's conversion picks: the second pass's
        // files carry their offset. Only where the offset changes within hours of it
        // are there two.
        const int before = start.addSecs(-kLongestOffset).offsetFromUtc();
        const int after = start.addSecs(kLongestOffset).offsetFromUtc();
        if (before == after)
            return start;
        QDateTime first = start;
        for (const int offset : {before, after}) {
            const QDateTime other(date, time, Qt::OffsetFromUTC, offset);
            const QDateTime local = other.toLocalTime();
            if (local.date() == date && local.time() == time && other < first)
                first = local;
        }
        return first;
    }
    // A time the clock skipped that day (named under another time zone) is read with the
    // offset of the day before, in force until the gap.
    const QDateTime before(date.addDays(-1), time);
    if (!before.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::OffsetFromUTC, before.offsetFromUtc());
}

bool read(const QString &dayFolder, const QString &fileName, Parts *parts)
{
    QTime time;
    qint64 number = 0;
    int offset = kNoOffset;
    if (dayFolder.size() != 8 || !readNameText(fileName, &time, &number, &offset))
        return false;
    const int y = numberAt(dayFolder, 0, 4), mo = numberAt(dayFolder, 4, 2), d = numberAt(dayFolder, 6, 2);
    const QDate date = y < 0 || mo < 0 || d < 0 ? QDate() : QDate(y, mo, d);
    if (!date.isValid())
        return false;
    const QDateTime begun = offset == kNoOffset ? plainStart(date, time)
                                                : QDateTime(date, time, Qt::OffsetFromUTC, offset).toLocalTime();
    if (!begun.isValid())
        return false;
    if (parts) {
        parts->start = begun;
        parts->number = number;
        parts->named = time;
        parts->offset = offset;
    }
    return true;
}

QString make(const QTime &time, qint64 number, int offset)
{
    if (!time.isValid() || number < 0 || number > kLastReadNumber)
        return QString();
    QString stem = time.toString(QStringLiteral("hhmmss"));
    if (offset != kNoOffset) {
        if (offset % 60 != 0 || offset > kLongestOffset || offset < -kLongestOffset)
            return QString();
        const int minutes = qAbs(offset) / 60;
        stem += (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                + QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    if (number == 0)
        return stem + QStringLiteral(".mp4");
    return stem + QLatin1Char('.') + QString::number(number) + QStringLiteral(".mp4");
}

QString makeFor(const QDateTime &start, qint64 number)
{
    if (!start.isValid())
        return QString();
    const QDateTime local = start.toLocalTime();
    const QTime time = local.time();
    const QTime second(time.hour(), time.minute(), time.second());
    const qint64 seconds = local.toSecsSinceEpoch();
    // Read back as another moment only in a repeated hour's other pass (or under a zone
    // whose offset is not a whole number of minutes, which keeps the plain name).
    const QDateTime plain = plainStart(local.date(), second);
    if (!plain.isValid() || plain.toSecsSinceEpoch() == seconds || local.offsetFromUtc() % 60 != 0)
        return make(second, number);
    return make(second, number, local.offsetFromUtc());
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
