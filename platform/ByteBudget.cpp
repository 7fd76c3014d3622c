#include "ByteBudget.h"

ByteBudget &ByteBudget::heldGroups()
{
    // Never destroyed: a writer let go at quitting may give its bytes back after static
    // destructors ran.
    static ByteBudget &budget = *new ByteBudget(kHeldGroupsBytes);
    return budget;
}

bool ByteBudget::tryTake(qint64 bytes, qint64 ceilingBytes)
{
    const qint64 bound = ceilingBytes > 0 ? qMin(ceilingBytes, m_limit) : m_limit;
    qint64 used = m_used.load();
    do {
        if (used + bytes > bound)
            return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    return true;
}
