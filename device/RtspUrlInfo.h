#pragma once

#include <QString>

// A stream address as a device reports it, with the credentials to open it.
// An empty url stands for failure.
struct RtspUrlInfo
{
    QString url;
    QString userName;
    QString password;
    int timeCorrection = 0; // seconds to add to the times of a playback stream
};
