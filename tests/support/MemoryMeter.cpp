/*
 * Measures the process's memory from one of three sources: in a sanitizer build both methods ask
 * the sanitizer's runtime, otherwise one parses the kernel's status text and the other asks the C
 * library's allocator.
 */
#include "MemoryMeter.h"

#include <QFile>

#include <cstddef>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's runtime has it; its header does not come with every compiler.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

qint64 MemoryMeter::bytesInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmRSS: 1234 kB" loses its six-character label, is trimmed and cut at the space, and
        // 1234 * 1024 gives 1263616 bytes.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
#endif
}

qint64 MemoryMeter::heapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return bytesInUse();
#else
    const struct mallinfo2 heap = mallinfo2();
    // Blocks that malloc maps on their own are not in uordblks, so hblkhd adds them; large buffers
    // would be missed otherwise.
    return qint64(heap.uordblks + heap.hblkhd);
#endif
}
