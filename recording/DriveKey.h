#pragma once

#include <QHashFunctions>
#include <QString>

// Which drive a root names, the same for every spelling of it: a link to the drive's
// folder, another mount of its filesystem (a bind mount) and a separator more or less
// all name one drive, and a drive that stops answering holds every one of them. The
// key is the filesystem last found carrying the root's marker in this process (its
// device number and the filesystem's own id, as RecordingDrives notes it), under this
// spelling or with a separator more or less; a root not found on its drive yet is known
// by its cleaned path alone. Asking it never touches the drive, so the schedule may ask
// it of a drive that does not answer.
class DriveKey
{
public:
    DriveKey() = default;

    static DriveKey of(const QString &root);

    bool isValid() const { return m_known || !m_path.isEmpty(); }
    bool operator==(const DriveKey &o) const
    {
        return m_known == o.m_known && (m_known ? m_device == o.m_device && m_fsid == o.m_fsid : m_path == o.m_path);
    }
    bool operator!=(const DriveKey &o) const { return !(*this == o); }

    friend uint qHash(const DriveKey &key, uint seed = 0)
    {
        return key.m_known ? ::qHash(key.m_device, seed) ^ ::qHash(key.m_fsid, seed) : ::qHash(key.m_path, seed);
    }

private:
    bool m_known = false;   // the filesystem is known; m_path counts otherwise
    quint64 m_device = 0;
    quint64 m_fsid = 0;
    QString m_path;
};
