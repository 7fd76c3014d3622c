/*
 * Holds the process-wide backend and the two registered callbacks. A mutex guards the backend
 * pointer, while the callbacks are separate atomics, so delivery never takes that mutex and a
 * callback can itself call SDK functions.
 */
#include "IotSdkBackend.h"

#include "UnavailableIotBackend.h"

#include <mutex>

namespace orvex::iot {

namespace {

std::mutex g_backendMutex;
std::shared_ptr<IotSdkBackend> g_backend;
std::atomic<IotStreamCallback> g_streamCallback{nullptr};
std::atomic<IotStreamEventCallback> g_eventCallback{nullptr};

} // namespace

IotSdkBackend::~IotSdkBackend() = default;

void IotSdkBackend::deliverFrame(int handle, const IotFrameInfo &frame)
{
    // Loaded once into a local, so a concurrent reset to null cannot fall between the test and the
    // call.
    if (IotStreamCallback callback = g_streamCallback.load())
        callback(handle, &frame);
}

void IotSdkBackend::deliverEvent(int handle, int eventType, const char *text)
{
    if (IotStreamEventCallback callback = g_eventCallback.load())
        callback(handle, eventType, text);
}

void IotSdkBackend::setStreamCallback(IotStreamCallback callback)
{
    g_streamCallback.store(callback);
}

void IotSdkBackend::setStreamEventCallback(IotStreamEventCallback callback)
{
    g_eventCallback.store(callback);
}

std::shared_ptr<IotSdkBackend> installBackend(std::shared_ptr<IotSdkBackend> backend)
{
    std::lock_guard<std::mutex> lock(g_backendMutex);
    // This reference keeps the old backend alive past the assignment, so its destructor cannot run
    // under the mutex.
    std::shared_ptr<IotSdkBackend> previous = g_backend;
    g_backend = std::move(backend);
    return previous;
}

std::shared_ptr<IotSdkBackend> currentBackend()
{
    std::lock_guard<std::mutex> lock(g_backendMutex);
    // Reached on first use and again after a null install.
    if (!g_backend)
        g_backend = std::make_shared<UnavailableIotBackend>();
    return g_backend;
}

} // namespace orvex::iot
