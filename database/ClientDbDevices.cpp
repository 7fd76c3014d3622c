/*
 * Stores device groups, devices and their channels, and reads them back. Each public function
 * takes g_dbMutex, checks for the process's end and then for an open connection before it runs a
 * query; the helpers at the top take the connection from their caller and never lock. A device row
 * is tied to its group by groupID, and channel rows to their device by parent_device_id. Writers
 * that change both device and channel rows do so in one transaction, so an early return undoes
 * their earlier steps. Readers return an empty list on failure, which looks the same as having no
 * rows.
 */
#include "ClientDb.h"
#include "ClientDbConnection.h"

#include <QRegularExpression>
#include <QSqlRecord>

using namespace ClientDbPrivate;

namespace {

// The channel table keeps a channel's name in its INT column chNo (and the number in
// the text column chName). Stored as text, a name that reads as a number ("007",
// "1e3") would be turned into that number by the column's affinity; such names go in
// as their UTF-8 bytes, which SQLite leaves alone and which read back as the same text.
// The pattern is SQLite's own idea of a numeric literal (it converts "1e400" to Inf and
// "1e-400" to 0 although neither fits a double); toDouble adds what Qt reads as a number.
QVariant channelNameValue(const QString &name)
{
    // Static, so the pattern is built once and reused. Blanks around the number are allowed for: "
    // 42 " matches and is stored as bytes, while "42a" passes neither test and stays text.
    static const QRegularExpression numericLiteral(QStringLiteral(
        "^[ \\t\\n\\v\\f\\r]*[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?[ \\t\\n\\v\\f\\r]*$"));
    bool numeric = false;
    name.trimmed().toDouble(&numeric);
    if (numeric || numericLiteral.match(name).hasMatch())
        return QVariant(name.toUtf8());
    return QVariant(name);
}

// Stops at the first row that fails and leaves the earlier ones in place, so the caller must hold
// a transaction that it abandons on false.
bool insertChannels(const QSqlDatabase &db, int deviceId, const QList<ChannelInfo> &channels)
{
    for (const ChannelInfo &channel : channels) {
        QSqlQuery query(db);
        if (!run(query, QStringLiteral("insert into channel(parent_device_id,chNo,chName) values(?,?,?)"),
                 {deviceId, channelNameValue(channel.chName), channel.chNo}))
            return false;
    }
    return true;
}

// True also when the device has no channel rows; false only when the statement itself fails.
bool deleteChannelsOf(const QSqlDatabase &db, int deviceId)
{
    QSqlQuery query(db);
    return run(query, QStringLiteral("delete from channel where parent_device_id = ?"), {deviceId});
}

// Runs with g_dbMutex held (by selectDevicesOfGroup or the public selectChannels).
QList<ChannelInfo> channelsOf(const QSqlDatabase &db, int deviceId)
{
    QList<ChannelInfo> channels;
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("select chNo,chName from channel where parent_device_id = ?"),
             {deviceId}))
        return channels;
    while (query.next()) {
        ChannelInfo channel;
        // Crossed in the same way as insertChannels binds them. Both sides must change together,
        // or stored names would be read as numbers.
        channel.chName = query.value(0).toString();
        channel.chNo = query.value(1).toInt();
        channels.append(channel);
    }
    return channels;
}

} // namespace

namespace ClientDb {

// The query asks for no order, so callers should not rely on the sequence of the groups.
QList<DeviceGroup> selectGroups()
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return {};
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return {};
    QList<DeviceGroup> groups;
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("select groupID,groupName from deviceGroup"), {}))
        return groups;
    while (query.next()) {
        DeviceGroup group;
        group.groupID = query.value(0).toInt();
        group.groupName = query.value(1).toString();
        groups.append(group);
    }
    return groups;
}

// groupID may be null when the caller does not need the new id; it is written only after the
// insert succeeded and is left untouched on failure.
bool insertGroup(const QString &groupName, int *groupID)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("insert into deviceGroup(groupName) values(?)"), {groupName}))
        return false;
    if (groupID)
        *groupID = query.lastInsertId().toInt();
    return true;
}

// True also when no group has this id, as the statement still ran.
bool deleteGroup(int groupID)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    return run(query, QStringLiteral("delete from deviceGroup where groupID = ?"), {groupID});
}

