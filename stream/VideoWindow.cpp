/*
 * Runs one video pane: it opens a player port, holds the pane's live sessions (main and sub) or
 * its playback session, and turns clicks, menu entries and drops into signals or recorder,
 * intercom and player calls. State that stream threads need sits in a shared PaneFeed, which they
 * find by key, so a frame need not touch the widget. m_playMutex covers starting, stopping and the
 * port, m_streamMutex the live sessions and the request number, m_identityMutex the serial.
 * startPlay() opens the port and lets frames in; stopPlay() keeps the port for the next start, and
 * closePort() gives it up.
 */
#include "VideoWindow.h"
#include "ui_VideoWindow.h"

#include "Clock.h"
#include "PortNote.h"
#include "DeviceRegistry.h"
#include "FolderOpener.h"
#include "Globals.h"
#include "Hint.h"
#include "Intercom.h"
#include "LocalPlayerAccess.h"
#include "PaneFeed.h"
#include "PlaySdk.h"
#include "R6StreamHeader.h"
#include "RecordNames.h"
#include "RenderThread.h"
#include "StreamManager.h"
#include "Translate.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMovie>

namespace {

constexpr int kIconSize = 16;
constexpr int kLineWidth = 3;

void showTalkingHint(QWidget *parent)
{
    auto *hint = new Hint(parent, false);
    hint->setText(translate(QStringLiteral("Hint.Talking")));
    hint->exec();
}

// The real-play delay of fluency (30) or realtime (0) play.
int setPlayDelay(int d)
{
    // Fluency play passes 15, 31 and 62, realtime play 0, 1 and 2. The callers take a result other
    // than 0 as success. No port is passed, so the setting is not tied to one pane.
    return R6_MP4Play_SetRealPlayDelay(d / 2, d + 1, 2 * d + 2);
}

} // namespace

VideoWindow::VideoWindow(QWidget *parent, MulitWindow *grid, bool playbackMode)
    : QWidget(parent), ui(std::make_unique<Ui::VideoWindow>()), m_grid(grid), m_playbackMode(playbackMode)
{
    ui->setupUi(this);
    // The video area is placed by hand (aspect fit), not by the form's layout.
    ui->verticalLayout->setEnabled(false);
    // Streams are given the key as their user pointer, not the pane itself. A callback looks the
    // feed up by it and holds it by shared_ptr, so the feed outlives the pane for as long as a
    // callback still uses it.
    m_feed = std::make_shared<PaneFeed>(this);
    m_feedKey = PaneFeed::enlist(m_feed);
    // Strong focus lets a click or Tab give the pane the keyboard, which keyPressEvent() needs to
    // see Escape. A QWidget subclass also needs WA_StyledBackground before a style sheet can paint
    // its background.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground, true);
    initWidgets();
    addPortNote();
    connect(ui->btn_video, &QPushButton::clicked, this, &VideoWindow::slot_video);
    connect(ui->btn_talkback, &QPushButton::clicked, this, &VideoWindow::slot_talkback);
    connect(ui->btn_voice, &QPushButton::clicked, this, &VideoWindow::slot_click_sound);
    connect(ui->btn_capture, &QPushButton::clicked, this, &VideoWindow::slot_capture);
    connect(ui->btn_view_close, &QPushButton::clicked, this, &VideoWindow::slot_close_video);
    // The pane signals itself because setVideoSize() also runs on stream callback threads. With
    // the default connection type such an emit is queued, and the slot touches the widgets on the
    // pane's own thread.
    connect(this, &VideoWindow::sig_change_video_area, this, &VideoWindow::slot_change_video_area);
    connect(this, &VideoWindow::sig_hide_loading, this, &VideoWindow::slot_hide_loading);
}

VideoWindow::~VideoWindow()
{
    // Sessions first, so that no new frame comes; then the render thread; the port last.
    // No signal leaves a pane being destroyed: its receivers may be going too.
    if (m_playbackMode && m_grid) {
        closePlaybackSilently();
        stopPlay();
    } else if (m_grid) {
        closeLive(false);
    } else {
        // A pane without a grid has no stream session to close here; clearing the flag under the
        // lock is enough to turn further frames away.
        QMutexLocker lock(&m_playMutex);
        m_feed->playing = false;
    }
    // closeLive() returns early for a pane that is not playing and clears m_talking when it does
    // end a talk, so this neither misses a talk nor ends it twice.
    if (m_talking)
        Intercom::instance()->stopTalk();
    m_feed->recorder.stop();
    m_feed->recorder.finish();
    // A callback may still hold the feed it found earlier, so the feed is cut from the pane as
    // well as taken out of the lookup, before the pane's members go.
    m_feed->unlinkPane();
    PaneFeed::withdraw(m_feedKey);
    stopRenderThread();
    closePort();
    // The movie was made without a parent, and setMovie() does not take ownership, so it is
    // deleted by hand.
    delete m_movie;
    m_movie = nullptr;
}

// ---- accessors ----------------------------------------------------------------------------

bool VideoWindow::isPlaying() const { return m_feed->playing.load(); }

