/*
 * Plays stored recordings in a grid of video panes, driven by a device tree, a calendar and a time
 * bar. A double click in the tree or a click on a date searches the month and the day, takes a
 * pane and opens a player over the bounds of the records found. Which channel sits in which pane
 * is kept in one map, and what was found per channel in three more, so that clicking a pane or
 * node can bring back its calendar and bar without a new search. Controls, sound and the
 * one-second timer act on the current pane, so it has to be made current before they are
 * refreshed.
 */
#include "LocalPlayback.h"

#include "DeviceTree.h"
#include "Globals.h"
#include "MyCalendarWidget.h"
#include "PlayProgressBar.h"
#include "PlaybackChannel.h"
#include "StandInTrace.h"
#include "StorageManage.h"
#include "TimeBar.h"
#include "Translate.h"
#include "TreeModel.h"
#include "TreeView.h"
#include "VideoWindow.h"
#include "ui_LocalPlayback.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>

using PlaybackChannel::keyOf;

namespace {

// Play states of a pane. kStopped goes with a pane that has no player; kPlaying and kPaused go
// with an open one, and slot_click_play switches between those two.
constexpr int kPlaying = 0;
constexpr int kStopped = 1;
constexpr int kPaused = 2;

// A non-null session is what marks a pane as taken throughout this page. The cast holds because
// openPlayback and closePane store nothing there but a StoragePlayer or null; a session of another
// type would be misread here.
StoragePlayer *playerOfPane(const VideoWindow *pane)
{
    return pane ? static_cast<StoragePlayer *>(pane->playbackSession()) : nullptr;
}

StorageManage *engine()
{
    return StorageManage::instance();
}

} // namespace

LocalPlayback::LocalPlayback(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::LocalPlayback>())
{
    m_selectedDate = QDate::currentDate();
    ui->setupUi(this);
    // The slider stays hidden, and its value is only compared with zero: at 100 the sound switch
    // alone decides, at 0 a pane is silent even with the switch on.
    ui->slider_volume->setValue(100);
    ui->slider_volume->hide();
    ui->btn_volume->setChecked(true);

    m_treeView = new TreeView(this, 1);
    ui->verticalLayout_tree->addWidget(m_treeView);
    m_treeView->expandAll();
    m_treeView->header()->hide();
    // Presses are caught on the viewport, since a scroll area's mouse events go to it and not to
    // the view itself; eventFilter turns them into sig_clicked.
    m_treeView->viewport()->installEventFilter(this);

    m_timeBar = new TimeBar(this);
    ui->horizontalLayout_timebar->addWidget(m_timeBar);
    connect(m_timeBar->progressBar, &PlayProgressBar::sig_dbclicked, this, &LocalPlayback::slot_timebar_dbclicked);

    for (int i = 0; i < kPaneCount; ++i) {
        auto *pane = new VideoWindow(ui->widget_video, nullptr, true);
        pane->setAcceptDrops(false);
        pane->setObjectName(QString::number(i));
        pane->setIndex(i);
        pane->setSelected(false);
        pane->setPlayState(kStopped);
        m_panes[size_t(i)] = pane;
        connect(pane, &VideoWindow::sig_clicke_double, this, &LocalPlayback::slot_video_dbClick);
        connect(pane, &VideoWindow::sig_exit_full, this, &LocalPlayback::slot_exit_full);
        // The pane becomes current first: slot_video_click refreshes the controls from
        // m_currentPane and would otherwise show the state of the pane left behind.
        connect(pane, &VideoWindow::sig_current, this, [this, pane](int) {
            makeCurrent(indexOf(pane));
            slot_video_click(pane->serial(), pane->channel());
        });
    }
    // Needed before layoutWindows and updateControls, which use m_currentPane without a null
    // check.
    m_currentPane = m_panes[0];
    m_currentPane->setSelected(true);
    layoutWindows(4);
    ui->widget_video->installEventFilter(this);

    m_calendar = new MyCalendarWidget(this);
    ui->verticalLayout_2->insertWidget(0, m_calendar);
    m_calendar->setFixedHeight(210);
    m_calendar->setLocale(g_languageType == QLatin1String("zh-cn") ? QLocale(QLocale::Chinese, QLocale::AnyCountry)
                                                                    : QLocale(QLocale::English, QLocale::AnyCountry));
    m_calendar->setSelectedDate(m_selectedDate);
    connect(m_calendar, &QCalendarWidget::clicked, this, &LocalPlayback::slot_clicked_date);
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this, &LocalPlayback::slot_month_change);

    updateControls();
    connect(m_treeView, &QTreeView::doubleClicked, this, &LocalPlayback::slot_doubleClicked);
    connect(this, &LocalPlayback::sig_clicked, this, &LocalPlayback::slot_clicked);
    connect(ui->edit_search, &QLineEdit::textChanged, this, &LocalPlayback::slot_search_tree);
    // The buttons are bound to clicked, which setChecked does not emit, so updateControls can set
    // the check mark of btn_play without pausing or resuming anything.
    connect(ui->btn_play, &QPushButton::clicked, this, &LocalPlayback::slot_click_play);
    connect(ui->btn_stop, &QPushButton::clicked, this, &LocalPlayback::slot_click_stop);
    connect(ui->btn_full, &QPushButton::clicked, this, &LocalPlayback::slot_click_full);
    connect(ui->btn_slow, &QPushButton::clicked, this, &LocalPlayback::slot_slow);
    connect(ui->btn_fast, &QPushButton::clicked, this, &LocalPlayback::slot_fast);
    connect(ui->btn_capture, &QPushButton::clicked, this, &LocalPlayback::slot_capture);
    connect(ui->btn_volume, &QPushButton::clicked, this, &LocalPlayback::slot_clicked_volume);
    ui->btn_play->setToolTip(translate(QStringLiteral("LocalPlayback.Play")));
    ui->btn_stop->setToolTip(translate(QStringLiteral("LocalPlayback.Stop")));
    ui->btn_slow->setToolTip(translate(QStringLiteral("LocalPlayback.Slow")));
    ui->btn_fast->setToolTip(translate(QStringLiteral("LocalPlayback.Fast")));
    ui->btn_capture->setToolTip(translate(QStringLiteral("Preview.Capture")));
    ui->btn_full->setToolTip(translate(QStringLiteral("Preview.FullScreen")));
    ui->btn_volume->setToolTip(translate(QStringLiteral("Preview.Volume")));
}

