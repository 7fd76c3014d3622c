#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace calvane {

// Base of the records behind the handles, so that closed writers and readers can wait in
// one list for their release.
class HandleRecord
{
public:
    virtual ~HandleRecord() = default;
};

// The live handles of one kind. A handle is the address of its record; the lock is held
// only to look a handle up, add or remove it, never while the record does its work.
template<class Record>
class HandleRegistry
{
public:
    void *add(std::unique_ptr<Record> record)
    {
        void *handle = record.get();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.emplace(handle, std::move(record));
        return handle;
    }

    // The record, or nullptr when the handle is not (or no longer) registered.
    Record *find(void *handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_records.find(handle);
        return it == m_records.end() ? nullptr : it->second.get();
    }

    // Unregisters the handle and hands its record over; nullptr when not registered.
    std::unique_ptr<Record> take(void *handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_records.find(handle);
        if (it == m_records.end())
            return nullptr;
        std::unique_ptr<Record> record = std::move(it->second);
        m_records.erase(it);
        return record;
    }

private:
    std::mutex m_mutex;
    std::map<void *, std::unique_ptr<Record>> m_records;
};

} // namespace calvane
