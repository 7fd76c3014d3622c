#include "OpenRecordings.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <mutex>

namespace {

std::mutex g_mutex;
QHash<QString, int> g_held;

QString key(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

} // namespace

namespace OpenRecordings {

void hold(const QString &path)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    ++g_held[key(path)];
}

void release(const QString &path)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    const QString k = key(path);
    auto it = g_held.find(k);
    if (it != g_held.end() && --it.value() <= 0)
        g_held.erase(it);
}

bool isHeld(const QString &path)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_held.contains(key(path));
}

bool removeUnlessHeld(const QString &path)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_held.contains(key(path)))
        return false;
    return QFile::remove(path);
}

} // namespace OpenRecordings
