/*
 * Answers a simulated recorder's storage requests by reading and rewriting JSON settings held in a
 * form store. A request is routed first by its kind and then by its type number, and every outcome
 * is either data, an empty success or a refusal built in one place. The handlers that check a
 * request edit local copies and write to the store once, after the last check, which is how a
 * refusal leaves the settings untouched. Group configuration and quotas share one form, while disk
 * sizes and loss alarm switches live in a second form that the first names under "disksFrom".
 */
#include "StorageLogic.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <cmath>

namespace {

// Several of these keys appear at two levels with different shapes. "DiskInfo" at the top is the
// recorder's own disk list, but inside a group it is that group's disks. "Quota" under "Space" is
// an object keyed by channel number, but inside a group it is an array in channel order.
// "ManualDistribute" under "Space" is an array by group position, but inside a group it is a
// single number.
const QString kDiskList = QStringLiteral("HDInfoList");
const QString kGroups = QStringLiteral("DiskGroupInfo");
const QString kDisks = QStringLiteral("DiskInfo");
const QString kDiskId = QStringLiteral("DiskId");
const QString kCh = QStringLiteral("Ch");
const QString kSpace = QStringLiteral("Space");
const QString kQuota = QStringLiteral("Quota");
const QString kUsed = QStringLiteral("UsedSpace");
const QString kManual = QStringLiteral("ManualDistribute");

bool isWhole(const QJsonValue &v)
{
    // The bound is 2^53, up to which a double holds every whole number exactly, so the cast to
    // qint64 loses nothing. 1.5 fails because its truncation is 1, and the string "5" fails
    // because it is not a JSON number.
    return v.isDouble() && std::isfinite(v.toDouble()) && std::trunc(v.toDouble()) == v.toDouble()
           && std::fabs(v.toDouble()) <= 9007199254740992.0;
}

// Reads anything that is not a whole number, a missing key included, as 0. Callers that must tell
// a real 0 from a bad value have to ask isWhole() as well.
qint64 whole(const QJsonValue &v)
{
    return isWhole(v) ? qint64(v.toDouble()) : 0;
}

// The zero defaults matter: a lookup of an unknown disk yields this value and so adds nothing to a
// sum.
struct DiskSpace {
    qint64 capacity = 0;
    qint64 free = 0;
};

// The recorder's disks by "DiskId", from the disk list form.
QHash<qint64, DiskSpace> disksById(const QJsonObject &diskForm)
{
    QHash<qint64, DiskSpace> disks;
    for (const QJsonValue &d : diskForm.value(kDiskList).toArray()) {
        const QJsonObject disk = d.toObject();
        // If two entries carry the same id, the later one replaces the earlier.
        disks.insert(whole(disk.value(kDiskId)), {whole(disk.value(QStringLiteral("Capacity"))),
                                                  whole(disk.value(QStringLiteral("FreeSpace")))});
    }
    return disks;
}

// Adds up the disks a group names; an id that is not in the table counts as zero capacity and zero
// free space.
DiskSpace groupSpaceOf(const QJsonObject &group, const QHash<qint64, DiskSpace> &disks)
{
    DiskSpace sum;
    for (const QJsonValue &d : group.value(kDisks).toArray()) {
        const DiskSpace one = disks.value(whole(d.toObject().value(kDiskId)));
        sum.capacity += one.capacity;
        sum.free += one.free;
    }
    return sum;
}

} // namespace

bool StorageLogic::handles(const QString &kind)
{
    return kind == QLatin1String("smartSwitches") || kind == QLatin1String("diskGroups");
}

// Any kind other than "smartSwitches" is treated as a disk group request, so call handles() first.
StorageLogic::Outcome StorageLogic::handle(const QString &form, const QString &kind, int type, const QJsonObject &data,
                                           int channelCount)
{
    if (kind == QLatin1String("smartSwitches"))
        return smartSwitches(form, type, data);
    return diskGroups(form, type, data, channelCount);
}