void VideoWindow::setPlaying(bool playing)
{
    // Taken under the same lock as startPlay() and stopPlay(), so that the flag does not change
    // halfway through either of them.
    QMutexLocker lock(&m_playMutex);
    m_feed->playing = playing;
}

QString VideoWindow::serial() const
{
    // The stream worker reads and sets the serial from its own thread, and a QString cannot be
    // read while another thread assigns it. The lock is separate from m_playMutex because
    // stopPlay() calls setSerial() with that one held.
    QMutexLocker lock(&m_identityMutex);
    return m_serial;
}

void VideoWindow::setSerial(const QString &serial)
{
    QMutexLocker lock(&m_identityMutex);
    m_serial = serial;
}

int VideoWindow::port() const { return m_feed->port.load(); }

void *VideoWindow::playbackSession() const { return m_playbackSession; }

void VideoWindow::setPlaybackSession(void *session)
{
    QMutexLocker lock(&m_playMutex);
    m_playbackSession = session;
}

// The playback position, state and speed below live in the feed, so that a thread holding the feed
// can reach them without going through the pane.
bool VideoWindow::isSeeking() const { return m_feed->seeking.load(); }
void VideoWindow::setSeeking(bool seeking) { m_feed->seeking = seeking; }
int VideoWindow::seekTime() const { return m_feed->seekTime.load(); }
void VideoWindow::setSeekTime(int seconds) { m_feed->seekTime = seconds; }
int VideoWindow::currentTime() const { return m_feed->currentTime.load(); }
void VideoWindow::setCurrentTime(int seconds) { m_feed->currentTime = seconds; }
int VideoWindow::playState() const { return m_feed->playState.load(); }
void VideoWindow::setPlayState(int state) { m_feed->playState = state; }
int VideoWindow::speedIndex() const { return m_feed->speedIndex.load(); }
void VideoWindow::setSpeedIndex(int index) { m_feed->speedIndex = index; }
bool VideoWindow::isRecording() const { return m_feed->recorder.isRecording(); }
int VideoWindow::videoWidth() const { return m_feed->videoWidth.load(); }
int VideoWindow::videoHeight() const { return m_feed->videoHeight.load(); }
QWidget *VideoWindow::videoWidget() const { return ui->widget_video_area; }

RenderThread *VideoWindow::renderThread() const
{
    return m_feed->render.thread();
}

PaneRecorder &VideoWindow::recorder() { return m_feed->recorder; }

void VideoWindow::recordStep(const char *frame, int length, qint64 t) { m_feed->recorder.step(frame, length, t); }

QString VideoWindow::recordFilePath() const { return m_feed->recorder.filePath(); }
qint64 VideoWindow::recordStartTime() const { return m_feed->recorder.startTime(); }
bool VideoWindow::hasRecordWriter() const { return m_feed->recorder.hasWriter(); }

// ---- construction --------------------------------------------------------------------------

