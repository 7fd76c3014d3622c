#include "LocalPlayback.h"

#include "StandInTrace.h"

LocalPlayback::LocalPlayback(QWidget *parent) : EmptyPage(parent)
{
    setObjectName(QStringLiteral("LocalPlayback"));
}

LocalPlayback::~LocalPlayback()
{
    noteStandInCall(QStringLiteral("LocalPlayback::~LocalPlayback"));
}

void LocalPlayback::closeAllPlayback()
{
    noteStandInCall(QStringLiteral("LocalPlayback::closeAllPlayback"));
}
