#pragma once

#include "RenderOwner.h"

#include <QMutex>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

class MulitWindow;
class PaneFeed;
class PaneRecorder;
class QAction;
class QLabel;
class QMenu;
class QMovie;
class RenderThread;
struct StreamSession;

namespace Ui {
class VideoWindow;
}

// One video pane: owns one play port, shows its picture in a child widget and carries
// the pane's controls (sound, talk-back, snapshot, manual recording, close), its
// selection frame, its loading animation and its context menu. A live pane of a grid is
// fed through its render thread; a device-playback pane of a grid by the grid's playback
// callback; a pane without a grid by the local-playback page. The pane never opens
// streams itself: it keeps the sessions others open into it and gives them back.
class VideoWindow : public QWidget, public RenderOwner
{
    Q_OBJECT

public:
    static constexpr int kSourceBufferBytes = 0x100000;
    static constexpr int kPlayerBuffers = 100;

    VideoWindow(QWidget *parent, MulitWindow *grid, bool playbackMode);
    ~VideoWindow() override;

    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    bool isPlaying() const;
    void setPlaying(bool playing);
    QString serial() const;
    void setSerial(const QString &serial);
    int channel() const { return m_channel.load(); }
    void setChannel(int channel) { m_channel = channel; }
    int streamType() const { return m_streamType.load(); }
    void setStreamType(int type) { m_streamType = type; }
    int port() const override;
    void *playbackSession() const;
    void setPlaybackSession(void *session);
    bool isSeeking() const;
    void setSeeking(bool seeking);
    int seekTime() const;
    void setSeekTime(int seconds);
    int currentTime() const;
    void setCurrentTime(int seconds);
    int playState() const;
    void setPlayState(int state);
    int speedIndex() const;
    void setSpeedIndex(int index);
    bool isRecording() const;
    bool isLoading() const override { return m_loading.load(); }
    bool isSoundOn() const { return m_soundOn.load(); }
    bool isTalking() const { return m_talking; }
    bool isStandardMode() const { return m_standardMode; }
    int playMode() const { return m_playMode; }
    bool isPlaybackMode() const { return m_playbackMode; }
    MulitWindow *grid() const { return m_grid; }
    int videoWidth() const;
    int videoHeight() const;
    QWidget *videoWidget() const;
    QMenu *menu() const { return m_menu; }
    RenderThread *renderThread() const;

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void openPort();
    void startPlay();
    void stopPlay();
    void closePort();
    void closeStream(int streamType);
    void setStreamSession(StreamSession *session, int streamType);
    StreamSession *streamSession(int streamType) const;
    void closePlayback();
    void closePlaybackSilently();
    void setSound(bool on);
    void pushFrame(const char *frame, int length);
    void setVideoSize(int width, int height);
    void setStandardMode(bool standard);
    void showLoading();
    // Says over the picture why a live stream is being connected again (the reason its
    // stream gave, kStreamLostSilent, kStreamLostNoPicture or kStreamLostClosed), or that
    // it waits for a picture (kStreamNoticeWaiting), until its pictures come back; 0 takes
    // the word away. Invokable by name, for the stream callback threads.
    Q_INVOKABLE void showStreamNotice(int reason);

    // Manual recording (the pane's recording step runs on its stream's callback thread).
    PaneRecorder &recorder();
    void recordStep(const char *frame, int length, qint64 t);
    QString recordFilePath() const;
    qint64 recordStartTime() const;
    bool hasRecordWriter() const;

    // The user pointer the pane's streams are opened with: it names the pane's feed, so
    // that frames arriving after the pane has gone find nothing.
    void *feedKey() const { return m_feedKey; }

    // Open requests of the grid carry a number; a request answered after the pane was
    // stopped or given another request is stale. beginRequest() starts a new one.
    quint64 beginRequest();
    quint64 requestId() const { return m_requestId.load(); }
    // Stores the session as the pane's main (0) or sub session, closing the old ones
    // first, when the request is still the pane's; false (nothing changed) when stale.
    bool takeRequestedSession(quint64 request, StreamSession *session, int streamType);

    // The display callback of a grid pane's snapshot.
    static void onSnapshotPicture(int port, char *picture, int size, int width, int height, int stamp, int type,
                                  int timeSec);

    // From the render thread.
    void requestHideLoading() override { emit sig_hide_loading(); }

signals:
    void sig_current(int index);
    void sig_clicke_double();
    void sig_close_video(QString serial, int channel);
    void sig_change_video_area();
    void sig_window_press(int index);
    void sig_change_voice(int index, bool on);
    void sig_close_playback(QString serial, int channel, int index);
    void sig_exit_full();
    void sig_open_realtime(QString serial, int channel, int index);
    void sig_change_stream(int index, int streamType);
    void sig_close_all();
    void sig_open_config();
    void sig_hide_loading();

public slots:
    void slot_close_video();
    void slot_close_only();
    void slot_change_video_area();
    void slot_capture();
    void slot_click_sound();
    void slot_talkback();
    void slot_right_mainstream();
    void slot_right_substream();
    void slot_close_all();
    void slot_realtime();
    void slot_fluency();
    void slot_open_talk();
    void slot_close_talk();
    void slot_open_voice();
    void slot_close_voice();
    void slot_config();
    void slot_sync_time();
    void slot_open_record();
    void slot_close_record();
    void slot_video();
    void slot_change_mode();
    void slot_file_path();
    void slot_hide_loading();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void initWidgets();
    // Says over the picture when the pane's stream cannot have the memory it needs.
    void addPortNote();
    void fitVideoArea();
    void closeLive(bool announce);
    void prepareMenu();
    void showButtons(bool show);
    void stopRenderThread();
    void invalidateRequests();
    bool isLivePane() const { return m_grid && !m_playbackMode; }

    std::unique_ptr<Ui::VideoWindow> ui;
    QMenu *m_menu = nullptr;
    QAction *m_actMainStream = nullptr;
    QAction *m_actSubStream = nullptr;
    QAction *m_actRealtime = nullptr;
    QAction *m_actFluency = nullptr;
    QAction *m_actRecordOpen = nullptr;
    QAction *m_actRecordClose = nullptr;
    QAction *m_actTalkOpen = nullptr;
    QAction *m_actTalkClose = nullptr;
    QAction *m_actVoiceOpen = nullptr;
    QAction *m_actVoiceClose = nullptr;
    QAction *m_actStandardMode = nullptr;
    RenderThread *m_renderThread = nullptr;
    QLabel *m_streamNotice = nullptr; // made when first needed
    MulitWindow *m_grid;
    QMovie *m_movie = nullptr;
    mutable QMutex m_identityMutex;
    QString m_serial;
    std::atomic<int> m_channel{-1};
    std::atomic<int> m_streamType{1};
    bool m_standardMode = false;
    int m_index = 0;
    const bool m_playbackMode;
    std::atomic<bool> m_soundOn{false};
    bool m_talking = false;
    std::atomic<bool> m_loading{false};
    bool m_selected = false;
    int m_playMode = 0;
    mutable QMutex m_streamMutex;
    QMutex m_playMutex;
    StreamSession *m_mainSession = nullptr;
    StreamSession *m_subSession = nullptr;
    void *m_playbackSession = nullptr;
    std::atomic<quint64> m_requestId{0};
    std::shared_ptr<PaneFeed> m_feed;
    void *m_feedKey = nullptr;
};
