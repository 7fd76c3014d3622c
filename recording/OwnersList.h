#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A list of shared owners that other threads walk while it changes (the engine's
// strategies, a strategy's channels). A walker takes a snapshot: the pointers copied
// under the list's lock into storage of their own, walked with the lock let go. An item
// removed meanwhile lives until the last snapshot holding it goes.
//
// A copy of a QList would share the list's storage instead: the next change in place
// asks whether anyone else still holds that storage with a relaxed read of its count,
// which orders nothing, so a change right after a walker let its copy go races with that
// walker's last reads of it.
//
// Thread contract: every member may be called from any thread. The functions given to
// takeFirst() and change() run under the list's lock: they may read the items (taking
// the items' own locks), never call back into the list nor wait for anything else.
template <typename T>
class OwnersList
{
public:
    using Items = std::vector<std::shared_ptr<T>>;

    Items snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }
    bool isEmpty() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.empty();
    }
    void append(std::shared_ptr<T> item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(std::move(item));
    }
    // Removes the first item that matches and hands it over; null when none does.
    std::shared_ptr<T> takeFirst(const std::function<bool(const T &)> &matches)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (*it && matches(**it)) {
                std::shared_ptr<T> taken = std::move(*it);
                m_items.erase(it);
                return taken;
            }
        }
        return nullptr;
    }
    // Changes the items as one step under the lock.
    void change(const std::function<void(Items &)> &how)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        how(m_items);
    }
    // Empties the list and hands its items over, to go outside the lock.
    Items takeAll()
    {
        Items taken;
        std::lock_guard<std::mutex> lock(m_mutex);
        taken.swap(m_items);
        return taken;
    }

private:
    mutable std::mutex m_mutex;
    Items m_items;
};
