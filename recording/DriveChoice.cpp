#include "DriveChoice.h"

#include "DriveCallStart.h"
#include "DriveLook.h"
#include "RecordingDrives.h"

#include <QHash>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// One root's choice, shared with the thread that takes it.
struct Choice
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    DriveCallStart since;
};

// The choices started and not found finished yet, by root. Only the callers touch it,
// never a choice's thread, so a thread its drive holds past the program's end reaches
// nothing that goes with the program's statics.
std::mutex g_mutex;
QHash<QString, std::shared_ptr<Choice>> g_choices;

bool finished(Choice &choice)
{
    std::lock_guard<std::mutex> lock(choice.mutex);
    return choice.finished;
}

// The choice of root under way, or a new one started now.
std::shared_ptr<Choice> choiceOf(const QString &root, const QStringList &keep)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::shared_ptr<Choice> &choice = g_choices[root];
    if (choice && !finished(*choice))
        return choice;
    choice = std::make_shared<Choice>();
    choice->since = DriveCallStart::now();
    auto take = [choice, root, keep] {
        RecordingDrives::choose({root}, keep);
        std::lock_guard<std::mutex> done(choice->mutex);
        choice->finished = true;
        choice->done.notify_all();
    };
    try {
        std::thread(take).detach();
    } catch (const std::system_error &) {
        take();   // no thread to be had: chosen here
    }
    return choice;
}

} // namespace

namespace DriveChoice {

void choose(const QStringList &roots, const QStringList &keep)
{
    QList<std::shared_ptr<Choice>> choices;
    for (const QString &root : roots) {
        if (!root.isEmpty() && !keep.contains(root))
            choices.append(choiceOf(root, keep));
    }
    // Every choice within the grace counted from its own start: together, they cost the
    // caller one grace at most.
    for (const std::shared_ptr<Choice> &choice : qAsConst(choices)) {
        std::unique_lock<std::mutex> lock(choice->mutex);
        while (!choice->finished && !choice->since.unansweredFor(DriveLook::kGraceMs))
            choice->done.wait_for(lock, std::chrono::milliseconds(20));
    }
    // The finished ones are forgotten; those under way stay for the next caller to find.
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_choices.begin(); it != g_choices.end();) {
        if (finished(*it.value()))
            it = g_choices.erase(it);
        else
            ++it;
    }
}

int underWay()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int count = 0;
    for (const std::shared_ptr<Choice> &choice : qAsConst(g_choices))
        count += finished(*choice) ? 0 : 1;
    return count;
}

} // namespace DriveChoice
