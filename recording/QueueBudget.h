#pragma once

#include <QtGlobal>

#include <atomic>

// Bytes set aside for frames that wait to be written, shared by everyone who queues
// against it: a frame is queued only once its bytes were taken from the budget, and
// they are given back when the frame leaves the queue (written, dropped by a stop).
// Thread-safe; taking and giving never wait.
class QueueBudget
{
public:
    explicit QueueBudget(qint64 limitBytes) : m_limit(limitBytes) {}
    QueueBudget(const QueueBudget &) = delete;
    QueueBudget &operator=(const QueueBudget &) = delete;

    // The one budget of all recording channels of the process.
    static QueueBudget &engine();

    // Takes bytes unless that would pass the limit; false (and nothing taken) then.
    bool tryTake(qint64 bytes);
    void give(qint64 bytes);
    qint64 used() const { return m_used.load(); }
    qint64 limit() const { return m_limit; }

private:
    const qint64 m_limit;
    std::atomic<qint64> m_used{0};
};
