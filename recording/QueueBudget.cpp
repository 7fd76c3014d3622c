#include "QueueBudget.h"

namespace {

// Every channel's backlog at once: a client held up by a busy machine gets the backlog
// of all its channels together. 256 MiB hold 16 cameras at 16 Mbit/s (2 MB/s each) held
// up for 8 s, or 6 of them for the whole backlog a channel may keep on its own
// (StorageCh::kBacklogBytes); beyond that a client short of time is short of memory as
// well, and frames are dropped rather than the machine made to swap.
constexpr qint64 kEngineQueueBytes = qint64(256) << 20;

} // namespace

QueueBudget &QueueBudget::engine()
{
    static QueueBudget budget(kEngineQueueBytes);
    return budget;
}