// The players are closed while the panes, the bar and the controls still exist, because closing
// writes to all of them. The panes are then disconnected, so that no signal sent during their
// deletion reaches a slot of this half-dismantled page.
LocalPlayback::~LocalPlayback()
{
    closeAllPlayback();
    for (VideoWindow *pane : m_panes)
        pane->disconnect(this);
    delete m_timeBar;
    delete m_calendar;
    for (VideoWindow *&pane : m_panes) {
        delete pane;
        pane = nullptr;
    }
    delete m_treeView;
}

QString LocalPlayback::speedText(int speedIndex)
{
    return PlaybackChannel::speedText(speedIndex);
}

// The index must lie from 0 to kPaneCount - 1, so a -1 from indexOf has to be sorted out before
// the call.
StoragePlayer *LocalPlayback::playerOf(int index) const
{
    return playerOfPane(m_panes[size_t(index)]);
}

TREE_PARSE_Node *LocalPlayback::currentNode() const
{
    return m_currentIndex.isValid() ? TreeModel::nodeOf(m_currentIndex) : nullptr;
}

// An invalid index makes currentNode return null but leaves the highlighted row of the tree as it
// was.
void LocalPlayback::setCurrentNode(const QModelIndex &index)
{
    m_currentIndex = index;
    if (index.isValid())
        m_treeView->setCurrentIndex(index);
}

// Gives -1 for a pane that is not in the grid, null included; makeCurrent ignores that value.
int LocalPlayback::indexOf(const VideoWindow *pane) const
{
    for (int i = 0; i < kPaneCount; ++i)
        if (m_panes[size_t(i)] == pane)
            return i;
    return -1;
}

// Moves only the selection. The buttons, speed text, calendar and bar still show the former pane
// until updateControls or slot_video_click runs.
void LocalPlayback::makeCurrent(int index)
{
    if (index < 0 || m_panes[size_t(index)] == m_currentPane)
        return;
    m_currentPane->setSelected(false);
    m_currentPane = m_panes[size_t(index)];
    m_currentPane->setSelected(true);
}

// m_spanList and the bar's first record list are set together here, in searchDay and in
// slot_video_click; changing one alone would let a double click on the bar snap to records that
// are not drawn.
void LocalPlayback::clearBar()
{
    m_spanList.clear();
    m_timeBar->progressBar->recordLists[0] = m_spanList;
    m_timeBar->progressBar->resetCurrentMarker();
    m_timeBar->progressBar->update();
}

