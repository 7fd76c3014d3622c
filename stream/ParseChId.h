#pragma once

#include <QMetaType>
#include <QString>

// The stream a grid pane shows: serial and channel. A pane that is not playing has an
// empty serial, and its channel means nothing.
struct PARSE_ChId
{
    QString serial;
    int channel = 0;
};

Q_DECLARE_METATYPE(PARSE_ChId)
