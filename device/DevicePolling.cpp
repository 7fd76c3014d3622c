#include "DevicePolling.h"

#include "Clock.h"
#include "DevicePollQueue.h"
#include "DeviceR6H.h"
#include "SearchWorker.h"

#include <QDebug>
#include <QThread>

#include <atomic>
#include <system_error>
#include <thread>

namespace {

constexpr int kPollerCount = 3;
constexpr qint64 kFirstPassDelayMs = 200;
// Pause of a poller that finds nothing to poll: an empty queue, or a queue in which no
// device is due yet.
constexpr qint64 kIdlePauseMs = 100;
constexpr unsigned long kSearchThreadStopMs = 5000;

std::atomic<bool> g_pollingStopped{true};
std::atomic<DeviceStatusCallback> g_deviceStatusCallback{nullptr};
std::atomic<DeviceReportGate> g_deviceReportGate{nullptr};
// Started and stopped on the GUI thread only.
QThread *g_pollers[kPollerCount] = {};
std::atomic<QThread *> g_searchThread{nullptr};

// Sleeps on the process clock; a stop request ends the sleep early.
void pause(qint64 ms)
{
    orvex::Clock::instance().sleepMs(ms, &g_pollingStopped);
}

// Reports a change on a thread of its own, so a slow receiver never holds up a poller.
// The device's flag is already changed; when no thread can be started the change goes
// unreported.
void notifyStatus(std::shared_ptr<DeviceBase> device, int online)
{
    try {
        std::thread([device, online] {
            const DeviceStatusCallback callback = g_deviceStatusCallback.load();
            const DeviceReportGate gate = g_deviceReportGate.load();
            if (!callback || !gate)
                return;
            // A device the registry no longer holds (deleted, or left over from a
            // released registry) reports nothing: its serial may belong to a new object.
            gate(device, [&] { callback(device->serialNumber(), online); });
        }).detach();
    } catch (const std::system_error &) {
    }
}

} // namespace

void setDeviceStatusCallback(DeviceStatusCallback callback)
{
    g_deviceStatusCallback = callback;
}

void setDeviceReportGate(DeviceReportGate gate)
{
    g_deviceReportGate = gate;
}

DeviceStatusCallback deviceStatusCallback()
{
    return g_deviceStatusCallback.load();
}

void devicePollingLoop()
{
    // Devices seen in a row that were not due yet; a poller that has seen a whole
    // queue of them pauses instead of spinning through the queue again.
    int notDueInRow = 0;
    while (!g_pollingStopped.load()) {
        std::shared_ptr<DeviceBase> device = takeFromPollQueue();
        if (!device) {
            notDueInRow = 0;
            pause(kIdlePauseMs);
            continue;
        }
        auto *lan = dynamic_cast<DeviceR6H *>(device.get());
        if (!lan || device->isRemoved())
            continue; // dropped for good, without a report

        // The poller checks the pacing itself rather than letting the refresh skip the
        // device with a pause: with many devices those pauses alone would stretch the
        // time between two polls of one device far beyond the poll interval.
        if (!lan->pollDue()) {
            addToPollQueue(device);
            if (++notDueInRow >= pollQueueSize()) {
                notDueInRow = 0;
                pause(kIdlePauseMs);
            }
            continue;
        }
        notDueInRow = 0;

        if (device->isOnline()) {
            if (lan->refreshParameters() >= 3) {
                device->setOnline(false);
                notifyStatus(device, 0);
            }
        } else if (lan->refreshParameters() == 0) {
            device->setOnline(true);
            notifyStatus(device, 1);
        }
        addToPollQueue(device);
    }
}

void startDevicePolling()
{
    if (!g_searchThread.load()) {
        SearchWorker *worker = SearchWorker::instance();
        if (!worker)
            worker = new SearchWorker;
        // A worker that already runs on a thread of its own is left to its owner.
        if (worker->thread() == QThread::currentThread()) {
            auto *thread = new QThread;
            worker->moveToThread(thread);
            QObject::connect(thread, &QThread::started, worker, &SearchWorker::slot_start);
            QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
            g_searchThread = thread;
            thread->start(QThread::InheritPriority);
        }
    }

    g_pollingStopped = false;
    for (QThread *&slot : g_pollers) {
        if (slot)
            continue;
        slot = QThread::create([] {
            pause(kFirstPassDelayMs);
            devicePollingLoop();
        });
        slot->start(QThread::InheritPriority);
    }
}

void stopDevicePolling()
{
    g_pollingStopped = true;
    for (QThread *&slot : g_pollers) {
        if (!slot)
            continue;
        // Bounded by the HTTP time-outs of the poll the thread may be in.
        slot->wait();
        delete slot;
        slot = nullptr;
    }
}

void stopSearchThread()
{
    QThread *thread = g_searchThread.load();
    if (!thread)
        return;
    thread->quit();
    if (!thread->wait(kSearchThreadStopMs)) {
        // Never terminated: left running rather than deleted under its feet.
        qDebug() << "-------- DevicePolling: the search thread did not stop in time --------";
        return;
    }
    // The worker went with the thread's end (finished -> deleteLater).
    g_searchThread = nullptr;
    delete thread;
}
