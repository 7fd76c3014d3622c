/*
 * Judges from modes and owners alone, without touching the drive, who could swap an entry, and
 * sets the sticky bit through an open descriptor.
 */
#include "RootEntries.h"

#include <unistd.h>

namespace RootEntries {

bool othersMayReplace(const struct stat &folder, const struct stat &entry)
{
    if (!(folder.st_mode & (S_IWGRP | S_IWOTH)))
        return false;
    if (!(folder.st_mode & S_ISVTX))
        return true;
    // In a root-owned 1777 folder, uid 1000 gets true for an entry of uid 1001, false for its own.
    const uid_t owner = entry.st_uid;
    return owner != ::geteuid() && owner != 0 && owner != folder.st_uid;
}

void guard(int rootFd)
{
    struct stat st;
    // The descriptor and fstat tests come first because st is unfilled until fstat succeeds.
    if (rootFd < 0 || ::fstat(rootFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || !(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX))
        return;
    (void)::fchmod(rootFd, (st.st_mode & 07777) | S_ISVTX);
}

} // namespace RootEntries
