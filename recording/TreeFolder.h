#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include <sys/stat.h>
#include <sys/types.h>

// A folder of the recordings tree, held open: every step below it is taken relative to
// the handle, one name at a time, and never through a symbolic link or onto another
// filesystem. The folders below a shared root are writable by other local users, who
// can rename anything in them at any moment; a path looked up twice may name two
// different things, a handle keeps naming the folder it was opened on.
//
// Only the root is opened by path, following a link there once (an operator may choose
// a root that is itself a link); the rest of the tree is reached through openChild.
class TreeFolder
{
public:
    TreeFolder() = default;
    ~TreeFolder();
    TreeFolder(TreeFolder &&other) noexcept;
    TreeFolder &operator=(TreeFolder &&other) noexcept;
    TreeFolder(const TreeFolder &) = delete;
    TreeFolder &operator=(const TreeFolder &) = delete;

    // The folder at path, a link there followed; an invalid folder when it is none.
    static TreeFolder openRoot(const QString &path);
    // Takes over fd, an open folder whose path is path (for messages and keys only).
    static TreeFolder adopt(int fd, const QString &path);

    bool isValid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Where the folder was when it was opened; what the path names now may differ.
    const QString &path() const { return m_path; }
    QString pathOf(const QString &name) const { return m_path + QLatin1Char('/') + name; }

    // The folder name inside this one, on the same filesystem, never through a link.
    TreeFolder openChild(const QString &name) const;
    // The same, made first when it is missing: with the bits mode (whatever the umask)
    // and the group group where this user may give it that group.
    TreeFolder makeChild(const QString &name, mode_t mode, gid_t group) const;

    enum class Kind {
        Folders,   // real folders, links left out
        Files,     // regular files, links left out
        Any,       // every entry, whatever it is (links, FIFOs and the like too)
        // Entries the listing itself tells are regular files, and those whose kind it does
        // not tell (some filesystems): links and other kinds are left out without a look
        // at each, for a caller that looks closer at the names it keeps anyway.
        FilesByListing,
    };
    // The names of the entries of that kind in this folder, in no particular order. The
    // kind is taken from the listing where it tells it, and looked up for the entry only
    // where it does not.
    QStringList list(Kind kind) const;
    // The same, reading no more than maxEntries entries of the folder: *cut (when given)
    // tells whether entries were left unread.
    QStringList list(Kind kind, qint64 maxEntries, bool *cut) const;

    // What this thread asked of folders so far: entries read from listings, and entries
    // looked up (stat) by name, through any TreeFolder. A walk's cost is the difference
    // across it.
    struct Looks
    {
        qint64 entriesRead = 0;
        qint64 entriesLookedUp = 0;
    };
    static Looks looksOnThisThread();
    // The same asked by every thread of the process so far.
    static Looks looksInProcess();
    // The entry name, not following a link; false when there is none.
    bool stat(const QString &name, struct stat *st) const;
    // Opens the file name in this folder, never through a link (flags get O_NOFOLLOW and
    // O_CLOEXEC); -1 with errno set on failure.
    int openFile(const QString &name, int flags, mode_t mode = 0) const;
    // Removes the entry name if it is a regular file; when expected is given, only while
    // name is still that file (device and inode).
    bool removeFile(const QString &name, const struct stat *expected = nullptr) const;
    // Removes the folder name if it is empty.
    bool removeFolder(const QString &name) const;
    // Sets the modification time of the file name (not through a link), leaving its access time.
    bool setModified(const QString &name, qint64 secondsSinceEpoch) const;
    // Makes the names in this folder durable.
    void sync() const;

    // Whether name can be one name in a folder: not empty, ".", ".." nor with a slash.
    static bool isPlainName(const QString &name);

    // For readers that take a path (Calvane's): a path that leads to the entry name of
    // this folder through the folder's handle, whatever the folder's own path names now
    // (a link at name itself is still a link there); and one that leads to the very file
    // open on fd, whatever its names are now. Both go through the process's table of
    // open files (/proc/self/fd).
    QString handlePathOf(const QString &name) const;
    static QString openFilePath(int fd);

private:
    TreeFolder(int fd, QString path, dev_t device) : m_fd(fd), m_path(std::move(path)), m_device(device) {}

    int m_fd = -1;
    QString m_path;
    dev_t m_device = 0;
};
