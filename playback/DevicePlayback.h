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

class BackupWriter;
class MulitWindow;
class MyCalendarWidget;
class QLabel;
class QThread;
class RecordSearchWorker;
class TimeBar;
class TreeView;
class TREE_PARSE_Node;
class VideoWindow;
struct StreamSession;

namespace Ui {
class DevicePlayback;
}

// The page on which the operator finds and plays recordings stored on devices: the
// record calendar, the device tree and the backup panel on the left, the panes, the
// controls and the time line on the right. Searches run on a worker thread the page
// owns and come back as queued results, which the page keeps per channel (serial and
// channel number) so that a tree node or a pane shows its channel again without a new
// search. Results for a channel the operator has left only fill those caches.
class DevicePlayback : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kAllRecordTypes = 0x3FFFFF;

    explicit DevicePlayback(QWidget *parent = nullptr);
    ~DevicePlayback() override;

    // Closes every playback of the page.
    void closeAllPlayback();

    // The stream library's data callback of the backup session; user names the writer.
    static void backupDataCallback(int reserved, int dataType, unsigned int param, char *frame, int length,
                                   void *user);

    // The backup session plays 2^speed times faster than recorded (0, normal, unless a
    // test asks for more, so that minutes of recording back up in seconds).
    static void setBackupSpeed(int speed);

    // Read by tests and the screenshot tool.
    MulitWindow *grid() const { return m_grid; }
    TimeBar *timeBar() const { return m_timeBar; }
    MyCalendarWidget *calendar() const { return m_calendar; }
    TreeView *treeView() const { return m_treeView; }
    const QMap<QString, int> &paneOfChannel() const { return m_paneOfChannel; }
    const QMap<QString, QList<OrvexClient_SearchRecord_Param>> &daySpans() const { return m_daySpans; }
    const QMap<QString, QList<QDate>> &monthDays() const { return m_monthDays; }
    const QList<OrvexClient_SearchRecord_Param> &spanList() const { return m_spanList; }
    QLabel *noRecordingsNotice() const { return m_noRecordings; }
    bool isBackupRunning() const { return m_backupRunning; }
    QString backupDir() const { return m_backupDir; }
    QThread *workerThread() const { return m_workerThread; }
    // The node the page acts on (the tree's current one for the page).
    void setCurrentNode(const QModelIndex &index);

signals:
    void sig_load_failed();
    void sig_stop_load();
    void sig_set_per(int percent);
    void sig_search_by_month(QDate date, QString serial, int channel);
    void sig_search_time(QDate date, QString serial, int channel, int recordTypes, int condition, bool inPlace);

public slots:
    void slot_search_tree(QString text);
    void slot_change_backup_show();
    void slot_doubleClicked(QModelIndex index);
    void slot_convention_change(int state);
    void slot_move_change(int state);
    void slot_alarm_change(int state);
    void slot_intelligent_change(int state);
    void slot_playback_open_success(QString key, int index);
    void slot_click_window(QString serial, int channel);
    void slot_clicked_date(QDate date);
    void slot_month_change(int year, int month);
    void slot_close_playback(QString serial, int channel, int index);
    void slot_timebar_dbclicked();
    void slot_click_play();
    void slot_click_stop();
    void slot_click_fast();
    void slot_click_slow();
    void slot_click_capture();
    void slot_click_full();
    void slot_exit_full();
    void slot_clicked_volume();
    void slot_value_changed(int value);
    void slot_load_start();
    void slot_load_stop();
    void slot_load_failed();
    void slot_set_per(int percent);
    void slot_click_video();
    void slot_search_by_month_result(QDate date, QString serial, int channel, int dayMask);
    void slot_search_time_result(QDate date, QString serial, int channel, QList<OrvexClient_SearchRecord_Param> spans,
                                 bool inPlace);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void initControls();
    void updateControls();
    void startWorker();
    void stopWorker();
    TREE_PARSE_Node *currentNode() const;
    // The key of the channel the operator is on: the current tree node's.
    QString currentKey() const;
    void showBarSpans();
    void clearBar();
    void forgetKey(const QString &key);
    // The notice over the panes that the channel has no recordings on the day searched.
    void showNoRecordings(const QDate &date);
    void hideNoRecordings();
    void placeNoRecordings();

    // Backup state: touched by the GUI thread; the callback's side lives in the writer.
    bool m_backupRunning = false;
    StreamSession *m_backupSession = nullptr;
    QString m_backupSerial;
    int m_backupChannel = 0;
    QString m_backupDir;
    qint64 m_backupBegin = 0;
    qint64 m_backupEnd = 0;
    int m_backupPercent = 0;
    std::shared_ptr<BackupWriter> m_backupWriter;
    int m_backupQuietTimerId = 0;   // watches for a stream that ended before the span did

    std::unique_ptr<Ui::DevicePlayback> ui;
    QThread *m_workerThread = nullptr;
    RecordSearchWorker *m_worker = nullptr;
    QPersistentModelIndex m_currentIndex;
    TreeView *m_treeView = nullptr;
    MulitWindow *m_grid = nullptr;
    TimeBar *m_timeBar = nullptr;
    QLabel *m_noRecordings = nullptr;
    MyCalendarWidget *m_calendar = nullptr;
    int m_paneCount = 4;
    QList<QDate> m_dayList;
    QList<OrvexClient_SearchRecord_Param> m_spanList;
    QMap<QString, int> m_paneOfChannel;
    QMap<QString, QList<OrvexClient_SearchRecord_Param>> m_daySpans;
    QMap<QString, QString> m_dayTexts;
    QMap<QString, QList<QDate>> m_monthDays;
    std::array<bool, 4> m_recordTypeShown{{true, true, true, true}};
    int m_timerId = 0;
    bool m_soundOn = true;
    bool m_areaFullScreen = false;
    int m_fullPaneIndex = -1;
};