// Fetches the days of the month that have records as a bit mask and stores them for the channel.
// With a mask of 0 it returns false and leaves both the calendar and the stored days as they were.
bool LocalPlayback::searchMonth(const QDate &date, const QString &serial, int channel)
{
    const int mask = engine()->searchMonthRecords(serial, channel, date.year(), date.month());
    if (mask == 0)
        return false;
    // The step through quint32 keeps a set top bit from spreading: a mask with only bit 31 set is
    // negative as an int, and widened directly it would set bits 32 to 63 too. This way it becomes
    // 2147483648, one bit.
    m_dayList = PlaybackChannel::daysOfMask(date, qint64(quint32(mask)));
    m_calendar->setRecordDays(m_dayList);
    m_monthDays[keyOf(serial, channel)] = m_dayList;
    return true;
}

// Nothing is changed until records are found, so after a false the bar, the label and the stored
// results still belong to the earlier search. On success the spans and the date text are stored
// under the channel's key, from where slot_video_click restores them.
bool LocalPlayback::searchDay(const QDate &date, const QString &serial, int channel)
{
    QList<OrvexClient_SearchRecord_Param> spans;
    const bool ok = engine()->searchDayRecords(serial, channel, date.year(), date.month(), date.day(), &spans);
    if (!ok || spans.isEmpty())
        return false;
    m_spanList = spans;
    const QString text = date.toString(QStringLiteral("yyyy-MM-dd"));
    PlayProgressBar *bar = m_timeBar->progressBar;
    bar->day = date;
    ui->label_date->setText(text);
    m_dayTexts[keyOf(serial, channel)] = text;
    m_calendar->setSelectedDate(date);
    bar->showOrdinary = true;
    bar->recordLists[0] = m_spanList;
    bar->update();
    m_daySpans[keyOf(serial, channel)] = m_spanList;
    return true;
}

// Takes the first pane without a player: with players in panes 0 and 1 it returns 2. When all are
// taken, pane 0 is closed and used again. The chosen pane is also made current, which openPlayback
// relies on when it refreshes the controls.
int LocalPlayback::choosePane()
{
    for (int i = 0; i < kPaneCount; ++i) {
        if (!playerOf(i)) {
            makeCurrent(i);
            return i;
        }
    }
    makeCurrent(0);
    closePane(0);
    return 0;
}

// Returns a pane to its empty state, and also works on one that has no player. It leaves the timer
// and the controls alone, so callers see to those.
void LocalPlayback::closePane(int index)
{
    VideoWindow *pane = m_panes[size_t(index)];
    if (StoragePlayer *player = playerOfPane(pane)) {
        engine()->closePlayer(player);
        // Cleared along with the player, as a pointer left here would make playerOfPane report a
        // closed player as open.
        pane->setPlaybackSession(nullptr);
    }
    // The map entry has to go before the serial and channel are reset below, since its key is
    // built from them.
    m_paneOfChannel.remove(keyOf(pane->serial(), pane->channel()));
    pane->setPlaying(false);
    pane->setPlayState(kStopped);
    pane->setSerial(QString());
    pane->setChannel(-1);
    pane->update();
}

void LocalPlayback::slot_doubleClicked(QModelIndex index)
{
    if (!index.isValid() || !TreeModel::nodeOf(index))
        return;
    m_currentIndex = index;
    TREE_PARSE_Node *node = currentNode();
    PlaybackChannel::Ref ref = PlaybackChannel::playableChannel(node);
    if (!ref.valid) {
        // Other nodes go on with no serial, so that both searches come back empty.
        if (node->type == TREE_PARSE_Node::Device || node->type == TREE_PARSE_Node::Channel)
            return;
        ref = PlaybackChannel::Ref{QString(), 1, true};
    }
    // A channel already in a pane is not opened twice, as the map holds one pane per channel.
    if (m_paneOfChannel.contains(ref.key()))
        return;
    const QDate today = QDate::currentDate();
    searchMonth(today, ref.serial, ref.channel);
    m_calendar->setSelectedDate(today);
    // Leaving here, before choosePane, means that a day without records never costs a running
    // playback its pane.
    if (!searchDay(today, ref.serial, ref.channel))
        return;
    m_selectedDate = today;
    qint64 start = 0;
    qint64 end = 0;
    PlaybackChannel::spanBounds(m_spanList, &start, &end);
    const int paneIndex = choosePane();
    openPlayback(ref.serial, ref.channel, start, end, paneIndex);
}

