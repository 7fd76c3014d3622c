#pragma once

#include <QtGlobal>

// How much memory the process holds, for tests that bound what a stream may make the
// client keep. Under the address sanitizer: the bytes its allocator has handed out and
// not taken back (freed memory it holds back to catch use after free is not counted);
// otherwise the resident size.
class MemoryMeter
{
public:
    static qint64 bytesInUse();
};
