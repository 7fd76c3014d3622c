#pragma once

#include "RecordingName.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTime>

#include <vector>

#include <unistd.h>

// What another user who may write a channel's day folder puts in the way of its new
// files: dangling links under the names the writer can be expected to try.
namespace NamesInTheWay {

// Every number the writer tried in turn for a second, as it did before it drew any: 0 (the
// plain name), 1, 2, then steps that double while the grammar has numbers (31 names).
inline QList<qint64> triedInTurn()
{
    QList<qint64> numbers;
    for (qint64 step = 0; step <= RecordingName::kLastNumber; step = step < 2 ? step + 1 : step * 2)
        numbers.append(step);
    return numbers;
}

// Puts a dangling link into folder under the name of each number for each of the
// seconds from `from` on; false when one could not be made.
inline bool putLinks(const QString &folder, const QTime &from, int seconds, const QList<qint64> &numbers)
{
    for (int s = 0; s < seconds; ++s) {
        for (qint64 n : numbers) {
            const QByteArray path = QFile::encodeName(folder + "/" + RecordingName::make(from.addSecs(s), n));
            if (::symlink("/nowhere/at/all", path.constData()) != 0)
                return false;
        }
    }
    return true;
}

// count recordings' names of the two hours from `from` on: every second's plain name,
// then every second's next number, and so on; from index first on.
inline std::vector<QByteArray> namesFrom(const QTime &from, int count, int first = 0)
{
    std::vector<QByteArray> names;
    names.reserve(size_t(count));
    for (int i = first; i < first + count; ++i)
        names.push_back(QFile::encodeName(RecordingName::make(from.addSecs(i % 7200), i / 7200)));
    return names;
}

// The number every draw gives while a FixedDraw lives: a link under it makes every
// drawn name taken too.
constexpr qint64 kDrawn = 123456789;

// Has the writer draw kDrawn every time, for as long as it lives.
class FixedDraw
{
public:
    FixedDraw() { RecordingName::setNumberSource([](qint64, qint64) { return kDrawn; }); }
    ~FixedDraw() { RecordingName::setNumberSource(nullptr); }
    FixedDraw(const FixedDraw &) = delete;
    FixedDraw &operator=(const FixedDraw &) = delete;
};

} // namespace NamesInTheWay
