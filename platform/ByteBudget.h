#pragma once

#include <QtGlobal>

#include <atomic>

// Bytes set aside for data held for later, shared by everyone who holds against it: what
// is held is taken from the budget first, and given back when it is let go.
// Thread-safe; taking and giving never wait.
class ByteBudget
{
public:
    explicit ByteBudget(qint64 limitBytes) : m_limit(limitBytes) {}
    ByteBudget(const ByteBudget &) = delete;
    ByteBudget &operator=(const ByteBudget &) = delete;

    // Takes bytes unless that would pass the limit; false (and nothing taken) then.
    bool tryTake(qint64 bytes);
    void give(qint64 bytes) { m_used.fetch_sub(bytes); }
    qint64 used() const { return m_used.load(); }
    qint64 limit() const { return m_limit; }

private:
    const qint64 m_limit;
    std::atomic<qint64> m_used{0};
};
