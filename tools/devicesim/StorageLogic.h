#pragma once

#include "FormStore.h"

#include <QJsonObject>
#include <QString>

// A recorder's own logic behind its storage forms, over the settings in the store.
//   "smartSwitches": Type 0 reads the switches, Type 1 merges them; Type 2 sets the
//       "DiskLostAlarmEnable" of the disks that offer a loss alarm, in disk order, in
//       the disk list of the form named by "disksFrom".
//   "diskGroups": the groups of disks and the channels that record to them. Type 0 reads
//       the configuration, Type 1 replaces it (each group's channel list taken as "Ch"
//       or "CH"), Type 3 reports each group's space from its disks (found by "DiskId" in
//       the "disksFrom" list) with the channels' quotas and used space, Type 4 stores
//       the quotas unless a group's plan exceeds its capacity. Quotas, used space and
//       the manual switches live under "Space" in the settings, which Type 0 leaves out.
// A request the logic refuses gets "Result" of the form's "refusedResult" (default 1)
// and changes nothing.
class StorageLogic
{
public:
    struct Outcome
    {
        int result = 0;
        QJsonObject data;        // the answer's "Data"; none when empty
        QString refusal;         // why the request was refused
    };

    explicit StorageLogic(FormStore &store) : m_store(store) {}

    static bool handles(const QString &kind);
    Outcome handle(const QString &form, const QString &kind, int type, const QJsonObject &data, int channelCount);

private:
    Outcome smartSwitches(const QString &form, int type, const QJsonObject &data);
    Outcome lostAlarms(const QString &form, const QJsonObject &data);
    Outcome diskGroups(const QString &form, int type, const QJsonObject &data, int channelCount);
    Outcome writeGroups(const QString &form, const QJsonObject &data, int channelCount);
    Outcome groupSpace(const QString &form);
    Outcome writeQuotas(const QString &form, const QJsonObject &data);
    Outcome refuse(const QString &form, const QString &reason) const;

    FormStore &m_store;
};
