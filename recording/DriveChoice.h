#pragma once

#include <QString>
#include <QStringList>

// The operator's choice of drive roots (RecordingDrives::choose), taken without waiting
// for the drives. Noting a root may write its marker to the drive, and a drive that does
// not answer (frozen, a hard network mount, a disk in error recovery) would hold whoever
// notes it until it answers: the operator's Save on the GUI thread among them. Each root
// is noted on a thread of its own, which owns what it uses; a choice is waited for
// within a short grace only (a drive that answers does so at once), and one its drive
// holds goes on by itself, noting the root as it is once the drive answers. Until then
// the root stands as it was noted before. A root chosen again while its choice is still
// under way is not chosen twice: the choice under way stands for both.
//
// Thread contract: may be called from any thread.
namespace DriveChoice {

// As RecordingDrives::choose(roots, keep), waiting for the drives no longer than the
// grace (DriveLook::kGraceMs, counted as a drive call is: DriveCallStart).
void choose(const QStringList &roots, const QStringList &keep = {});

// The choices under way now, their drives still holding them (for tests).
int underWay();

} // namespace DriveChoice