void VideoWindow::initWidgets()
{
    ui->btn_video->setToolTip(translate(QStringLiteral("Preview.ManualRecording")));
    ui->btn_talkback->setToolTip(translate(QStringLiteral("Preview.Intercom")));
    ui->btn_voice->setToolTip(translate(QStringLiteral("Preview.Sound")));
    ui->btn_capture->setToolTip(translate(QStringLiteral("Preview.Capture")));
    ui->btn_view_close->setToolTip(translate(QStringLiteral("Preview.Close")));

    // The path is relative to the process's working directory, not to the program's folder.
    m_movie = new QMovie(QStringLiteral("./Resources/loading.gif"));
    ui->label_loading->setMovie(m_movie);
    m_movie->start();
    ui->label_loading->hide();
    ui->label_video_open->hide();
    ui->label_talkback_open->hide();
    ui->label_voice_open->hide();
    showButtons(false);
    setSelected(false);

    m_menu = new QMenu(this);
    const auto tr = [](const char *key) { return translate(QString::fromLatin1(key)); };
    const auto checkable = [](QAction *a) {
        a->setCheckable(true);
        return a;
    };
    // The menu has three shapes: live pane, playback pane in a grid, and pane without a grid. The
    // live one leaves m_actStandardMode unset, and prepareMenu() tells the shapes apart by that.
    if (isLivePane()) {
        QMenu *stream = m_menu->addMenu(tr("Preview.Stream"));
        m_actMainStream = checkable(stream->addAction(tr("Preview.MainStream"), this, &VideoWindow::slot_right_mainstream));
        m_actSubStream = checkable(stream->addAction(tr("Preview.SubStream"), this, &VideoWindow::slot_right_substream));
        m_menu->addAction(tr("Preview.StopPreview"), this, &VideoWindow::slot_close_video);
        m_menu->addAction(tr("Preview.StopAllPreview"), this, &VideoWindow::slot_close_all);
        // The play modes, remote settings and time sync are offered for a local login. With
        // another login m_actRealtime and m_actFluency stay unset, so code that uses them has to
        // test for that first.
        const bool local = g_loginMode == LoginModeLocal;
        if (local) {
            QMenu *mode = m_menu->addMenu(tr("Preview.PlayMode"));
            m_actRealtime = checkable(mode->addAction(tr("Preview.Realtime"), this, &VideoWindow::slot_realtime));
            m_actFluency = checkable(mode->addAction(tr("Preview.Fluency"), this, &VideoWindow::slot_fluency));
        }
        QMenu *record = m_menu->addMenu(tr("Preview.ManualRecording"));
        m_actRecordOpen = checkable(record->addAction(tr("Preview.Open"), this, &VideoWindow::slot_open_record));
        m_actRecordClose = checkable(record->addAction(tr("Preview.Close"), this, &VideoWindow::slot_close_record));
        m_menu->addAction(tr("Preview.Capture"), this, &VideoWindow::slot_capture);
        QMenu *talk = m_menu->addMenu(tr("Preview.Intercom"));
        m_actTalkOpen = checkable(talk->addAction(tr("Preview.Open"), this, &VideoWindow::slot_open_talk));
        m_actTalkClose = talk->addAction(tr("Preview.Close"), this, &VideoWindow::slot_close_talk);
        QMenu *voice = m_menu->addMenu(tr("Preview.Sound"));
        m_actVoiceOpen = checkable(voice->addAction(tr("Preview.Open"), this, &VideoWindow::slot_open_voice));
        m_actVoiceClose = voice->addAction(tr("Preview.Close"), this, &VideoWindow::slot_close_voice);
        if (local) {
            m_menu->addAction(tr("Preview.RemoteSetting"), this, &VideoWindow::slot_config);
            m_menu->addAction(tr("Preview.SyncTime"), this, &VideoWindow::slot_sync_time);
        }
    } else if (m_grid) {
        m_actStandardMode = m_menu->addAction(tr("DevicePlayback.StandardMode"), this, &VideoWindow::slot_change_mode);
        m_menu->addAction(tr("Preview.Capture"), this, &VideoWindow::slot_capture);
    } else {
        m_menu->addAction(tr("Preview.Capture"), this, &VideoWindow::slot_capture);
        m_actStandardMode = m_menu->addAction(tr("DevicePlayback.StandardMode"), this, &VideoWindow::slot_change_mode);
        m_menu->addAction(tr("LocalPlayback.FilePath"), this, &VideoWindow::slot_file_path);
    }
}

void VideoWindow::addPortNote()
{
    // The note is given -1, the value for no port, while the pane is stopped, even though
    // stopPlay() leaves the port open. Both lambdas read the state anew at each call, so the note
    // follows later changes.
    new PortNote(this, [this] { return isPlaying() ? port() : -1; }, [this] { return m_feed->render.pictureHeld(); });
}

void VideoWindow::showButtons(bool show)
{
    for (QWidget *b : {static_cast<QWidget *>(ui->btn_video), static_cast<QWidget *>(ui->btn_talkback),
                       static_cast<QWidget *>(ui->btn_voice), static_cast<QWidget *>(ui->btn_capture),
                       static_cast<QWidget *>(ui->btn_view_close)})
        b->setVisible(show);
}

void VideoWindow::setSelected(bool selected)
{
    m_selected = selected;
    for (QFrame *line : {ui->line_right, ui->line_left, ui->line_top, ui->line_bottom})
        line->setVisible(selected);
}

// ---- the port -----------------------------------------------------------------------------

void VideoWindow::openPort()
{
    // A pane opens its port once and keeps it over stops, so later starts return here.
    if (m_feed->port.load() >= 0)
        return;
    QMutexLocker lock(&m_playMutex);
    // With no free port the feed's port stays negative. startPlay() still marks the pane as
    // playing, which is why sound, snapshots and stopPlay() test the port as well as the flag.
    const int port = R6_MP4Play_GetFreePort();
    if (port < 0)
        return;
    R6_MP4Play_SetStreamOpenMode(port, m_playbackMode ? kR6OpenModePlayback : kR6OpenModeLive);
    // The decoder is opened with a default-made header instead of one read from the stream, so the
    // port can be ready before the first frame has arrived.
    const R6StreamHeader header;
    R6_MP4Play_ResetSourceBuffer(port);
    R6_MP4Play_Play(port, ui->widget_video_area);
    R6_MP4Play_OpenStream(port, &header, int(sizeof header), kSourceBufferBytes);
    R6_MP4Play_SetPlayerBufNumber(port, kPlayerBuffers);
    // Stored last: other code takes a port of 0 or more as usable, so it must not see the number
    // before the stream is open on it.
    m_feed->port = port;
}

void VideoWindow::startPlay()
{
    // openPort() takes m_playMutex itself, so it has to run before the lock is taken here.
    openPort();
    QMutexLocker lock(&m_playMutex);
    // Live panes draw through a render thread of their own; for other panes none is attached. A
    // second start without a stop between keeps the running thread.
    if (isLivePane() && !m_renderThread) {
        m_renderThread = new RenderThread(this);
        m_renderThread->start(QThread::InheritPriority);
        m_feed->render.attach(m_renderThread);
    }
    // Set once the render thread is attached, because the live data callback drops frames while
    // this is false and hands them to the render link as soon as it is true.
    m_feed->playing = true;
    // The delay belongs to no port, so it is set again at each start from the mode this pane was
    // last switched to.
    setPlayDelay(m_playMode == 1 ? 30 : 0);
}

