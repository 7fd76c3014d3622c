#pragma once

#include "RecordingLayout.h"

#include <QDate>
#include <QString>
#include <QVector>

class TreeFolder;

// The recordings of a day that run on past its end, into the next day. A file begun
// before midnight lies in the day folder of the day it was begun, yet ends where its
// writer ended it: at midnight where the writer kept the group to begin the new day's
// file with, else at the stream's first key frame after it (no room for the group in the
// held groups' budget, a group too large or too long, a restart within the last group),
// up to a group's length into the new day. Those seconds belong to the new day: its
// search lists them and its player plays them, from the day's first moment (01:00 where
// summer time begins at 00:00), out of the day before's file.
//
// Only the day before's last files can run into the new day: a writer's files follow one
// another, so the file open at midnight is its latest of the day before. The look reads
// a bounded part of the day before's folder whatever others put there, and looks closer
// only at its latest recordings (see the source).
namespace OvernightFiles {

struct File
{
    QString name;                       // in the day before's folder
    RecordingLayout::FileOrder order;   // by its own start
    qint64 start = 0;                   // when it begins (seconds since the epoch)
    // Where its part of the day ends: its start plus its length, rounded up to the end of
    // the second its last moment falls in (RecordingLayout::endSecond), at most the day's
    // end (whatever its index claims), and never before the day's first moment.
    qint64 end = 0;
};

// The recordings of dayBefore (the handle of the day folder of the day before day) that
// run past day's first moment, the latest begun first: those whose start (its name's
// second) plus its length passes that moment, and that show a picture at or after it, as
// the day's player reads them (see the source). One that ends with the day before (its
// last picture taken before midnight, lasting past it) is not taken.
QVector<File> into(const TreeFolder &dayBefore, const QDate &day);

} // namespace OvernightFiles
