/*
 * Counts Show events that reach Loading objects through a filter on the application, so the
 * QApplication has to exist before a watch is built and still exist when the watch is destroyed.
 */
#include "BusyWindowWatch.h"

#include "Loading.h"

#include <QApplication>
#include <QEvent>

BusyWindowWatch::BusyWindowWatch()
{
    qApp->installEventFilter(this);
}

BusyWindowWatch::~BusyWindowWatch()
{
    qApp->removeEventFilter(this);
}

bool BusyWindowWatch::busyWindowVisible()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (dynamic_cast<Loading *>(w) && w->isVisible())
            return true;
    return false;
}

bool BusyWindowWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && dynamic_cast<Loading *>(watched))
        ++m_shows;
    return QObject::eventFilter(watched, event);
}
