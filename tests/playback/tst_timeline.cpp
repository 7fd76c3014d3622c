// The time line and the record calendar, offscreen: conversions at the whole-day and the
// one-second zoom, colours of overlapping kinds read back from the painted bar, the zoom
// limits, the time a double click chooses and the right edge where it is ignored, the
// pointer label at the day's end, and the calendar's dots and selected cell on a grab.
#include "ClientStyleSheet.h"
#include "MyCalendarWidget.h"
#include "PlayProgressBar.h"
#include "TimeBar.h"

#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

namespace {

// 48 px of margins and 1440 px of scale: a minute a pixel at the whole day.
constexpr int kWidth = 1440 + 48;

qint64 at(const QDate &day, int h, int m, int s = 0)
{
    return QDateTime(day, QTime(h, m, s)).toSecsSinceEpoch();
}

OrvexClient_SearchRecord_Param span(int type, qint64 start, qint64 end)
{
    OrvexClient_SearchRecord_Param p;
    p.recordType = type;
    p.startTime = int(start);
    p.endTime = int(end);
    return p;
}

void wheel(QWidget *w, int x, int delta)
{
    QWheelEvent e(QPointF(x, 40), QPointF(w->mapToGlobal(QPoint(x, 40))), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

void move(QWidget *w, int x, Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent e(QEvent::MouseMove, QPointF(x, 40), QPointF(w->mapToGlobal(QPoint(x, 40))), Qt::NoButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

class TestTimeLine : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TimeBar> m_holder;
    PlayProgressBar *m_bar = nullptr;

    QLabel *label() const { return m_bar->findChild<QLabel *>(QStringLiteral("labTime")); }
    QWidget *marker() const { return m_bar->findChild<QWidget *>(QStringLiteral("labCurrent")); }

    QColor pixelAtSecond(int second)
    {
        const QImage image = m_bar->grab().toImage();
        return image.pixelColor(PlayProgressBar::kMargin + m_bar->secondsToPixel(second) + 1, 40);
    }

private slots:
    void init()
    {
        m_holder = std::make_unique<TimeBar>();
        m_bar = m_holder->progressBar;
        QVERIFY(m_bar);
        m_holder->resize(kWidth, 64);
        m_holder->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_holder.get()));
        QCOMPARE(m_bar->width(), kWidth);
    }

    void cleanup() { m_holder.reset(); }

    void defaults()
    {
        QCOMPARE(m_bar->day, QDate::currentDate());
        QVERIFY(!m_bar->showOrdinary && !m_bar->showMotion && !m_bar->showAlarm && !m_bar->showIntelligent);
        QCOMPARE(m_bar->endSecond, 86399);
        QVERIFY(m_bar->hasMouseTracking());
        QVERIFY(m_bar->isWholeDay());
        QCOMPARE(m_bar->zoomSteps[6], 1.0f);
    }

    void conversions_data()
    {
        QTest::addColumn<int>("zoomIns");
        QTest::addColumn<int>("viewStart");
        QTest::addColumn<int>("pixel");
        QTest::addColumn<int>("second");
        QTest::newRow("whole day, start") << 0 << 0 << 0 << 0;
        QTest::newRow("whole day, noon") << 0 << 0 << 720 << 43200;
        QTest::newRow("whole day, end") << 0 << 0 << 1440 << 86400;
        QTest::newRow("one second, from 10:00") << 6 << 36000 << 90 << 36090;
        QTest::newRow("one second, left end") << 6 << 36000 << 0 << 36000;
    }

    void conversions()
    {
        QFETCH(int, zoomIns);
        QFETCH(int, viewStart);
        QFETCH(int, pixel);
        QFETCH(int, second);
        m_bar->secondsPerPixel = m_bar->zoomSteps[size_t(zoomIns)];
        m_bar->viewStart = viewStart;
        QCOMPARE(m_bar->pixelToSeconds(pixel), second);
        QCOMPARE(m_bar->secondsToPixel(second), pixel);
        QCOMPARE(m_bar->pixelToSeconds(-5), 0);
        // Before the view and beyond the day's end.
        QCOMPARE(m_bar->secondsToPixel(viewStart - 1), 0);
        QCOMPARE(m_bar->secondsToPixel(90000), m_bar->secondsToPixel(86400));
    }

    void wheelZoomsWithinItsSteps()
    {
        // Backward at the whole day changes nothing.
        move(m_bar, 24 + 720);
        wheel(m_bar, 24 + 720, -120);
        QVERIFY(m_bar->isWholeDay());
        QCOMPARE(m_bar->viewStart, 0);
        // Six steps in reach one second a pixel, keeping noon under the pointer (at this
        // width the whole day is 60 s a pixel, the same as the second step).
        for (int i = 0; i < 6; ++i)
            wheel(m_bar, 24 + 720, 120);
        QCOMPARE(m_bar->secondsPerPixel, 1.0f);
        QCOMPARE(m_bar->pixelToSeconds(720), 43200);
        // A seventh changes nothing.
        const int view = m_bar->viewStart;
        wheel(m_bar, 24 + 720, 120);
        QCOMPARE(m_bar->secondsPerPixel, 1.0f);
        QCOMPARE(m_bar->viewStart, view);
        // Out again to the whole day: the view returns to the day's start.
        for (int i = 0; i < 6; ++i)
            wheel(m_bar, 24 + 720, -120);
        QVERIFY(m_bar->isWholeDay());
        QCOMPARE(m_bar->viewStart, 0);
        // Outside the scale the wheel does nothing.
        wheel(m_bar, 10, 120);
        QVERIFY(m_bar->isWholeDay());
    }

    void colourPrecedence_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("shown"); // o m a i
        QTest::addColumn<QColor>("colour");
        const QColor green(98, 198, 89), orange(255, 170, 50), red(238, 53, 48), purple(131, 87, 197);
        const QColor none(30, 30, 30);
        QTest::newRow("ordinary and motion, all shown") << 3 << "omai" << orange;
        QTest::newRow("ordinary and motion, motion hidden") << 3 << "oai" << green;
        QTest::newRow("motion and alarm") << 6 << "omai" << orange;
        QTest::newRow("alarm and intelligent") << (4 | 16) << "omai" << red;
        QTest::newRow("intelligent over ordinary") << (1 | 2097152) << "omai" << purple;
        QTest::newRow("intelligent hidden") << 8 << "oma" << none;
        QTest::newRow("kind 0") << 0 << "omai" << none;
    }

    void colourPrecedence()
    {
        QFETCH(int, type);
        QFETCH(QString, shown);
        QFETCH(QColor, colour);
        m_bar->showOrdinary = shown.contains('o');
        m_bar->showMotion = shown.contains('m');
        m_bar->showAlarm = shown.contains('a');
        m_bar->showIntelligent = shown.contains('i');
        const QDate today = QDate::currentDate();
        m_bar->recordLists[0] = {span(type, at(today, 8, 0), at(today, 10, 0))};
        QCOMPARE(pixelAtSecond(9 * 3600), colour);
        // Outside the span the background shows.
        QCOMPARE(pixelAtSecond(12 * 3600), QColor(30, 30, 30));
    }

    // A span that runs to the day's end (a file the next day goes on in: its span ends at
    // the next day's first moment) is drawn up to the bar's end, and nothing before it.
    void aSpanToTheDaysEndIsDrawnToTheBarsEnd()
    {
        const QColor green(98, 198, 89), none(30, 30, 30);
        m_bar->showOrdinary = true;
        const QDate day = m_bar->day;
        m_bar->recordLists[0] = {span(1, at(day, 23, 50), day.addDays(1).startOfDay().toSecsSinceEpoch())};
        QCOMPARE(pixelAtSecond(23 * 3600 + 55 * 60), green);
        QCOMPARE(pixelAtSecond(12 * 3600), none);
        QCOMPARE(pixelAtSecond(23 * 3600 + 40 * 60), none);
    }

    void doubleClickChoosesTime()
    {
        m_bar->day = QDate(2026, 3, 14);
        QSignalSpy chosen(m_bar, &PlayProgressBar::sig_dbclicked);
        // Whole day, a minute a pixel: pixel 600 is 10:00.
        QTest::mouseDClick(m_bar, Qt::LeftButton, Qt::NoModifier, QPoint(24 + 600, 40));
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(qint64(m_bar->selectedTime), at(QDate(2026, 3, 14), 10, 0));
        QCOMPARE(marker()->x(), 24 + 600);
        QVERIFY(marker()->isVisible());
        // At one second a pixel from 10:00.
        m_bar->secondsPerPixel = 1;
        m_bar->viewStart = 36000;
        QTest::mouseDClick(m_bar, Qt::LeftButton, Qt::NoModifier, QPoint(24 + 75, 40));
        QCOMPARE(qint64(m_bar->selectedTime), at(QDate(2026, 3, 14), 10, 1, 15));
        // Within 24 px of the right edge, and left of the scale, nothing happens.
        QTest::mouseDClick(m_bar, Qt::LeftButton, Qt::NoModifier, QPoint(kWidth - 20, 40));
        QTest::mouseDClick(m_bar, Qt::LeftButton, Qt::NoModifier, QPoint(10, 40));
        QCOMPARE(chosen.count(), 2);
        QCOMPARE(qint64(m_bar->selectedTime), at(QDate(2026, 3, 14), 10, 1, 15));
    }

    void pointerLabelAndPan()
    {
        move(m_bar, kWidth - 24);
        QCOMPARE(label()->text(), QStringLiteral("23:59:59"));
        // The label stops at the right edge.
        const int x = label()->x();
        move(m_bar, kWidth - 10);
        QCOMPARE(label()->x(), x);
        move(m_bar, 24 + 90);
        QCOMPARE(label()->text(), QStringLiteral("01:30:00"));
        QCOMPARE(label()->x(), 90);
        // At the whole day a drag does not move the view.
        QTest::mousePress(m_bar, Qt::LeftButton, Qt::NoModifier, QPoint(400, 40));
        move(m_bar, 300, Qt::LeftButton);
        QCOMPARE(m_bar->viewStart, 0);
        QTest::mouseRelease(m_bar, Qt::LeftButton, Qt::NoModifier, QPoint(300, 40));
        // Zoomed in, dragging right shows earlier times and the marker keeps its time.
        m_bar->secondsPerPixel = 1;
        m_bar->viewStart = 36000;
        m_bar->currentX = 100;
        QTest::mousePress(m_bar, Qt::LeftButton, Qt::NoModifier, QPoint(400, 40));
        move(m_bar, 450, Qt::LeftButton);
        QCOMPARE(m_bar->viewStart, 35950);
        QCOMPARE(m_bar->currentX, 150);
        QTest::mouseRelease(m_bar, Qt::LeftButton, Qt::NoModifier, QPoint(450, 40));
        QVERIFY(!m_bar->dragging);
    }

    void currentMarker()
    {
        const QDate today = QDate::currentDate();
        m_bar->setCurrentTime(int(at(today, 12, 0)));
        QCOMPARE(m_bar->currentX, 720);
        QCOMPARE(marker()->geometry(), QRect(24 + 720, 30, 1, m_bar->markerHeight));
        m_bar->resetCurrentMarker();
        QCOMPARE(marker()->x(), 24);
        QCOMPARE(m_bar->currentX, 720);
    }

    void calendarMarksDays()
    {
        MyCalendarWidget calendar;
        calendar.resize(260, 210);
        calendar.setSelectedDate(QDate(2026, 3, 10));
        calendar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&calendar));
        auto cellOf = [&](const QDate &date) {
            // The cell's centre, found through the view's own geometry.
            QTableView *view = calendar.findChild<QTableView *>();
            const QDate first(calendar.yearShown(), calendar.monthShown(), 1);
            int offset = first.dayOfWeek() - int(calendar.firstDayOfWeek());
            if (offset <= 0)
                offset += 7;
            const int n = offset + int(first.daysTo(date));
            const QModelIndex index = view->model()->index(1 + n / 7, n % 7);
            const QRect r = view->visualRect(index);
            return QRect(view->viewport()->mapTo(&calendar, r.topLeft()), r.size());
        };
        auto dotAt = [&](const QImage &image, const QRect &cell) {
            const QColor c = image.pixelColor(cell.right() - 8 + 1 + 2, cell.top() + 3 + 2);
            return c.red() > 200 && c.green() < 60 && c.blue() < 60;
        };
        QImage image = calendar.grab().toImage();
        QVERIFY(!dotAt(image, cellOf(QDate(2026, 3, 5))));
        // Selected: blue.
        const QRect selected = cellOf(QDate(2026, 3, 10));
        QCOMPARE(image.pixelColor(selected.left() + 2, selected.bottom() - 2), QColor(15, 135, 254));

