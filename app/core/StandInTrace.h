#pragma once

#include <QString>
#include <QStringList>

// Pages whose own subsystem is not built yet stand in with an empty page. Each call the
// shell makes into such a stand-in is noted here ("Class::function"), so the shell's
// page handling can be followed before the real pages exist.
void noteStandInCall(const QString &call);
QStringList standInCalls();
void clearStandInCalls();
