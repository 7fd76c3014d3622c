#pragma once

#include <QString>

// Result of a generic device command.
struct CommandResult
{
    int status = 1;        // 0 when the device answered with a JSON document, 1 otherwise
    QString errorString;   // the JSON parser's description of what was not JSON
    QString reply;         // the device's answer body when status is 0
};