// Shows another day of the current node's channel. A channel that already plays keeps its pane and
// gets a new player there; one without records on that day loses its pane.
void LocalPlayback::slot_clicked_date(QDate date)
{
    const PlaybackChannel::Ref ref = PlaybackChannel::playableChannel(currentNode());
    if (!ref.valid)
        return;
    searchMonth(date, ref.serial, ref.channel);
    m_calendar->setSelectedDate(date);
    const QString key = ref.key();
    if (!searchDay(date, ref.serial, ref.channel)) {
        if (m_paneOfChannel.contains(key))
            closePane(m_paneOfChannel.value(key));
        m_paneOfChannel.remove(key);
        return;
    }
    qint64 start = 0;
    qint64 end = 0;
    PlaybackChannel::spanBounds(m_spanList, &start, &end);
    int paneIndex = 0;
    if (m_paneOfChannel.contains(key)) {
        // The index is read before closePane, which removes this very entry from the map.
        paneIndex = m_paneOfChannel.value(key);
        makeCurrent(paneIndex);
        closePane(paneIndex);
    } else {
        paneIndex = choosePane();
    }
    openPlayback(ref.serial, ref.channel, start, end, paneIndex);
}

// Turning the page searches only the month, for which its first day stands in. Months after the
// current one are skipped; neither the panes nor the selected day change.
void LocalPlayback::slot_month_change(int year, int month)
{
    const QDate today = QDate::currentDate();
    if (year > today.year() || (year == today.year() && month > today.month()))
        return;
    const PlaybackChannel::Ref ref = PlaybackChannel::playableChannel(currentNode());
    if (ref.valid)
        searchMonth(QDate(year, month, 1), ref.serial, ref.channel);
}

// Expects a pane that is already empty and current. The serial, the channel and the map entry are
// set only once a player exists, so a failed opening leaves the pane free for the next choosePane.
void LocalPlayback::openPlayback(const QString &serial, int channel, qint64 start, qint64 end, int paneIndex)
{
    VideoWindow *pane = m_panes[size_t(paneIndex)];
    StoragePlayer *player = engine()->openPlayer(serial, channel, start, end, pane->videoWidget());
    pane->setPlaybackSession(player);
    if (!player)
        return;
    engine()->play(player);
    pane->setSerial(serial);
    pane->setChannel(channel);
    pane->setPlayState(kPlaying);
    // Index 4 is the middle of the range 0 to 8 that slot_slow and slot_fast keep to, so a new
    // playback has four steps each way.
    pane->setSpeedIndex(4);
    pane->setPlaying(true);
    m_paneOfChannel[keyOf(serial, channel)] = paneIndex;
    // One timer serves all panes. It starts with the first playback and ends when the map of panes
    // is empty.
    if (m_timerId == 0)
        m_timerId = startTimer(1000);
    // Comes after the session and play state are set, because the buttons are enabled and the
    // tooltip chosen from them.
    updateControls();
    engine()->setSound(player, m_soundOn && ui->slider_volume->value() != 0);
    m_soundPane = m_soundOn ? paneIndex : -1;
}

// Derives the buttons, the tooltip and the speed text from the current pane. With the sound switch
// on it also applies the sound setting to that pane's player, so a mere change of pane reaches the
// engine as well.
void LocalPlayback::updateControls()
{
    const QList<QPushButton *> buttons{ui->btn_play,    ui->btn_stop, ui->btn_slow,
                                       ui->btn_fast, ui->btn_capture, ui->btn_full};
    if (StoragePlayer *player = playerOfPane(m_currentPane)) {
        for (QPushButton *b : buttons)
            b->setEnabled(true);
        const bool paused = m_currentPane->playState() == kPaused;
        ui->btn_play->setChecked(!paused);
        ui->btn_play->setToolTip(translate(paused ? QStringLiteral("LocalPlayback.Play")
                                                  : QStringLiteral("LocalPlayback.Pause")));
        if (m_soundOn) {
            engine()->setSound(player, ui->slider_volume->value() != 0);
            m_soundPane = indexOf(m_currentPane);
        }
    } else {
        ui->btn_play->setChecked(false);
        for (QPushButton *b : buttons)
            b->setEnabled(false);
        if (m_soundPane >= 0)
            m_soundPane = -1;
    }
    ui->label_speed->setText(speedText(m_currentPane->speedIndex()));
}

