#pragma once

// Fixtures of the LAN search tests: a network described by the test, a search worker on
// its own thread whose broadcasts the test sees (and may answer as a device would), and
// clocks that let a test decide when the reply wait moves on.

#include "Clock.h"
#include "LanEnvironment.h"
#include "LanMessage.h"
#include "SearchWorker.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <functional>

namespace lantest {

// A network described by the test, installed for the lifetime of the object.
class FakeLanEnvironment : public orvex::LanEnvironment
{
public:
    FakeLanEnvironment() { orvex::LanEnvironment::setInstance(this); }
    ~FakeLanEnvironment() override { orvex::LanEnvironment::setInstance(nullptr); }

    QList<orvex::LanAdapter> adapters() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_adapters;
    }
    QStringList arpAddresses() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_arp;
    }
    // One adapter with that address, mask and gateway (empty: none).
    void setAdapter(const QString &ip, const QString &mask, const QString &gateway)
    {
        orvex::LanAdapter a;
        a.name = QStringLiteral("eth0");
        a.isUp = a.canBroadcast = true;
        a.ipv4 = {{ip, mask}};
        a.gateway = gateway;
        setAdapters({a});
    }
    void setAdapters(const QList<orvex::LanAdapter> &adapters)
    {
        QMutexLocker lock(&m_mutex);
        m_adapters = adapters;
    }
    void setArp(const QStringList &arp)
    {
        QMutexLocker lock(&m_mutex);
        m_arp = arp;
    }

private:
    mutable QMutex m_mutex;
    QList<orvex::LanAdapter> m_adapters;
    QStringList m_arp;
};

// A search worker whose broadcasts stay in the test: each datagram is recorded and
// handed to the test's device, which runs on the worker's thread and may answer with
// processReply as an answer from the network would arrive.
class RecordingWorker : public SearchWorker
{
public:
    using Device = std::function<void(RecordingWorker *worker, const QByteArray &xml)>;

    void broadcastDatagram(const QByteArray &datagram) override
    {
        QByteArray xml;
        LanMessage::unframe(datagram, &xml);
        Device device;
        {
            QMutexLocker lock(&m_sentMutex);
            m_sent.append(xml);
            device = m_device;
        }
        if (device)
            device(this, xml);
    }
    QList<QByteArray> sent() const
    {
        QMutexLocker lock(&m_sentMutex);
        return m_sent;
    }
    void setDevice(const Device &device)
    {
        QMutexLocker lock(&m_sentMutex);
        m_device = device;
    }

private:
    mutable QMutex m_sentMutex;
    QList<QByteArray> m_sent;
    Device m_device;
};

// The worker on its own thread, wired as the device services wire it, listening on
// ports of the system's choice. Stops the thread when it goes.
class WorkerThread
{
public:
    WorkerThread()
    {
        worker = new RecordingWorker;
        worker->setListenPorts({0, 0, 0});
        worker->moveToThread(&thread);
        QObject::connect(&thread, SIGNAL(started()), worker, SLOT(slot_start()));
        QObject::connect(&thread, SIGNAL(finished()), worker, SLOT(deleteLater()));
        thread.start();
    }
    ~WorkerThread()
    {
        thread.quit();
        thread.wait(5000);
    }
    // Runs f on the worker's thread and waits for it.
    void onWorker(const std::function<void()> &f)
    {
        QMetaObject::invokeMethod(worker, f, Qt::BlockingQueuedConnection);
    }

    QThread thread;
    RecordingWorker *worker = nullptr;
};

// A clock whose sleeps last no real time; before each one it runs the test's step with
// the number of the sleep (1, 2, ...), so a test decides what happens during a wait.
class ScriptClock : public orvex::Clock
{
public:
    explicit ScriptClock(std::function<void(int)> step = nullptr) : m_step(std::move(step))
    {
        orvex::Clock::setInstance(this);
    }
    ~ScriptClock() override { orvex::Clock::setInstance(nullptr); }

    QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(steadyMs()); }
    qint64 steadyMs() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_steady;
    }
    bool sleepMs(qint64 ms, const std::atomic<bool> * = nullptr) override
    {
        int n = 0;
        {
            QMutexLocker lock(&m_mutex);
            n = ++m_sleeps;
        }
        if (m_step)
            m_step(n);
        QMutexLocker lock(&m_mutex);
        m_steady += ms;
        return true;
    }
    void advance(qint64 ms)
    {
        QMutexLocker lock(&m_mutex);
        m_steady += ms;
    }
    int sleeps() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sleeps;
    }

private:
    mutable QMutex m_mutex;
    qint64 m_steady = 5000000;
    int m_sleeps = 0;
    std::function<void(int)> m_step;
};

// A clock whose sleeps block until the test opens it, so a wait stays pending for as
// long as the test needs; then they last no real time.
class GateClock : public orvex::Clock
{
public:
    GateClock() { orvex::Clock::setInstance(this); }
    ~GateClock() override
    {
        open();
        orvex::Clock::setInstance(nullptr);
    }
    QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(steadyMs()); }
    qint64 steadyMs() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_steady;
    }
    bool sleepMs(qint64 ms, const std::atomic<bool> * = nullptr) override
    {
        QMutexLocker lock(&m_mutex);
        while (!m_open)
            m_opened.wait(&m_mutex);
        m_steady += ms;
        return true;
    }
    void open()
    {
        QMutexLocker lock(&m_mutex);
        m_open = true;
        m_opened.wakeAll();
    }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_opened;
    bool m_open = false;
    qint64 m_steady = 5000000;
};

} // namespace lantest
