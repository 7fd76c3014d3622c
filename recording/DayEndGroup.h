#pragma once

#include "KeptGroup.h"

#include <QDate>

// What a writer needs to end a file's day at midnight without losing a picture of either
// day: the frames since its stream's latest key frame (its current group, a KeptGroup),
// kept only from shortly before the midnight that ends its file's day, so that the rest
// of the day costs nothing; and the steps between its pictures.
//
// A file may end after any picture, but the next one must begin at a key frame. The day
// before's file therefore ends with the last picture taken before midnight, and the new
// day's file begins at the kept key frame (taken before midnight) and is shown from the
// first picture at or after midnight: the pictures between refer to it, but show in the
// day before's file alone.
//
// Which day a picture is of goes by the picture: its time on the stream's live time line
// (the writer's lineMs: a picture's own time where it lies on the clock's time line, else
// the clock's when it came), in milliseconds since the epoch. A file's day is that of its
// first picture, also when the writer handles it after midnight (a recording switched on
// a moment before midnight whose group reaches its writer after it): its pictures of the
// day before are in that day's file, up to midnight. Presentation times are the stream's
// own, in microseconds.
//
// Its group draws from the process's one budget for groups held for later (see
// KeptGroup), beside the live streams' groups and the restart groups: at midnight every
// recording channel keeps one at once. A group that would pass the budget (or
// KeptGroup::kMaxBytes) is dropped whole, never cut, and none is kept again before the
// next key frame: the new day then cannot begin at a kept key frame, and the day before's
// file runs on up to the stream's next key frame, where the new day's file begins. No
// picture is lost: the day before's file holds those taken from midnight up to that key
// frame (up to a group's length: 20 s of a camera with key frames 20 s apart), which the
// new day's search lists from midnight and the new day's player plays from there. What
// meets the budget: many channels of long groups at a high rate at once (64 channels of
// 20-s groups at 8 Mbit/s want 1.25 GiB, beside their live groups), of which it keeps as
// many as fit, the first to come first; ordinary channels (key frames 1-4 s apart at a
// few Mbit/s: a few MiB each) never.
//
// The writer's thread alone uses it.
class DayEndGroup
{
public:
    explicit DayEndGroup(ByteBudget &budget = ByteBudget::heldGroups()) : m_group(budget) {}

    // A group is kept from its key frame on where that key frame came at most this long
    // before the midnight. Cameras this meets: key frames 1-20 s apart at any pace, and a
    // camera sending a picture every 10 s with a key frame every 10th (100 s apart); a key
    // frame further apart than this leaves no group to begin the new day with (see
    // canBeginNewDay).
    static constexpr qint64 kKeepBeforeMs = 120000;

    // The first moment of the day holding lineMs (ms since the epoch), and of the day after:
    // a day whose midnight the clock skips (summer time beginning at 00:00) begins at 01:00,
    // and a QDateTime of 00:00 on it is invalid.
    static qint64 dayStartMs(qint64 lineMs);
    static qint64 nextDayStartMs(const QDate &date);

    // The file begun now holds pictures of date: its day ends at the next day's first
    // moment. What was kept goes.
    void beganFile(const QDate &date);
    // The moment the open file's day ends (ms since the epoch), or 0 with no file.
    qint64 dayEndMs() const { return m_dayEndMs; }
    // Whether a frame at line time lineMs lies on a day after the open file's.
    bool pastDayEnd(qint64 lineMs) const { return m_dayEndMs != 0 && lineMs >= m_dayEndMs; }

    // Takes a frame the open file was handed: a key frame within kKeepBeforeMs of the day's
    // end begins the group (an earlier one ends it), the frames after it join it, sound
    // and frames of sets alone included. picture: a video frame that is a picture that can
    // be shown (calvane::DecodablePictures, as the writer judged it); only those step the
    // pictures' times. ptsUs: a picture's own presentation time; reordered: whether it is
    // shown before pictures that came ahead of it (a B-picture).
    void take(const FrameQueue::Item &item, bool key, bool picture, qint64 lineMs, qint64 ptsUs, bool reordered);
    // Forgets the group (the file ended otherwise: its next file begins at a key frame).
    void clear() { m_group.begin(); }

    // Whether the new day's file can begin at the kept key frame.
    bool canBeginNewDay() const { return !m_group.empty(); }
    // The group kept since the latest key frame, or dropped for the budget or its bound.
    const KeptGroup &group() const { return m_group; }
    // The group, to begin the new day's file with; it is left empty. Its bytes stay held
    // while the new file holds them (KeptGroup::handTo).
    KeptGroup takeGroup() { return std::move(m_group); }
    // When the picture shown next after all the group's pictures presents, at the earliest
    // (microseconds): the latest presentation time of the pictures taken since the kept key
    // frame (itself included) plus the shortest step between two pictures, one after the
    // other as they came, of this group and the one before. A file shown from there shows
    // none of them: a player shows the picture a time falls within.
    qint64 nextShownUs() const;
    // Whether the stream showed a picture before one that came ahead of it.
    bool reorders() const { return m_reorders; }

private:
    qint64 m_dayEndMs = 0;
    KeptGroup m_group;
    // The shortest step between two pictures as they came, within the stream's current
    // group and within the one before it (0: none yet), and the last picture's time.
    qint64 m_stepUs = 0;
    qint64 m_stepBeforeUs = 0;
    bool m_havePicture = false;
    qint64 m_lastPictureUs = 0;
    bool m_reorders = false;
};
