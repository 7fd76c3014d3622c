/*
 * Passes a folder to the installed opener on the calling thread, or else queues the desktop's
 * opening to the application object's thread.
 */
#include "FolderOpener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMutex>
#include <QUrl>

namespace {
QMutex g_mutex;
FolderOpener::Opener &opener()
{
    static FolderOpener::Opener o;
    return o;
}
} // namespace

namespace FolderOpener {

void setOpener(Opener o)
{
    QMutexLocker lock(&g_mutex);
    opener() = std::move(o);
}

void open(const QString &folder)
{
    // A copy, so the opener runs unlocked and may itself call setOpener().
    Opener current;
    {
        QMutexLocker lock(&g_mutex);
        current = opener();
    }
    if (current) {
        current(folder);
        return;
    }
    // Without an application object there is nothing to queue to, so the request is dropped.
    if (!QCoreApplication::instance())
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); },
        Qt::QueuedConnection);
}

} // namespace FolderOpener
