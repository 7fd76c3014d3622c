#pragma once

#include <QHash>

#include <condition_variable>
#include <mutex>

// Frames on their way to consumers, so that a session given back is called no more.
//
// A delivery picks its sessions under the lock of the table that lists them and enters
// each one there; the close takes the session out of the table under the same lock.
// After that no delivery enters it again, and the close waits until the deliveries
// that entered before have left. A consumer may therefore free what its callback
// uses as soon as its close returns.
//
// A consumer that closes from its own callback does not wait for itself: the close
// returns at once, and the rest of that thread's delivery asks passes() and skips the
// session. Sessions are named by their id, never by their pointer, so a session freed
// by such a close and a new one made at its address are not taken for one another.
//
// Thread contract: every member may be called from any thread. enter() runs under a
// table lock (locks nest table -> gate); close() must run with no table lock held,
// since a callback it waits for may open or close sessions itself. Consumers must not
// block in their callback on a thread that closes their sessions.
class DeliveryGate
{
public:
    static DeliveryGate &instance();

    // Under the table lock: a delivery to the session begins.
    void enter(quint64 session);
    // Just before the callback: false once the session was closed (by this thread).
    bool passes(quint64 session);
    // After the callback (or instead of it): the delivery ends.
    void leave(quint64 session);
    // The session left its table: returns when no other thread delivers to it.
    void close(quint64 session);

private:
    struct Entry
    {
        int running = 0;
        bool closed = false;
    };

    std::mutex m_mutex;
    std::condition_variable m_left;
    QHash<quint64, Entry> m_entries;
};
