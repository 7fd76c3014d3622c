#pragma once

#include "RecordingDrives.h"

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What an operator, a script or another program may do to a drive's marker.
enum class MarkerTouch {
    Deleted,
    Link,       // a symbolic link to a copy of the very id elsewhere
    Folder,
    Fifo,
    HugeFile,   // 2 GiB (sparse)
    OtherId,    // another disk's marker
};
Q_DECLARE_METATYPE(MarkerTouch)

inline QString markerPath(const QString &root)
{
    return root + RecordingDrives::markerFileName();
}

// The id in root's marker file, or an empty string.
inline QString markerText(const QString &root)
{
    QFile file(markerPath(root));
    if (QFileInfo(file).isSymLink() || !QFileInfo(file).isFile() || QFileInfo(file).size() > 256
        || !file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).trimmed();
}

// Does `how` to root's marker; elsewhere is a folder off the drive for a link's target.
inline bool touchMarker(const QString &root, MarkerTouch how, const QString &elsewhere)
{
    const QString path = markerPath(root);
    const QString id = markerText(root);
    if (!QFile::remove(path))
        return false;
    switch (how) {
    case MarkerTouch::Deleted:
        return true;
    case MarkerTouch::Link: {
        QFile copy(elsewhere + "/copied-id");
        return copy.open(QIODevice::WriteOnly) && copy.write(id.toLatin1()) == id.size() && QFile::link(copy.fileName(), path);
    }
    case MarkerTouch::Folder:
        return QDir().mkdir(path);
    case MarkerTouch::Fifo:
        return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
    case MarkerTouch::HugeFile: {
        QFile huge(path);
        return huge.open(QIODevice::WriteOnly) && huge.write(id.toLatin1()) == id.size() && huge.resize(2LL << 30);
    }
    case MarkerTouch::OtherId: {
        QFile other(path);
        return other.open(QIODevice::WriteOnly) && other.write(QUuid::createUuid().toByteArray(QUuid::WithoutBraces)) > 0;
    }
    }
    return false;
}

// Lets go of a thread held in opening the FIFO at path for reading: a writer that
// opens it and goes releases it (with nothing to read). True when one was held.
inline bool releaseFifoReader(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
