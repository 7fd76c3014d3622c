// Adding, editing and deleting devices and groups, the group listing and the cloud list
// refresh. Groups are found by name; where two entries could match, the first wins.
#include "DeviceRegistry.h"

#include "ClientDb.h"
#include "DevicePollQueue.h"
#include "DeviceR6H.h"
#include "Globals.h"
#include "RecordingEngineHook.h"

namespace {

const QString kDefaultGroup = QStringLiteral("Default");
const QString kLanProtocol = QStringLiteral("R6H");

int firstGroupNamed(const QList<DeviceGroup> &groups, const QString &name)
{
    for (int i = 0; i < groups.size(); ++i) {
        if (groups.at(i).groupName == name)
            return i;
    }
    return -1;
}

LoginParam loginOf(const AddDeviceParam &param)
{
    LoginParam login;
    login.deviceName = param.deviceName;
    login.ip = param.ip;
    login.userName = param.userName;
    login.passWord = param.password;
    login.port = param.port;
    return login;
}

} // namespace

int DeviceRegistry::deviceTypeFromText(const QString &typeText)
{
    if (typeText.startsWith(QLatin1String("IPC")))
        return typeText.contains(QLatin1String("TRAFFIC")) ? 8 : 3;
    if (typeText.startsWith(QLatin1String("NVR")))
        return 2;
    return 0;
}

bool DeviceRegistry::takeAddGroup(QString &group)
{
    if (group.isEmpty())
        group = kDefaultGroup;
    std::lock_guard<std::mutex> lock(m_groupsMutex);
    return firstGroupNamed(m_groups, group) >= 0;
}

bool DeviceRegistry::enrol(const std::shared_ptr<DeviceBase> &device, const QString &groupName, DeviceInfo *out)
{
    const QString serial = device->serialNumber();
    // A device without a serial number could never be found, edited or deleted again.
    if (serial.isEmpty() || !insertNewDevice(serial, device)) {
        // Refused as a duplicate: the new object was queued when it was made; it must
        // not be polled beside the registered one.
        device->setRemoved();
        removeFromPollQueue(device);
        return false;
    }
    int groupID = -1;
    {
        std::lock_guard<std::mutex> lock(m_groupsMutex);
        const int index = firstGroupNamed(m_groups, groupName);
        if (index >= 0) {
            m_groups[index].serials.append(serial);
            groupID = m_groups.at(index).groupID;
        }
    }
    const DeviceInfo record = device->deviceInfo();
    // A failed insertion is not reported: memory and database agree again at the next load.
    ClientDb::insertDevice(groupID, record);
    if (out)
        *out = record;
    return true;
}

bool DeviceRegistry::addSearchedDevice(AddDeviceParam param, DeviceInfo *out, QString group)
{
    if (param.ip.isEmpty() || !takeAddGroup(group))
        return false;
    LoginParam login = loginOf(param);
    login.serialNumber = param.serialNumber;
    login.deviceType = deviceTypeFromText(param.deviceType);
    if (login.deviceType == 0 || param.protocolType != kLanProtocol)
        return false;
    if (param.serialNumber.isEmpty() || findDevice(param.serialNumber))
        return false;

    // Offline, at the front of the poll queue: its first poll logs it in.
    const std::shared_ptr<DeviceR6H> device = DeviceR6H::fromSearchResult(login);
    if (!device)
        return false;
    return enrol(device, group, out);
}

bool DeviceRegistry::addDevice(AddDeviceParam param, DeviceInfo *out, QString group)
{
    if (param.ip.isEmpty() || param.userName.isEmpty() || !takeAddGroup(group))
        return false;
    // The serial number comes from the device, the type text is not used.
    LoginParam login = loginOf(param);
    if (param.protocolType != kLanProtocol)
        return false;

    // Blocks for the whole login; the device comes back online and queued for polling.
    const std::shared_ptr<DeviceR6H> device = DeviceR6H::login(login);
    if (!device)
        return false;
    return enrol(device, group, out);
}

bool DeviceRegistry::deleteDevice(const QString &serial)
{
    if (serial.isEmpty())
        return false;
    std::shared_ptr<DeviceBase> device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        device = m_devices.take(serial);
    }
    if (!device)
        return false;
    device->setRemoved();

    if (device->protocolType() == kLanProtocol) {
        removeFromPollQueue(device);
        if (RecordingEngine::deviceHasRecordChannels(serial)) {
            const QList<ChannelInfo> channels = device->deviceInfo().channels;
            for (const ChannelInfo &channel : channels)
                RecordingEngine::removeRecordChannel(serial, channel.chNo);
        }
    }
    ClientDb::deleteDevice(serial);

    std::lock_guard<std::mutex> lock(m_groupsMutex);
    for (DeviceGroup &group : m_groups) {
        if (group.serials.removeOne(serial))
            break;
    }
    return true;
}