StorageLogic::Outcome StorageLogic::refuse(const QString &form, const QString &reason) const
{
    Outcome o;
    // A form without a numeric "refusedResult" answers 1, which keeps a refusal distinct from the
    // default result 0 of a success.
    o.result = m_store.formDef(form).value(QStringLiteral("refusedResult")).toInt(1);
    o.refusal = reason;
    return o;
}

StorageLogic::Outcome StorageLogic::smartSwitches(const QString &form, int type, const QJsonObject &data)
{
    Outcome o;
    switch (type) {
    case 0:
        o.data = m_store.get(form);
        return o;
    case 1:
        m_store.merge(form, FormStore::NoChannel, data);
        return o;
    case 2:
        return lostAlarms(form, data);
    default:
        return refuse(form, QStringLiteral("Type %1 is not a switch request").arg(type));
    }
}

// One switch per disk that offers a loss alarm, in the order of the disk list.
StorageLogic::Outcome StorageLogic::lostAlarms(const QString &form, const QJsonObject &data)
{
    // The switches are stored with the disks, in the form named here, and not in the form the
    // request was sent to.
    const QString disksFrom = m_store.formDef(form).value(QStringLiteral("disksFrom")).toString();
    QJsonObject diskForm = m_store.get(disksFrom);
    QJsonArray disks = diskForm.value(kDiskList).toArray();
    const QJsonArray wanted = data.value(QStringLiteral("LostAlarmList")).toArray();
    if (whole(data.value(QStringLiteral("LostAlarmNum"))) != wanted.size())
        return refuse(form, QStringLiteral("LostAlarmNum does not count LostAlarmList"));
    // Index of the next unused switch; it advances only on disks that offer the alarm. With check
    // boxes 1, 0, 1 and the list [1, 0], the first disk gets 1, the second is skipped and the
    // third gets 0.
    int next = 0;
    for (int i = 0; i < disks.size(); ++i) {
        QJsonObject disk = disks.at(i).toObject();
        if (whole(disk.value(QStringLiteral("DiskLostAlarmCheckBox"))) == 0)
            continue;
        if (next >= wanted.size())
            return refuse(form, QStringLiteral("fewer switches than disks with a loss alarm"));
        const qint64 on = whole(wanted.at(next++));
        if (on != 0 && on != 1)
            return refuse(form, QStringLiteral("a loss alarm switch is 0 or 1"));
        disk.insert(QStringLiteral("DiskLostAlarmEnable"), on);
        disks[i] = disk;
    }
    // Switches left over mean the sender counted more alarm disks than there are, so nothing is
    // stored.
    if (next != wanted.size())
        return refuse(form, QStringLiteral("more switches than disks with a loss alarm"));
    diskForm.insert(kDiskList, disks);
    m_store.replace(disksFrom, FormStore::NoChannel, diskForm);
    return Outcome();
}

StorageLogic::Outcome StorageLogic::diskGroups(const QString &form, int type, const QJsonObject &data,
                                               int channelCount)
{
    switch (type) {
    case 0: {
        Outcome o;
        o.data = m_store.get(form);
        // Removes the key from the answer only; the stored settings keep their quotas.
        o.data.remove(kSpace);
        return o;
    }
    case 1:
        return writeGroups(form, data, channelCount);
    case 3:
        return groupSpace(form);
    case 4:
        return writeQuotas(form, data);
    default:
        return refuse(form, QStringLiteral("Type %1 is not a group request").arg(type));
    }
}

