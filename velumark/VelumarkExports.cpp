// The exported interface: a fixed table of 256 ports, each with its render state, its
// two switches and its two locks, and one face-picture callback for the process.

#include "Velumark.h"

#include "SmartData.h"
#include "SmartPlayerFrame.h"

#include <array>
#include <atomic>
#include <memory>

using velumark::Smart_PlayerFrame;
using velumark::SmartLockGuard;
using velumark::SmartMutex;

namespace {

// Hands each call to the render state of one port. VMK_initSmartRenderSDK prepares the locks and
// turns the switches on, and VMK_initOnceSmartRender then gives a port its state; until then,
// input and draw calls for that port do nothing. Input holds only the API lock and drawing only
// the draw lock, so a port can be fed while it is being drawn, and calls that replace or remove
// the state take both.
constexpr int kPortCount = 256;

struct PortEntry
{
    // Written only with both locks held, read with either.
    std::unique_ptr<Smart_PlayerFrame> state;
    // Starts off, so rule frames are dropped until a call turns it on. Atomic because the enable
    // calls write it without a lock.
    std::atomic<bool> rulesOn{false};
    std::atomic<bool> targetsOn{false};
    SmartMutex apiLock;
    SmartMutex drawLock;
};

std::array<PortEntry, kPortCount> &ports()
{
    // Never destroyed: the host may still call in while static objects are torn down.
    static auto *table = new std::array<PortEntry, kPortCount>();
    return *table;
}

std::atomic<SmartFacePicCallback> g_faceCallback{nullptr};

// Gives null outside 0 to 255, so port 256 or -1 is ignored by the callers.
PortEntry *entry(int port)
{
    if (port < 0 || port >= kPortCount)
        return nullptr;
    return &ports()[size_t(port)];
}

// Takes the port's API lock, then its draw lock; releases in reverse order.
struct BothLocks
{
    explicit BothLocks(PortEntry &e) : api(e.apiLock), draw(e.drawLock) {}
    // Members are initialised in declaration order, so api must stay above draw to keep the lock
    // order.
    SmartLockGuard api;
    SmartLockGuard draw;
};

} // namespace

extern "C" {

VMK_API void VMK_initSmartRenderSDK(void)
{
    for (PortEntry &e : ports()) {
        std::unique_ptr<Smart_PlayerFrame> replaced;
        {
            BothLocks locks(e);
            replaced = std::move(e.state);
        }
        // The old state is destroyed after both locks are released and before create() runs on
        // them.
        replaced.reset();
        e.apiLock.create();
        e.drawLock.create();
        e.rulesOn = true;
        e.targetsOn = true;
    }
}

VMK_API void VMK_cleanSmartRenderSDK(void)
{
    for (PortEntry &e : ports()) {
        {
            BothLocks locks(e);
            e.state.reset();
        }
        e.drawLock.destroy();
        e.apiLock.destroy();
    }
    g_faceCallback = nullptr;
}

VMK_API void VMK_initOnceSmartRender(int port)
{
    PortEntry *e = entry(port);
    if (!e)
        return;
    BothLocks locks(*e);
    if (!e->state)
        e->state = std::make_unique<Smart_PlayerFrame>();
}

VMK_API void VMK_cleanOnceSmartRender(int port)
{
    PortEntry *e = entry(port);
    if (!e)
        return;
    BothLocks locks(*e);
    std::unique_ptr<Smart_PlayerFrame> state = std::move(e->state);
    state.reset();
}

VMK_API void VMK_enableOnceRender(int port, bool enable, int type)
{
    PortEntry *e = entry(port);
    if (!e)
        return;
    // Type 0 switches rules, 1 targets and 2 both; other values change nothing.
    if (type == 0 || type == 2)
        e->rulesOn = enable;
    if (type == 1 || type == 2)
        e->targetsOn = enable;
}

VMK_API void VMK_enableRender(bool enable, int type)
{
    for (int port = 0; port < kPortCount; ++port)
        VMK_enableOnceRender(port, enable, type);
}

VMK_API void VMK_inputSmartData(int port, const unsigned char *frame, int length)
{
    PortEntry *e = entry(port);
    // The header size is cast to int so that a negative length fails here; in an unsigned
    // comparison -1 would pass as a huge size.
    if (!e || !frame || length < int(velumark::kFrameHeaderSize))
        return;
    SmartLockGuard api(e->apiLock);
    if (!e->state)
        return;
    const velumark::FrameReader reader(frame, size_t(length));
    switch (reader.frameType()) {
    case velumark::kFrameTypeRules:
        if (e->rulesOn)
            e->state->takeRules(frame, size_t(length));
        break;
    case velumark::kFrameTypeResults:
        if (e->targetsOn)
            e->state->queueResults(frame, size_t(length));
        break;
    default:
        break;
    }
}

VMK_API void VMK_drawSmartData(int port, VmkDeviceContext dc, int outputWidth, int outputHeight, int sourceWidth,
                               int sourceHeight)
{
    PortEntry *e = entry(port);
    if (!e)
        return;
    SmartLockGuard draw(e->drawLock);
    if (e->state) {
        // The callback is read once per draw, so a new one takes effect from the next draw.
        e->state->draw(port, dc, outputWidth, outputHeight, sourceWidth, sourceHeight, e->targetsOn,
                       g_faceCallback.load());
    }
}

VMK_API void VMK_setCbUser(int port, int user)
{
    PortEntry *e = entry(port);
    if (!e)
        return;
    BothLocks locks(*e);
    // Without a state the value is dropped, so call this after VMK_initOnceSmartRender.
    if (e->state)
        e->state->setCallbackUser(user);
}

VMK_API void VMK_setFacePicCallBack(SmartFacePicCallback callback)
{
    g_faceCallback = callback;
}

} // extern "C"
