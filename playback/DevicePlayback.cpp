/*
 * Lets the operator search recordings by month and day on a worker thread, keeps the answers per
 * channel, and plays the spans found in a grid of panes. A double click in the tree or a click in
 * the calendar emits the two search signals. The answers come back to slot_search_by_month_result
 * and slot_search_time_result, which fill the per-channel maps and touch the calendar, the time
 * bar and the panes only if the channel is still the current one. m_currentIndex decides which
 * channel that is, so it has to be set before a search goes out. slot_playback_open_success then
 * ties a pane index to the channel key, and slot_close_playback drops all that was kept for it.
 * The control slots act on the grid's current pane.
 */
#include "DevicePlayback.h"

#include "BackupWriter.h"
#include "DeviceMetaTypes.h"
#include "DeviceTree.h"
#include "Globals.h"
#include "MulitWindow.h"
#include "MyCalendarWidget.h"
#include "PlayProgressBar.h"
#include "PlaybackChannel.h"
#include "PlaySdk.h"
#include "RecordSearchWorker.h"
#include "RtspClient.h"
#include "StandInTrace.h"
#include "StreamManager.h"
#include "TimeBar.h"
#include "Translate.h"
#include "TreeModel.h"
#include "TreeView.h"
#include "VideoWindow.h"
#include "ui_DevicePlayback.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QThread>

#include <algorithm>

using PlaybackChannel::keyOf;

namespace {

// These values are compared with the pane's playState() and passed to its setters, so they must
// agree with what the panes store.
constexpr int kPlaying = 0;
constexpr int kStopped = 1;
constexpr int kPaused = 2;

} // namespace

DevicePlayback::DevicePlayback(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::DevicePlayback>())
{
    ui->setupUi(this);
    // Must run before the connects below: it sets check boxes and the slider, and their slots use
    // m_timeBar and m_grid, which are still null at this point.
    initControls();
    ui->btn_backup->setEnabled(false);
    ui->slider_volume->hide();

    m_treeView = new TreeView(this, 2);
    ui->verticalLayout_tree->addWidget(m_treeView);
    m_treeView->expandAll();
    m_treeView->header()->hide();
    // Mouse presses in an item view are delivered to its viewport, so a filter on the view itself
    // would not see them.
    m_treeView->viewport()->installEventFilter(this);
    connect(m_treeView, &QTreeView::doubleClicked, this, &DevicePlayback::slot_doubleClicked);

    // The pane count is handed to the grid when a pane leaves full screen. Outside cloud mode it
    // keeps its initial value of 4.
    if (g_loginMode == LoginModeCloud) {
        m_paneCount = 1;
        m_grid = new MulitWindow(this, 1, 1, false);
    } else {
        m_grid = new MulitWindow(this, 4, 4, false);
    }
    ui->horizontalLayout_video->addWidget(m_grid);
    // In the selected pane: a day the device holds nothing for must not look like a
    // time line that failed to draw.
    m_noRecordings = new QLabel(m_grid);
    m_noRecordings->setObjectName(QStringLiteral("label_no_recordings"));
    m_noRecordings->setAlignment(Qt::AlignCenter);
    // A pane of a grid of sixteen is narrower than the sentence.
    m_noRecordings->setWordWrap(true);
    // Clicks pass through the notice, so the pane underneath can still be selected.
    m_noRecordings->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Light text: it stands on the dark panes.
    QPalette palette = m_noRecordings->palette();
    palette.setColor(QPalette::WindowText, QColor(0xd8, 0xdc, 0xe3));
    m_noRecordings->setPalette(palette);
    m_noRecordings->hide();
    // A resize of the grid has to move the notice along, see eventFilter.
    m_grid->installEventFilter(this);
    connect(m_grid, &MulitWindow::sig_playback_open_success, this, &DevicePlayback::slot_playback_open_success);
    connect(m_grid, &MulitWindow::sig_click_window, this, &DevicePlayback::slot_click_window);
    connect(m_grid, &MulitWindow::sig_exit_full, this, &DevicePlayback::slot_exit_full);

    m_timeBar = new TimeBar(this);
    ui->horizontalLayout_timebar->addWidget(m_timeBar);
    connect(m_timeBar->progressBar, &PlayProgressBar::sig_dbclicked, this, &DevicePlayback::slot_timebar_dbclicked);
    // The page keeps its own copy of the four filters, because slot_search_time_result writes them
    // back to the bar with each day shown. The boxes were checked before their signals were
    // connected, so no slot has set these flags yet.
    for (size_t i = 0; i < m_recordTypeShown.size(); ++i)
        m_recordTypeShown[i] = true;
    PlayProgressBar *bar = m_timeBar->progressBar;
    bar->showOrdinary = bar->showMotion = bar->showAlarm = bar->showIntelligent = true;

    m_calendar = new MyCalendarWidget(this);
    ui->verticalLayout_5->insertWidget(0, m_calendar);
    m_calendar->setMinimumHeight(210);
    m_calendar->setMaximumHeight(210);
    m_calendar->setLocale(g_languageType == QLatin1String("zh-cn") ? QLocale(QLocale::Chinese, QLocale::AnyCountry)
                                                                    : QLocale(QLocale::English, QLocale::AnyCountry));
    // Selected before the signals are connected, so that building the page cannot start a search.
    m_calendar->setSelectedDate(QDate::currentDate());
    connect(m_calendar, &QCalendarWidget::clicked, this, &DevicePlayback::slot_clicked_date);
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this, &DevicePlayback::slot_month_change);

    startWorker();

    connect(ui->edit_search, &QLineEdit::textChanged, this, &DevicePlayback::slot_search_tree);
    connect(ui->btn_backup, &QPushButton::clicked, this, &DevicePlayback::slot_change_backup_show);
    connect(ui->checkBox_ordinary, &QCheckBox::stateChanged, this, &DevicePlayback::slot_convention_change);
    connect(ui->checkBox_move, &QCheckBox::stateChanged, this, &DevicePlayback::slot_move_change);
    connect(ui->checkBox_alarm, &QCheckBox::stateChanged, this, &DevicePlayback::slot_alarm_change);
    connect(ui->checkBox_vehicle_shape, &QCheckBox::stateChanged, this, &DevicePlayback::slot_intelligent_change);
    connect(ui->btn_play, &QPushButton::clicked, this, &DevicePlayback::slot_click_play);
    connect(ui->btn_stop, &QPushButton::clicked, this, &DevicePlayback::slot_click_stop);
    connect(ui->btn_fast, &QPushButton::clicked, this, &DevicePlayback::slot_click_fast);
    connect(ui->btn_slow, &QPushButton::clicked, this, &DevicePlayback::slot_click_slow);
    connect(ui->btn_capture, &QPushButton::clicked, this, &DevicePlayback::slot_click_capture);
    connect(ui->btn_full, &QPushButton::clicked, this, &DevicePlayback::slot_click_full);
    connect(ui->btn_volume, &QPushButton::clicked, this, &DevicePlayback::slot_clicked_volume);
    connect(ui->slider_volume, &QSlider::valueChanged, this, &DevicePlayback::slot_value_changed);
    connect(ui->btn_video, &QPushButton::clicked, this, &DevicePlayback::slot_click_video);
    connect(ui->btn_load_start, &QPushButton::clicked, this, &DevicePlayback::slot_load_start);
    connect(ui->btn_load_stop, &QPushButton::clicked, this, &DevicePlayback::slot_load_stop);
    // The page is both sender and receiver. An emit from the GUI thread, as in timerEvent, runs
    // the slot at once, while one from another thread is queued to the page's thread.
    connect(this, &DevicePlayback::sig_load_failed, this, &DevicePlayback::slot_load_failed);
    connect(this, &DevicePlayback::sig_stop_load, this, &DevicePlayback::slot_load_stop);
    connect(this, &DevicePlayback::sig_set_per, this, &DevicePlayback::slot_set_per);
}