// Matches by name, so any group carrying oldName is renamed, and the result is true even if there
// is none. The values are bound in the order of the placeholders: the new name first.
bool renameGroup(const QString &oldName, const QString &newName)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    return run(query, QStringLiteral("update deviceGroup set groupName = ? where groupName = ?"),
               {newName, oldName});
}

bool insertDevice(int groupID, const DeviceInfo &info)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    {
        // Counts the group first so that a device is not stored under an id that no group has. The
        // mutex stays held up to the insert, so no other thread here can delete the group in
        // between. The block ends this query before the transaction starts.
        QSqlQuery query(db);
        if (!run(query, QStringLiteral("select COUNT(*) from deviceGroup where groupId = ?"), {groupID})
            || !query.next() || query.value(0).toInt() < 1)
            return false;
    }

    // The device row and its channels together: never a device without its channels.
    Transaction transaction(db);
    if (!transaction.isActive())
        return false;
    QSqlQuery query(db);
    if (!run(query,
             QStringLiteral("insert into device(groupID,deviceName,serialNumber,userName,passWord,ip,"
                            "port,protocolType,deviceType,channelCount,alarmInCount,alarmOutCount,"
                            "isOnline) values(?,?,?,?,?,?,?,?,?,?,?,?,?)"),
             {groupID, info.deviceName, info.serialNumber, info.userName, info.passWord, info.ip,
              info.port, info.protocolType, info.deviceType, info.channelCount, info.alarmInCount,
              info.alarmOutCount, info.isOnline}))
        return false;
    // Read before the channels are inserted: SQLite keeps the last row id per connection, so a
    // later insert would replace it. The channel rows need it as their parent.
    const int deviceId = query.lastInsertId().toInt();
    if (!insertChannels(db, deviceId, info.channels))
        return false;
    return transaction.commit();
}

// The row is found by the serialNumber argument; info.serialNumber is not read, so the stored
// serial number stays as it is. True also when no device has that number.
bool updateDevice(const QString &serialNumber, const QString &groupName, const DeviceInfo &info)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    // The device table refers to the group by id, so the name is resolved first. An unknown name
    // ends the call before anything is changed.
    int groupId = 0;
    {
        QSqlQuery query(db);
        if (!run(query, QStringLiteral("select groupID from deviceGroup where groupName = ?"), {groupName})
            || !query.next())
            return false;
        groupId = query.value(0).toInt();
    }
    QSqlQuery query(db);
    return run(query,
               QStringLiteral("update device set groupID=?,deviceName=?,userName=?,passWord=?,ip=?,port=? "
                              "where serialNumber = ?"),
               {groupId, info.deviceName, info.userName, info.passWord, info.ip, info.port, serialNumber});
}

bool refreshDevice(const DeviceInfo &info)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    Transaction transaction(db);
    if (!transaction.isActive())
        return false;
    {
        QSqlQuery query(db);
        // Must run before the lookup below: it may store a new serial number for the row at this
        // address, and the lookup then searches for that number.
        if (!run(query,
                 QStringLiteral("update device set deviceName=?,serialNumber=?,deviceType=?,channelCount=?,"
                                "alarmInCount=?,alarmOutCount=? where ip = ? and port = ? and userName = ?"),
                 {info.deviceName, info.serialNumber, info.deviceType, info.channelCount,
                  info.alarmInCount, info.alarmOutCount, info.ip, info.port, info.userName}))
            return false;
    }

    int deviceId = 0;
    {
        QSqlQuery query(db);
        if (!run(query, QStringLiteral("select deviceID from device where serialNumber = ?"),
                 {info.serialNumber}))
            return false;
        const bool found = query.next();
        deviceId = found ? query.value(0).toInt() : 0;
        query.finish(); // no statement may be left running when the transaction ends
        // No row with this serial number means the update matched none either, so there are no
        // channels to compare and the call still succeeds.
        if (!found)
            return transaction.commit();
    }
    {
        QSqlQuery query(db);
        if (!run(query, QStringLiteral("select COUNT(*) from channel where parent_device_id = ?"), {deviceId})
            || !query.next())
            return false;
        const int stored = query.value(0).toInt();
        query.finish();
        // Same count: the stored rows stay, names the operator gave them included.
        if (stored == info.channels.size())
            return transaction.commit();
    }
    // For example, with 4 rows stored and 8 channels reported, the 4 are deleted and 8 inserted,
    // and the names come from info. If an insert fails, the rollback brings the old 4 back.
    if (!deleteChannelsOf(db, deviceId) || !insertChannels(db, deviceId, info.channels))
        return false;
    return transaction.commit();
}

