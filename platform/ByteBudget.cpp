#include "ByteBudget.h"

ByteBudget &ByteBudget::heldGroups()
{
    // Never destroyed: a writer let go at quitting may give its bytes back after static
    // destructors ran.
    static ByteBudget &budget = *new ByteBudget(kHeldGroupsBytes);
    return budget;
}