// Brings the calendar, the bar and the tree in line with a pane. An empty serial means an idle
// pane and clears the display; otherwise the stored results of its channel are shown, and whatever
// was never found for it is shown blank.
void LocalPlayback::slot_video_click(QString serial, int channel)
{
    updateControls();
    if (serial.isEmpty()) {
        clearBar();
        m_dayList.clear();
        m_calendar->setRecordDays(m_dayList);
        m_timeBar->progressBar->day = QDate::currentDate();
        ui->label_date->clear();
        return;
    }
    const QModelIndex index = findTreeIndex(serial, channel);
    if (index.isValid())
        setCurrentNode(index);
    const QString key = keyOf(serial, channel);
    if (m_daySpans.contains(key)) {
        m_spanList = m_daySpans.value(key);
    } else {
        m_spanList.clear();
        m_timeBar->progressBar->resetCurrentMarker();
    }
    m_timeBar->progressBar->recordLists[0] = m_spanList;
    m_timeBar->progressBar->update();
    m_dayList = m_monthDays.value(key);
    m_calendar->setRecordDays(m_dayList);
    if (m_dayTexts.contains(key)) {
        const QString text = m_dayTexts.value(key);
        // The pattern must stay the same as the one searchDay writes with, or the text would parse
        // to an invalid date.
        m_selectedDate = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        m_calendar->setSelectedDate(m_selectedDate);
        m_timeBar->progressBar->day = m_selectedDate;
        ui->label_date->setText(text);
    } else {
        m_timeBar->progressBar->day = QDate::currentDate();
        ui->label_date->clear();
    }
}

// A single click starts no playback. It brings forward the pane that already shows the channel, if
// there is one, and marks the stored days, or none when the channel has not been searched yet.
void LocalPlayback::slot_clicked(QModelIndex index)
{
    if (!index.isValid() || !TreeModel::nodeOf(index))
        return;
    setCurrentNode(index);
    const PlaybackChannel::Ref ref = PlaybackChannel::namedChannel(currentNode());
    const QString key = ref.valid ? ref.key() : QString();
    if (m_paneOfChannel.contains(key)) {
        const int i = m_paneOfChannel.value(key);
        makeCurrent(i);
        slot_video_click(m_panes[size_t(i)]->serial(), m_panes[size_t(i)]->channel());
    }
    if (m_monthDays.contains(key)) {
        m_calendar->setRecordDays(m_monthDays.value(key));
    } else {
        m_dayList.clear();
        m_calendar->setRecordDays(m_dayList);
    }
}

void LocalPlayback::slot_search_tree(QString text)
{
    // A hit is handled like a click on the tree's current row, so searching can also change the
    // current pane.
    if (m_treeView->searchTree(text, QModelIndex()))
        slot_clicked(m_treeView->currentIndex());
}

// Moves the bar along with the current pane only; other panes play on unseen by it. Timers other
// than this page's go to the base class.
void LocalPlayback::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    StoragePlayer *player = playerOfPane(m_currentPane);
    if (!player)
        return;
    const int t = int(engine()->currentTime(player));
    m_timeBar->progressBar->selectedTime = t;
    m_timeBar->progressBar->setCurrentTime(t);
    m_timeBar->progressBar->update();
}

void LocalPlayback::slot_timebar_dbclicked()
{
    StoragePlayer *player = playerOfPane(m_currentPane);
    if (m_spanList.isEmpty() || !player)
        return;
    // In the paused state this call can only resume, so the jump below is made on a running
    // player.
    if (m_currentPane->playState() == kPaused)
        slot_click_play();
    // The chosen time is first moved by snapToRecord, then written back to the bar, so that the
    // marker and the player go to the same moment.
    const int t = int(PlaybackChannel::snapToRecord(m_spanList, m_timeBar->progressBar->selectedTime));
    m_timeBar->progressBar->selectedTime = t;
    m_timeBar->progressBar->setCurrentTime(t);
    m_timeBar->progressBar->update();
    engine()->seek(player, qint64(t));
}