void VideoWindow::stopRenderThread()
{
    // Unlinked first: once detach() returns no frame can reach the thread any more.
    RenderThread *thread = m_feed->render.detach();
    // The feed may have had no thread attached; the pane's own pointer then still finds one to
    // end.
    if (!thread)
        thread = m_renderThread;
    // Cleared so that the next startPlay() makes a new thread instead of counting on one that has
    // ended.
    m_renderThread = nullptr;
    if (!thread)
        return;
    // The order matters: stop() asks the thread to end, wait() returns once it has, and only then
    // may it be deleted, as destroying a QThread that still runs aborts the program.
    thread->stop();
    thread->wait();
    thread->deleteLater();
}

void VideoWindow::stopPlay()
{
    // The port stays open with its buffer emptied, ready for the next start. The render thread is
    // joined with this lock held, so nothing it runs may wait for m_playMutex.
    QMutexLocker lock(&m_playMutex);
    m_feed->playing = false;
    stopRenderThread();
    const int port = m_feed->port.load();
    if (port >= 0)
        R6_MP4Play_ResetSourceBuffer(port);
    // The pane forgets its channel here, so a caller that still has to name the channel in a
    // signal must read or emit it before stopPlay().
    setSerial(QString());
    m_channel = -1;
}

void VideoWindow::closePort()
{
    QMutexLocker lock(&m_playMutex);
    // exchange() takes the number and marks the port as gone in one step, so a second close finds
    // -1 and does nothing.
    const int port = m_feed->port.exchange(-1);
    if (port < 0)
        return;
    // The snapshot callback goes first, so that a capture still waiting for a picture is withdrawn
    // before the decoder stops and its stream is closed.
    R6_MP4Play_SetDisplayCallBack(port, nullptr);
    R6_MP4Play_Stop(port);
    R6_MP4Play_CloseStream(port);
}

// ---- sessions -----------------------------------------------------------------------------

void VideoWindow::closeStream(int streamType)
{
    QMutexLocker lock(&m_streamMutex);
    // 0 picks the main stream, any other value the sub stream. The reference lets one code path
    // close and clear whichever slot was picked, and an empty slot is left as it is.
    StreamSession *&session = streamType == 0 ? m_mainSession : m_subSession;
    if (session)
        StreamManager::closeRealtime(session);
    session = nullptr;
}

void VideoWindow::setStreamSession(StreamSession *session, int streamType)
{
    // The slot is overwritten without closing what it held, so the caller closes the old session
    // first, as the stream worker does with closeStream() when it exchanges streams.
    QMutexLocker lock(&m_streamMutex);
    (streamType == 0 ? m_mainSession : m_subSession) = session;
}

StreamSession *VideoWindow::streamSession(int streamType) const
{
    QMutexLocker lock(&m_streamMutex);
    return streamType == 0 ? m_mainSession : m_subSession;
}

quint64 VideoWindow::beginRequest()
{
    // Numbers the pane's open requests so that just the latest can deliver. If request 5 is under
    // way and the pane is closed, the number becomes 6, and the session that arrives for 5 is
    // refused by takeRequestedSession().
    QMutexLocker lock(&m_streamMutex);
    return ++m_requestId;
}

void VideoWindow::invalidateRequests()
{
    QMutexLocker lock(&m_streamMutex);
    ++m_requestId;
}

bool VideoWindow::takeRequestedSession(quint64 request, StreamSession *session, int streamType)
{
    // The number is compared and the session stored under one lock, so a close cannot slip in
    // between and leave a session in a pane that was stopped.
    QMutexLocker lock(&m_streamMutex);
    // On false the session still belongs to the caller, who has to close it. On true the pane
    // holds it, and a null session counts too: the old streams are closed and both slots end up
    // empty.
    if (m_requestId.load() != request)
        return false;
    // The new session came before the old ones go, so a stream reopened here keeps its
    // shared connection.
    for (StreamSession **old : {&m_mainSession, &m_subSession}) {
        if (*old)
            StreamManager::closeRealtime(*old);
        *old = nullptr;
    }
    (streamType == 0 ? m_mainSession : m_subSession) = session;
    return true;
}

void VideoWindow::closePlayback()
{
    if (!isPlaying())
        return;
    // Copied now because stopPlay() clears both, and also before the lock, which is let go again
    // ahead of the signal: a receiver may call back into the pane, and stopPlay() takes
    // m_playMutex itself.
    const QString serialShown = serial();
    const int channelShown = channel();
    {
        QMutexLocker lock(&m_playMutex);
        // Cleared first: a callback waiting for the decoder lets go of its frame.
        m_feed->playing = false;
        StreamManager::closePlayback(static_cast<StreamSession *>(m_playbackSession));
        m_playbackSession = nullptr;
    }
    emit sig_close_playback(serialShown, channelShown, m_index);
    stopPlay();
    setPlayState(1);
    if (m_soundOn) {
        R6_MP4Play_StopSound();
        m_soundOn = false;
    }
    // Goes through the slot, so the user is shown where the recording was saved. The destructor
    // takes closePlaybackSilently() instead, which raises no signal and no message.
    if (isRecording())
        slot_close_record();
    update();
}

