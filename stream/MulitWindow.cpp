/*
 * Lays out an array of video panes and runs their live streams. An open request goes as a queued
 * signal to the worker's thread; the answer returns queued to onOpenResult, which matches it to a
 * pane by pointer and request number. Layout changes go through setSplit, which also reopens shown
 * live streams whose type no longer suits the layout. While the worker runs, the GUI thread
 * changes m_panes only under m_panesMutex and the worker reads it through window(). The GUI
 * thread, as the only writer, also reads the array without the lock.
 */
#include "MulitWindow.h"
#include "ui_MulitWindow.h"

#include "GridLayout.h"
#include "Intercom.h"
#include "PlaySdk.h"
#include "StreamManager.h"
#include "StreamWorker.h"
#include "VideoWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

// Connects a pane's signal to a slot of the page when the page has that slot.
void connectToPage(QObject *sender, const char *signal, QObject *page, const char *slot)
{
    if (!page)
        return;
    // SLOT() puts a code digit before the signature, which slot + 1 skips, and indexOfSlot expects
    // the normalized form: "1slot_stop_all()" is looked up as "slot_stop_all()", and "(QString,
    // int)" becomes "(QString,int)". Checking first lets a page leave out slots it does not need
    // without a connect warning at run time.
    const QByteArray normalized = QMetaObject::normalizedSignature(slot + 1);
    if (page->metaObject()->indexOfSlot(normalized.constData()) < 0)
        return;
    QObject::connect(sender, signal, page, slot);
}

} // namespace

// maxPanes is clamped to the size of m_panes: 100 becomes 64, and a negative count becomes 0,
// which leaves the grid without panes or a selection.
MulitWindow::MulitWindow(QWidget *page, int maxPanes, int split, bool isPreview)
    : QWidget(page), ui(std::make_unique<Ui::MulitWindow>()), m_page(page), m_isPreview(isPreview), m_split(split),
      m_maxPanes(qBound(0, maxPanes, int(kMaxPanes)))
{
    // Qt can carry this type through a queued connection only when it is registered under the name
    // used in the signal's signature.
    qRegisterMetaType<PARSE_ChId>("PARSE_ChId");
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    // The worker gets no parent because Qt does not move an object that has one to another thread.
    // It is deleted through the finished signal below instead.
    m_worker = new StreamWorker([this](int index) { return window(index); });
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(this, &MulitWindow::sig_open_realTime_by_thread, m_worker, &StreamWorker::slot_open_realtime,
            Qt::QueuedConnection);
    connect(m_worker, &StreamWorker::sig_open_realtime_result, this, &MulitWindow::onOpenResult,
            Qt::QueuedConnection);
    m_thread.start(QThread::InheritPriority);
    // The order matters: the panes connect to m_worker, so it must exist by now, and setSplit does
    // nothing until createWindows has set m_current.
    createWindows();
    setSplit(split);
    installEventFilter(this);
}

MulitWindow::~MulitWindow()
{
    // The worker may be waiting for a device or connecting: its wait is cut short, its
    // stale answer goes nowhere, and the panes close whatever it opened into them.
    m_worker->cancel();
    m_thread.quit();
    m_thread.wait();
    // The worker obtains raw pane pointers through window(), so the panes may be deleted only
    // after wait() has seen its thread end.
    for (VideoWindow *pane : m_panes)
        delete pane;
    m_panes.fill(nullptr);
}

QWidget *MulitWindow::playArea() const { return ui->widget_play_area; }

// Null for an index out of range or an empty slot. The lock covers the lookup only; it does not
// keep the returned pane alive.
VideoWindow *MulitWindow::window(int index) const
{
    QMutexLocker lock(&m_panesMutex);
    return index >= 0 && index < kMaxPanes ? m_panes[index] : nullptr;
}

void MulitWindow::closePlaybackIn(int index)
{
    if (VideoWindow *pane = window(index))
        pane->closePlayback();
}

void MulitWindow::setPlayStateIn(int index, int state)
{
    if (VideoWindow *pane = window(index))
        pane->setPlayState(state);
}

