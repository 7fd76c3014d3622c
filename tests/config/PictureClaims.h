#pragma once

// Pictures for the tests of what the client decodes from devices: a JPEG whose header
// claims any size while its data is a few hundred bytes, and a meter of the largest block
// the process allocated while it watched.
#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <cstddef>

namespace pictureclaims {

// A baseline JPEG of three components claiming width x height: quantisation table, frame
// and scan headers as a camera writes them, then a little entropy-coded data and the end
// marker (the decoder uses the standard Huffman tables, and makes up what is missing).
// 220 bytes whatever it claims.
inline QByteArray jpegClaiming(int width, int height)
{
    QByteArray out;
    auto u8 = [&out](int v) { out.append(char(v & 0xff)); };
    auto u16 = [&](int v) {
        u8(v >> 8);
        u8(v);
    };
    u16(0xffd8); // start of image
    u16(0xffe0); // JFIF
    u16(16);
    out.append("JFIF", 5);
    u16(0x0101);
    u8(0);
    u16(1);
    u16(1);
    u8(0);
    u8(0);
    u16(0xffdb); // one quantisation table, all ones
    u16(67);
    u8(0);
    for (int i = 0; i < 64; ++i)
        u8(1);
    u16(0xffc0); // baseline frame: 8 bits, the claimed size, three components on table 0
    u16(17);
    u8(8);
    u16(height);
    u16(width);
    u8(3);
    for (int c = 1; c <= 3; ++c) {
        u8(c);
        u8(0x11);
        u8(0);
    }
    u16(0xffda); // scan of the three components
    u16(12);
    u8(3);
    for (int c = 1; c <= 3; ++c) {
        u8(c);
        u8(0x00);
    }
    u8(0);
    u8(63);
    u8(0);
    while (out.size() < 218)
        u8(0x55);
    u16(0xffd9); // end of image
    return out;
}

// The largest single block allocated while armed, seen through the sanitizer's
// allocation hooks; -1 in a build without them (nothing is measured there).
class LargestAllocation
{
public:
    LargestAllocation()
    {
        install();
        largest().store(0);
        armed().store(true);
    }
    ~LargestAllocation() { armed().store(false); }
    LargestAllocation(const LargestAllocation &) = delete;
    LargestAllocation &operator=(const LargestAllocation &) = delete;

    static bool available() { return kHooks; }
    qint64 bytes() const { return kHooks ? qint64(largest().load()) : -1; }

private:
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kHooks = true;
#else
    static constexpr bool kHooks = false;
#endif
    static std::atomic<bool> &armed()
    {
        static std::atomic<bool> on{false};
        return on;
    }
    static std::atomic<std::size_t> &largest()
    {
        static std::atomic<std::size_t> most{0};
        return most;
    }
    static void onMalloc(const volatile void *, std::size_t size)
    {
        if (!armed().load(std::memory_order_relaxed))
            return;
        std::size_t seen = largest().load(std::memory_order_relaxed);
        while (size > seen && !largest().compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    static void onFree(const volatile void *) {}
    static void install();
};

} // namespace pictureclaims

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; its header does not come with every compiler.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

inline void pictureclaims::LargestAllocation::install()
{
#if defined(__SANITIZE_ADDRESS__)
    // The runtime keeps a handful of hooks and never drops one: installed once.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
    Q_UNUSED(installed);
#endif
}