void VideoWindow::closePlaybackSilently()
{
    QMutexLocker lock(&m_playMutex);
    m_feed->playing = false;
    // Without a grid the session is the local player's, reached through LocalPlayerAccess, and not
    // a StreamSession, so it is merely forgotten here.
    if (m_grid)
        StreamManager::closePlayback(static_cast<StreamSession *>(m_playbackSession));
    m_playbackSession = nullptr;
}

void VideoWindow::setSound(bool on)
{
    // Switches the player and the flag, but neither the icon nor any signal; those are
    // slot_click_sound()'s part. Sound asked for without a playing port is recorded as off, so the
    // flag does not promise sound that cannot come.
    const int port = m_feed->port.load();
    if (isPlaying() && port >= 0) {
        m_soundOn = on;
        if (on)
            R6_MP4Play_PlaySound(port);
        else
            R6_MP4Play_StopSound();
    } else {
        m_soundOn = false;
        R6_MP4Play_StopSound();
    }
}

void VideoWindow::pushFrame(const char *frame, int length)
{
    // Frames that arrive after a stop are dropped here, before they reach the render link.
    if (isPlaying())
        m_feed->render.pushFrame(frame, length);
}

void VideoWindow::setVideoSize(int width, int height)
{
    // Both sizes are stored before the signal, because fitVideoArea() reads them when the slot
    // runs. The live data callback calls this from its own thread, so no widget may be touched
    // here.
    m_feed->videoWidth = width;
    m_feed->videoHeight = height;
    emit sig_change_video_area();
}

void VideoWindow::setStandardMode(bool standard)
{
    m_standardMode = standard;
    fitVideoArea();
}

void VideoWindow::showLoading()
{
    ui->label_loading->show();
    ui->label_loading->raise();
    // Remembers that the label is up, so that slot_hide_loading() has something to undo.
    m_loading = true;
}

void VideoWindow::slot_hide_loading()
{
    // exchange() lets one of several hide requests do the work; the others find false and leave
    // the label alone.
    if (m_loading.exchange(false))
        ui->label_loading->hide();
}