int MulitWindow::solePlayingPaneOnPage() const
{
    int sole = -1;
    for (int i = m_pageStart; i < m_split && i < m_maxPanes; ++i) {
        VideoWindow *pane = window(i);
        if (!pane || !pane->isPlaying())
            continue;
        if (sole >= 0)
            return -1;
        sole = i;
    }
    return sole;
}

bool MulitWindow::showPaneFullScreen(int index)
{
    VideoWindow *pane = window(index);
    if (!pane || !pane->isPlaying())
        return false;
    pane->setFocusPolicy(Qt::StrongFocus);
    // Only a top-level window can fill the screen, and the Dialog flag makes the pane one.
    // Changing the flags hides the widget, so it has to be shown again afterwards.
    pane->setWindowFlags(Qt::Dialog);
    pane->showFullScreen();
    m_windowFullScreen = true;
    return true;
}

void MulitWindow::leavePaneFullScreen(int index, int split)
{
    if (VideoWindow *pane = window(index)) {
        // SubWindow makes the pane a child of the play area again, and hides it as any change of
        // flags does.
        pane->setWindowFlags(Qt::SubWindow);
        pane->showNormal();
    }
    // Comes after the pane is a child again: setSplit then gives it a cell's geometry, or hides it
    // when it is not on the page.
    setSplit(split);
    m_windowFullScreen = false;
}

void MulitWindow::disconnectPanesFrom(QObject *receiver)
{
    for (int i = 0; i < m_maxPanes; ++i)
        if (VideoWindow *pane = window(i))
            pane->disconnect(receiver);
}

// Fills empty slots only, so panes that already exist keep their streams and are not connected
// twice.
void MulitWindow::createWindows()
{
    for (int i = 0; i < m_maxPanes; ++i) {
        if (m_panes[i])
            continue;
        auto *pane = new VideoWindow(ui->widget_play_area, this, !m_isPreview);
        pane->setObjectName(QString::number(i));
        pane->setIndex(i);
        pane->setSelected(false);
        connect(pane, &VideoWindow::sig_current, this, &MulitWindow::onCurrent);
        connect(pane, &VideoWindow::sig_clicke_double, this, &MulitWindow::slot_window_click_double);
        connect(pane, &VideoWindow::sig_window_press, this, &MulitWindow::slot_window_press);
        connect(pane, &VideoWindow::sig_open_realtime, this, &MulitWindow::slot_open_realtime);
        connect(pane, &VideoWindow::sig_change_stream, m_worker, &StreamWorker::slot_change_stream,
                Qt::QueuedConnection);
        // Preview and playback pages offer different slots, so each kind of grid connects just its
        // own close signals.
        if (m_isPreview) {
            connectToPage(pane, SIGNAL(sig_close_video(QString, int)), m_page,
                          SLOT(slot_device_close_realtime(QString, int)));
            connectToPage(pane, SIGNAL(sig_close_all()), m_page, SLOT(slot_stop_all()));
            connectToPage(pane, SIGNAL(sig_open_config()), m_page, SLOT(slot_remote_config()));
        } else {
            connectToPage(pane, SIGNAL(sig_close_playback(QString, int, int)), m_page,
                          SLOT(slot_close_playback(QString, int, int)));
        }
        connect(pane, &VideoWindow::sig_change_voice, this, &MulitWindow::slot_change_voice);
        connectToPage(pane, SIGNAL(sig_exit_full()), m_page, SLOT(slot_exit_full()));
        // The worker's thread is already running, so a pane enters the array under the lock, and
        // only once it is fully connected.
        QMutexLocker lock(&m_panesMutex);
        m_panes[i] = pane;
    }
    m_current = m_panes[0];
    if (m_current)
        m_current->setSelected(true);
}

void MulitWindow::setDropEnabled(bool enabled)
{
    m_dropEnabled = enabled;
    for (VideoWindow *pane : m_panes)
        if (pane)
            pane->setAcceptDrops(enabled);
}

void MulitWindow::setPavedDisplay(bool standard)
{
    for (VideoWindow *pane : m_panes)
        if (pane)
            pane->setStandardMode(standard);
}

