#pragma once

#include <QString>

#include <functional>

#include <sys/stat.h>

class TreeFolder;

// The recording files being written, so that no clean-up deletes one: neither this
// process's nor that of another client recording onto the same drive (another user's
// client has a process and a lock of its own).
//
// A channel holds a path before it writes the file and releases it after closing it.
// Holding creates the file, readable by every user whatever the umask (so that another
// user's client can open it to ask), and takes an exclusive advisory lock (flock) on it,
// kept on a descriptor of its own until the release, since the kernel drops it with the
// process: a client that died leaves no file locked. A clean-up removes a file only
// through removeUnlessHeld, which passes over a file held here or locked by anyone, and
// one whose lock cannot be asked while it is recent.
//
// The table of held files lives until the process ends (it is never destroyed): a writer
// let go at quitting, while its drive held it, releases its file whenever the drive
// answers, which may be after static destructors ran.
namespace OpenRecordings {

// Creates the file at path (an existing one keeps its content) and locks it. False
// when the file cannot be created or another holder has it locked; nothing is held then.
bool hold(const QString &path);
void release(const QString &path);
bool isHeld(const QString &path);
// Removes the file unless a channel of this process holds it or another client locks
// it; true when it was removed. A file whose lock cannot be asked (one this user may not
// open, or on a drive whose locks fail or grant everything) is removed only once it has
// not been written to for an hour: it may be one being written.
bool removeUnlessHeld(const QString &path);

// The same for the file name inside folder, every step taken relative to the folder's
// handle and never through a link. A file held this way is always a new one: a name
// already there (left behind, or put there by someone else) is refused. Returns the
// descriptor carrying the lock, open for reading and writing on the new file, which the
// caller may write through (or duplicate) until the release; -1 when nothing is held.
// release(folder.pathOf(name)) lets it go. When nothing is held, *nameTaken (if given)
// tells whether the name went to another writer (it named something already, another
// took it over right after the file was made, or this client holds it): no fault of
// the drive, and another name may do.
int hold(const TreeFolder &folder, const QString &name, bool *nameTaken = nullptr);
// removeUnlessHeld(path) for the file name inside folder, through the folder's handle;
// when expected is given, only while name still names that file (device and inode): the
// one the caller looked at, not another put under its name since.
bool removeUnlessHeld(const TreeFolder &folder, const QString &name, const struct stat *expected = nullptr);

} // namespace OpenRecordings