bool deleteDevice(const QString &serialNumber)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    Transaction transaction(db);
    if (!transaction.isActive())
        return false;
    {
        // The channel rows go first, because they are found through the deviceID that only the
        // device row gives. An unknown serial number skips this step and the call still succeeds.
        // The block ends the select before the commit.
        QSqlQuery query(db);
        if (!run(query, QStringLiteral("select deviceID from device where serialNumber = ?"), {serialNumber}))
            return false;
        if (query.next() && !deleteChannelsOf(db, query.value(0).toInt()))
            return false;
    }
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("delete from device where serialNumber = ?"), {serialNumber}))
        return false;
    return transaction.commit();
}

bool deleteDevicesOfGroup(int groupID)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    Transaction transaction(db);
    if (!transaction.isActive())
        return false;
    // The ids are collected before any deletion, so the select is finished by the time its rows'
    // channels and then the devices themselves are removed.
    QList<int> deviceIds;
    {
        QSqlQuery query(db);
        if (!run(query, QStringLiteral("select deviceID from device where groupID = ?"), {groupID}))
            return false;
        while (query.next())
            deviceIds.append(query.value(0).toInt());
    }
    // A failure partway returns without a commit, so channel rows already deleted for earlier
    // devices come back.
    for (int deviceId : deviceIds) {
        if (!deleteChannelsOf(db, deviceId))
            return false;
    }
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("delete from device where groupID = ?"), {groupID}))
        return false;
    return transaction.commit();
}

QList<DeviceInfo> selectDevicesOfGroup(int groupID)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return {};
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return {};
    QList<DeviceInfo> devices;
    // Runs parallel to devices: entry i is the database id of devices[i]. Both lists must be
    // appended to together.
    QList<int> deviceIds;
    {
        QSqlQuery query(db);
        if (!run(query,
                 QStringLiteral("select deviceID,deviceName,serialNumber,userName,passWord,ip,port,protocolType,"
                                "deviceType,channelCount,alarmInCount,alarmOutCount,isOnline "
                                "from device where groupID = ?"),
                 {groupID}))
            return devices;
        while (query.next()) {
            // Values are fetched by column name, so the order of the select list does not matter,
            // but a column renamed there must be renamed here too.
            const QSqlRecord row = query.record();
            DeviceInfo info;
            info.deviceName = row.value(QStringLiteral("deviceName")).toString();
            info.serialNumber = row.value(QStringLiteral("serialNumber")).toString();
            info.userName = row.value(QStringLiteral("userName")).toString();
            info.passWord = row.value(QStringLiteral("passWord")).toString();
            info.ip = row.value(QStringLiteral("ip")).toString();
            info.port = row.value(QStringLiteral("port")).toInt();
            info.protocolType = row.value(QStringLiteral("protocolType")).toString();
            info.deviceType = row.value(QStringLiteral("deviceType")).toInt();
            info.channelCount = row.value(QStringLiteral("channelCount")).toInt();
            info.alarmInCount = row.value(QStringLiteral("alarmInCount")).toInt();
            info.alarmOutCount = row.value(QStringLiteral("alarmOutCount")).toInt();
            info.isOnline = false; // the stored flag is only what it was when added
            devices.append(info);
            deviceIds.append(row.value(QStringLiteral("deviceID")).toInt());
        }
    }
    // Channels are read in a second pass, after the device query has ended. If one of these reads
    // fails, that device is still returned, with an empty channel list.
    for (int i = 0; i < devices.size(); ++i)
        devices[i].channels = channelsOf(db, deviceIds.at(i));
    return devices;
}

// An unknown device, a device without channels and a failed read all give an empty list.
QList<ChannelInfo> selectChannels(int deviceID)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return {};
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return {};
    return channelsOf(db, deviceID);
}

} // namespace ClientDb