// ---- layouts ------------------------------------------------------------------------------

void MulitWindow::showAllWindows()
{
    // Only the panes of the page shown are visible: a pane that cannot be seen costs its
    // port no decoding.
    for (int i = 0; i < m_maxPanes; ++i) {
        VideoWindow *pane = m_panes[i];
        if (!pane)
            continue;
        // With m_pageStart 4 and a split of 4, panes 4 to 7 are on the page. The width test keeps
        // out a pane that setSplit shrank to 1x1 and gave no cell.
        const bool onPage = m_singleMode ? i == m_singleIndex : i >= m_pageStart && i < m_pageStart + m_split;
        pane->setVisible(onPage && pane->width() > 1);
    }
}

// Ignores a count outside 1..m_maxPanes. Otherwise every pane is first hidden and shrunk to 1x1,
// so that those left without a cell stay out of sight. It also serves as the relayout after a
// resize, since slot_check_stream leaves a stream of the right type alone.
void MulitWindow::setSplit(int n)
{
    if (n > m_maxPanes || n < 1 || !m_current)
        return;
    for (VideoWindow *pane : m_panes) {
        if (!pane)
            continue;
        pane->hide();
        pane->setGeometry(0, 0, 1, 1);
    }
    const int selected = m_current->index();
    // One pane alone leaves m_split and m_pageStart as they were, so the grid to return to is
    // still known.
    if (n == 1) {
        m_singleMode = true;
        m_singleIndex = selected;
        m_current->setGeometry(0, 0, width(), height());
        showAllWindows();
        slot_check_stream(m_current, OrvexClient_MainStream);
        return;
    }
    m_singleMode = false;
    m_singleIndex = -1;
    m_split = n;
    // Shows the page that holds the selected pane: pane 6 in a split of 4 gives (6 / 4) * 4 = 4,
    // so panes 4 to 7.
    m_pageStart = (selected / n) * n;
    // A last page that would run past the end is pulled back to stay full. With 16 panes, a split
    // of 9 and pane 10 selected, the start 9 would need panes up to 17, so it becomes 7 and panes
    // 7 to 15 are shown.
    if (m_pageStart + n > m_maxPanes)
        m_pageStart = m_maxPanes - n;
    const QVector<QRect> cells = gridLayout(n, width(), height());
    for (int k = 0; k < cells.size(); ++k)
        if (VideoWindow *pane = m_panes[m_pageStart + k])
            pane->setGeometry(cells[k]);
    showAllWindows();
    // Runs after the mode, split and page start are set, because streamTypeForWindow reads them.
    // Panes off the page are not checked and keep the stream they have.
    for (int k = 0; k < cells.size(); ++k)
        if (VideoWindow *pane = m_panes[m_pageStart + k])
            slot_check_stream(pane, streamTypeForWindow(m_pageStart + k));
}

int MulitWindow::streamTypeForWindow(int index) const
{
    return gridStreamType(m_singleMode ? 1 : m_split, m_pageStart, m_singleMode ? m_singleIndex : -1, index);
}

// Switches a live pane to another stream type by closing it and requesting it anew. Idle panes,
// playback grids and panes already on that type are left alone.
void MulitWindow::slot_check_stream(VideoWindow *pane, int streamType)
{
    if (!m_isPreview || !pane || !(pane->isPlaying() || pane->isLoading()))
        return;
    if (pane->streamType() == streamType)
        return;
    // Serial and channel are copied before the close, so the new request does not depend on what
    // closing leaves in the pane.
    const QString serial = pane->serial();
    const int channel = pane->channel();
    closeWindowStreams(pane);
    requestOpen(pane, serial, channel, streamType);
}

void MulitWindow::requestOpen(VideoWindow *pane, const QString &serial, int channel, int streamType)
{
    pane->showLoading();
    // The number travels with the request and comes back with its answer, where onOpenResult
    // compares it with the pane's current one.
    const quint64 request = pane->beginRequest();
    emit sig_open_realTime_by_thread(serial, channel, streamType, pane->index(), request);
}

// ---- live streams --------------------------------------------------------------------------

