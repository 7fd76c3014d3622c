#pragma once

#include <cstddef>
#include <new>

#include <sys/mman.h>

namespace calvane {

// The allocator of a fragment's room: from kMappedBytes on, pages mapped for that room
// alone and unmapped when it goes, so that the memory is the system's again at once;
// smaller room comes from the heap.
//
// Why not the heap for all of it: a file begun at a group held back for the time it shows
// from fills room of tens of MiB for a moment (every recording channel at once, at
// midnight). The C library keeps what a thread frees for that thread's arena, and once it
// has unmapped a block that large it serves every later one up to that size from the heap
// as well: the room would stay with the writers' threads, all channels' together as much
// as the groups held, for the rest of the day, where a trim of the whole heap to get it
// back holds up every thread that allocates meanwhile (for seconds, with one arena).
template<class T>
struct MappedRoom
{
    using value_type = T;
    static constexpr size_t kMappedBytes = size_t(1) << 20;

    MappedRoom() = default;
    template<class U>
    MappedRoom(const MappedRoom<U> &) noexcept
    {
    }

    T *allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        if (bytes < kMappedBytes)
            return static_cast<T *>(::operator new(bytes));
        void *pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T *>(pages);
    }
    void deallocate(T *p, size_t n) noexcept
    {
        const size_t bytes = n * sizeof(T);
        if (bytes < kMappedBytes)
            ::operator delete(p);
        else
            ::munmap(p, bytes);
    }

    friend bool operator==(const MappedRoom &, const MappedRoom &) { return true; }
    friend bool operator!=(const MappedRoom &, const MappedRoom &) { return false; }
};

} // namespace calvane
