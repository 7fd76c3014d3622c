/*
 * An empty page whose destructor and two update functions only pass their own names to
 * noteStandInCall.
 */
#include "RecordPlan.h"

#include "StandInTrace.h"

RecordPlan::RecordPlan(QWidget *parent) : EmptyPage(parent)
{
    // Set once the base is built, so it replaces any name given there.
    setObjectName(QStringLiteral("RecordPlan"));
}

RecordPlan::~RecordPlan()
{
    noteStandInCall(QStringLiteral("RecordPlan::~RecordPlan"));
}

void RecordPlan::refreshStrategyTree()
{
    noteStandInCall(QStringLiteral("RecordPlan::refreshStrategyTree"));
}

void RecordPlan::markRecordingChannels()
{
    noteStandInCall(QStringLiteral("RecordPlan::markRecordingChannels"));
}