// A new configuration: every disk one of the recorder's, every channel one of its
// channels, neither in two groups. The recorder's own disk list stays as it is; the
// counts are the recorder's to keep.
StorageLogic::Outcome StorageLogic::writeGroups(const QString &form, const QJsonObject &data, int channelCount)
{
    QJsonObject state = m_store.get(form);
    // Disk ids are checked against the list in this form's own settings, not against the
    // "disksFrom" list.
    QSet<qint64> known;
    for (const QJsonValue &d : state.value(kDisks).toArray())
        known.insert(whole(d.toObject().value(kDiskId)));

    // Both sets span all groups of the request. With channels [1, 2] in the first group and [2, 3]
    // in the second, the second 2 is refused; a repeat inside one group is refused the same way.
    QSet<qint64> usedDisks;
    QSet<qint64> usedChannels;
    QJsonArray groups;
    const QJsonArray wanted = data.value(kGroups).toArray();
    for (int g = 0; g < wanted.size(); ++g) {
        if (!wanted.at(g).isObject())
            return refuse(form, QStringLiteral("group %1 is not an object").arg(g + 1));
        QJsonObject group = wanted.at(g).toObject();
        const QString chUpper = QStringLiteral("CH");
        // Both spellings may be sent together as long as their lists are equal; after this check
        // either one can be read.
        if (group.contains(kCh) && group.contains(chUpper) && group.value(kCh) != group.value(chUpper))
            return refuse(form, QStringLiteral("Ch and CH of group %1 differ").arg(g + 1));
        const QJsonArray channels = group.value(group.contains(kCh) ? kCh : chUpper).toArray();
        for (const QJsonValue &c : channels) {
            const qint64 ch = whole(c);
            if (!isWhole(c) || ch < 1 || ch > channelCount)
                return refuse(form, QStringLiteral("group %1 names no channel of the recorder").arg(g + 1));
            if (usedChannels.contains(ch))
                return refuse(form, QStringLiteral("channel %1 is in two groups").arg(ch));
            usedChannels.insert(ch);
        }
        const QJsonArray disks = group.value(kDisks).toArray();
        for (const QJsonValue &d : disks) {
            const qint64 id = whole(d.toObject().value(kDiskId));
            if (!known.contains(id))
                return refuse(form, QStringLiteral("group %1 names no disk of the recorder").arg(g + 1));
            if (usedDisks.contains(id))
                return refuse(form, QStringLiteral("disk %1 is in two groups").arg(id));
            usedDisks.insert(id);
        }
        // Only "Ch" is stored, because the space report and the quota check read no other
        // spelling. The two counts are taken from the lists, overriding whatever the request said.
        group.remove(chUpper);
        group.insert(kCh, channels);
        group.insert(QStringLiteral("ChNum"), channels.size());
        group.insert(kDisks, disks);
        group.insert(QStringLiteral("DiskNum"), disks.size());
        groups.append(group);
    }
    // Other top-level keys of the request overwrite the stored ones, and stored keys it does not
    // mention survive. The group list and its count must be set after this loop, or the request's
    // raw versions would replace the checked ones.
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (it.key() != kDisks && it.key() != kSpace)
            state.insert(it.key(), it.value());
    }
    state.insert(kGroups, groups);
    state.insert(QStringLiteral("DiskGroupNum"), groups.size());
    m_store.replace(form, FormStore::NoChannel, state);
    return Outcome();
}

// Each group's space in megabytes: its disks' capacity and free space, the quotas of its
// channels ("in"), and what the quotas leave of the capacity ("out").
StorageLogic::Outcome StorageLogic::groupSpace(const QString &form)
{
    const QJsonObject state = m_store.get(form);
    const QHash<qint64, DiskSpace> disks =
        disksById(m_store.get(m_store.formDef(form).value(QStringLiteral("disksFrom")).toString()));
    const QJsonObject space = state.value(kSpace).toObject();
    const QJsonObject quotas = space.value(kQuota).toObject();
    const QJsonObject used = space.value(kUsed).toObject();
    const QJsonArray manual = space.value(kManual).toArray();

    QJsonArray records;
    const QJsonArray groups = state.value(kGroups).toArray();
    for (int g = 0; g < groups.size(); ++g) {
        const QJsonObject group = groups.at(g).toObject();
        const DiskSpace total = groupSpaceOf(group, disks);
        QJsonArray channels;
        QJsonArray quota;
        QJsonArray usedSpace;
        qint64 inChannels = 0;
        for (const QJsonValue &c : group.value(kCh).toArray()) {
            // Quotas and used space are looked up by the channel number as text; a channel without
            // an entry reports 0.
            const QString key = QString::number(whole(c));
            channels.append(c);
            quota.append(whole(quotas.value(key)));
            usedSpace.append(whole(used.value(key)));
            inChannels += whole(quotas.value(key));
        }
        // The remainder is held at 0 or above: capacity 1000 with quotas 300 and 200 leaves 500,
        // while quotas of 1200 leave 0. The latter can arise when a new grouping puts channels on
        // smaller disks, since regrouping keeps the quotas without comparing them.
        records.append(QJsonObject{{QStringLiteral("TotalSpace"), total.capacity},
                                   {QStringLiteral("AvailSpace"), total.free},
                                   {QStringLiteral("GroupInChSpace"), inChannels},
                                   {QStringLiteral("GroupOutChSpace"), qMax<qint64>(0, total.capacity - inChannels)},
                                   {kManual, whole(manual.at(g))},
                                   {kCh, channels},
                                   {kQuota, quota},
                                   {QStringLiteral("ChUsedSpace"), usedSpace},
                                   {QStringLiteral("DiskNum"), group.value(kDisks).toArray().size()}});
    }
    Outcome o;
    o.data = QJsonObject{{QStringLiteral("DiskGroupNum"), records.size()}, {kGroups, records}};
    return o;
}

