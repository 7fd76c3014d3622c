#include "Preview.h"

#include "StandInTrace.h"

Preview::Preview(QWidget *parent) : EmptyPage(parent)
{
    setObjectName(QStringLiteral("Preview"));
}

Preview::~Preview()
{
    noteStandInCall(QStringLiteral("Preview::~Preview"));
}

void Preview::slot_close_realtime_by_serialnum(QString serial)
{
    noteStandInCall(QStringLiteral("Preview::slot_close_realtime_by_serialnum ") + serial);
}
