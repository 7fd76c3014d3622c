#pragma once

#include "DriveSource.h"

#include <QList>
#include <QString>

#include <memory>

// Whether one drive root is present, looked at on a thread of its own. A look may have
// to write to the drive (a marker gone from the drive's own filesystem is written
// again), and a drive that does not answer (frozen, a hard network mount, a disk in
// error recovery) would hold whoever looks: here it holds only that thread, and the
// schedule goes on with its other drives. A look still under way when the next one is
// asked for is not started again; its answer stands for both.
//
// Thread contract: every member may be called from any thread. The look's thread owns
// what it uses (the state is shared with it), so a look the drive holds may outlive the
// object; the destructor waits for it only up to the bound below.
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
    // The answer of the look last asked for, waited for until the look has been under
    // way for longer than boundMs by the process clock (orvex::Clock): NoAnswer then.
    Answer answer(qint64 boundMs);

private:
    struct State;
    const QString m_root;
    std::shared_ptr<State> m_state;
};