// The quotas of every group, for the channels the group has now, within its capacity.
StorageLogic::Outcome StorageLogic::writeQuotas(const QString &form, const QJsonObject &data)
{
    QJsonObject state = m_store.get(form);
    const QHash<qint64, DiskSpace> disks =
        disksById(m_store.get(m_store.formDef(form).value(QStringLiteral("disksFrom")).toString()));
    const QJsonArray groups = state.value(kGroups).toArray();
    const QJsonArray wanted = data.value(kGroups).toArray();
    // Plans are matched to groups by position, so the two lists must be equally long.
    if (wanted.size() != groups.size())
        return refuse(form, QStringLiteral("the plan names %1 groups, the recorder has %2")
                                .arg(wanted.size()).arg(groups.size()));
    QJsonObject space = state.value(kSpace).toObject();
    QJsonObject quotas = space.value(kQuota).toObject();
    QJsonArray manual = space.value(kManual).toArray();
    for (int g = 0; g < groups.size(); ++g) {
        const QJsonObject group = groups.at(g).toObject();
        const QJsonObject plan = wanted.at(g).toObject();
        const QJsonArray channels = group.value(kCh).toArray();
        // The comparison includes the order, because each quota belongs to the channel at the same
        // index.
        if (plan.value(kCh).toArray() != channels)
            return refuse(form, QStringLiteral("the channels of group %1 changed").arg(g + 1));
        const QJsonArray quota = plan.value(kQuota).toArray();
        if (quota.size() != channels.size())
            return refuse(form, QStringLiteral("group %1 needs one quota per channel").arg(g + 1));
        qint64 sum = 0;
        for (int i = 0; i < quota.size(); ++i) {
            if (!isWhole(quota.at(i)) || whole(quota.at(i)) < 0)
                return refuse(form, QStringLiteral("a quota is a number of megabytes"));
            sum += whole(quota.at(i));
            // Goes into a local copy before the capacity is checked; a refusal below discards it
            // with the quotas of earlier groups.
            quotas.insert(QString::number(whole(channels.at(i))), whole(quota.at(i)));
        }
        // Using the capacity exactly is allowed: with 1000, quotas of 600 and 400 pass, and 600
        // and 401 are refused.
        if (sum > groupSpaceOf(group, disks).capacity)
            return refuse(form, QStringLiteral("the quotas of group %1 exceed its capacity").arg(g + 1));
        // Pads the array so that index g exists before it is assigned. A plan without the key
        // keeps the stored value, or the 0 just added.
        while (manual.size() <= g)
            manual.append(0);
        if (plan.contains(kManual))
            manual[g] = whole(plan.value(kManual));
    }
    // Only these two entries of "Space" are replaced, so the used space stored beside them is
    // kept.
    space.insert(kQuota, quotas);
    space.insert(kManual, manual);
    state.insert(kSpace, space);
    m_store.replace(form, FormStore::NoChannel, state);
    return Outcome();
}