void MulitWindow::openRealtime(const QString &serial, int channel)
{
    VideoWindow *target = nullptr;
    for (int i = m_pageStart; i < m_pageStart + m_split && i < m_maxPanes; ++i) {
        VideoWindow *pane = m_panes[i];
        if (pane && !pane->isPlaying() && !pane->isLoading()) {
            target = pane;
            break;
        }
    }
    if (!target) {
        target = m_panes[m_pageStart];
        if (!target)
            return;
        selectWindow(target->index());
        target->slot_close_video();
    }
    selectWindow(target->index());
    requestOpen(target, serial, channel, streamTypeForWindow(target->index()));
}

void MulitWindow::openRealtimeInWindow(const QString &serial, int channel, int index)
{
    VideoWindow *pane = window(index);
    if (!pane)
        return;
    const int type = streamTypeForWindow(index);
    if (pane->isPlaying() || pane->isLoading()) {
        // The same stream is already playing or on its way here, so asking again would only
        // interrupt it.
        if (pane->serial() == serial && pane->channel() == channel && pane->streamType() == type)
            return;
        pane->slot_close_video();
    }
    requestOpen(pane, serial, channel, type);
}

void MulitWindow::slot_open_realtime(QString serial, int channel, int index)
{
    openRealtimeInWindow(serial, channel, index);
}

void MulitWindow::onOpenResult(int result, QString serial, int channel, void *p, quint64 request)
{
    VideoWindow *pane = nullptr;
    // The pointer that came back is only compared, never followed, until it matches a pane in the
    // array.
    for (VideoWindow *candidate : m_panes)
        if (candidate && candidate == p)
            pane = candidate;
    // An answer to a request the pane has given up on is not the pane's any more.
    if (!pane || pane->requestId() != request)
        return;
    if (result == 0) {
        // The index is read from the pane now, since a drag may have swapped it to another place
        // while the stream was connecting.
        emit sig_open_success(serial, channel, pane->index());
        pane->startPlay();
    } else {
        pane->slot_hide_loading();
        emit sig_open_fail(serial, channel, pane->index());
        pane->stopPlay();
    }
}

void MulitWindow::closeWindow(int index)
{
    if (VideoWindow *pane = window(index))
        pane->slot_close_video();
}

void MulitWindow::closeAllWindows()
{
    for (VideoWindow *pane : m_panes)
        if (pane)
            pane->slot_close_video();
}

void MulitWindow::closeWindowStreams(VideoWindow *pane)
{
    pane->closeStream(0);
    pane->closeStream(1);
    pane->setPlaying(false);
}

void MulitWindow::slot_close_window_only(int index)
{
    if (VideoWindow *pane = window(index))
        pane->slot_close_only();
}

// ---- selection and sound --------------------------------------------------------------------

void MulitWindow::selectWindow(int index)
{
    VideoWindow *pane = window(index);
    // Selecting the current pane again changes nothing, not even the sound.
    if (!pane || pane == m_current)
        return;
    if (m_current)
        m_current->setSelected(false);
    m_current = pane;
    pane->setSelected(true);
    // While the intercom is talking, the sound output is left as it is. Otherwise it follows the
    // selection: the new pane's port is heard, or nothing when that pane has its sound off.
    if (!Intercom::instance()->isTalking()) {
        if (pane->isSoundOn())
            R6_MP4Play_PlaySound(pane->port());
        else
            R6_MP4Play_StopSound();
    }
}

void MulitWindow::slot_change_voice(int index, bool on)
{
    // Only the selected pane is heard. A change on another pane has no effect here; selectWindow
    // asks isSoundOn() when that pane is selected.
    if (!m_current || m_current->index() != index)
        return;
    if (on)
        R6_MP4Play_PlaySound(m_current->port());
    else
        R6_MP4Play_StopSound();
}

void MulitWindow::onCurrent(int index)
{
    selectWindow(index);
    if (!m_current)
        return;
    // In preview an idle pane is selected without a signal, as it has no stream to report; a
    // playback grid reports the click either way.
    if (m_isPreview && !m_current->isPlaying())
        return;
    emit sig_click_window(m_current->serial(), m_current->channel());
}

