#pragma once

#include "SearchRecordParam.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QWidget>

#include <array>
#include <memory>

class MyCalendarWidget;
class StoragePlayer;
class TimeBar;
class TreeView;
class TREE_PARSE_Node;
class VideoWindow;

namespace Ui {
class LocalPlayback;
}

// The page on which the operator plays back the client's own recordings: the record
// calendar and the device tree on the left, four panes each with a local player of the
// recording engine, the controls and the time line. Searches go to the engine on the
// GUI thread; its players read their files on threads of their own. The last search of
// every channel is kept, so that selecting a pane or a tree node shows that channel's
// day and month again.
class LocalPlayback : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPaneCount = 4;

    explicit LocalPlayback(QWidget *parent = nullptr);
    ~LocalPlayback() override;

    // Closes every playback of the page.
    void closeAllPlayback();

    // Read by tests and the screenshot tool.
    VideoWindow *pane(int index) const { return m_panes[size_t(index)]; }
    VideoWindow *currentPane() const { return m_currentPane; }
    TimeBar *timeBar() const { return m_timeBar; }
    MyCalendarWidget *calendar() const { return m_calendar; }
    TreeView *treeView() const { return m_treeView; }
    const QMap<QString, int> &paneOfChannel() const { return m_paneOfChannel; }
    const QList<OrvexClient_SearchRecord_Param> &spanList() const { return m_spanList; }
    bool isTimerRunning() const { return m_timerId != 0; }
    StoragePlayer *playerOf(int index) const;
    void setCurrentNode(const QModelIndex &index);

    static QString speedText(int speedIndex);

signals:
    void sig_clicked(QModelIndex index);

public slots:
    void slot_doubleClicked(QModelIndex index);
    void slot_clicked(QModelIndex index);
    void slot_timebar_dbclicked();
    void slot_video_click(QString serial, int channel);
    void slot_video_dbClick();
    void slot_clicked_date(QDate date);
    void slot_month_change(int year, int month);
    void slot_click_play();
    void slot_click_stop();
    void slot_click_full();
    void slot_exit_full();
    void slot_search_tree(QString text);
    void slot_slow();
    void slot_fast();
    void slot_capture();
    void slot_clicked_volume();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool searchMonth(const QDate &date, const QString &serial, int channel);
    bool searchDay(const QDate &date, const QString &serial, int channel);
    void openPlayback(const QString &serial, int channel, qint64 start, qint64 end, int paneIndex);
    void updateControls();
    void layoutWindows(int count);
    TREE_PARSE_Node *currentNode() const;
    int indexOf(const VideoWindow *pane) const;
    void makeCurrent(int index);
    // Closes the pane's player and forgets its channel; the pane stays where it is.
    void closePane(int index);
    int choosePane();
    void clearBar();

    std::unique_ptr<Ui::LocalPlayback> ui;
    QPersistentModelIndex m_currentIndex;
    TreeView *m_treeView = nullptr;
    TimeBar *m_timeBar = nullptr;
    MyCalendarWidget *m_calendar = nullptr;
    std::array<VideoWindow *, kPaneCount> m_panes{};
    QDate m_selectedDate;
    QList<QDate> m_dayList;
    QList<OrvexClient_SearchRecord_Param> m_spanList;
    bool m_singleMode = false;
    int m_singleIndex = -1;
    int m_timerId = 0;
    bool m_paneFullScreen = false;
    bool m_soundOn = false;
    int m_soundPane = -1;
    int m_fullPaneIndex = -1;
    bool m_areaFullScreen = false;
    VideoWindow *m_currentPane = nullptr;
    QMap<QString, int> m_paneOfChannel;
    QMap<QString, QList<OrvexClient_SearchRecord_Param>> m_daySpans;
    QMap<QString, QString> m_dayTexts;
    QMap<QString, QList<QDate>> m_monthDays;
};
