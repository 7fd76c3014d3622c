#pragma once

#include "DriveSource.h"

#include <QList>
#include <QString>

#include <memory>

// Whether one drive root is present, looked at on a thread of its own. A look may have
// to write to the drive (a marker gone from the drive's own filesystem is written
// again), and a drive that does not answer (frozen, a hard network mount, a disk in
// error recovery) would hold whoever looks: here it holds only that thread, and the
// schedule goes on with its other drives and strategies. A look still under way when
// the next one is asked for is not started again; its answer stands for both, and the
// bound is counted from when it began.
//
// Thread contract: every member may be called from any thread. The look's thread owns
// what it uses (the state is shared with it), so a look the drive holds may outlive the
// object; the destructor waits for it only until the look's grace (kGraceMs, real time
// from the look's start) is over.
class DriveLook
{
public:
    enum class Answer { Present, Absent, NoAnswer };

    explicit DriveLook(const QString &root);
    ~DriveLook();
    DriveLook(const DriveLook &) = delete;
    DriveLook &operator=(const DriveLook &) = delete;

    // Starts a look with this mount table, unless one is under way.
    void ask(const QList<DriveEntry> &mounted);
    // The answer of the look last asked for when it comes within a short grace from the
    // look's start (a drive that answers does so at once); a look under way for longer
    // is not waited for. A look that has not answered leaves the drive as the
    // last look that did found it, until it has been under way for longer than boundMs:
    // NoAnswer then, and NoAnswer as well while no look has ever answered. Both are
    // counted as a drive call is (DriveCallStart): on the process clock (orvex::Clock),
    // with the real floor below which no drive is taken for stalled.
    Answer answer(qint64 boundMs);

    // The grace a look is given within the asker's call: one schedule tick.
    static constexpr qint64 kGraceMs = 500;

private:
    struct State;
    const QString m_root;
    std::shared_ptr<State> m_state;
};
