#pragma once

#include <QMetaType>
#include <QString>

// One local record strategy: which stream is recorded, into files of which length, on
// which drives, and what happens when the drives fill up. A plain value, copied into
// every engine operation, recording channel and tree item.
//
// The table recordStrategy keeps streamType before fileDuration; this record has them
// the other way round, so never map the two by position.
struct StrategyInfo
{
    QString name;               // unique; the key of every stored row of the strategy
    int storageStrategy = 0;    // 0 overwrite the oldest files when full, 1 stop recording
    int fileDuration = 600;     // seconds per file
    int streamType = 0;         // 0 main, 1 sub
    bool saveAudio = true;
    bool startRun = false;      // switched on
    QString DiskPartition;      // drive roots joined by "--" in the operator's order

    // Exact comparison of all seven fields (drive roots case-sensitively): the engine
    // skips a policy change that changes nothing.
    bool operator==(const StrategyInfo &o) const
    {
        return name == o.name && storageStrategy == o.storageStrategy
            && fileDuration == o.fileDuration && streamType == o.streamType
            && saveAudio == o.saveAudio && startRun == o.startRun
            && DiskPartition == o.DiskPartition;
    }
    bool operator!=(const StrategyInfo &o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(StrategyInfo)
