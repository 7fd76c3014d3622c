/*
 * Holds one mutex-guarded set of function pointers and forwards each query to it.
 */
#include "LocalPlayerAccess.h"

#include <QMutex>

namespace {
QMutex g_mutex;
LocalPlayerAccess::Functions g_functions;
} // namespace

namespace LocalPlayerAccess {

void setFunctions(const Functions &functions)
{
    QMutexLocker lock(&g_mutex);
    g_functions = functions;
}

bool capture(void *player, const QString &path)
{
    Functions f;
    {
        // The pointers are copied under the lock and called after it, so a slow call blocks no
        // other thread and may itself call setFunctions.
        QMutexLocker lock(&g_mutex);
        f = g_functions;
    }
    return f.capture && player && f.capture(player, path);
}

QString currentFilePath(void *player)
{
    Functions f;
    {
        QMutexLocker lock(&g_mutex);
        f = g_functions;
    }
    return f.currentFilePath && player ? f.currentFilePath(player) : QString();
}

} // namespace LocalPlayerAccess
