#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One channel of a group as the recording worker needs it: copied from the tree on the
// GUI thread, so that the worker never holds a node of the shared tree.
struct RecordTarget
{
    QString serial;
    int channel = 1;
    bool online = false;
};

Q_DECLARE_METATYPE(RecordTarget)
Q_DECLARE_METATYPE(QList<RecordTarget>)
