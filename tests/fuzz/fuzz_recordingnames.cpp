// Fuzz target: any byte string as a day folder's name (its first 8 bytes) and the name
// of an entry in it (the rest, decoded as a listing of the folder decodes it), through
// the grammar of a recording's name. Checked: a name read is the very name made of what
// it gave (the letter case of its suffix aside), an offset included; a name made of a
// time, a number and an offset (from the first bytes of the entry's name) is empty
// exactly when the grammar has no such number or offset, and reads back as them in every
// day folder that has recordings, at the moment they name where it carries an offset;
// the name made for that moment reads back as it; no read outside either name.
#include "RecordingName.h"

#include <QByteArray>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 8)
        return 0;
    const char *bytes = reinterpret_cast<const char *>(data);
    const QString day = QString::fromLatin1(bytes, 8);
    const QString name = QFile::decodeName(QByteArray(bytes + 8, int(size - 8)));

    RecordingName::Parts parts;
    if (RecordingName::read(day, name, &parts)) {
        const QString made = RecordingName::make(parts.named, parts.number, parts.offset);
        if (made.size() != name.size() || made.chopped(3) != name.chopped(3)
            || made.right(3).compare(name.right(3), Qt::CaseInsensitive) != 0)
            std::abort();
    }

    if (size < 8 + 8)
        return 0;
    const QTime time(data[8], data[9], data[10]);
    qint64 number = 0;
    for (int i = 11; i < 16; ++i)
        number = number << 8 | data[i];
    number -= qint64(1) << 39;   // below 0 too
    // An offset in minutes, either way past the longest, or none (also when the input
    // ends before it).
    const int minutes = size < 8 + 10 ? -32768 : int(qint16(quint16(data[16]) << 8 | data[17]));
    const int offset = minutes == -32768 ? RecordingName::kNoOffset : minutes * 60;
    const QString made = RecordingName::make(time, number, offset);
    const bool offsetFits = offset == RecordingName::kNoOffset || (minutes >= -14 * 60 && minutes <= 14 * 60);
    const bool inRange = time.isValid() && number >= 0 && number <= RecordingName::kLastReadNumber && offsetFits;
    if (made.isEmpty() == inRange)
        std::abort();
    RecordingName::Parts back;
    if (inRange && RecordingName::read(day, QStringLiteral("000000.mp4"))) {
        // "-0000" is no offset the grammar has: made as "+0000".
        if (!RecordingName::read(day, made, &back) || back.number != number || back.named != time
            || back.offset != offset)
            std::abort();
        // The name made for the moment read, in the day folder of that moment's local
        // date, reads back as that moment.
        const QString again = RecordingName::makeFor(back.start, number);
        const QString againDay = back.start.toLocalTime().date().toString(QStringLiteral("yyyyMMdd"));
        RecordingName::Parts moment;
        if (again.isEmpty()
            || (againDay.size() == 8
                && (!RecordingName::read(againDay, again, &moment)
                    || moment.start.toSecsSinceEpoch() != back.start.toSecsSinceEpoch())))
            std::abort();
    }
    return 0;
}
