#pragma once

#include <QFile>
#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

// Counts the reads of one folder's entries (and, unless asked for reads alone, its
// openings, which a listing begins with), as inotify tells them: what a process does to
// the folder itself, not to what lies in it.
class FolderReads
{
public:
    explicit FolderReads(const QString &folder, uint32_t events = IN_OPEN | IN_ACCESS)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), events) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderReads()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderReads(const FolderReads &) = delete;
    FolderReads &operator=(const FolderReads &) = delete;

    bool ok() const { return m_fd >= 0; }
    // The openings and reads of the folder itself since the last call.
    int taken()
    {
        int reads = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len == 0 && (event->mask & IN_ISDIR))
                    ++reads;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return reads;
    }

private:
    int m_fd;
};
