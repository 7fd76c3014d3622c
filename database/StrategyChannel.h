#pragma once

#include <QMetaType>
#include <QString>

// One device channel assigned to a record strategy; a channel belongs to one strategy
// at most.
struct StrategyChannel
{
    QString serialNum;
    int ch = 0;         // channel number from 1

    bool operator==(const StrategyChannel &o) const
    {
        return serialNum == o.serialNum && ch == o.ch;
    }
    bool operator!=(const StrategyChannel &o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(StrategyChannel)
