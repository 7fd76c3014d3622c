#pragma once

#include <QList>
#include <QPair>
#include <QtGlobal>

#include <map>

// The seconds of a backup's range that its stream covered: a second the stream sent when
// a picture is stamped in it, or the stream ran through it from one picture to the next
// (the writer says which). What the recorder did not send is the
// part of the range that its records hold and no picture covers; the times between its
// records are its own gaps. Told in whole seconds, as records and frame times are.
//
// The covered seconds are kept as the runs they form, so that what it costs follows the
// holes in the stream, not the length of the range (which a recorder's records set).
class BackupCoverage
{
public:
    // range [begin, end) and the recorder's records (seconds since the epoch, in any order,
    // overlapping or not; empty: all of the range).
    void reset(qint64 begin, qint64 end, const QList<QPair<qint64, qint64>> &records);
    // Seconds [from, to] hold pictures the recorder sent (outside the range: nothing).
    void cover(qint64 from, qint64 to);
    // Whether the records hold every second of [from, to] that lies in the range.
    bool recordedThrough(qint64 from, qint64 to) const;
    // The seconds in [begin, until) that the records hold and no picture covers.
    qint64 notSent(qint64 until) const;

private:
    qint64 m_begin = 0;
    qint64 m_end = 0;
    QList<QPair<qint64, qint64>> m_records; // within the range, sorted, apart
    std::map<qint64, qint64> m_covered;      // [first, end) of each run
};
