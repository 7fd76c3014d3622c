#include "ByteBudget.h"

ByteBudget &ByteBudget::heldGroups()
{
    // Never destroyed: a writer let go at quitting may give its bytes back after static
    // destructors ran.
    static ByteBudget &budget = *new ByteBudget(kHeldGroupsBytes);
    return budget;
}

bool ByteBudget::tryTake(qint64 bytes)
{
    qint64 used = m_used.load();
    do {
        if (used + bytes > m_limit)
            return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    return true;
}
