#pragma once

#include <QDateTime>
#include <QString>

// A recording's name has one grammar, read and made here and nowhere else: the writer makes no
// other name, and the clean-up, the day search, the player and the writer's look at its
// channel's files take no other entry for a recording:
//   "hhmmss.mp4"     the first file begun in that second of the day folder's day
//   "hhmmss.N.mp4"   a later file of that second, N from 1 to 9999999999 in decimal
//                    without a leading zero
//   "hhmmss+HHMM.mp4", "hhmmss-HHMM.mp4", and either with ".N" before ".mp4": a file
//                    begun at a local time the day has twice (the hour repeated when the
//                    clock falls back) at the pass the plain name does not read as: the
//                    local time, then its offset from UTC (sign, hours up to 14, minutes;
//                    "-0000" is no offset, "+0000" is)
// The part before the first dot is the start. Only regular files are recordings.
//
// The plain names are read as the local time zone reads that time of the day; one the
// day has twice (the hour repeated when the clock falls back) is read as its first pass,
// and a file begun in the second pass carries its offset, and is read at its very moment, in the
// order it was recorded. The writer names every other file as before, so every name of
// every other hour stays what earlier versions and other readers know. An earlier
// version reads a name with an offset as no recording: it lists it after the day's
// recordings and its clean-up leaves it.
// The writer numbers its files up to kLastNumber; the numbers of ten digits are read,
// searched, played and cleaned up as the names an earlier version made when another user
// had put a name of the highest number in its way ("083000.1000000000.mp4": it numbered
// after the highest entry of its second, read as at most 4294967295, and past names in
// its way one by one), and made only for the reading to give the name back.
// What meets the grammar besides the files this version writes:
// - the names every earlier version wrote ("083000.mp4", "083000.12.mp4",
//   "083000.1000000000.mp4");
// - "083000.MP4": the suffix is read in any letter case (a copy that came back through
//   a drive keeping short names in capitals); the writer writes it in small letters;
// - a name with an offset at any time of any day (written under another time zone, or
//   copied): read at the moment it names;
// - a time the local clock skipped that day ("023000.mp4" on the day summer time
//   begins), written under another time zone: read with the offset before the gap;
// - another user's regular file under such a name: it cannot be told from a recording
//   and is taken for one (the clean-up may remove it; a name this client makes never
//   replaces it).
// What does not meet it, and is neither listed nor removed: every other name (notes,
// copies, "083000.0.mp4", "083000.007.mp4", a hidden ".083000.mp4", numbers of eleven
// digits and more, which no version made), links and folders under any name. The player
// still takes a day's other regular files that are not hidden, as it always has, with no
// start: after every recording of the day.
//
// Within a second, files go in the order of their numbers, which is the order they were
// begun in: the writer numbers a file after every file of its own of that second
// (sequentially when it can, else by a number drawn above them, see
// RecordingLayout::holdNewFile), never below one.
namespace RecordingName {

// The highest number the writer gives a name.
constexpr qint64 kLastNumber = 999999999;
// The highest number a name carries: ten digits, as earlier versions made.
constexpr qint64 kLastReadNumber = 9999999999LL;

// What a recording's name gives.
// The offset a plain name carries: none.
constexpr int kNoOffset = 1 << 30;

struct Parts
{
    QDateTime start;      // local time; an hour the clock skipped with the offset before it
    qint64 number = 0;    // 0 for "hhmmss.mp4"
    QTime named;          // the time of day the name carries
    int offset = kNoOffset;   // the offset from UTC it carries (seconds), or kNoOffset
};

// Whether fileName is a recording's name in the day folder named dayFolder ("yyyyMMdd"),
// and then what it gives.
bool read(const QString &dayFolder, const QString &fileName, Parts *parts = nullptr);
// The name of the file begun at time (its second) with the number given: "hhmmss.mp4"
// for 0, "hhmmss.N.mp4" else; empty when the grammar has no such number (above
// kLastReadNumber; the writer asks for none above kLastNumber).
// With offset (seconds from UTC, a whole number of minutes up to 14 h either way), the
// name with that offset; empty for any other offset.
QString make(const QTime &time, qint64 number, int offset = kNoOffset);
// The name of a file begun at start (its second) with the number given, in the day
// folder of start's date: the plain name wherever the plain name reads as that moment,
// else the one with start's offset (the second pass of a repeated hour).
QString makeFor(const QDateTime &start, qint64 number);
// The moment the plain name of time reads as on date: the local time, the first pass of
// a time the day has twice, a time the clock skipped that day with the offset before the
// gap; invalid for an invalid date or time.
QDateTime plainStart(const QDate &date, const QTime &time);

// Where the writer draws a number for a new file's name from, when the first numbers
// after its own files of the second were taken: a number in [lowest, highest] that
// another user can neither guess nor run through cheaply (the system's CSPRNG), so that
// putting entries under the names in its way costs about as many entries as the grammar
// has numbers. Tests set a source of their own (a function without state); nullptr
// restores the system's. Safe to call from any thread.
using NumberSource = qint64 (*)(qint64 lowest, qint64 highest);
qint64 drawNumber(qint64 lowest, qint64 highest);
void setNumberSource(NumberSource source);

} // namespace RecordingName