bool DeviceRegistry::editDevice(const QString &serial, const QString &deviceName, const QString &ip,
                                const QString &port, const QString &userName, const QString &password,
                                const QString &group)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    if (!device)
        return false;
    if (g_loginMode == LoginModeCloud)
        return true;

    {
        std::lock_guard<std::mutex> lock(m_groupsMutex);
        for (DeviceGroup &entry : m_groups) {
            if (!entry.serials.contains(serial))
                continue;
            if (entry.groupName != group) {
                entry.serials.removeOne(serial);
                const int target = firstGroupNamed(m_groups, group);
                if (target >= 0)
                    m_groups[target].serials.append(serial);
            }
            break;
        }
    }

    // The connection state is left as it is; the next request uses the new values.
    DeviceInfo info = device->deviceInfo();
    info.ip = ip;
    info.port = port.toInt(); // 0 when not a decimal number
    info.userName = userName;
    info.passWord = password;
    info.deviceName = deviceName;
    device->setDeviceInfo(info);
    return ClientDb::updateDevice(serial, group, info);
}

bool DeviceRegistry::addGroup(const QString &name)
{
    DeviceGroup group;
    // The table's uniqueness refuses a name that exists.
    if (!ClientDb::insertGroup(name, &group.groupID))
        return false;
    group.groupName = name;
    std::lock_guard<std::mutex> lock(m_groupsMutex);
    m_groups.append(group);
    return true;
}

bool DeviceRegistry::deleteGroup(const QString &name)
{
    DeviceGroup group;
    {
        std::lock_guard<std::mutex> lock(m_groupsMutex);
        const int index = firstGroupNamed(m_groups, name);
        if (index < 0)
            return false;
        group = m_groups.at(index);
    }
    // Each device goes as a device deleted on its own does, its record channels
    // included: a camera of a deleted group must not record on, nor again once a device
    // under its serial number is added back. What the registry does not hold (rows of
    // another protocol) goes with the group's rows.
    for (const QString &serial : qAsConst(group.serials))
        deleteDevice(serial);
    ClientDb::deleteDevicesOfGroup(group.groupID);

    // "Default" cannot be lost: deleting it only empties it.
    const bool isDefault = name == kDefaultGroup;
    {
        std::lock_guard<std::mutex> lock(m_groupsMutex);
        const int index = m_groups.indexOf(group);
        if (index >= 0) {
            if (isDefault)
                m_groups[index].serials.clear();
            else
                m_groups.removeAt(index);
        }
    }
    if (!isDefault)
        ClientDb::deleteGroup(group.groupID);
    return true;
}

bool DeviceRegistry::renameGroup(const QString &oldName, const QString &newName)
{
    if (g_loginMode == LoginModeCloud)
        return true;
    if (!ClientDb::renameGroup(oldName, newName))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_groupsMutex);
        const int index = firstGroupNamed(m_groups, oldName);
        if (index >= 0)
            m_groups[index].groupName = newName;
    }
    // Renaming "Default" leaves a new, empty "Default" behind.
    if (oldName == kDefaultGroup) {
        DeviceGroup group;
        if (ClientDb::insertGroup(kDefaultGroup, &group.groupID)) {
            group.groupName = kDefaultGroup;
            std::lock_guard<std::mutex> lock(m_groupsMutex);
            m_groups.append(group);
        }
    }
    return true;
}

QString DeviceRegistry::groupNameOf(const QString &serial)
{
    std::lock_guard<std::mutex> lock(m_groupsMutex);
    for (const DeviceGroup &group : qAsConst(m_groups)) {
        if (group.serials.contains(serial))
            return group.groupName;
    }
    return QString();
}

QList<GroupInfo> DeviceRegistry::groupInfoList()
{
    const QList<DeviceGroup> groups = groupList();
    QList<GroupInfo> list;
    for (const DeviceGroup &group : groups) {
        GroupInfo info;
        info.groupName = group.groupName;
        info.groupID = group.groupID;
        for (const QString &serial : group.serials) {
            // Serials without a registered device (rows of another protocol) are skipped.
            if (const std::shared_ptr<DeviceBase> device = findDevice(serial))
                info.devices.append(device->deviceInfo());
        }
        list.append(info);
    }
    return list;
}