void LocalPlayback::slot_click_play()
{
    StoragePlayer *player = playerOfPane(m_currentPane);
    if (!player)
        return;
    if (m_currentPane->playState() == kPaused) {
        engine()->play(player);
        m_currentPane->setPlayState(kPlaying);
        ui->btn_play->setToolTip(translate(QStringLiteral("LocalPlayback.Pause")));
    } else if (m_currentPane->playState() == kPlaying) {
        engine()->pause(player);
        m_currentPane->setPlayState(kPaused);
        ui->btn_play->setToolTip(translate(QStringLiteral("LocalPlayback.Play")));
    }
}

void LocalPlayback::slot_click_stop()
{
    if (!playerOfPane(m_currentPane))
        return;
    closePane(indexOf(m_currentPane));
    m_dayList.clear();
    m_calendar->setRecordDays(m_dayList);
    clearBar();
    // The timer goes on while another pane still has a channel, since selecting that pane needs it
    // to move the bar.
    if (m_paneOfChannel.isEmpty() && m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    updateControls();
}

// Lowers the speed by one index and one engine step together, for example from 4 to 3, so that the
// text matches the player. It stops at 0; an index below that is only set to 0, without an engine
// step.
void LocalPlayback::slot_slow()
{
    StoragePlayer *player = playerOfPane(m_currentPane);
    const int index = m_currentPane->speedIndex();
    if (!player || index == 0)
        return;
    if (index < 0) {
        m_currentPane->setSpeedIndex(0);
        ui->label_speed->setText(speedText(0));
        return;
    }
    m_currentPane->setSpeedIndex(index - 1);
    engine()->slow(player);
    ui->label_speed->setText(speedText(index - 1));
}

// The counterpart of slot_slow, with 8 as its upper end: 7 goes to 8 with an engine step, and at 8
// nothing happens.
void LocalPlayback::slot_fast()
{
    StoragePlayer *player = playerOfPane(m_currentPane);
    const int index = m_currentPane->speedIndex();
    if (!player || index == 8)
        return;
    if (index > 8) {
        m_currentPane->setSpeedIndex(8);
        ui->label_speed->setText(speedText(8));
        return;
    }
    m_currentPane->setSpeedIndex(index + 1);
    engine()->fast(player);
    // Coming up from 3 to 4, the index a playback starts with, the sound setting is applied again
    // if the switch is on.
    if (index + 1 == 4 && m_soundOn) {
        engine()->setSound(player, ui->slider_volume->value() != 0);
        m_soundPane = indexOf(m_currentPane);
    }
    ui->label_speed->setText(speedText(index + 1));
}

void LocalPlayback::slot_capture()
{
    m_currentPane->slot_capture();
}

void LocalPlayback::slot_clicked_volume()
{
    StoragePlayer *player = playerOfPane(m_currentPane);
    if (!player)
        return;
    // Flipped only when the current pane has a player. The switch belongs to the page, so
    // playbacks opened later follow it too.
    m_soundOn = !m_soundOn;
    engine()->setSound(player, m_soundOn && ui->slider_volume->value() != 0);
    m_soundPane = m_soundOn ? indexOf(m_currentPane) : -1;
}

// Shows either the current pane alone or a grid of two by two, and records which in m_singleMode
// so that later resizes repeat the same choice.
void LocalPlayback::layoutWindows(int count)
{
    if (count > kPaneCount)
        return;
    const QSize area = m_areaFullScreen ? ui->widget_video->size()
                                        : QSize(qMax(1, ui->widget_video->width()), qMax(1, ui->widget_video->height()));
    // Every pane is first shrunk to one pixel; in single mode the ones not shown stay that way
    // rather than being hidden.
    for (VideoWindow *pane : m_panes)
        pane->setGeometry(0, 0, 1, 1);
    if (count == 1) {
        m_singleMode = true;
        m_singleIndex = indexOf(m_currentPane);
        m_currentPane->setGeometry(0, 0, area.width(), area.height());
        return;
    }
    if (count != 4)
        return;
    m_singleMode = false;
    m_singleIndex = -1;
    const int n = int(std::ceil(std::sqrt(4.0)));
    // Cells are 2 pixels apart, and the last column and row take what the division leaves. A width
    // of 1001 gives (1001 - 4 + 2) / 2 = 499 for the first column; the second starts at 501 and
    // gets 1001 - 501 = 500, ending exactly at the edge.
    const int cellW = (area.width() - 2 * n + 2) / n;
    const int cellH = (area.height() - 2 * n + 2) / n;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const int w = c == n - 1 ? area.width() - (cellW + 2) * (n - 1) : cellW;
            const int h = r == n - 1 ? area.height() - (cellH + 2) * (n - 1) : cellH;
            m_panes[size_t(r * n + c)]->setGeometry((cellW + 2) * c, (cellH + 2) * r, w, h);
        }
    }
}