void VideoWindow::showStreamNotice(int reason)
{
    // The stream worker calls this by its name as a string with one int argument, so a new name or
    // parameter type would compile and then fail at run time.
    QString text;
    switch (reason) {
    case kStreamLostSilent:
        text = QStringLiteral("Preview.StreamSilent");
        break;
    case kStreamLostNoPicture:
        text = QStringLiteral("Preview.StreamNoPicture");
        break;
    case kStreamLostClosed:
        text = QStringLiteral("Preview.StreamClosed");
        break;
    case kStreamNoticeWaiting:
        text = QStringLiteral("Preview.StreamWaiting");
        break;
    // 0, and any reason not listed, leaves the text empty, which hides the notice.
    default:
        break;
    }
    if (text.isEmpty()) {
        if (m_streamNotice)
            m_streamNotice->hide();
        return;
    }
    // Made at the first notice, so a pane whose stream keeps running has no such label, and other
    // code has to test the pointer.
    if (!m_streamNotice) {
        m_streamNotice = new QLabel(this);
        m_streamNotice->setObjectName(QStringLiteral("label_stream_notice"));
        m_streamNotice->setAlignment(Qt::AlignCenter);
        m_streamNotice->setWordWrap(true);
        // The pane's clicks and drops stay the pane's.
        m_streamNotice->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_streamNotice->setText(translate(text));
    // Laid over the whole pane and raised above the video. resizeEvent() keeps the size in step
    // from then on.
    m_streamNotice->setGeometry(rect());
    m_streamNotice->show();
    m_streamNotice->raise();
}

// ---- closing -----------------------------------------------------------------------------

void VideoWindow::closeLive(bool announce)
{
    slot_hide_loading();
    // Before the streams are closed: the other way round, an open finishing in between could put
    // its session into a slot that was just emptied. This also comes before the playing test,
    // because a pane whose stream is still being opened is not playing yet and must be cancelled
    // as well.
    invalidateRequests();
    closeStream(0);
    closeStream(1);
    if (!isPlaying())
        return;
    // Emitted while serial() and channel() still name the stream; stopPlay() clears them.
    if (announce)
        emit sig_close_video(serial(), channel());
    stopPlay();
    showStreamNotice(0);
    if (m_soundOn) {
        ui->label_voice_open->hide();
        m_soundOn = false;
        if (announce)
            emit sig_change_voice(m_index, false);
    }
    if (m_talking) {
        Intercom::instance()->stopTalk();
        m_talking = false;
        ui->label_talkback_open->hide();
    }
    if (isRecording()) {
        // Announced, the close shows the user where the recording went. From the destructor the
        // recorder is just stopped, since a message must not open over a pane that is going away.
        if (announce)
            slot_close_record();
        else
            m_feed->recorder.stop();
        ui->label_video_open->hide();
    }
    update();
}

void VideoWindow::slot_close_video() { closeLive(true); }

void VideoWindow::slot_close_only()
{
    // The same as a close, without telling the page that the channel closed.
    slot_hide_loading();
    // As in closeLive(), open requests are made stale before the sessions go, and both happen even
    // if nothing plays yet.
    invalidateRequests();
    closeStream(0);
    closeStream(1);
    if (!isPlaying())
        return;
    stopPlay();
    showStreamNotice(0);
    // A change of sound is still signalled and a recording still shows its folder; what is left
    // out is sig_close_video.
    if (m_soundOn) {
        ui->label_voice_open->hide();
        m_soundOn = false;
        emit sig_change_voice(m_index, false);
    }
    if (m_talking) {
        Intercom::instance()->stopTalk();
        m_talking = false;
        ui->label_talkback_open->hide();
    }
    if (isRecording())
        slot_close_record();
    update();
}

void VideoWindow::slot_close_all() { emit sig_close_all(); }

// ---- sound and talk-back -------------------------------------------------------------------

void VideoWindow::slot_click_sound()
{
    // Changes the icon and the flag and leaves the player's sound to whoever receives
    // sig_change_voice.
    if (!isPlaying())
        return;
    if (m_soundOn) {
        ui->label_voice_open->hide();
        m_soundOn = false;
    } else {
        // Sound cannot be switched on while any pane talks, as the intercom is shared by all of
        // them. Switching it off does not need this test.
        if (Intercom::instance()->isTalking()) {
            showTalkingHint(this);
            return;
        }
        ui->label_voice_open->show();
        m_soundOn = true;
    }
    emit sig_change_voice(m_index, m_soundOn);
}

void VideoWindow::slot_open_voice()
{
    // The click slot toggles, so the flag is tested first: choosing Open twice must not switch the
    // sound off again. The three slots like this one below follow the same pattern.
    if (!m_soundOn)
        slot_click_sound();
}

void VideoWindow::slot_close_voice()
{
    if (m_soundOn)
        slot_click_sound();
}

void VideoWindow::slot_talkback()
{
    if (!isPlaying())
        return;
    Intercom *intercom = Intercom::instance();
    if (!m_talking) {
        // The intercom carries one talk at a time, so a talk begun from another pane has to end
        // before this one can start.
        if (intercom->isTalking()) {
            showTalkingHint(this);
            return;
        }
        // Every pane falls silent for the talk, but only once it has started: a talk that
        // fails to start leaves the sound as it was, and the panes' sound flags true.
        QString error;
        if (intercom->startTalk(serial(), channel(), m_index, &error)) {
            R6_MP4Play_StopSound();
            ui->label_talkback_open->show();
            m_talking = true;
        }
    } else if (intercom->stopTalk()) {
        ui->label_talkback_open->hide();
        m_talking = false;
        // m_soundOn was left unchanged during the talk, so it still tells whether this pane had
        // sound to bring back.
        if (m_soundOn)
            emit sig_change_voice(m_index, true);
    }
}

void VideoWindow::slot_open_talk()
{
    if (!m_talking)
        slot_talkback();
}

void VideoWindow::slot_close_talk()
{
    if (m_talking)
        slot_talkback();
}

// ---- stream, play mode and the rest of the menu ---------------------------------------------

void VideoWindow::slot_right_mainstream()
{
    // A stream that is already open needs no exchange. The pane merely asks by signal and leaves
    // its sessions as they are.
    if (!streamSession(0))
        emit sig_change_stream(m_index, 0);
}

void VideoWindow::slot_right_substream()
{
    if (!streamSession(1))
        emit sig_change_stream(m_index, 1);
}

void VideoWindow::slot_realtime()
{
    // The mode changes only if the player took the delay, so the menu's check mark shows what is
    // in force and startPlay() later applies the same.
    if (m_playMode != 0 && setPlayDelay(0) != 0)
        m_playMode = 0;
}

void VideoWindow::slot_fluency()
{
    if (m_playMode != 1 && setPlayDelay(30) != 0)
        m_playMode = 1;
}

void VideoWindow::slot_config()
{
    if (isPlaying())
        emit sig_open_config();
}

void VideoWindow::slot_sync_time()
{
    if (isPlaying())
        DeviceRegistry::instance()->syncTime(serial(), 0);
}

void VideoWindow::slot_change_mode() { setStandardMode(!m_standardMode); }

void VideoWindow::slot_change_video_area() { fitVideoArea(); }

// ---- snapshots and manual recording ---------------------------------------------------------

void VideoWindow::slot_capture()
{
    // In a grid the snapshot is asynchronous: the player is given a callback, and
    // onSnapshotPicture() saves the picture it is handed. Asking again before that merely sets the
    // same callback.
    if (m_grid) {
        const int port = m_feed->port.load();
        if (isPlaying() && port >= 0)
            R6_MP4Play_SetDisplayCallBack(port, &VideoWindow::onSnapshotPicture);
        return;
    }
    // Without a grid the local player saves the picture during the call, so the folder is opened
    // only if that succeeded.
    if (!m_playbackSession)
        return;
    QDir().mkpath(g_capturePath);
    const QString path =
        RecordNames::uniquePath(RecordNames::snapshotPath(g_capturePath, orvex::Clock::instance().now()));
    if (LocalPlayerAccess::capture(m_playbackSession, path))
        FolderOpener::open(g_capturePath);
}

void VideoWindow::onSnapshotPicture(int port, char *picture, int size, int width, int height, int stamp, int type,
                                    int timeSec)
{
    // Withdrawn first, so that one snapshot saves one picture.
    R6_MP4Play_SetDisplayCallBack(port, nullptr);
    // The callback receives the port but no pane, so the folder and the file name come from
    // process-wide settings and the clock.
    const QString folder = g_capturePath;
    QDir().mkpath(folder);
    const QString path = RecordNames::uniquePath(RecordNames::snapshotPath(folder, orvex::Clock::instance().now()));
    FolderOpener::open(folder);
    // The temporary byte array lives until the end of this statement, so the path pointer is valid
    // for the whole call but not beyond it.
    R6_MP4Play_ConvertToJpgFileEx(picture, size, width, height, stamp, type, timeSec,
                                  path.toLocal8Bit().constData());
}

void VideoWindow::slot_file_path()
{
    if (!m_playbackSession)
        return;
    // The folder is what stands before the last slash: D:/rec/a.mp4 gives D:/rec.
    const QString file = LocalPlayerAccess::currentFilePath(m_playbackSession);
    if (!file.isEmpty())
        FolderOpener::open(file.left(file.lastIndexOf(QLatin1Char('/'))));
}

void VideoWindow::slot_open_record()
{
    if (isRecording())
        return;
    // The folder depends on the serial and channel shown now, so a pane that has been stopped has
    // no channel left to record under.
    const QString folder = RecordNames::recordFolder(g_manualVideoPath, serial(), channel());
    if (folder.isEmpty())
        return; // a serial that cannot name a folder
    if (!QDir(folder).exists())
        QDir().mkpath(folder);
    // The icon appears only once the recorder has really started; otherwise it would show a
    // recording that isRecording() denies.
    if (m_feed->recorder.start(folder, m_playbackMode))
        ui->label_video_open->show();
}

void VideoWindow::slot_close_record()
{
    if (!isRecording())
        return;
    // Read before the recorder is stopped, so the message does not depend on what stop() leaves
    // behind.
    const QString folder = m_feed->recorder.folder();
    m_feed->recorder.stop();
    ui->label_video_open->hide();
    auto *hint = new Hint(this, false);
    hint->setPlainText(translate(QStringLiteral("RecordPlan.SavePath")) + QLatin1Char(' ') + folder
                       + QLatin1Char('/'));
    hint->exec();
}

void VideoWindow::slot_video()
{
    if (isRecording())
        slot_close_record();
    else
        slot_open_record();
}

// ---- events ------------------------------------------------------------------------------

void VideoWindow::prepareMenu()
{
    // The entry names the mode a click would lead to, not the current one: in standard mode it
    // reads full mode.
    if (m_actStandardMode) {
        m_actStandardMode->setText(translate(m_standardMode ? QStringLiteral("DevicePlayback.FullMode")
                                                            : QStringLiteral("DevicePlayback.StandardMode")));
        return;
    }
    if (!isLivePane())
        return;
    // Qt flips a checkable entry by itself when it is clicked, and the buttons change the same
    // states without the menu. The marks are therefore set from the real state each time the menu
    // is about to open.
    m_actMainStream->setChecked(streamType() == 0);
    m_actSubStream->setChecked(streamType() != 0);
    m_actTalkOpen->setChecked(m_talking);
    m_actVoiceOpen->setChecked(m_soundOn);
    const bool recording = isRecording();
    m_actRecordOpen->setChecked(recording);
    // The close entry is checkable, so a click would leave a mark on it; this takes it off.
    m_actRecordClose->setChecked(false);
    if (m_actRealtime) {
        m_actRealtime->setChecked(m_playMode == 0);
        m_actFluency->setChecked(m_playMode == 1);
    }
}

void VideoWindow::mousePressEvent(QMouseEvent *event)
{
    // Sent for any button, so the pane is made current before its menu opens or a drag starts.
    emit sig_current(m_index);
    if (event->button() == Qt::LeftButton && !m_playbackMode)
        emit sig_window_press(m_index);
    if (event->button() == Qt::RightButton && isPlaying()) {
        // Marks are refreshed first, since popup() shows the menu and returns at once. A pane that
        // is not playing gets no menu.
        prepareMenu();
        m_menu->popup(event->globalPos());
    }
    // Moves and releases stay unhandled (the base handlers ignore them), so that they
    // reach the grid's drag swap.
    event->accept();
}

void VideoWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    emit sig_clicke_double();
    event->accept();
}

void VideoWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape ends here; other keys go on to the base class, which lets the parent have them.
        emit sig_exit_full();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VideoWindow::enterEvent(QEvent *event)
{
    if (isLivePane() && isPlaying())
        showButtons(true);
    QWidget::enterEvent(event);
}

void VideoWindow::leaveEvent(QEvent *event)
{
    // Hides the buttons without asking whether the pane plays: it may have been stopped while the
    // pointer was inside.
    if (isLivePane())
        showButtons(false);
    QWidget::leaveEvent(event);
}

void VideoWindow::resizeEvent(QResizeEvent *event)
{
    const int w = width();
    const int h = height();
    // The children are placed by hand because the form's layout was switched off in the
    // constructor, so a new child widget needs its place here too.
    ui->widget_play->setGeometry(0, 0, w, h);
    ui->label_loading->setGeometry(0, 0, w, h);
    if (m_streamNotice)
        m_streamNotice->setGeometry(0, 0, w, h);
    // The three state icons keep fixed places at the top right, 20 apart, whether or not the
    // others show. In a pane 400 wide they start at 340, 360 and 380.
    ui->label_video_open->setGeometry(w - 60, 5, kIconSize, kIconSize);
    ui->label_talkback_open->setGeometry(w - 40, 5, kIconSize, kIconSize);
    ui->label_voice_open->setGeometry(w - 20, 5, kIconSize, kIconSize);
    QPushButton *buttons[] = {ui->btn_video, ui->btn_talkback, ui->btn_voice, ui->btn_capture, ui->btn_view_close};
    // Five buttons of 16 in steps of 20: at a width of 400 they start at 300, 320, 340, 360 and
    // 380, and the last one ends 4 short of the edge.
    for (int i = 0; i < 5; ++i)
        buttons[i]->setGeometry(w - 100 + 20 * i, h - 20, kIconSize, kIconSize);
    ui->line_top->setGeometry(0, 0, w, kLineWidth);
    ui->line_bottom->setGeometry(0, h - kLineWidth, w, kLineWidth);
    ui->line_left->setGeometry(0, 0, kLineWidth, h);
    ui->line_right->setGeometry(w - kLineWidth, 0, kLineWidth, h);
    fitVideoArea();
    QWidget::resizeEvent(event);
}

