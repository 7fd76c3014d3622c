#pragma once

#include <QtGlobal>

// How much memory the process holds, for tests that bound what a stream may make the
// client keep. Under a sanitizer: the bytes its allocator has handed out and not taken
// back (neither the memory the address sanitizer holds back to catch use after free nor
// the thread sanitizer's shadow of every byte is counted); otherwise the resident size.
class MemoryMeter
{
public:
    static qint64 bytesInUse();
    // The bytes the allocator has handed out and not taken back, in every build: what a
    // test of a buffer given back compares, as freed memory may stay resident.
    static qint64 heapBytesInUse();
};
