#pragma once

#include "ParseChId.h"
#include "StreamSession.h"

#include <QMutex>
#include <QThread>
#include <QWidget>

#include <array>
#include <memory>

class StreamWorker;
class VideoWindow;

namespace Ui {
class MulitWindow;
}

// The grid of video panes: one of twelve layouts, paged, with one selected pane (the one
// heard), one pane alone on double click, panes swapped by dragging, and per pane the
// main or the sub stream by layout. Live streams are opened by its StreamWorker on a
// thread of the grid's own; device playback is opened on the GUI thread and fed by
// onPlaybackData on the stream library's thread.
class MulitWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxPanes = 64;
    // The steps in which the playback callback waits for a full decoder.
    static constexpr int kPlaybackRetryMs = 4;
    // A frame further than this from the seek time is passed over while seeking.
    static constexpr int kSeekWindowSec = 10;

    MulitWindow(QWidget *page, int maxPanes, int split, bool isPreview);
    ~MulitWindow() override;

    VideoWindow *window(int index) const;
    VideoWindow *currentWindow() const { return m_current; }
    int pageStart() const { return m_pageStart; }
    int split() const { return m_split; }
    int maxPanes() const { return m_maxPanes; }
    bool isSingleMode() const { return m_singleMode; }
    int singleIndex() const { return m_singleIndex; }
    bool isPreview() const { return m_isPreview; }
    bool isWindowFullScreen() const { return m_windowFullScreen; }
    void setWindowFullScreen(bool on) { m_windowFullScreen = on; }
    StreamWorker *worker() const { return m_worker; }
    QWidget *playArea() const;

    void setDropEnabled(bool enabled);
    void setPavedDisplay(bool standard);
    void setSplit(int split);
    void selectWindow(int index);
    void openRealtime(const QString &serial, int channel);
    void openRealtimeInWindow(const QString &serial, int channel, int index);
    void closeWindow(int index);
    void closeAllWindows();
    void closeWindowStreams(VideoWindow *pane);
    int streamTypeForWindow(int index) const;

    // Device playback.
    void openPlayback(PlaybackOpenParam param);
    void openPlaybackInWindow(PlaybackOpenParam param, VideoWindow *pane);
    void openPlaybackInCurrent(PlaybackOpenParam param);
    static void onPlaybackData(int reserved, int dataType, unsigned int param, char *frame, int length, void *user);
    // Closes the recording a pane plays; nothing for an index without a pane.
    void closePlaybackIn(int index);
    void setPlayStateIn(int index, int state);
    // The one pane of the shown page that plays; -1 when none or more than one does.
    int solePlayingPaneOnPage() const;
    // A playing pane fills the screen alone; false when the pane does not play.
    bool showPaneFullScreen(int index);
    // The pane shown alone goes back into the grid, which takes the given layout.
    void leavePaneFullScreen(int index, int split);
    // Nothing the panes say reaches receiver any more.
    void disconnectPanesFrom(QObject *receiver);

signals:
    void sig_exit_full();
    void sig_open_success(QString serial, int channel, int index);
    void sig_open_fail(QString serial, int channel, int index);
    void sig_click_window(QString serial, int channel);
    void sig_changed_preview_index(int indexA, PARSE_ChId a, int indexB, PARSE_ChId b);
    void sig_playback_open_success(QString key, int index);
    void sig_open_realtime(QString serial, int channel, int streamType, int index);
    void sig_device_close_realtime(QString serial, int channel);
    // To the worker; the request number makes late answers recognisable.
    void sig_open_realTime_by_thread(QString serial, int channel, int streamType, int index, quint64 request);

public slots:
    void slot_window_click_double();
    void slot_window_press(int index);
    void slot_change_voice(int index, bool on);
    void slot_check_stream(VideoWindow *pane, int streamType);
    void slot_open_realtime(QString serial, int channel, int index);
    void slot_close_window_only(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void createWindows();
    void onCurrent(int index);
    void onOpenResult(int result, QString serial, int channel, void *pane, quint64 request);
    void requestOpen(VideoWindow *pane, const QString &serial, int channel, int streamType);
    void swapWindows(VideoWindow *source, VideoWindow *target);
    void showAllWindows();
    PARSE_ChId chIdAt(int index) const;

    std::unique_ptr<Ui::MulitWindow> ui;
    QWidget *m_page;
    bool m_isPreview;
    QThread m_thread;
    StreamWorker *m_worker = nullptr;
    mutable QMutex m_panesMutex; // the worker looks panes up by index
    std::array<VideoWindow *, kMaxPanes> m_panes{};
    VideoWindow *m_current = nullptr;
    bool m_singleMode = false;
    bool m_windowFullScreen = false;
    bool m_dropEnabled = false;
    bool m_swapping = false;
    int m_pageStart = 0;
    int m_split;
    int m_singleIndex = -1;
    int m_maxPanes;
    VideoWindow *m_dragSource = nullptr;
    VideoWindow *m_dragTarget = nullptr;
    bool m_pressed = false;
    bool m_moving = false;
};