        calendar.setRecordDays({QDate(2026, 3, 5), QDate(2026, 3, 10), QDate(2026, 4, 1)});
        image = calendar.grab().toImage();
        QVERIFY(dotAt(image, cellOf(QDate(2026, 3, 5))));
        QVERIFY(dotAt(image, cellOf(QDate(2026, 3, 10))));
        QVERIFY(!dotAt(image, cellOf(QDate(2026, 3, 6))));
        // A day of the next month shown in the trailing cells gets its dot too.
        QVERIFY(dotAt(image, cellOf(QDate(2026, 4, 1))));
        calendar.setRecordDays({});
        image = calendar.grab().toImage();
        QVERIFY(!dotAt(image, cellOf(QDate(2026, 3, 5))));
    }

    // Under the client's style sheet the month button's menu arrow stands apart from the
    // month's name, not against its last letter: the arrow is what a grab of the button
    // shows beyond a grab of it without its menu.
    void calendarMonthArrowStandsApart_data()
    {
        QTest::addColumn<int>("month");
        QTest::newRow("December") << 12;
        QTest::newRow("September") << 9;
        QTest::newRow("May") << 5;
    }

    void calendarMonthArrowStandsApart()
    {
        QFETCH(int, month);
        const ClientStyleSheet sheet;
        QVERIFY(sheet.loaded());
        MyCalendarWidget calendar;
        calendar.setLocale(QLocale(QLocale::English, QLocale::AnyCountry));
        calendar.resize(260, 210);
        calendar.setSelectedDate(QDate(2026, month, 10));
        calendar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&calendar));
        auto *button = calendar.findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"));
        QVERIFY(button && button->menu());
        QVERIFY(button->text().startsWith(QLocale(QLocale::English).standaloneMonthName(month)));
        const QImage withArrow = button->grab().toImage();
        QMenu *menu = button->menu();
        button->setMenu(nullptr);
        const QImage textOnly = button->grab().toImage();
        button->setMenu(menu);
        QCOMPARE(withArrow.size(), textOnly.size());
        // The columns the name covers, and those where the arrow adds to it.
        const QRgb ground = textOnly.pixel(1, textOnly.height() / 2);
        int textRight = -1;
        int arrowLeft = -1;
        for (int x = 0; x < textOnly.width(); ++x)
            for (int y = 0; y < textOnly.height(); ++y) {
                if (textOnly.pixel(x, y) != ground)
                    textRight = std::max(textRight, x);
                if (arrowLeft < 0 && withArrow.pixel(x, y) != textOnly.pixel(x, y))
                    arrowLeft = x;
            }
        QVERIFY(textRight >= 0 && arrowLeft >= 0);
        QVERIFY2(arrowLeft - textRight >= 3, qPrintable(QStringLiteral("name ends at %1, arrow begins at %2 of %3")
                                                            .arg(textRight).arg(arrowLeft).arg(withArrow.width())));
    }
};

QTEST_MAIN(TestTimeLine)
#include "tst_timeline.moc"