void MulitWindow::slot_window_click_double()
{
    if (m_windowFullScreen)
        return;
    // Toggles between one pane and the grid: from a split of 4 it goes to 1, then back to 4,
    // because single mode does not overwrite m_split.
    setSplit(m_singleMode ? m_split : 1);
}

// ---- drag swap ------------------------------------------------------------------------------

void MulitWindow::slot_window_press(int index)
{
    // A press only notes a possible drag source; the move and the release are followed in
    // eventFilter.
    if (m_swapping)
        return;
    m_dragSource = window(index);
    m_pressed = true;
    m_moving = false;
}

bool MulitWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this) {
        if (event->type() == QEvent::MouseMove && m_pressed) {
            m_moving = true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // A release without a move before it is a plain click: nothing is swapped and only the
            // drag state is reset.
            if (m_moving) {
                const QPoint at = static_cast<QMouseEvent *>(event)->pos();
                VideoWindow *hit = nullptr;
                for (VideoWindow *pane : m_panes) {
                    // Slots are filled from 0 without gaps, so the first empty one ends the
                    // search.
                    if (!pane)
                        break;
                    // Visibility counts because panes off the page all sit at 0,0 with size 1x1
                    // and would otherwise match a release in that corner.
                    if (pane->isVisible() && pane->geometry().contains(at)) {
                        hit = pane;
                        break;
                    }
                }
                if (m_dragSource && hit && hit != m_dragSource) {
                    m_dragTarget = hit;
                    swapWindows(m_dragSource, m_dragTarget);
                }
            }
            m_dragSource = nullptr;
            m_dragTarget = nullptr;
            m_pressed = false;
            m_moving = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

PARSE_ChId MulitWindow::chIdAt(int index) const
{
    PARSE_ChId id;
    // The index is not range-checked here; swapWindows passes the panes' own indexes. An idle pane
    // yields a default id.
    VideoWindow *pane = m_panes[index];
    if (pane && pane->isPlaying()) {
        id.serial = pane->serial();
        id.channel = pane->channel();
    }
    return id;
}

// Swaps the places of two preview panes, not their streams: each pane keeps its stream and takes
// over the other's index, name, slot, geometry and visibility. At least one of them must be
// playing or loading.
void MulitWindow::swapWindows(VideoWindow *source, VideoWindow *target)
{
    if (!m_isPreview || !source || !target || source == target)
        return;
    if (!(source->isPlaying() || source->isLoading() || target->isPlaying() || target->isLoading()))
        return;
    // Keeps slot_window_press from noting a new drag source while the two panes are half swapped.
    m_swapping = true;
    const int a = source->index();
    const int b = target->index();
    target->setIndex(a);
    source->setIndex(b);
    target->setObjectName(QString::number(a));
    source->setObjectName(QString::number(b));
    {
        // Both slots change under one lock, so the worker cannot find the same pane at two
        // indexes.
        QMutexLocker lock(&m_panesMutex);
        m_panes[a] = target;
        m_panes[b] = source;
    }
    // Saved first, because the next lines overwrite the source's own geometry and visibility.
    const QRect sourceGeometry = source->geometry();
    const bool sourceVisible = source->isVisible();
    source->setGeometry(target->geometry());
    source->setVisible(target->isVisible());
    target->setGeometry(sourceGeometry);
    target->setVisible(sourceVisible);
    // Sent after the slots changed, so each index is paired with what sits there now: dragging
    // pane 1 onto pane 3 reports at index 1 the stream that was at 3.
    emit sig_changed_preview_index(a, chIdAt(a), b, chIdAt(b));
    m_swapping = false;
}

// ---- keys, resize, show ---------------------------------------------------------------------

void MulitWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        emit sig_exit_full();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MulitWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The first slot is empty until createWindows has run, and stays so in a grid without panes;
    // there is nothing to lay out then.
    if (m_panes[0])
        setSplit(m_singleMode ? 1 : m_split);
}

void MulitWindow::showEvent(QShowEvent *event)
{
    // Qt normally keeps this flag itself; here it is set before the base class handles the event.
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}