DevicePlayback::~DevicePlayback()
{
    // Comes first, since it reaches the panes through m_grid, which is deleted further down.
    closeAllPlayback();
    stopWorker();
    if (m_backupRunning)
        slot_load_stop();
    // The panes go before the page's own members: nothing they say may reach it.
    m_grid->disconnectPanesFrom(this);
    m_grid->disconnect(this);
    m_grid->removeEventFilter(this);
    // The notice label is a child of the grid and is deleted with it.
    delete m_grid;
    m_grid = nullptr;
    delete m_timeBar;
    delete m_calendar;
    delete m_treeView;
}

void DevicePlayback::startWorker()
{
    // The day results cross threads as a list of spans.
    registerDeviceMetaTypes();
    // Created without a parent, so that the page's destruction does not delete the thread while a
    // search still runs. stopWorker decides its end.
    m_workerThread = new QThread;
    m_worker = new RecordSearchWorker;
    // From here on the worker's slots run on its own thread: the connections below cross threads
    // and are therefore queued in both directions.
    m_worker->moveToThread(m_workerThread);
    // Deferred deletes are still handled while a thread finishes, so the worker is destroyed on
    // the thread it lives in, and the page never deletes it.
    connect(m_workerThread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(this, &DevicePlayback::sig_search_by_month, m_worker,
            &RecordSearchWorker::slot_deviceplayback_search_by_month);
    connect(this, &DevicePlayback::sig_search_time, m_worker, &RecordSearchWorker::slot_deviceplayback_search_time);
    connect(m_worker, &RecordSearchWorker::sig_deviceplayback_search_by_month, this,
            &DevicePlayback::slot_search_by_month_result);
    connect(m_worker, &RecordSearchWorker::sig_deviceplayback_search_time, this,
            &DevicePlayback::slot_search_time_result);
    m_workerThread->start(QThread::InheritPriority);
}

void DevicePlayback::stopWorker()
{
    // Both pointers are nulled at the end, so a second call returns here.
    if (!m_workerThread)
        return;
    // Searches queued behind the running one are dropped; the running one ends within
    // the transport's limits. Should it still hang, the thread is left to end by itself
    // and clean up after itself rather than be ended by force.
    disconnect(m_worker, nullptr, this, nullptr);
    // The interruption request is only a flag that running code has to poll, and quit takes effect
    // once the current slot has returned to the event loop. Neither breaks off a call in progress.
    m_workerThread->requestInterruption();
    m_workerThread->quit();
    // Blocks the calling thread until the worker thread has ended or the limit has passed; false
    // means it is still running.
    if (m_workerThread->wait(RecordSearchWorker::longestSearchMs())) {
        // Destroying a QThread that still runs aborts the program, so it is deleted directly only
        // after wait has reported its end.
        delete m_workerThread;
    } else {
        // The thread object belongs to the thread that created it, so this delete is carried out
        // by that thread's event loop, not by the thread that is ending.
        connect(m_workerThread, &QThread::finished, m_workerThread, &QObject::deleteLater);
        m_workerThread->setParent(nullptr);
    }
    m_workerThread = nullptr;
    m_worker = nullptr;
}

void DevicePlayback::initControls()
{
    if (g_loginMode == LoginModeCloud) {
        ui->btn_video->show();
        ui->btn_video->setToolTip(translate(QStringLiteral("Preview.ManualRecording")));
    } else {
        ui->btn_video->hide();
    }
    ui->btn_play->setToolTip(translate(QStringLiteral("LocalPlayback.Play")));
    ui->btn_stop->setToolTip(translate(QStringLiteral("LocalPlayback.Stop")));
    ui->btn_slow->setToolTip(translate(QStringLiteral("LocalPlayback.Slow")));
    ui->btn_fast->setToolTip(translate(QStringLiteral("LocalPlayback.Fast")));
    ui->btn_capture->setToolTip(translate(QStringLiteral("Preview.Capture")));
    ui->btn_full->setToolTip(translate(QStringLiteral("Preview.FullScreen")));
    ui->btn_volume->setToolTip(translate(QStringLiteral("Preview.Volume")));
    ui->btn_backup->setText(translate(QStringLiteral("DevicePlayback.RecordBackup")));
    ui->label_time_begin->setText(translate(QStringLiteral("DevicePlayback.StartTime")));
    ui->label_time_end->setText(translate(QStringLiteral("DevicePlayback.EndTime")));
    ui->label_load_status->setText(translate(QStringLiteral("DevicePlayback.DownloadProgress")));
    ui->btn_load_start->setText(translate(QStringLiteral("DevicePlayback.StartDownload")));
    ui->btn_load_stop->setText(translate(QStringLiteral("DevicePlayback.EndDownload")));
    ui->checkBox_ordinary->setText(translate(QStringLiteral("DevicePlayback.Ordinary")));
    ui->checkBox_move->setText(translate(QStringLiteral("DevicePlayback.Move")));
    ui->checkBox_alarm->setText(translate(QStringLiteral("DevicePlayback.Alarm")));
    ui->checkBox_vehicle_shape->setText(translate(QStringLiteral("DevicePlayback.Intelligent")));
    for (QCheckBox *box : {ui->checkBox_ordinary, ui->checkBox_move, ui->checkBox_alarm, ui->checkBox_vehicle_shape})
        box->setChecked(true);
    // No pane plays yet. updateControls enables these buttons once the current pane does.
    for (QPushButton *b : {ui->btn_play, ui->btn_stop, ui->btn_fast, ui->btn_slow, ui->btn_capture, ui->btn_video,
                           ui->btn_full})
        b->setEnabled(false);
    ui->slider_volume->setValue(100);
    const QDate today = QDate::currentDate();
    // The range starts out as the whole of today. startOfDay gives the first moment that exists,
    // which is not 00:00 on a day whose clock change skips midnight.
    ui->dateTimeEdit_begin->setDateTime(today.startOfDay());
    ui->dateTimeEdit_end->setDateTime(QDateTime(today, QTime(23, 59, 59)));
}

TREE_PARSE_Node *DevicePlayback::currentNode() const
{
    // The index is persistent: it follows its row when the model changes and turns invalid when
    // the row is removed, which gives a null node here.
    return m_currentIndex.isValid() ? TreeModel::nodeOf(m_currentIndex) : nullptr;
}

// An invalid index leaves the page without a current channel but does not clear the tree's own
// selection.
void DevicePlayback::setCurrentNode(const QModelIndex &index)
{
    m_currentIndex = index;
    if (index.isValid())
        m_treeView->setCurrentIndex(index);
}

// Gives an empty string when the node names no channel. Callers do not test for that; they compare
// the key with a result's key or look it up in the maps.
QString DevicePlayback::currentKey() const
{
    const PlaybackChannel::Ref ref = PlaybackChannel::namedChannel(currentNode());
    return ref.valid ? ref.key() : QString();
}

void DevicePlayback::closeAllPlayback()
{
    noteStandInCall(QStringLiteral("DevicePlayback::closeAllPlayback"));
    // Works on a copy: forgetKey removes entries from m_paneOfChannel, and if closing a pane leads
    // there, iterators into the member itself would become invalid.
    const QMap<QString, int> panes = m_paneOfChannel;
    for (auto it = panes.cbegin(); it != panes.cend(); ++it)
        m_grid->closePlaybackIn(it.value());
}

// The bar gets the list again on each call, so call this after every assignment to m_spanList.
void DevicePlayback::showBarSpans()
{
    m_timeBar->progressBar->recordLists[0] = m_spanList;
    m_timeBar->progressBar->update();
}

// Empties the spans and resets the marker, but leaves the bar's day and the date label alone; a
// caller that changes the day sets both itself.
void DevicePlayback::clearBar()
{
    m_spanList.clear();
    m_timeBar->progressBar->recordLists[0] = m_spanList;
    m_timeBar->progressBar->resetCurrentMarker();
    m_timeBar->progressBar->update();
}

// Drops the pane, the day and the month kept for the key. Afterwards a click on the channel's tree
// node has nothing to restore until a new search is answered.
void DevicePlayback::forgetKey(const QString &key)
{
    m_paneOfChannel.remove(key);
    m_dayTexts.remove(key);
    m_daySpans.remove(key);
    // remove returns the number of entries taken out, so the calendar marks are cleared only if
    // month days were held for this key.
    if (m_monthDays.remove(key)) {
        m_dayList.clear();
        m_calendar->setRecordDays(m_dayList);
    }
}

void DevicePlayback::slot_search_tree(QString text)
{
    // On a hit the page's node follows the tree's current index, so later calendar clicks ask for
    // that channel. On a miss it stays as it was.
    if (m_treeView->searchTree(text, QModelIndex()))
        m_currentIndex = m_treeView->currentIndex();
}

void DevicePlayback::slot_change_backup_show()
{
    // isHidden reports the panel's own hidden state, whereas isVisible would also be false
    // whenever a parent is not shown.
    ui->widget_backup->setVisible(ui->widget_backup->isHidden());
}

void DevicePlayback::slot_doubleClicked(QModelIndex index)
{
    if (!index.isValid())
        return;
    // Set before the searches go out, because their answers are shown only if their key equals the
    // current one.
    m_currentIndex = index;
    const PlaybackChannel::Ref ref = PlaybackChannel::playableChannel(currentNode());
    // A channel that already has a pane is not searched again here; another day for it is chosen
    // through the calendar.
    if (!ref.valid || m_paneOfChannel.contains(ref.key()))
        return;
    const QDate today = QDate::currentDate();
    emit sig_search_by_month(today, ref.serial, ref.channel);
    // The last argument is false: a channel opened from the tree leaves the choice of pane to the
    // grid.
    emit sig_search_time(today, ref.serial, ref.channel, kAllRecordTypes, 0, false);
}

void DevicePlayback::slot_clicked_date(QDate date)
{
    const PlaybackChannel::Ref ref = PlaybackChannel::playableChannel(currentNode());
    if (!ref.valid)
        return;
    emit sig_search_by_month(date, ref.serial, ref.channel);
    // The last argument is true: if the channel already has a pane, the new day replaces what
    // plays there instead of taking another pane.
    emit sig_search_time(date, ref.serial, ref.channel, kAllRecordTypes, 0, true);
}

void DevicePlayback::slot_month_change(int year, int month)
{
    const QDate today = QDate::currentDate();
    // Months still to come are not searched. With today in May, June of the same year is skipped,
    // while December of the year before is asked for.
    if (year > today.year() || (year == today.year() && month > today.month()))
        return;
    const PlaybackChannel::Ref ref = PlaybackChannel::playableChannel(currentNode());
    if (ref.valid)
        emit sig_search_by_month(QDate(year, month, 1), ref.serial, ref.channel);
}

void DevicePlayback::slot_search_by_month_result(QDate date, QString serial, int channel, int dayMask)
{
    // A mask without days changes nothing: the month days kept earlier stay in the map and on the
    // calendar.
    if (dayMask == 0)
        return;
    const QString key = keyOf(serial, channel);
    const QList<QDate> days = PlaybackChannel::daysOfMask(date, dayMask);
    // One list is held per channel, so the answer for another month replaces the one before.
    m_monthDays[key] = days;
    // A late answer for a channel the operator has left fills the cache only.
    if (key != currentKey())
        return;
    m_dayList = days;
    m_calendar->setRecordDays(m_dayList);
}

void DevicePlayback::slot_search_time_result(QDate date, QString serial, int channel,
                                             QList<OrvexClient_SearchRecord_Param> spans, bool inPlace)
{
    const QString key = keyOf(serial, channel);
    if (spans.isEmpty()) {
        // The pane of a channel the operator has left is not closed by a late answer.
        if (key != currentKey())
            return;
        if (m_paneOfChannel.contains(key)) {
            m_grid->closePlaybackIn(m_paneOfChannel.value(key));
            // The entry goes here too, so that the map is right whether or not closing the pane
            // has already removed it; removing an absent key does nothing.
            m_paneOfChannel.remove(key);
        }
        // The time line shows the day asked for, empty.
        clearBar();
        m_timeBar->progressBar->day = date;
        ui->label_date->setText(date.toString(QStringLiteral("yyyy-MM-dd")));
        showNoRecordings(date);
        return;
    }
    // eventFilter and slot_click_window parse this text back into a date with the same format, so
    // the format must be changed in all of them together.
    const QString dayText = date.toString(QStringLiteral("yyyy-MM-dd"));
    m_dayTexts[key] = dayText;
    m_daySpans[key] = spans;
    if (key != currentKey())
        return;

    hideNoRecordings();
    m_spanList = spans;
    PlayProgressBar *bar = m_timeBar->progressBar;
    bar->day = date;
    ui->label_date->setText(dayText);
    // If the date lies in another month, the calendar turns its page, which calls
    // slot_month_change and may send one more month search. It does not emit clicked, so no day
    // search follows.
    m_calendar->setSelectedDate(date);
    // Filters changed by the operator outlive a change of day or channel: the page's copy is
    // applied again.
    bar->showOrdinary = m_recordTypeShown[0];
    bar->showMotion = m_recordTypeShown[1];
    bar->showAlarm = m_recordTypeShown[2];
    bar->showIntelligent = m_recordTypeShown[3];
    showBarSpans();
    // An id of 0 stands for no timer, so one timer serves all panes. slot_close_playback kills it
    // when the last channel is forgotten.
    if (m_timerId == 0)
        m_timerId = startTimer(1000, Qt::CoarseTimer);

    PlaybackOpenParam request;
    request.serial = serial;
    request.channel = channel;
    // The playback request runs from the start to the stop that spanBounds derives from the day's
    // list, so m_spanList must be set by now.
    PlaybackChannel::spanBounds(m_spanList, &request.startTime, &request.stopTime);
    request.inquiryType = kAllRecordTypes;
    request.isAnd = 0;
    request.streamType = 0;
    // openPlaybackInCurrent works on the selected pane, so the channel's own pane is selected
    // first. In the other branch the controls are refreshed later, by slot_playback_open_success.
    if (inPlace && m_paneOfChannel.contains(key)) {
        m_grid->selectWindow(m_paneOfChannel.value(key));
        m_grid->openPlaybackInCurrent(request);
        updateControls();
    } else {
        m_grid->openPlayback(request);
    }
}

void DevicePlayback::showNoRecordings(const QDate &date)
{
    m_noRecordings->setText(
        translate(QStringLiteral("DevicePlayback.NoRecordings")).arg(date.toString(QStringLiteral("yyyy-MM-dd"))));
    // Placed after the text is set, since the label's height depends on how the text wraps, and
    // raised afterwards to stand above the grid's other children.
    placeNoRecordings();
    m_noRecordings->show();
    m_noRecordings->raise();
}

void DevicePlayback::hideNoRecordings()
{
    m_noRecordings->hide();
}

void DevicePlayback::placeNoRecordings()
{
    // The day asked for is the selected pane's: the notice stays inside that pane, clear
    // of its selection frame, and leaves the other panes and the dividers alone.
    constexpr int kInset = 8;
    // The whole grid serves as the area when there is no current pane or it is hidden.
    QRect area = m_grid->rect();
    if (VideoWindow *pane = m_grid->currentWindow(); pane && pane->isVisible()) {
        // Mapped to the grid's coordinates, because the label is the grid's child while a pane's
        // own position is relative to its direct parent. Installing the same filter again does not
        // make it run twice.
        area = QRect(pane->mapTo(m_grid, QPoint(0, 0)), pane->size());
        // A pane moved or resized by the grid (another split, a pane alone) takes the
        // notice with it.
        pane->installEventFilter(this);
    }
    area = area.marginsRemoved(QMargins(kInset, kInset, kInset, kInset));
    // Word wrap makes heightForWidth usable, and the height is capped by the area. A pane of 300
    // by 200 at the origin leaves 284 by 184 inside the inset; a text 40 high is then put at y = 8
    // + (184 - 40) / 2 = 80.
    const int height = std::min(m_noRecordings->heightForWidth(area.width()), area.height());
    m_noRecordings->setGeometry(area.x(), area.y() + (area.height() - height) / 2, area.width(), height);
}

// Serves the tree's viewport, the grid and the panes that have held the notice. The page itself
// consumes no event: the base class gets each one, so the tree still handles the press.
bool DevicePlayback::eventFilter(QObject *watched, QEvent *event)
{
    // The grid lays its panes out anew hidden and shows them after: a pane's show
    // tells where it ended up.
    const QEvent::Type type = event->type();
    const bool moved = type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show;
    // Only the label is moved in response, not the watched widget, so this does not set itself off
    // again.
    if (moved && (watched == m_grid || qobject_cast<VideoWindow *>(watched)) && m_noRecordings->isVisible())
        placeNoRecordings();
    if (m_treeView && watched == m_treeView->viewport() && event->type() == QEvent::MouseButtonPress) {
        const QModelIndex index = m_treeView->indexAt(static_cast<QMouseEvent *>(event)->pos());
        if (index.isValid()) {
            // The notice spoke of the channel the operator just left.
            if (TreeModel::nodeOf(index) != currentNode())
                hideNoRecordings();
            // The filter runs before the tree handles the press, so the node is set here;
            // currentKey below already has to name the new channel.
            setCurrentNode(index);
            const QString key = currentKey();
            if (m_paneOfChannel.contains(key)) {
                m_grid->selectWindow(m_paneOfChannel.value(key));
                updateControls();
            }
            // Each part is restored only if it was kept. A channel that was never searched leaves
            // the bar, the marks and the date as they are.
            if (m_daySpans.contains(key)) {
                m_spanList = m_daySpans.value(key);
                showBarSpans();
            }
            if (m_monthDays.contains(key)) {
                m_dayList = m_monthDays.value(key);
                m_calendar->setRecordDays(m_dayList);
            }
            if (m_dayTexts.contains(key)) {
                const QString text = m_dayTexts.value(key);
                const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
                m_calendar->setSelectedDate(date);
                m_timeBar->progressBar->day = date;
                ui->label_date->setText(text);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DevicePlayback::slot_playback_open_success(QString key, int index)
{
    // A pane reused for another channel loses its old one with it.
    for (const QString &old : m_paneOfChannel.keys())
        if (old != key && m_paneOfChannel.value(old) == index)
            forgetKey(old);
    // The loop above has dropped any other key with this index, so one pane belongs to one channel
    // in the map.
    m_paneOfChannel[key] = index;
    hideNoRecordings();
    updateControls();
}

void DevicePlayback::slot_click_window(QString serial, int channel)
{
    updateControls();
    hideNoRecordings();
    // Without a serial there is no key to look up, so the marks and the bar are emptied. The
    // current tree node stays as it was.
    if (serial.isEmpty()) {
        m_dayList.clear();
        m_calendar->setRecordDays(m_dayList);
        clearBar();
        return;
    }
    const QModelIndex index = findTreeIndex(serial, channel);
    if (index.isValid())
        setCurrentNode(index);
    const QString key = keyOf(serial, channel);
    if (m_daySpans.contains(key)) {
        m_spanList = m_daySpans.value(key);
        showBarSpans();
    } else {
        clearBar();
    }
    // value returns an empty list for an unknown key, which clears the marks left by the previous
    // channel.
    m_dayList = m_monthDays.value(key);
    m_calendar->setRecordDays(m_dayList);
    if (m_dayTexts.contains(key)) {
        const QString text = m_dayTexts.value(key);
        const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        m_calendar->setSelectedDate(date);
        m_timeBar->progressBar->day = date;
        ui->label_date->setText(text);
    } else {
        // With no day kept for the channel, the bar falls back to today and the label stays blank.
        m_timeBar->progressBar->day = QDate::currentDate();
        ui->label_date->clear();
    }
}

void DevicePlayback::slot_close_playback(QString serial, int channel, int index)
{
    // Comes first, because the check below stops the timer once no channel is left in the map.
    forgetKey(keyOf(serial, channel));
    VideoWindow *current = m_grid->currentWindow();
    // The bar shows the selected pane's channel, so closing a pane in the background leaves it
    // alone.
    if (current && current->index() == index)
        clearBar();
    m_grid->setPlayStateIn(index, kStopped);
    if (m_paneOfChannel.isEmpty() && m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    updateControls();
}

void DevicePlayback::timerEvent(QTimerEvent *event)
{
    // The backup's timer is told apart by its id and handled first. When the writer reports that
    // it has finished, the progress is set to 100 before the stop is signalled.
    if (event->timerId() == m_backupQuietTimerId) {
        if (m_backupRunning && m_backupWriter && m_backupWriter->finishIfQuietAtEnd(3000)) {
            emit sig_set_per(100);
            emit sig_stop_load();
        }
        return;
    }
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    VideoWindow *pane = m_grid->currentWindow();
    // During a seek the marker has to stay where the operator put it, since the pane may still
    // report its old position. A time of 0 is skipped too, as it would throw the marker to the
    // start.
    if (!pane || pane->isSeeking() || !pane->isPlaying() || pane->currentTime() == 0)
        return;
    m_timeBar->progressBar->selectedTime = pane->currentTime();
    m_timeBar->progressBar->setCurrentTime(pane->currentTime());
    m_timeBar->progressBar->update();
}

void DevicePlayback::showEvent(QShowEvent *event)
{
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}

void DevicePlayback::slot_timebar_dbclicked()
{
    VideoWindow *pane = m_grid->currentWindow();
    if (m_spanList.isEmpty() || !pane || !pane->isPlaying())
        return;
    // slot_click_play toggles, so on a paused pane it resumes the session, and outside cloud mode
    // the decoder port as well, before the new request is made.
    if (pane->playState() == kPaused)
        slot_click_play();
    const double t = PlaybackChannel::snapToRecord(m_spanList, m_timeBar->progressBar->selectedTime);
    // Set before the playback is reopened, so that timerEvent leaves the marker alone in the
    // meantime.
    pane->setSeeking(true);
    pane->setSeekTime(int(t));
    // The pane, the marker and the request all use the same whole number, so they agree: 3600.7
    // becomes 3600 in all three.
    m_timeBar->progressBar->selectedTime = int(t);
    qint64 start = 0;
    qint64 stop = 0;
    // Only the stop is used: playback runs from the chosen time to the end of the day's list.
    PlaybackChannel::spanBounds(m_spanList, &start, &stop);
    PlaybackOpenParam request;
    request.serial = pane->serial();
    request.channel = pane->channel();
    request.startTime = qint64(int(t));
    request.stopTime = stop;
    request.inquiryType = kAllRecordTypes;
    m_grid->openPlaybackInCurrent(request);
}

void DevicePlayback::slot_convention_change(int state)
{
    // Any state but unchecked counts as shown. The filter changes only what the bar draws;
    // searches still ask for all record types.
    m_recordTypeShown[0] = m_timeBar->progressBar->showOrdinary = state != 0;
    m_timeBar->progressBar->update();
}

void DevicePlayback::slot_move_change(int state)
{
    // The indices 0 to 3 stand for ordinary, motion, alarm and intelligent.
    // slot_search_time_result reads them back in the same order.
    m_recordTypeShown[1] = m_timeBar->progressBar->showMotion = state != 0;
    m_timeBar->progressBar->update();
}

void DevicePlayback::slot_alarm_change(int state)
{
    m_recordTypeShown[2] = m_timeBar->progressBar->showAlarm = state != 0;
    m_timeBar->progressBar->update();
}

void DevicePlayback::slot_intelligent_change(int state)
{
    m_recordTypeShown[3] = m_timeBar->progressBar->showIntelligent = state != 0;
    m_timeBar->progressBar->update();
}

void DevicePlayback::updateControls()
{
    VideoWindow *p = m_grid->currentWindow();
    if (!p)
        return;
    const QList<QPushButton *> buttons{ui->btn_play, ui->btn_stop,    ui->btn_fast, ui->btn_slow,
                                       ui->btn_capture, ui->btn_video, ui->btn_full};
    if (p->isPlaying()) {
        for (QPushButton *b : buttons)
            b->setEnabled(true);
        // setChecked does not emit clicked, so bringing the button in line with the pane does not
        // start or end a recording.
        ui->btn_video->setChecked(p->isRecording());
        const bool paused = p->playState() == kPaused;
        ui->btn_play->setChecked(!paused);
        // The tool tip names what the next click will do, not the present state.
        ui->btn_play->setToolTip(translate(paused ? QStringLiteral("LocalPlayback.Play")
                                                  : QStringLiteral("LocalPlayback.Pause")));
    } else {
        ui->btn_play->setChecked(false);
        for (QPushButton *b : buttons)
            b->setEnabled(false);
    }
    // Sound needs both the switch on and the slider above zero. It is applied to the selected pane
    // even when that pane is not playing.
    p->setSound(m_soundOn && ui->slider_volume->value() != 0);
    ui->label_speed->setText(PlaybackChannel::speedText(p->speedIndex()));
}

void DevicePlayback::slot_click_play()
{
    VideoWindow *pane = m_grid->currentWindow();
    if (!pane || !pane->isPlaying())
        return;
    auto *session = static_cast<StreamSession *>(pane->playbackSession());
    const int state = pane->playState();
    if (state != kPaused && state != kPlaying)
        return;
    // The flag means the action to take: a playing pane gets true and is paused, a paused one gets
    // false and resumes.
    const bool pause = state == kPlaying;
    if (g_loginMode == LoginModeCloud) {
        StreamManager::pausePlayback(session, pause);
    } else {
        StreamManager::pausePlayback(session, pause);
        // Outside cloud mode the pane has a decoder port of its own, which is paused or resumed
        // together with the session.
        R6_MP4Play_Pause(pane->port(), pause ? 1 : 0);
    }
    pane->setPlayState(pause ? kPaused : kPlaying);
    ui->btn_play->setChecked(!pause);
    ui->btn_play->setToolTip(translate(pause ? QStringLiteral("LocalPlayback.Play")
                                             : QStringLiteral("LocalPlayback.Pause")));
}

void DevicePlayback::slot_click_stop()
{
    VideoWindow *pane = m_grid->currentWindow();
    if (pane && pane->isPlaying())
        pane->closePlayback();
}

void DevicePlayback::slot_click_fast()
{
    VideoWindow *pane = m_grid->currentWindow();
    // The speed index runs from 0 to 8 with 4 as normal, so speed runs from -4 to 4. A click at
    // index 4 gives index 5 and speed 1.
    if (!pane || !pane->isPlaying() || pane->speedIndex() >= 8)
        return;
    const int index = pane->speedIndex() + 1;
    const int speed = index - 4;
    auto *session = static_cast<StreamSession *>(pane->playbackSession());
    if (g_loginMode == LoginModeCloud) {
        if (session)
            StreamManager::setPlaybackSpeed(session, speed);
    } else if (pane->port() >= 0 && session) {
        // The decoder is moved one step from where it is, while the RTSP side is sent the absolute
        // speed, so both must start from the same index.
        R6_MP4Play_Fast(pane->port());
        int value = speed;
        Mavo_RTSPClient_Control(session->handle, kRtspSpeed, kRtspTagMedia, &value, sizeof value, 0, 0);
        // On reaching speed 3, index 7, the session changes to I-frames only and the decoder to a
        // small buffer. The step from 3 to 4 finds this done and does not repeat it.
        if (speed == 3) {
            R6_MP4Play_SetPlayerBufNumber(pane->port(), 2);
            R6_MP4Play_ResetSourceBuffer(pane->port());
            StreamManager::setPlaybackIFrameOnly(session, true);
        }
    }
    pane->setSpeedIndex(index);
    // Index 4 is reached here only from the slow side, 3 to 4, and the sound is set again on the
    // return to normal speed.
    if (index == 4 && m_soundOn)
        pane->setSound(ui->slider_volume->value() != 0);
    ui->label_speed->setText(PlaybackChannel::speedText(index));
}

void DevicePlayback::slot_click_slow()
{
    VideoWindow *pane = m_grid->currentWindow();
    if (!pane || !pane->isPlaying() || pane->speedIndex() <= 0)
        return;
    const int index = pane->speedIndex() - 1;
    const int speed = index - 4;
    auto *session = static_cast<StreamSession *>(pane->playbackSession());
    if (g_loginMode == LoginModeCloud) {
        if (session)
            StreamManager::setPlaybackSpeed(session, speed);
    } else if (pane->port() >= 0 && session) {
        R6_MP4Play_Slow(pane->port());
        int value = speed;
        Mavo_RTSPClient_Control(session->handle, kRtspSpeed, kRtspTagMedia, &value, sizeof value, 0, 0);
        // The counterpart of the step at speed 3 in slot_click_fast: coming down from 3 to 2
        // restores the larger buffer and the full stream.
        if (speed == 2) {
            R6_MP4Play_SetPlayerBufNumber(pane->port(), 100);
            R6_MP4Play_ResetSourceBuffer(pane->port());
            StreamManager::setPlaybackIFrameOnly(session, false);
        }
    }
    pane->setSpeedIndex(index);
    ui->label_speed->setText(PlaybackChannel::speedText(pane->speedIndex()));
}

void DevicePlayback::slot_click_capture()
{
    VideoWindow *pane = m_grid->currentWindow();
    if (pane && pane->isPlaying())
        pane->slot_capture();
}

void DevicePlayback::slot_click_full()
{
    m_fullPaneIndex = m_grid->solePlayingPaneOnPage();
    // A negative index means there is no single playing pane to enlarge, so the whole video area
    // goes full screen instead.
    if (m_fullPaneIndex < 0) {
        if (!m_areaFullScreen) {
            ui->widget_video->setFocusPolicy(Qt::StrongFocus);
            // showFullScreen works on windows only, so the embedded widget is first made one.
            // Changing the flags hides it, which is why a show call has to follow.
            ui->widget_video->setWindowFlags(Qt::Dialog);
            ui->widget_video->showFullScreen();
            m_areaFullScreen = true;
        }
        return;
    }
    m_grid->showPaneFullScreen(m_fullPaneIndex);
}

void DevicePlayback::slot_exit_full()
{
    // The two kinds of full screen are left in different ways. The flag tells that the area was
    // enlarged, in which case the grid's own full screen is not touched.
    if (m_areaFullScreen) {
        ui->widget_video->setWindowFlags(Qt::SubWindow);
        ui->widget_video->showNormal();
        m_areaFullScreen = false;
        return;
    }
    if (!m_grid->isWindowFullScreen())
        return;
    // m_fullPaneIndex is still the one slot_click_full stored, so the same pane goes back into the
    // grid, which returns to one pane in single mode or else to m_paneCount.
    m_grid->leavePaneFullScreen(m_fullPaneIndex, m_grid->isSingleMode() ? 1 : m_paneCount);
}

void DevicePlayback::slot_clicked_volume()
{
    VideoWindow *pane = m_grid->currentWindow();
    const bool wasOn = m_soundOn;
    // The switch flips even without a pane; updateControls applies it to the pane that is current
    // later.
    m_soundOn = !m_soundOn;
    // Switching on with the slider at zero keeps the pane silent.
    if (pane)
        pane->setSound(wasOn ? false : ui->slider_volume->value() != 0);
}

void DevicePlayback::slot_value_changed(int value)
{
    VideoWindow *pane = m_grid->currentWindow();
    // The pane is only told whether there is sound, so 1 and 100 have the same effect. While the
    // switch is off, the slider's position is not passed on.
    if (pane && m_soundOn)
        pane->setSound(value != 0);
}

void DevicePlayback::slot_click_video()
{
    VideoWindow *pane = m_grid->currentWindow();
    if (!pane)
        return;
    // The button is set explicitly in both branches, so it shows the action just asked for.
    // updateControls later sets it from isRecording while the pane plays.
    if (pane->isRecording()) {
        pane->slot_close_record();
        ui->btn_video->setChecked(false);
    } else {
        pane->slot_open_record();
        ui->btn_video->setChecked(true);
    }
}
