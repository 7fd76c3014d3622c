#pragma once

#include <sys/stat.h>

// The entries a drive root holds for every client that records there: the drive's marker
// and the records folder. The kernel lets whoever may write a folder rename, remove or
// replace any entry of it, unless the folder has its sticky bit: then only the entry's
// owner, the folder's owner and root may. On a root other local users may write (a
// shared drive), the root's own entries are safe from them only with the sticky bit, and
// only while they belong to this user, root or the root's owner; the folders below the
// records folder are every recording user's to clean up, and never get that bit.
namespace RootEntries {

// Whether a user other than this one, root and the folder's owner may rename, remove or
// replace the entry of the folder, as their modes and owners say: the folder may be
// written by its group or by everyone (an access list shows there too) and either has no
// sticky bit or the entry belongs to another user.
bool othersMayReplace(const struct stat &folder, const struct stat &entry);

// Gives the root folder rootFd the sticky bit when this user owns it and its group or
// everyone may write in it: from then on no other user may replace what this user keeps
// there. A root this user does not own is left as it is (its owner sets it up).
void guard(int rootFd);

} // namespace RootEntries