void VideoWindow::fitVideoArea()
{
    const int w = width();
    const int h = height();
    const int pw = videoWidth();
    const int ph = videoHeight();
    // A picture without a size cannot be fitted: it fills the pane.
    if (!m_standardMode || pw <= 0 || ph <= 0) {
        ui->widget_video_area->setGeometry(0, 0, w, h);
    } else if (qint64(h) * pw >= qint64(w) * ph) {
        // Multiplying crosswise compares the two shapes without rounding, in 64 bits so that it
        // cannot overflow. A pane of 800 x 600 with a 1920 x 1080 picture gives 1152000 against
        // 864000: full width, height 450, and bars of 75 above and below.
        const int vh = int(qint64(w) * ph / pw);
        ui->widget_video_area->setGeometry(0, (h - vh) / 2, w, vh);
    } else {
        // The pane is wider than the picture. At 1000 x 400 the same picture becomes 711 wide, the
        // fraction cut off, and starts at 144.
        const int vw = int(qint64(h) * pw / ph);
        ui->widget_video_area->setGeometry((w - vw) / 2, 0, vw, h);
    }
}

void VideoWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // The colour data is used as a marker, not as a colour: the number 0 stands for a drag this
    // pane takes. A failed conversion also yields 0, hence the test of ok.
    bool ok = false;
    const int colour = event->mimeData()->colorData().toInt(&ok);
    if (event->mimeData()->hasColor() && ok && colour == 0) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void VideoWindow::dropEvent(QDropEvent *event)
{
    bool ok = false;
    // The marker is tested again, and a drop that fails it returns without being accepted.
    const int colour = event->mimeData()->colorData().toInt(&ok);
    if (!event->mimeData()->hasColor() || !ok || colour != 0)
        return;
    // The image data carries text, not a picture: serial, dash, channel, and perhaps more after
    // another dash. ABC-4-1 gives serial ABC and channel 4. The first dash ends the serial, so a
    // serial with a dash in it would be cut short.
    const QString key = event->mimeData()->imageData().toString();
    const int dash = key.indexOf(QLatin1Char('-'));
    if (key.isEmpty() || dash < 0)
        return;
    const QString dropSerial = key.left(dash);
    const int dropChannel = key.mid(dash + 1).section(QLatin1Char('-'), 0, 0).toInt();
    // Dropping the channel that already plays here would just restart it, so that is ignored.
    if (isPlaying() && serial() == dropSerial && channel() == dropChannel)
        return;
    event->acceptProposedAction();
    // The pane becomes current before the open is asked for, so receivers see them in that order.
    // The pane starts nothing itself.
    emit sig_current(m_index);
    emit sig_open_realtime(dropSerial, dropChannel, m_index);
}

void VideoWindow::showEvent(QShowEvent *event)
{
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}
