/*
 * Maps numbers to shared feeds under one mutex, so a late callback gets a living feed or null.
 */
#include "PaneFeed.h"

#include <QHash>

namespace {

QMutex g_tableMutex;
QHash<quintptr, std::shared_ptr<PaneFeed>> &table()
{
    // Never deleted, so a callback during program exit still finds the table.
    static auto *t = new QHash<quintptr, std::shared_ptr<PaneFeed>>;
    return *t;
}
// Starts at 1, so the first user pointer is not null.
quintptr g_next = 1;

} // namespace

void *PaneFeed::enlist(const std::shared_ptr<PaneFeed> &feed)
{
    QMutexLocker lock(&g_tableMutex);
    const quintptr id = g_next++;
    table().insert(id, feed);
    return reinterpret_cast<void *>(id);
}

void PaneFeed::withdraw(void *user)
{
    // Declared outside the lock, so a feed whose last reference this is gets destroyed after the
    // mutex is released.
    std::shared_ptr<PaneFeed> last;
    {
        QMutexLocker lock(&g_tableMutex);
        last = table().take(reinterpret_cast<quintptr>(user));
    }
}

std::shared_ptr<PaneFeed> PaneFeed::find(void *user)
{
    QMutexLocker lock(&g_tableMutex);
    return table().value(reinterpret_cast<quintptr>(user));
}

PaneFeed::PaneFeed(VideoWindow *pane) : m_pane(pane) {}

void PaneFeed::unlinkPane()
{
    QMutexLocker lock(&m_paneMutex);
    m_pane = nullptr;
}
