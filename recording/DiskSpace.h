#pragma once

#include <QString>
#include <QStringList>

// How much room a drive root has left, in the four steps the schedule and the clean-up
// act on.
enum DiskSpaceState : int {
    DiskSpaceOk = 0,    // 7 GB or more free
    DiskSpaceFull = 1,  // 4 GB or less, or the free space cannot be read
    DiskSpaceLow = 2,   // exactly 5 GB
    DiskSpaceWarn = 3,  // exactly 6 GB
};

// Whole GB of a byte count (divided by 1024 three times); bytes < 0 means unreadable.
DiskSpaceState diskStateForBytes(qint64 bytesFree);

// The states are kept in one process-wide table that lives until the process ends (it is
// never destroyed): a clean-up worker let go at quitting, while its drive held it, notes
// the drive's state whenever the drive answers.

// The cached state of a root; computed (through DriveSource) and cached when absent.
// A root whose free space cannot be read is Full and is not cached.
DiskSpaceState diskState(const QString &root);

// Reads the free space of one root now, on the caller's thread, and caches its state
// (or forgets it when it cannot be read): only that root's drive holds the caller.
void refreshDiskState(const QString &root);
// Forgets the cached states of every root but those given.
void forgetDiskStatesBut(const QStringList &roots);
// Forgets every cached state, then computes and caches the states of the given roots
// (those whose free space cannot be read are left out), one after the other.
void refreshDiskStates(const QStringList &roots);
