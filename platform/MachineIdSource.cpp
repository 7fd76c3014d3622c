#include "MachineIdSource.h"

#include <QFile>
#include <QMutex>

namespace orvex {
namespace MachineIdSource {

namespace {

const QString kSystemPath = QStringLiteral("/etc/machine-id");
QMutex g_mutex;
QString g_path;

} // namespace

QString path()
{
    QMutexLocker lock(&g_mutex);
    return g_path.isEmpty() ? kSystemPath : g_path;
}

void setPath(const QString &newPath)
{
    QMutexLocker lock(&g_mutex);
    g_path = newPath;
}

QString text()
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The file holds one short line; anything longer is not an identifier file.
    return QString::fromLocal8Bit(file.read(4096));
}

} // namespace MachineIdSource
} // namespace orvex
