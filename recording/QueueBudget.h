#pragma once

#include "ByteBudget.h"

// Bytes set aside for frames that wait to be written, shared by everyone who queues
// against it: a frame is queued only once its bytes were taken from the budget, and
// they are given back when the frame leaves the queue (written, dropped by a stop).
class QueueBudget : public ByteBudget
{
public:
    using ByteBudget::ByteBudget;

    // The one budget of all recording channels of the process.
    static QueueBudget &engine();
};
