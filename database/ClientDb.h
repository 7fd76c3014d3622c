#pragma once

#include "DeviceGroup.h"
#include "DeviceInfo.h"
#include "StrategyChannel.h"
#include "StrategyInfo.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>

// Guards every use of the client database. Not recursive: a function that holds it
// never calls another that takes it. Constant-initialised, so it is usable before
// main() and until exit.
extern std::mutex g_dbMutex;

// The client database "Client.db" in the program folder (the current directory at
// the time of open). One free function per task; each holds g_dbMutex for its whole
// call and reports only by its result: writers return false on failure, readers an
// empty result. Values always travel as bound parameters.
//
// Every thread works on a connection of its own to the same file, opened on its first
// call and closed when the thread ends, because a Qt SQL connection must not be used
// outside the thread that made it.
//
// Once the process is ending (exit() runs), every call fails as on a file that cannot
// be used: exit() destroys Qt SQL's table of connections and what the calls here keep,
// while a thread let go at quitting (a drive look, a clean-up or the drive preparing,
// held by a drive that stopped answering) may still call in whenever its drive answers.
// The call under way when the process's end begins finishes first.
namespace ClientDb {

// What open() found, for the operator to be told.
struct OpenReport
{
    enum Outcome {
        Opened,      // the file was sound, or there was none and an empty one was made
        Recreated,   // the file was damaged: it was kept aside and an empty one started
        Unavailable, // the file cannot be used; every later call fails its own way
        ReadOnly,    // the file opened, but its folder takes no new file: SQLite's
                     // journals cannot be made there, so no change can be saved
    };
    Outcome outcome = Opened;
    QString setAsidePath; // Recreated: where the damaged file is now
    QString folder;       // the folder that holds (or was to hold) the file
    QString reason;       // Unavailable, ReadOnly: the system's or SQLite's own words
};

// Opens (creating it, readable by the owner only) "Client.db" in the current
// directory, checks it with SQLite's quick check and creates the missing tables.
// A damaged file is renamed, never deleted, and a fresh one started in its place. A
// link at that place that leads nowhere is not followed: nothing is created through
// it. Calling it again re-targets every thread at the file of the then current
// directory.
OpenReport open();
// Closes the calling thread's connection; later calls fail until open() runs again.
void close();

// Groups, devices and channels.
QList<DeviceGroup> selectGroups();
bool insertGroup(const QString &groupName, int *groupID);
bool deleteGroup(int groupID);                      // the group's devices stay
bool renameGroup(const QString &oldName, const QString &newName);
// The device row and its channel rows, all or nothing. False when the group does not
// exist or the serial number is already stored.
bool insertDevice(int groupID, const DeviceInfo &info);
// Moves the device (by serialNumber) to groupName and rewrites its name, user,
// password, address and port. False when no group has that name.
bool updateDevice(const QString &serialNumber, const QString &groupName, const DeviceInfo &info);
// Writes back what a device reported about itself (row found by address, port and
// user); the channel rows of the device with info's serial number are replaced only
// when their count differs. All or nothing.
bool refreshDevice(const DeviceInfo &info);
bool deleteDevice(const QString &serialNumber);     // with its channel rows
bool deleteDevicesOfGroup(int groupID);             // with their channel rows; the group stays
QList<DeviceInfo> selectDevicesOfGroup(int groupID); // every record offline
QList<ChannelInfo> selectChannels(int deviceID);

// Record strategies, their weekly plans and channels.
QList<StrategyInfo> selectStrategies();
bool insertStrategy(const StrategyInfo &info);
bool updateStrategy(const StrategyInfo &info);      // by name; true also when none matches
bool deleteStrategy(const QString &name);           // with its channel rows; the plan stays
bool insertRecordPlan(const QString &strategyName, const QString &plan);
QString selectRecordPlan(const QString &strategyName);
bool updateRecordPlan(const QString &strategyName, const QString &plan);
bool deleteRecordPlan(const QString &strategyName);
bool insertStrategyChannel(const QString &strategyName, const QString &serialNum, int ch);
bool deleteStrategyChannel(const QString &strategyName, const QString &serialNum, int ch);
QString strategyOfChannel(const QString &serialNum, int ch);
bool deleteStrategyChannels(const QString &strategyName);
QList<StrategyChannel> selectStrategyChannels(const QString &strategyName);
// Drive roots of all strategies ("--"-separated texts split, each root once, in no
// particular order); the second only of running strategies that overwrite.
QStringList selectDiskPartitions();
QStringList selectRecyclingDiskPartitions();
bool deviceHasStrategyChannel(const QString &serialNum);

// Settings (groups "system" and "Preview"). insertConfig never replaces: replacing is
// deleteConfig followed by insertConfig.
QString configValue(const QString &group, const QString &key);
QMap<QString, int> configIntMap(const QString &group);
bool insertConfig(const QString &group, const QString &key, const QString &value);
bool deleteConfig(const QString &group, const QString &key);
// Sets the value of a key in one transaction: a crash leaves the old value or the new one.
bool replaceConfig(const QString &group, const QString &key, const QString &value);
bool deleteConfigGroup(const QString &group);

} // namespace ClientDb
