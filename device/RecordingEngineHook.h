#pragma once

#include <QString>

// What the registry asks of the local recording engine. The engine lives in a library
// above this one (it needs the stream sessions, which need the registry), so it hands
// its functions in here when the client starts (StorageManage::installRegistryHook).
// Until then the registry still keeps the stored strategy channels of a deleted device
// in step, but starts and stops no engine.
struct RecordingEngineHook
{
    // Creates and starts the engine (local-mode load) / stops and destroys it (shutdown).
    void (*create)() = nullptr;
    void (*destroy)() = nullptr;
    // Whether a strategy holds a channel of the device.
    bool (*deviceHasRecordChannels)(const QString &serialNum) = nullptr;
    // Takes the channel out of its strategy; true also when it belongs to none.
    bool (*removeRecordChannel)(const QString &serialNum, int ch) = nullptr;
};

namespace RecordingEngine {

// Installs the engine's functions; a default-constructed hook puts the fallback back.
void setHook(const RecordingEngineHook &hook);

void create();
void destroy();
bool deviceHasRecordChannels(const QString &serialNum);
bool removeRecordChannel(const QString &serialNum, int ch);

} // namespace RecordingEngine
