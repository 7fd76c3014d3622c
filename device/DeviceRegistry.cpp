// The registry's life, lookup, loading, callbacks and search control.
#include "DeviceRegistry.h"

#include "ClientDb.h"
#include "DeviceHttpClient.h"
#include "DeviceIOT.h"
#include "DevicePollQueue.h"
#include "DevicePolling.h"
#include "DeviceR6H.h"
#include "Globals.h"
#include "LanIpChange.h"
#include "RecordingEngineHook.h"
#include "SearchWorker.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Guards creation and release of the instance. Recursive, because a status report runs
// the receiver's callback under it (so the registry cannot go away in between) and a
// receiver may look the registry up again.
std::recursive_mutex g_registryMutex;
// Read and changed under g_registryMutex. It is null before the first instance() and again after
// releaseInstance().
DeviceRegistry *g_instance = nullptr;
// Set while releaseInstance runs. Its shutdown joins threads (the recording engine's)
// that look devices up; a lookup must not wait for the lock the release holds.
std::atomic<bool> g_releasing{false};

std::atomic<SearchResultCallback> g_searchCallback{nullptr};
std::atomic<void *> g_searchCallbackUser{nullptr};

// The mode the registry loaded in; its shutdown undoes that mode's start.
constexpr int kNotLoaded = -1;
std::atomic<int> g_loadedMode{kNotLoaded};

const QString kDefaultGroup = QStringLiteral("Default");
const QString kCloudGroup = QStringLiteral("Device");
// registerDevice creates objects for records of this protocol alone.
const QString kLanProtocol = QStringLiteral("R6H");

} // namespace

DeviceRegistry::DeviceRegistry() = default;

// Shutdown has to run before the members go, since it still walks m_devices. Through
// releaseInstance it runs with g_registryMutex held.
DeviceRegistry::~DeviceRegistry()
{
    shutdown();
}

DeviceRegistry *DeviceRegistry::instance()
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (!g_instance) {
        // Stored before load() runs, so a nested call on this thread, which the recursive lock
        // lets in, finds this object instead of creating a second one.
        g_instance = new DeviceRegistry;
        // Loading is tied to creation: a registry first asked for without a main window stays
        // unloaded, and later calls here do not catch up on it.
        if (g_mainWindowAlive) {
            DeviceHttpClient::instance();
            g_instance->load();
        }
    }
    return g_instance;
}

void DeviceRegistry::releaseInstance()
{
    // Raised before the lock is taken, so a lookUp that waits on this release can see the flag and
    // give up. Otherwise shutdown could join a thread that is itself waiting for this lock.
    g_releasing = true;
    {
        std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
        delete g_instance;
        g_instance = nullptr;
    }
    // Lowered after g_instance is null and the lock is free; a lookup arriving now gets the lock
    // and finds no registry.
    g_releasing = false;
}

bool DeviceRegistry::runIfRegistered(const std::shared_ptr<DeviceBase> &device, const std::function<void()> &action)
{
    if (!device)
        return false;
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    // Compares the object, not just the serial number: if another object has since been registered
    // under the same serial, the old one is refused.
    if (!g_instance || g_instance->findDevice(device->serialNumber()) != device)
        return false;
    // Runs with the registry lock held, so a slow action holds up lookups and a release on other
    // threads.
    action();
    return true;
}

std::shared_ptr<DeviceBase> DeviceRegistry::lookUp(const QString &serial)
{
    // Tries the lock instead of blocking on it, because a blocked thread could not notice
    // g_releasing. Unlike instance(), this creates no registry.
    std::unique_lock<std::recursive_mutex> lock(g_registryMutex, std::try_to_lock);
    while (!lock.owns_lock()) {
        // A registry being released has nothing to find any more.
        if (g_releasing)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The result can be ignored, as the loop condition asks owns_lock() again.
        lock.try_lock();
    }
    return g_instance ? g_instance->findDevice(serial) : nullptr;
}

QList<std::shared_ptr<DeviceBase>> DeviceRegistry::registeredDevices()
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (!g_instance)
        return {};
    // The registry lock comes first and the map lock second. Taking them in the other order
    // elsewhere could deadlock. The returned shared pointers keep the devices alive after both are
    // freed.
    std::lock_guard<std::mutex> mapLock(g_instance->m_mutex);
    return g_instance->m_devices.values();
}

