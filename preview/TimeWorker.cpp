#include "TimeWorker.h"

#include "Clock.h"
#include "Globals.h"

#include <QTimer>

TimeWorker::TimeWorker(QObject *owner) : QObject(nullptr), owner(owner)
{
    timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(slot_timeout()));
}

TimeWorker::~TimeWorker()
{
    if (timer) {
        timer->stop();
        delete timer;
        timer = nullptr;
    }
}

void TimeWorker::slot_start()
{
    // The interval is read at every arming: the settings page may have changed it.
    deadlineMs = orvex::Clock::instance().steadyMs() + qint64(g_patrolIntervalSec) * 1000;
    timer->start(kCheckMs);
}

void TimeWorker::slot_timeout()
{
    if (orvex::Clock::instance().steadyMs() < deadlineMs)
        return;
    timer->stop();
    emit sig_timeout();
}
