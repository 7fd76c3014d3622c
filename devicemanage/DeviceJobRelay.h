#pragma once

#include "DeviceInfo.h"

#include <QObject>

// Carries the reports of one add or delete job from its thread to the page that
// started it. It lives on the GUI thread and its signals are connected to the page's;
// when the page is destroyed first, the connections go with it and later reports are
// dropped instead of reaching a freed page.
class DeviceJobRelay : public QObject
{
    Q_OBJECT
signals:
    void added(DeviceInfo info);
    void deleted(QString serial);
    void closeRealtime(QString serial);
    void done();
};