void DeviceRegistry::setStatusCallback(DeviceStatusCallback callback)
{
    if (g_loginMode == LoginModeCloud)
        DeviceIOT::setStatusCallback(callback);
    else {
        // The gate goes in before the callback, so that the first report to reach the receiver
        // already passes through runIfRegistered.
        setDeviceReportGate(&DeviceRegistry::runIfRegistered);
        setDeviceStatusCallback(callback);
    }
}

// Only stores the pair; the worker receives it at the next startSearch.
void DeviceRegistry::setSearchCallback(SearchResultCallback callback, void *user)
{
    g_searchCallback = callback;
    g_searchCallbackUser = user;
}

void DeviceRegistry::startSearch()
{
    SearchWorker *worker = SearchWorker::instance();
    if (!worker)
        return;
    // Handed over before the start signal, so that the worker has its receiver when the search
    // begins.
    worker->setSearchCallback(g_searchCallback.load(), g_searchCallbackUser.load());
    emit worker->sigStartSearch();
}

void DeviceRegistry::stopSearch()
{
    if (SearchWorker *worker = SearchWorker::instance())
        emit worker->sigStopSearch();
}

// ---- the map ------------------------------------------------------------------------

std::shared_ptr<DeviceBase> DeviceRegistry::findDevice(const QString &serial)
{
    if (serial.isEmpty())
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    // value() gives a null pointer for an unknown serial and, unlike operator[], adds no entry to
    // the map.
    return m_devices.value(serial);
}

QList<DeviceInfo> DeviceRegistry::deviceInfoList()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<DeviceInfo> list;
    list.reserve(m_devices.size());
    for (const std::shared_ptr<DeviceBase> &device : qAsConst(m_devices))
        list.append(device->deviceInfo());
    return list;
}

// Replaces an entry already stored under the serial; insertNewDevice is the variant that keeps it.
bool DeviceRegistry::insertDevice(const QString &serial, std::shared_ptr<DeviceBase> device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.insert(serial, std::move(device));
    return true;
}

bool DeviceRegistry::insertNewDevice(const QString &serial, const std::shared_ptr<DeviceBase> &device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Test and insertion share one lock, so of two threads adding the same serial only one gets
    // true.
    if (m_devices.contains(serial))
        return false;
    m_devices.insert(serial, device);
    return true;
}

bool DeviceRegistry::markDeviceRemoved(const QString &serial)
{
    std::shared_ptr<DeviceBase> device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        device = m_devices.take(serial);
    }
    // Marks the object for those who still hold a pointer to it, after the map lock is freed. An
    // unknown serial is no error and also returns true.
    if (device)
        device->setRemoved();
    return true;
}

bool DeviceRegistry::registerDevice(const DeviceInfo &info)
{
    // A record of another protocol counts as handled although no device is created for it.
    if (info.protocolType != kLanProtocol)
        return true;
    auto device = std::make_shared<DeviceR6H>();
    // The info is set before the device enters the map and the poll queue, so neither lookups nor
    // polling meet a device without its address.
    device->setDeviceInfo(info);
    insertDevice(info.serialNumber, device);
    addToPollQueue(device);
    return true;
}

QList<DeviceGroup> DeviceRegistry::groupList()
{
    std::lock_guard<std::mutex> lock(m_groupsMutex);
    return m_groups;
}

// ---- loading and shutdown -------------------------------------------------------------

void DeviceRegistry::load()
{
    if (g_loginMode == LoginModeCloud)
        loadCloud();
    else
        loadLocal();
}

void DeviceRegistry::loadCloud()
{
    g_loadedMode = LoginModeCloud;
    DeviceGroup group;
    group.groupID = 0;
    group.groupName = kCloudGroup;
    const QList<DeviceInfo> records = DeviceIOT::loadCloudDevices();
    for (const DeviceInfo &record : records) {
        auto device = std::make_shared<DeviceIOT>();
        device->setDeviceInfo(record);
        insertDevice(record.serialNumber, device);
        group.serials.append(record.serialNumber);
    }
    {
        std::lock_guard<std::mutex> lock(m_groupsMutex);
        m_groups.append(group);
    }
    // Status events find their device through the registry.
    DeviceIOT::setDeviceLookup(&DeviceRegistry::lookUp);
    // Comes last, when the map is filled and the lookup is set, so that the first event can
    // already find its device.
    DeviceIOT::registerSdkCallbacks();
}

