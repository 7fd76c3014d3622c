/*
 * Checks the schedule grid of a RecordTimeBox by sending it mouse events and comparing the plan it
 * gives back. Expected values are seconds of the day: a cell is 1800 s and a day has 48, so cell c
 * spans 1800*c to 1800*(c+1), the end excluded. Each test starts from a new empty box made by
 * init. A test then loads a plan or drags over cells, and reads the result through plan(),
 * cellShown() or the pixels of a grab.
 */
#include "PeriodTimeLeftBar.h"
#include "PeriodTimeProgress.h"
#include "RecordTimeBox.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QtTest>

// The weekly schedule editor: drags that mark and clear half-hour cells, the segments
// read back from them, plans loaded and read back, and what the grid draws.
class TestPeriodTimeProgress : public QObject
{
    Q_OBJECT

    std::unique_ptr<RecordTimeBox> box;
    // Taken from box in init, so it points to the grid of the current test's box and must not be
    // used after cleanup.
    PeriodTimeProgress *grid = nullptr;

    // The order matters: the values index StrategyPlan::days and are also the row numbers given to
    // cellRect, with Sunday as 0.
    enum Day { Sun, Mon, Tue, Wed, Thu, Fri, Sat };

    QPoint centre(int day, int cell) const { return grid->cellRect(day, cell).center(); }

