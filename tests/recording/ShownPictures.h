#pragma once

#include "PlaySdk.h"

#include <QList>

#include <mutex>

// The times (seconds since the epoch) of the pictures a play port shows, as its display
// callback hands them out: a picture only decoded for others (before the time its file
// shows from) is never handed out. One port at a time is watched.
namespace ShownPictures {

inline std::mutex &mutex()
{
    static std::mutex m;
    return m;
}

inline QList<qint64> &times()
{
    static QList<qint64> t;
    return t;
}

inline void note(int, char *, int, int, int, int, int, int timeSec)
{
    std::lock_guard<std::mutex> lock(mutex());
    times().append(qint64(quint32(timeSec)));
}

// Watches what the port shows from now on, forgetting what was noted before.
inline void watch(int port)
{
    {
        std::lock_guard<std::mutex> lock(mutex());
        times().clear();
    }
    R6_MP4Play_SetDisplayCallBack(port, &note);
}

inline QList<qint64> noted()
{
    std::lock_guard<std::mutex> lock(mutex());
    return times();
}

} // namespace ShownPictures