bool DeviceRegistry::refreshCloudDevices()
{
    if (g_loginMode != LoginModeCloud)
        return false;
    QStringList before;
    {
        std::lock_guard<std::mutex> lock(m_groupsMutex);
        if (m_groups.isEmpty())
            return false;
        // Keeps the old serials for the comparison at the end, while the group itself is emptied
        // and rebuilt from the new records.
        before = m_groups.first().serials;
        m_groups.first().serials.clear();
    }
    const QList<DeviceInfo> records = DeviceIOT::loadCloudDevices();
    QStringList now;
    for (const DeviceInfo &record : records) {
        std::shared_ptr<DeviceBase> device = findDevice(record.serialNumber);
        if (device) {
            // Must be read before setDeviceInfo brings in the new record, or a change of state
            // would go unnoticed. A known device keeps its object, so pointers held elsewhere stay
            // valid.
            const bool wasOnline = device->isOnline();
            device->setDeviceInfo(record);
            if (wasOnline != record.isOnline)
                DeviceIOT::reportStatus(record.serialNumber, record.isOnline ? 1 : 0);
        } else {
            device = std::make_shared<DeviceIOT>();
            device->setDeviceInfo(record);
            insertDevice(record.serialNumber, device);
            // A new device is reported even when it is offline, as there is no earlier state to
            // compare with.
            DeviceIOT::reportStatus(record.serialNumber, record.isOnline ? 1 : 0);
        }
        now.append(record.serialNumber);
        std::lock_guard<std::mutex> lock(m_groupsMutex);
        m_groups.first().serials.append(record.serialNumber);
    }
    // Devices that left the account.
    for (const QString &serial : qAsConst(before)) {
        // If the group held A and B and the account now lists B and C, then A is removed and
        // reported with status 0.
        if (now.contains(serial))
            continue;
        markDeviceRemoved(serial);
        DeviceIOT::reportStatus(serial, 0);
    }
    return true;
}

void DeviceRegistry::loadLocal()
{
    g_loadedMode = LoginModeLocal;
    QList<DeviceGroup> groups = ClientDb::selectGroups();
    for (DeviceGroup &group : groups) {
        const QList<DeviceInfo> records = ClientDb::selectDevicesOfGroup(group.groupID);
        for (const DeviceInfo &record : records) {
            registerDevice(record);
            // A row of another protocol stays listed; the group listing skips it.
            group.serials.append(record.serialNumber);
        }
    }
    if (groups.isEmpty()) {
        DeviceGroup group;
        // The default group is listed only if the database accepted it, since the insertion also
        // supplies its groupID.
        if (ClientDb::insertGroup(kDefaultGroup, &group.groupID)) {
            group.groupName = kDefaultGroup;
            groups.append(group);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_groupsMutex);
        m_groups = groups;
    }
    startDevicePolling();
    RecordingEngine::create();
}

void DeviceRegistry::shutdown()
{
    // The exchange lets the stop steps run once: a second call, or a registry that was not loaded,
    // finds kNotLoaded and skips them.
    const int mode = g_loadedMode.exchange(kNotLoaded);
    if (mode == LoginModeCloud) {
        DeviceIOT::clearSdkCallbacks();
        DeviceIOT::setDeviceLookup(nullptr);
    } else if (mode == LoginModeLocal) {
        // Reverses loadLocal, which starts the polling first and creates the engine after it.
        RecordingEngine::destroy();
        stopDevicePolling();
    }
    // The devices of a released registry leave the polling and count as removed, so
    // that an object left over can neither be polled beside the next registry's object
    // for the same device nor report a state for it.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::shared_ptr<DeviceBase> &device : qAsConst(m_devices))
            device->setRemoved();
    }
    // Has to follow the loop above, since it picks the devices to drop by their removed mark.
    dropRemovedFromPollQueue();
}

ModifyIpResult DeviceRegistry::modifyDeviceIp(const ModifyIpParam &param)
{
    // Changing an address works over the LAN, so cloud mode returns a default result without
    // trying.
    if (g_loginMode == LoginModeCloud)
        return ModifyIpResult();
    return modifyIpOverLan(param);
}