void LocalPlayback::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutWindows(m_singleMode ? 1 : 4);
}

void LocalPlayback::slot_video_dbClick()
{
    // While a pane is a full-screen window of its own, a new layout would resize that window, so
    // the double click is ignored.
    if (!m_paneFullScreen)
        layoutWindows(m_singleMode ? 4 : 1);
}

// Picks what fills the screen: the current pane in single mode, else the one pane that has a
// player, else the whole grid. In single mode a current pane without a player leaves everything as
// it is.
void LocalPlayback::slot_click_full()
{
    m_fullPaneIndex = -1;
    if (m_singleMode) {
        m_fullPaneIndex = indexOf(m_currentPane);
    } else {
        for (int i = 0; i < kPaneCount; ++i) {
            if (!playerOf(i))
                continue;
            // A second player rules out a single pane. With players in 1 and 3, the index is 1
            // until the loop reaches 3, then falls back to -1 and the grid is taken.
            if (m_fullPaneIndex >= 0) {
                m_fullPaneIndex = -1;
                break;
            }
            m_fullPaneIndex = i;
        }
    }
    if (m_fullPaneIndex < 0) {
        if (!m_areaFullScreen) {
            m_areaFullScreen = true;
            ui->widget_video->setFocusPolicy(Qt::StrongFocus);
            // Full screen works only on a window, so the widget is made one first. Changing the
            // flags hides it, which is why the show call has to follow. Strong focus lets it
            // receive the Escape key that eventFilter waits for.
            ui->widget_video->setWindowFlags(Qt::Dialog);
            ui->widget_video->showFullScreen();
            layoutWindows(kPaneCount);
        }
        return;
    }
    VideoWindow *pane = m_panes[size_t(m_fullPaneIndex)];
    if (playerOfPane(pane)) {
        pane->setFocusPolicy(Qt::StrongFocus);
        pane->setWindowFlags(Qt::Dialog);
        pane->showFullScreen();
        m_paneFullScreen = true;
    }
}

// Turns the full-screen widget back into a child and restores the layout that m_singleMode
// remembers. With nothing in full screen it returns early, so a stray Escape does no harm.
void LocalPlayback::slot_exit_full()
{
    if (m_areaFullScreen) {
        ui->widget_video->setWindowFlags(Qt::SubWindow);
        ui->widget_video->showNormal();
        m_areaFullScreen = false;
    } else if (m_paneFullScreen && m_fullPaneIndex >= 0) {
        VideoWindow *pane = m_panes[size_t(m_fullPaneIndex)];
        pane->setWindowFlags(Qt::SubWindow);
        pane->showNormal();
        m_paneFullScreen = false;
    } else {
        return;
    }
    layoutWindows(m_singleMode ? 1 : kPaneCount);
}

// Only listens: the events are passed on to the base class, so the tree still selects and the
// video area still resizes. A press on an empty part of the tree is not reported.
bool LocalPlayback::eventFilter(QObject *watched, QEvent *event)
{
    if (m_treeView && watched == m_treeView->viewport() && event->type() == QEvent::MouseButtonPress) {
        const QModelIndex index = m_treeView->indexAt(static_cast<QMouseEvent *>(event)->pos());
        if (index.isValid())
            emit sig_clicked(index);
    } else if (watched == ui->widget_video && event->type() == QEvent::KeyRelease
               && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // The page's own resizeEvent does not cover this case, because the video area also changes
        // size by itself, as when it becomes a full-screen window.
        slot_exit_full();
    } else if (watched == ui->widget_video && event->type() == QEvent::Resize) {
        layoutWindows(m_singleMode ? 1 : 4);
    }
    return QWidget::eventFilter(watched, event);
}

// Ends every playback and then the timer, but keeps the stored months, days and spans. The
// destructor calls it too, so it may use only what still exists at that point.
void LocalPlayback::closeAllPlayback()
{
    noteStandInCall(QStringLiteral("LocalPlayback::closeAllPlayback"));
    clearBar();
    for (int i = 0; i < kPaneCount; ++i)
        if (playerOf(i))
            closePane(i);
    if (m_paneOfChannel.isEmpty() && m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    updateControls();
}
