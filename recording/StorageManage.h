#pragma once

#include <QString>

// The local recording engine. Created by the device registry when it loads in local
// mode and destroyed when it shuts down; asked by the registry to drop the recording
// channels of a device it deletes.
//
// So far it records nothing: it keeps the channels of the record strategies in step
// with the devices that exist.
class StorageManage
{
public:
    // The engine, created on first use.
    static StorageManage *instance();
    // Stops and deletes the engine if it exists.
    static void destroyInstance();

    // True when a record strategy holds at least one channel of that device.
    bool deviceHasRecordChannels(const QString &serialNum);
    // Takes the channel out of its strategy (and stops its recording); true also when
    // the channel belongs to no strategy.
    bool removeRecordChannel(const QString &serialNum, int ch);

private:
    StorageManage() = default;
    ~StorageManage() = default;
    StorageManage(const StorageManage &) = delete;
    StorageManage &operator=(const StorageManage &) = delete;
};
