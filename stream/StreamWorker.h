#pragma once

#include "StreamManager.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

class VideoWindow;

// Opens the live streams of a grid's panes on the grid's own thread, where waiting for
// a device to come online and connecting may take seconds, and exchanges a playing
// pane's main and sub streams. onRealtimeData is the data callback of every live pane:
// it checks each frame, hands it to the pane's render thread while the preview page is
// shown and runs the pane's manual recording whatever page is shown; when the stream is
// connected again for want of pictures, or waits for one past the bound of its camera's
// current pace, the pane says so until they come back.
class StreamWorker : public QObject
{
    Q_OBJECT

public:
    // How often the worker looks for a device that is offline, a second apart, before
    // it asks one last time.
    static constexpr int kOnlineChecks = 10;
    static constexpr int kOnlineWaitMs = 1000;

    // Finds the pane at a grid index (null when there is none), safe to call from the
    // worker's thread.
    using PaneLookup = std::function<VideoWindow *(int index)>;

    explicit StreamWorker(PaneLookup panes);

    // How the worker finds a device (null: the device registry's).
    static void setDeviceLookup(StreamManager::DeviceLookup lookup);

    // From the GUI thread, at once: a wait for a device ends, and no further request
    // is served. The grid calls it before it ends the worker's thread.
    void cancel() { m_cancelled = true; }

    static void onRealtimeData(int reserved, int dataType, unsigned int param, char *frame, int length, void *user);
    // The frame types a live pane takes.
    static bool isLiveFrameType(unsigned int type);

signals:
    // result 0 success, 1 failure; pane is the VideoWindow; request the pane's request
    // number the answer belongs to.
    void sig_open_realtime_result(int result, QString serial, int channel, void *pane, quint64 request);

public slots:
    void slot_open_realtime(QString serial, int channel, int streamType, int index, quint64 request);
    void slot_change_stream(int index, int streamType);

private:
    bool waitOnline(const QString &serial);
    static void noticeStream(void *user, int reason);

    PaneLookup m_panes;
    std::atomic<bool> m_cancelled{false};
};