    // Delivers the event directly to the grid and returns once it is handled, so the plan can be
    // read at once without running the event loop.
    void send(QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
    {
        // Qt reports a move with no causing button; the button held down is passed in buttons
        // instead. The release passes NoButton there because the button is already up.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, grid->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(grid, &event);
    }
    // Press at the first point, move through the others, release at the last one.
    void drag(const QList<QPoint> &path)
    {
        send(QEvent::MouseButtonPress, path.first(), Qt::LeftButton);
        // A path of one point has nothing after its first, so click() sends just a press and a
        // release. A click marks a blank cell and clears a marked one.
        for (const QPoint &p : path.mid(1))
            send(QEvent::MouseMove, p, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, path.last(), Qt::NoButton);
    }
    void click(int day, int cell) { drag({centre(day, cell)}); }

    StrategyPlan plan() const
    {
        StrategyPlan out;
        grid->plan(&out);
        return out;
    }
    // Days and segments left out stay empty, so {{}, {work}} fills Monday alone. The indexes go
    // straight into the plan, so give at most seven days and eight segments a day.
    static StrategyPlan planOf(const QList<QList<PlanSegment>> &days)
    {
        StrategyPlan p;
        for (int d = 0; d < days.size(); ++d)
            for (int s = 0; s < days.at(d).size(); ++s)
                p.days[d][s] = days.at(d).at(s);
        return p;
    }
    static StrategyPlan allDay()
    {
        StrategyPlan p;
        for (auto &day : p.days)
            day[0] = PlanSegment{0, 86400};
        return p;
    }
    // Clearing first makes the result independent of whatever plan or marks the grid held before.
    void load(const StrategyPlan &p)
    {
        grid->clearPlan();
        grid->setPlan(p);
    }

private slots:
    void init()
    {
        box = std::make_unique<RecordTimeBox>();
        // The size is fixed because drags and pixel checks depend on the grid's geometry. The
        // checks below stop a test early if the layout gives another height or cells only one
        // pixel wide.
        box->resize(812, 210);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        grid = box->progress;
        QCOMPARE(grid->height(), 207);
        QVERIFY(grid->cellStep() > 1);
    }
    void cleanup() { box.reset(); }

    void dragsGiveSegments_data()
    {
        QTest::addColumn<StrategyPlan>("before");
        QTest::addColumn<QList<QList<int>>>("path");   // {day, cell} or {day, cell, dx}
        QTest::addColumn<StrategyPlan>("after");

        // Cells 16 to 35: 16*1800 = 28800 and, as the last cell counts whole, 36*1800 = 64800.
        const PlanSegment work{28800, 64800};
        QTest::newRow("Monday 16 to Friday 35")
            << StrategyPlan() << QList<QList<int>>{{Mon, 16}, {Tue, 20}, {Fri, 35}}
            << planOf({{}, {work}, {work}, {work}, {work}, {work}, {}});
        QTest::newRow("dragging right to left takes the pressed cell")
            << StrategyPlan() << QList<QList<int>>{{Sat, 35}, {Sat, 16}} << planOf({{}, {}, {}, {}, {}, {}, {work}});
        // The pressed cell is marked, so the drag erases. Cells 10 to 13 go, from 18000 to 14*1800
        // = 25200, which splits the day into two segments.
        QTest::newRow("erase inside a whole day") << allDay() << QList<QList<int>>{{Wed, 10}, {Wed, 13}}
                                                  << [] {
                                                         StrategyPlan p = allDay();
                                                         p.days[Wed][0] = {0, 18000};
                                                         p.days[Wed][1] = {25200, 86400};
                                                         return p;
                                                     }();
        QTest::newRow("erase over three days")
            << allDay() << QList<QList<int>>{{Thu, 0}, {Sat, 47}}
            << [] {
                   StrategyPlan p = allDay();
                   p.days[Thu][0] = p.days[Fri][0] = p.days[Sat][0] = {};
                   return p;
               }();
        QTest::newRow("past 24:00") << StrategyPlan() << QList<QList<int>>{{Sun, 40}, {Sun, 47, 400}}
                                    << planOf({{{72000, 86400}}});
        // The fourth number is dy. The pointer ends 300 pixels below Saturday's cell 3, and the
        // row is held at the last day while cells 2 and 3 still give 3600 to 7200.
        QTest::newRow("below the last row stays on Saturday")
            << StrategyPlan() << QList<QList<int>>{{Fri, 2}, {Sat, 3, 0, 300}} << planOf({{}, {}, {}, {}, {}, {{3600, 7200}}, {{3600, 7200}}});
        // Only the rectangle from the pressed cell to the last point counts: Sunday and Monday,
        // cells 4 to 8, so 7200 to 9*1800 = 16200. What the pointer covered on its way to Saturday
        // is blank again.
        QTest::newRow("the rectangle follows the pointer back")
            << StrategyPlan() << QList<QList<int>>{{Sun, 4}, {Sat, 30}, {Mon, 8}}
            << planOf({{{7200, 16200}}, {{7200, 16200}}});
        // Cells 20 to 23 were marked before. The drag covers them on its way to 30 and leaves them
        // on its way back to 14, and they must stay, next to the new cells 12 to 14.
        QTest::newRow("a marking drag keeps the marks it passes and leaves")
            << planOf({{}, {}, {{36000, 43200}}}) << QList<QList<int>>{{Tue, 12}, {Tue, 30}, {Tue, 14}}
            << planOf({{}, {}, {{21600, 27000}, {36000, 43200}}});
    }
    void dragsGiveSegments()
    {
        QFETCH(StrategyPlan, before);
        QFETCH(QList<QList<int>>, path);
        QFETCH(StrategyPlan, after);
        load(before);
        QList<QPoint> points;
        // value() gives 0 for a missing dx or dy, so short entries aim at the centre of the cell.
        for (const QList<int> &p : path)
            points << centre(p.at(0), p.at(1)) + QPoint(p.value(2), p.value(3));
        drag(points);
        QCOMPARE(plan(), after);
    }

    // A day holds eight segments. Clicking the even cells from 0 to 16 makes nine separate runs,
    // and the latest in the day is dropped.
    void nineRunsKeepEight()
    {
        for (int cell = 0; cell <= 16; cell += 2)
            click(Tue, cell);
        StrategyPlan expected;
        for (int i = 0; i < 8; ++i)
            expected.days[Tue][i] = PlanSegment{3600 * i, 3600 * i + 1800};
        QCOMPARE(plan(), expected);
        QVERIFY(!grid->cellShown(Tue, 16));   // the ninth run lost its mark
        QVERIFY(grid->cellShown(Tue, 14));
        // Joining two runs frees a segment: a new run then fits.
        click(Tue, 1);
        // Cell 1 joined cells 0 and 2 into 0 to 5400, leaving seven runs, so cell 20 becomes the
        // eighth, 36000 to 37800, at index 7.
        click(Tue, 20);
        QCOMPARE(plan().days[Tue][0], (PlanSegment{0, 5400}));
        QCOMPARE(plan().days[Tue][7], (PlanSegment{36000, 37800}));
    }

    // An untouched plan reads back exactly as loaded, but an edit on one day rebuilds all days
    // from whole cells. So 3600 to 6000 shrinks to 3600 to 5400, 3600 to 5000 disappears, and a
    // lone segment at index 3 moves to index 0.
    void plansRoundTrip_data()
    {
        QTest::addColumn<StrategyPlan>("stored");
        QTest::addColumn<StrategyPlan>("afterEdit");   // after an unrelated click on Saturday cell 0

        StrategyPlan withClick;
        withClick.days[Sat][0] = {0, 1800};
        // Puts the clicked cell in Saturday's first free segment. This fits the cases that use it
        // because their Saturday is empty.
        const auto plus = [&](StrategyPlan p) {
            for (int s = 0; s < 8; ++s) {
                if (p.days[Sat][s].isEmpty()) {
                    p.days[Sat][s] = {0, 1800};
                    break;
                }
            }
            return p;
        };
        QTest::newRow("all day") << allDay() << [&] {
            StrategyPlan p = allDay();
            p.days[Sat][0] = {1800, 86400};   // the click cleared the first cell
            return p;
        }();
        QTest::newRow("workday") << planOf({{}, {{28800, 64800}}, {{28800, 64800}}, {{28800, 64800}}, {{28800, 64800}},
                                            {{28800, 64800}}})
                                 << plus(planOf({{}, {{28800, 64800}}, {{28800, 64800}}, {{28800, 64800}},
                                                 {{28800, 64800}}, {{28800, 64800}}}));
        QTest::newRow("off the half hour") << planOf({{{3600, 6000}}}) << plus(planOf({{{3600, 5400}}}));
        QTest::newRow("shorter than a cell") << planOf({{{3600, 5000}}}) << withClick;
        QTest::newRow("segment index carries over")
            << planOf({{}, {{}, {}, {}, {7200, 9000}}}) << plus(planOf({{}, {{7200, 9000}}}));
    }
    void plansRoundTrip()
    {
        QFETCH(StrategyPlan, stored);
        QFETCH(StrategyPlan, afterEdit);
        load(stored);
        QCOMPARE(plan(), stored);   // read back untouched, exact seconds included
        click(Sat, 0);
        QCOMPARE(plan(), afterEdit);
        grid->clearPlan();
        QCOMPARE(plan(), StrategyPlan());
        QVERIFY(!grid->cellShown(Mon, 20));
    }

    void dayRowsDeriveSegments()
    {
        std::unique_ptr<PeriodDayRows> rows = newDayRows();
        for (int d = 1; d <= 5; ++d)
            for (int c = 16; c <= 35; ++c)
                (*rows)[d][0].cells[c] = PeriodCell{true, true};
        // A full plan is loaded first to show that the day rows replace it: Sunday and Saturday
        // must end up empty.
        load(allDay());
        grid->setDayRows(*rows);
        // The rows are freed before the plan is read, so the grid may not depend on them after
        // setDayRows returns. Freeing also sets the pointer to null.
        freeDayRows(rows);
        QVERIFY(!rows);
        const PlanSegment work{28800, 64800};
        QCOMPARE(plan(), planOf({{}, {work}, {work}, {work}, {work}, {work}, {}}));
    }

    void disabledBoxIgnoresTheMouse()
    {
        box->setEnabled(false);
        drag({centre(Mon, 2), centre(Fri, 30)});
        QCOMPARE(plan(), StrategyPlan());
        QVERIFY(!grid->findChild<QLabel *>("label")->isVisible());
        box->setEnabled(true);
        drag({centre(Mon, 2), centre(Mon, 3)});
        QCOMPARE(plan(), planOf({{}, {{3600, 7200}}}));
    }

    void timeLabelFollowsThePointer()
    {
        auto *label = grid->findChild<QLabel *>("label");
        QVERIFY(label->isHidden());
        const int step = grid->cellStep();
        struct Case { int x; const char *text; };
        // Positions left of the grid count as its start. 17 cells are 30600 s, which is 08:30. The
        // right edge would be 24:00 and shows as 23:59:59, as does anything beyond it.
        const Case cases[] = {{-5, "00:00:00"}, {0, "00:00:00"}, {step * 17, "08:30:00"},
                              {step * 48, "23:59:59"}, {step * 48 + 40, "23:59:59"}};
        for (const Case &c : cases) {
            send(QEvent::MouseMove, QPoint(c.x, 60), Qt::NoButton);
            QCOMPARE(grid->timeLabelText(), QString::fromLatin1(c.text));
            QVERIFY(label->isVisible());
            QVERIFY(label->x() >= 0);
            QVERIFY(label->x() <= step * 48 - 30);
        }
        QCOMPARE(plan(), StrategyPlan());   // moving without a button marks nothing
    }

    void drawsBarsLinesAndDayNames()
    {
        load(planOf({{}, {{28800, 64800}}}));
        grid->update();
        // Widget positions are used directly as image pixels, which holds at a device pixel ratio
        // of 1.
        const QImage image = grid->grab().toImage();
        const QColor bar(30, 136, 229);
        QCOMPARE(image.pixelColor(centre(Mon, 20)), bar);
        QCOMPARE(image.pixelColor(centre(Mon, 16)), bar);
        QVERIFY(image.pixelColor(centre(Mon, 15)) != bar);
        QVERIFY(image.pixelColor(centre(Sun, 20)) != bar);
        // Row and cell lines.
        const int step = grid->cellStep();
        QCOMPARE(image.pixelColor(step * 10, 60), QColor(58, 63, 71));
        // The 5 pixels to the right keep this sample off the vertical line, so it can only meet
        // the line below the first row.
        QCOMPARE(image.pixelColor(step * 10 + 5, 26 + grid->rowStep()), QColor(58, 63, 71));
        // Something (hour numbers) is drawn on the ruler over the first cell edge.
        bool ruler = false;
        // Looks for one pixel that differs from an empty spot of the ruler; the loops end at the
        // first one found.
        for (int y = 10; y < 25 && !ruler; ++y)
            for (int x = 0; x < 8 && !ruler; ++x)
                ruler = image.pixelColor(x, y) != image.pixelColor(step * 47 + 5, 5);
        QVERIFY(ruler);
        // The day names sit beside their rows.
        const QImage names = box->leftBar->grab().toImage();
        int inked = 0;
        // Counts dark pixels between the lines around the first row, where the first day name
        // belongs.
        for (int y = 27; y < 26 + grid->rowStep(); ++y)
            for (int x = 0; x < names.width(); ++x)
                inked += names.pixelColor(x, y).lightness() < 120 ? 1 : 0;
        QVERIFY(inked > 3);
    }

    void narrowGridDoesNotDivideByZero()
    {
        box->resize(100, 210);
        // Lets pending layout and resize events run before the step is read.
        QTest::qWait(0);
        QCOMPARE(grid->cellStep(), 1);
        // Nothing is compared from here on: the drag, the load and the immediate repaint only have
        // to finish at a step of one pixel.
        drag({QPoint(0, 60), QPoint(30, 100)});
        load(allDay());
        grid->repaint();
    }
};

QTEST_MAIN(TestPeriodTimeProgress)
#include "tst_periodtimeprogress.moc"
