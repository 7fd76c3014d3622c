/*
 * Registers the record types under the names Qt looks up for queued signals, so this must run
 * before such a signal is sent.
 */
#include "StrategyRecordTypes.h"

#include "StrategyChannel.h"
#include "StrategyInfo.h"
#include "StrategyPlan.h"

#include <QList>

void registerStrategyRecordTypes()
{
    qRegisterMetaType<StrategyInfo>("StrategyInfo");
    qRegisterMetaType<StrategyPlan>("StrategyPlan");
    qRegisterMetaType<StrategyChannel>("StrategyChannel");
    qRegisterMetaType<QList<StrategyChannel>>("QList<StrategyChannel>");
}
