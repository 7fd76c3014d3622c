// Fuzz target: any byte string as a day folder's name (its first 8 bytes) and the name
// of an entry in it (the rest, decoded as a listing of the folder decodes it), through
// the grammar of a recording's name. Checked: a name read is the very name made of what
// it gave (the letter case of its suffix aside); a name made of a time and a number
// (from the first bytes of the entry's name) is empty exactly when the grammar has no
// such number, and reads back as them in every day folder that has recordings; no read
// outside either name.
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
        const QString made = RecordingName::make(parts.start.time(), parts.number);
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
    const QString made = RecordingName::make(time, number);
    const bool inRange = time.isValid() && number >= 0 && number <= RecordingName::kLastReadNumber;
    if (made.isEmpty() == inRange)
        std::abort();
    RecordingName::Parts back;
    if (inRange && RecordingName::read(day, QStringLiteral("000000.mp4"))
        && (!RecordingName::read(day, made, &back) || back.number != number || back.start.time() != time))
        std::abort();
    return 0;
}
