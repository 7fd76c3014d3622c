// The device-playback page against a simulated recorder: month and day searches reach
// the calendar, the time line and a pane; pause, speed and seek reach the RTSP session;
// an empty day closes the channel's pane and says so over the panes; late answers for a
// channel the operator has left only fill the caches; a reused pane drops its old
// channel; the page goes away with a search still waiting for the device.
#include "DevicePlayback.h"
#include "HintSeam.h"
#include "MulitWindow.h"
#include "MyCalendarWidget.h"
#include "PlayProgressBar.h"
#include "PlaybackChannel.h"
#include "PlaybackSimFixture.h"
#include "TimeBar.h"
#include "TempProgramDir.h"
#include "Translate.h"
#include "TreeModel.h"
#include "TreeView.h"
#include "VideoWindow.h"

#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

class TestDevicePlayback : public QObject
{
    Q_OBJECT

private:
    PlaybackSimFixture m_sim;
    QDate m_today;
    QDate m_earlier; // a day of this month before today with a recording, or invalid

    QString key(int ch) const { return PlaybackChannel::keyOf(m_sim.serial, ch); }
    // A time as the recorder's playback address carries it: in the recorder's own time.
    QString utc(qint64 t) const
    {
        return QDateTime::fromSecsSinceEpoch(t + m_sim.deviceOffset(), Qt::UTC).toString("yyyyMMddHHmmss");
    }

private slots:
    void initTestCase()
    {
        QFile english(sourceResourcesDir() + "/language/en-ww.json");
        QVERIFY(english.open(QIODevice::ReadOnly));
        g_languageTable = QJsonDocument::fromJson(english.readAll()).object();
        QVERIFY(!g_languageTable.isEmpty());
        QVERIFY(m_sim.setUp());
        m_today = QDate::currentDate();
        m_earlier = m_today.day() > 1 ? m_today.addDays(-1) : QDate();
        using P = PlaybackSimFixture;
        QList<std::array<qint64, 3>> records{{1, P::at(m_today, 8, 0), P::at(m_today, 9, 0)},
                                             {2, P::at(m_today, 10, 0), P::at(m_today, 10, 30)}};
        if (m_earlier.isValid())
            records.append({4, P::at(m_earlier, 12, 0), P::at(m_earlier, 12, 10)});
        for (int ch = 1; ch <= 5; ++ch)
            QVERIFY(m_sim.setRecords(ch, records));
    }

    void cleanupTestCase()
    {
        m_sim.tearDown();
        g_languageTable = QJsonObject();
    }



