#pragma once

#include <QtGlobal>

#include <atomic>
#include <utility>

// Bytes set aside for data held for later, shared by everyone who holds against it: what
// is held is taken from the budget first, and given back when it is let go.
// Thread-safe; taking and giving never wait.
class ByteBudget
{
public:
    // The groups of pictures the process holds for a recording that may need them later
    // (see heldGroups()).
    static constexpr qint64 kHeldGroupsBytes = qint64(256) << 20;

    explicit ByteBudget(qint64 limitBytes) : m_limit(limitBytes) {}
    ByteBudget(const ByteBudget &) = delete;
    ByteBudget &operator=(const ByteBudget &) = delete;

    // Every group of pictures the process keeps for later: a live stream's latest group
    // (for a recording that joins the stream), a recording's group kept before midnight
    // (to begin the new day's file with) and a restarted recording's group (waiting for
    // its first new picture). One bound for all of them, since they all peak together: at
    // midnight every recording channel holds a group at once, beside the live groups of
    // the same streams. A group that would pass it is dropped whole, never cut: pictures
    // without the key frame they refer to are of no use. What each holder does then is
    // stated where it holds.
    static ByteBudget &heldGroups();

    // Takes bytes unless that would pass the limit, or ceilingBytes where that is lower
    // (a holder kept to a share of the budget, so that the rest stays for others); false
    // (and nothing taken) then.
    // Inline, so that a library of its own (the play SDK) can share one budget with the
    // client without linking the rest of this layer.
    bool tryTake(qint64 bytes, qint64 ceilingBytes = 0)
    {
        const qint64 bound = ceilingBytes > 0 ? qMin(ceilingBytes, m_limit) : m_limit;
        qint64 used = m_used.load();
        do {
            if (used + bytes > bound)
                return false;
        } while (!m_used.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void give(qint64 bytes) { m_used.fetch_sub(bytes); }
    qint64 used() const { return m_used.load(); }
    qint64 limit() const { return m_limit; }

    // Bytes one holder took, given back when it lets them go or ends. Moves, never copies.
    class Held
    {
    public:
        // ceilingBytes: what the budget may hold at most when this holder takes more (0:
        // its limit), for a holder that may use only a share of it.
        explicit Held(ByteBudget &budget, qint64 ceilingBytes = 0) : m_budget(&budget), m_ceiling(ceilingBytes) {}
        ~Held() { giveBack(); }
        Held(Held &&other) noexcept
            : m_budget(other.m_budget), m_ceiling(other.m_ceiling), m_bytes(std::exchange(other.m_bytes, 0))
        {
        }
        Held &operator=(Held &&other) noexcept
        {
            if (this != &other) {
                giveBack();
                m_budget = other.m_budget;
                m_ceiling = other.m_ceiling;
                m_bytes = std::exchange(other.m_bytes, 0);
            }
            return *this;
        }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

        // Takes bytes more, unless that would pass the budget's limit or this holder's
        // own bound (limitBytes, 0: none); false (and nothing taken) then.
        bool tryTake(qint64 bytes, qint64 limitBytes = 0)
        {
            if ((limitBytes > 0 && m_bytes + bytes > limitBytes) || !m_budget->tryTake(bytes, m_ceiling))
                return false;
            m_bytes += bytes;
            return true;
        }
        void giveBack()
        {
            m_budget->give(m_bytes);
            m_bytes = 0;
        }
        // Gives back what it holds beyond keepBytes.
        void keepOnly(qint64 keepBytes)
        {
            if (m_bytes > keepBytes) {
                m_budget->give(m_bytes - qMax<qint64>(keepBytes, 0));
                m_bytes = qMax<qint64>(keepBytes, 0);
            }
        }
        qint64 bytes() const { return m_bytes; }

    private:
        ByteBudget *m_budget;
        qint64 m_ceiling = 0;
        qint64 m_bytes = 0;
    };

private:
    const qint64 m_limit;
    std::atomic<qint64> m_used{0};
};
