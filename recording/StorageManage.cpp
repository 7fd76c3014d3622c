#include "StorageManage.h"

#include "ClientDb.h"

#include <mutex>

namespace {

// The registry creates and destroys the engine on the GUI thread, but deletes devices
// also from the device page's worker threads.
std::mutex g_instanceMutex;
StorageManage *g_instance = nullptr;

} // namespace

StorageManage *StorageManage::instance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new StorageManage;
    return g_instance;
}

void StorageManage::destroyInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    delete g_instance;
    g_instance = nullptr;
}

bool StorageManage::deviceHasRecordChannels(const QString &serialNum)
{
    return ClientDb::deviceHasStrategyChannel(serialNum);
}

bool StorageManage::removeRecordChannel(const QString &serialNum, int ch)
{
    const QString strategy = ClientDb::strategyOfChannel(serialNum, ch);
    if (strategy.isEmpty())
        return true;
    return ClientDb::deleteStrategyChannel(strategy, serialNum, ch);
}