    void searchPlayPauseSpeedSeek()
    {
        DevicePlayback page;
        page.resize(1280, 800);
        page.show();
        const QModelIndex ch2 = findTreeIndex(m_sim.serial, 2);
        QVERIFY(ch2.isValid());
        page.setCurrentNode(ch2);
        page.slot_doubleClicked(ch2);
        QTRY_VERIFY_WITH_TIMEOUT(page.paneOfChannel().contains(key(2)), 15000);

        // The month's days on the calendar, the day's spans on the time line.
        QTRY_VERIFY(page.calendar()->recordDays.contains(m_today));
        if (m_earlier.isValid())
            QVERIFY(page.calendar()->recordDays.contains(m_earlier));
        QCOMPARE(page.calendar()->recordDays.size(), m_earlier.isValid() ? 2 : 1);
        PlayProgressBar *bar = page.timeBar()->progressBar;
        QCOMPARE(bar->recordLists[0].size(), 2);
        QCOMPARE(bar->recordLists[0].at(1).recordType, 2);
        QCOMPARE(bar->day, m_today);
        QCOMPARE(page.findChild<QLabel *>("label_date")->text(), m_today.toString("yyyy-MM-dd"));
        VideoWindow *pane = page.grid()->window(page.paneOfChannel().value(key(2)));
        QVERIFY(pane->isPlaying());
        QCOMPARE(pane->channel(), 2);
        QVERIFY(page.findChild<QPushButton *>("btn_play")->isEnabled());
        // The whole day's spans were asked for.
        using P = PlaybackSimFixture;
        const QString whole = QStringLiteral("start=%1&stop=%2").arg(utc(P::at(m_today, 8, 0)), utc(P::at(m_today, 10, 30)));
        QTRY_VERIFY2(m_sim.rtsp("DESCRIBE").join(' ').contains(whole), qPrintable(m_sim.rtsp("DESCRIBE").join(' ') + " / " + whole));
        QTRY_VERIFY_WITH_TIMEOUT(pane->currentTime() >= P::at(m_today, 8, 0), 15000);
        // Double-clicking the playing channel again searches nothing.
        page.slot_doubleClicked(ch2);
        QCOMPARE(page.paneOfChannel().size(), 1);

        // Pause and resume reach the session.
        QVERIFY(m_sim.nvr->clearRtspLog());
        page.slot_click_play();
        QCOMPARE(pane->playState(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!m_sim.rtsp("PAUSE").isEmpty(), 10000);
        page.slot_click_play();
        QCOMPARE(pane->playState(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_sim.rtsp("PLAY").isEmpty(), 10000);

        // Two steps faster: 4X, a Scale of 4 on the connection.
        page.slot_click_fast();
        page.slot_click_fast();
        QCOMPARE(page.findChild<QLabel *>("label_speed")->text(), QStringLiteral("4X"));
        QCOMPARE(pane->speedIndex(), 6);
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.rtsp("PLAY").join(' ').contains(QRegularExpression("\\|4(\\.0+)?\\b")), 10000);
        // The nine labels, and no step beyond either end.
        for (int i = 0; i < 4; ++i)
            page.slot_click_fast();
        QCOMPARE(pane->speedIndex(), 8);
        QCOMPARE(page.findChild<QLabel *>("label_speed")->text(), QStringLiteral("16X"));
        for (int i = 0; i < 10; ++i)
            page.slot_click_slow();
        QCOMPARE(pane->speedIndex(), 0);
        QCOMPARE(page.findChild<QLabel *>("label_speed")->text(), QStringLiteral("1/16X"));

        // A double click on the gap between the spans plays from the next span's start.
        QVERIFY(m_sim.nvr->clearRtspLog());
        bar->selectedTime = int(P::at(m_today, 9, 30));
        page.slot_timebar_dbclicked();
        QCOMPARE(bar->selectedTime, int(P::at(m_today, 10, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.rtsp("DESCRIBE").join(' ').contains(
                                     QStringLiteral("start=%1&stop=%2").arg(utc(P::at(m_today, 10, 0)),
                                                                            utc(P::at(m_today, 10, 30)))),
                                 10000);
        QVERIFY(page.paneOfChannel().contains(key(2)));
        QCOMPARE(pane->speedIndex(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(pane->currentTime() >= P::at(m_today, 10, 0), 15000);

        // A day without recordings closes the channel's pane and forgets it, and says
        // so in the selected pane above an empty time line of that day.
        QLabel *notice = page.noRecordingsNotice();
        QVERIFY(!notice->isVisible());
        const QDate empty = m_today.day() > 2 ? m_today.addDays(-2) : m_today.addDays(1);
        page.slot_clicked_date(empty);
        QTRY_VERIFY_WITH_TIMEOUT(!page.paneOfChannel().contains(key(2)), 15000);
        QVERIFY(!pane->isPlaying());
        QVERIFY(!page.daySpans().contains(key(2)));
        QVERIFY(!page.findChild<QPushButton *>("btn_play")->isEnabled());
        QTRY_VERIFY(notice->isVisible());
        QCOMPARE(notice->text(), translate("DevicePlayback.NoRecordings").arg(empty.toString("yyyy-MM-dd")));
        QVERIFY(notice->text().startsWith("No recordings"));
        // Inside the selected pane, whole, clear of its selection frame: neither the
        // other panes nor the dividers carry it.
        const auto inGrid = [&](const QWidget *w) { return QRect(w->mapTo(page.grid(), QPoint(0, 0)), w->size()); };
        const VideoWindow *selected = page.grid()->currentWindow();
        QVERIFY(selected && selected->isSelected());
        QVERIFY2(inGrid(selected).contains(notice->geometry()),
                 qPrintable(QStringLiteral("notice %1,%2 %3x%4 outside the pane")
                                .arg(notice->x()).arg(notice->y()).arg(notice->width()).arg(notice->height())));
        for (const QFrame *line : selected->findChildren<QFrame *>(QRegularExpression("^line_")))
            QVERIFY2(!inGrid(line).intersects(notice->geometry()), qPrintable(line->objectName()));
        QVERIFY(notice->height() >= notice->heightForWidth(notice->width()));
        page.resize(1000, 700); // the grid resized: the notice follows its pane
        QTRY_VERIFY(inGrid(selected).contains(notice->geometry()));
        QVERIFY(bar->recordLists[0].isEmpty());
        QCOMPARE(bar->day, empty);
        QCOMPARE(page.findChild<QLabel *>("label_date")->text(), empty.toString("yyyy-MM-dd"));

        // A day with recordings takes the notice away again.
        page.slot_clicked_date(m_today);
        QTRY_VERIFY_WITH_TIMEOUT(page.paneOfChannel().contains(key(2)), 15000);
        QVERIFY(!notice->isVisible());
    }

    void lateAnswersAndReusedPanes()
    {
        DevicePlayback page;
        page.resize(1280, 800);
        page.show();
        using P = PlaybackSimFixture;
        const QList<OrvexClient_SearchRecord_Param> spans{{1, int(P::at(m_today, 8, 0)), int(P::at(m_today, 9, 0))}};
        // The operator is on channel 1; an answer for channel 3 fills the caches only.
        page.setCurrentNode(findTreeIndex(m_sim.serial, 1));
        page.slot_search_time_result(m_today, m_sim.serial, 3, spans, false);
        page.slot_search_by_month_result(m_today, m_sim.serial, 3, 1 << (m_today.day() - 1));
        QVERIFY(page.daySpans().contains(key(3)));
        QVERIFY(page.monthDays().contains(key(3)));
        QVERIFY(page.paneOfChannel().isEmpty());
        QVERIFY(page.timeBar()->progressBar->recordLists[0].isEmpty());
        QVERIFY(page.calendar()->recordDays.isEmpty());
        // A tree press on channel 3 shows what was kept.
        const QModelIndex ch3 = findTreeIndex(m_sim.serial, 3);
        QTest::mousePress(page.treeView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          page.treeView()->visualRect(ch3).center());
        QCOMPARE(page.timeBar()->progressBar->recordLists[0].size(), 1);
        QCOMPARE(page.calendar()->recordDays, QList<QDate>{m_today});

        // Four channels fill the four panes; a fifth open reuses pane 0 and its old
        // channel is dropped.
        for (int ch : {1, 2, 3, 4}) {
            page.setCurrentNode(findTreeIndex(m_sim.serial, ch));
            page.slot_search_time_result(m_today, m_sim.serial, ch, spans, false);
            QVERIFY2(page.paneOfChannel().contains(key(ch)), qPrintable(QString::number(ch) + m_sim.rtsp("DESCRIBE").join(' ')));
        }
        QCOMPARE(page.paneOfChannel().size(), 4);
        QCOMPARE(page.paneOfChannel().value(key(1)), 0);
        PlaybackOpenParam fifth;
        fifth.serial = m_sim.serial;
        fifth.channel = 5;
        fifth.startTime = spans[0].startTime;
        fifth.stopTime = spans[0].endTime;
        page.grid()->openPlayback(fifth);
        QCOMPARE(page.paneOfChannel().value(key(5)), 0);
        QVERIFY(!page.paneOfChannel().contains(key(1)));
        QVERIFY(!page.daySpans().contains(key(1)));
        // A late empty day for channel 3 while the operator is on channel 4: its pane plays on.
        page.setCurrentNode(findTreeIndex(m_sim.serial, 4));
        page.slot_search_time_result(m_today.addDays(-1), m_sim.serial, 3, {}, true);
        QVERIFY(page.paneOfChannel().contains(key(3)));
        QVERIFY(!page.noRecordingsNotice()->isVisible());
        QVERIFY(page.grid()->window(page.paneOfChannel().value(key(3)))->isPlaying());
        page.closeAllPlayback();
        QVERIFY(page.paneOfChannel().isEmpty());
    }

    void monthPaging()
    {
        DevicePlayback page;
        page.setCurrentNode(findTreeIndex(m_sim.serial, 2));
        QSignalSpy searches(&page, &DevicePlayback::sig_search_by_month);
        const QDate next = m_today.addMonths(1);
        page.slot_month_change(next.year(), next.month());
        page.slot_month_change(m_today.year() + 1, 1);
        QCOMPARE(searches.count(), 0);
        page.slot_month_change(m_today.year() - 1, 12);
        QCOMPARE(searches.count(), 1);
        // Bits past the month's end mark nothing.
        page.slot_search_by_month_result(QDate(2025, 4, 1), m_sim.serial, 2, int((1u << 30) | (1u << 29) | 1u));
        QCOMPARE(page.calendar()->recordDays, (QList<QDate>{QDate(2025, 4, 1), QDate(2025, 4, 30)}));
        // A zero mask keeps the marks.
        page.slot_search_by_month_result(QDate(2025, 5, 1), m_sim.serial, 2, 0);
        QCOMPARE(page.calendar()->recordDays.size(), 2);
    }

    void destroyedWithSearchPending()
    {
        QVERIFY(m_sim.nvr->setFault("frmVideoRecordsQuery", QJsonObject{{"delayMs", 3000}}));
        m_sim.nvr->clearLog();
        {
            DevicePlayback page;
            const QModelIndex ch1 = findTreeIndex(m_sim.serial, 1);
            page.setCurrentNode(ch1);
            page.slot_doubleClicked(ch1);
            page.slot_clicked_date(m_today);
            // Gone while the device holds the first search's answer back.
            QTRY_COMPARE_WITH_TIMEOUT(m_sim.nvr->requestsFor("frmVideoRecordsQuery").size(), 1, 20000);
        }
        // The running search finished within its limits; the one queued behind it was
        // dropped, so the page did not wait for two: only one reached the device.
        QCOMPARE(m_sim.nvr->requestsFor("frmVideoRecordsQuery").size(), 1);
        QVERIFY(m_sim.nvr->clearFaults());
    }
};

QTEST_MAIN(TestDevicePlayback)
#include "tst_deviceplayback.moc"
