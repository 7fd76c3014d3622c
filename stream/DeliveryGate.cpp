/*
 * Keeps two counts of the deliveries under way for a session, one over all threads and one for the
 * calling thread. enter() raises both and leave() lowers both; close() marks the session and
 * sleeps until only its own thread's deliveries remain.
 */
#include "DeliveryGate.h"

namespace {

// The deliveries the calling thread is inside of, per session.
QHash<quint64, int> &ownDeliveries()
{
    thread_local QHash<quint64, int> own;
    return own;
}

} // namespace

DeliveryGate &DeliveryGate::instance()
{
    // Never destroyed: library threads may still deliver while the process ends.
    static DeliveryGate &gate = *new DeliveryGate;
    return gate;
}

void DeliveryGate::enter(quint64 session)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_entries[session].running;
    ++ownDeliveries()[session];
}

bool DeliveryGate::passes(quint64 session)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.constFind(session);
    return it != m_entries.constEnd() && !it->closed;
}

void DeliveryGate::leave(quint64 session)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QHash<quint64, int> &own = ownDeliveries();
    if (--own[session] <= 0)
        own.remove(session);
    auto it = m_entries.find(session);
    if (it == m_entries.end())
        return;
    // Read before the erase, which ends the entry.
    const bool closing = it->closed;
    if (--it->running <= 0)
        m_entries.erase(it);
    if (closing)
        m_left.notify_all();
}

void DeliveryGate::close(quint64 session)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_entries.find(session);
    if (it == m_entries.end())
        return;
    it->closed = true;
    const int own = ownDeliveries().value(session);
    // A consumer closing from its own callback has own = 1. With running = 1 it returns at once;
    // with running = 2 it waits for the other thread.
    m_left.wait(lock, [&] {
        const auto entry = m_entries.constFind(session);
        return entry == m_entries.constEnd() || entry->running <= own;
    });
}
