/*
 * Operates the RecordPlan page the way a user does, with clicks on its buttons, tree and schedule
 * grid, and checks the outcome in several places: the widgets, the engine's stored strategies and
 * plans, the database, and the recording marks in the device tree. Each test gets a new bench with
 * its own engine, adds the strategies it needs, and then opens the page over them. Message boxes
 * are answered by the bench's hints, so answers are queued before the click that asks. Dialogs run
 * their own event loop, so whenModal is set up before the click that opens them.
 */
#include "AddChannel.h"
#include "AddStrategy.h"
#include "ClientDb.h"
#include "ClientStyleSheet.h"
#include "PeriodTimeProgress.h"
#include "RecordPlan.h"
#include "RecordPlanBench.h"
#include "RecordTimeBox.h"
#include "StrategyPolicy.h"
#include "Translate.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTreeWidget>

// The record-plan page over a started engine, a temporary database and drives: what it
// shows, its strategy, channel and plan flows, start and stop, and the device-tree marks.
class TestRecordPlan : public QObject
{
    Q_OBJECT

    RecordPlanBench bench;
    // Created by openPage rather than init, so that a test can prepare strategies before the page
    // exists. Declared after bench, so it is also destroyed before it.
    std::unique_ptr<RecordPlan> page;

    // Finds a widget of the page by its object name. A missing one ends the whole run with its
    // name, so callers can use the result without a null check.
    template <typename T>
    T *child(const char *name) const
    {
        T *w = page->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no %s", name);
        return w;
    }
    QTreeWidget *tree() const { return child<QTreeWidget>("treeWidget_strategy"); }
    QTableWidget *table() const { return child<QTableWidget>("tableWidget_device"); }
    QPushButton *startButton() const { return child<QPushButton>("btn_start"); }
    PeriodTimeProgress *grid() const { return page->recordTimeBox()->progress; }

    // The plan the editor shows, which may hold unsaved edits; the stored plan comes from the
    // engine's strategyPlan.
    StrategyPlan editorPlan() const
    {
        StrategyPlan p;
        grid()->plan(&p);
        return p;
    }
    // The texts in display order, with strategies indented by two spaces so that they can be told
    // from the root.
    QStringList treeTexts() const
    {
        QStringList out;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i) {
            QTreeWidgetItem *root = tree()->topLevelItem(i);
            out << root->text(0);
            for (int j = 0; j < root->childCount(); ++j)
                out << QStringLiteral("  ") + root->child(j)->text(0);
        }
        return out;
    }
    // Searches by the stored name kept in the item's data, because the default strategy's text is
    // translated. Gives null when the tree has no such strategy.
    QTreeWidgetItem *strategyItem(const QString &name) const
    {
        QTreeWidgetItem *root = tree()->topLevelItem(0);
        for (int j = 0; j < root->childCount(); ++j) {
            if (root->child(j)->data(0, Qt::UserRole + 1).toString() == name)
                return root->child(j);
        }
        return nullptr;
    }
    // Presses a tree item with a mouse button, as the operator would.
    void press(QTreeWidgetItem *item, Qt::MouseButton button = Qt::LeftButton)
    {
        // visualItemRect is in viewport coordinates, so the events go to the viewport and not to
        // the tree widget itself.
        const QPoint at = tree()->visualItemRect(item).center();
        QTest::mousePress(tree()->viewport(), button, Qt::NoModifier, at);
        QTest::mouseRelease(tree()->viewport(), button, Qt::NoModifier, at);
    }
    // Opens a strategy by pressing its item and checks that the page followed. A failed comparison
    // leaves only this helper; the calling test still runs on, though it counts as failed.
    void show(const QString &name) { press(strategyItem(name)); QCOMPARE(page->shownStrategy().name, name); }
    // Writes each item as "row,column:text" and skips cells without an item. A cell whose item has
    // no text still appears, as in "0,4:", so the two kinds of blank cell can be told apart.
    QStringList cellTexts() const
    {
        QStringList out;
        for (int r = 0; r < table()->rowCount(); ++r)
            for (int c = 0; c < table()->columnCount(); ++c)
                if (QTableWidgetItem *item = table()->item(r, c))
                    out << QStringLiteral("%1,%2:%3").arg(r).arg(c).arg(item->text());
        return out;
    }
    // Selects a channel by the serial and channel number in its item's data, since the text may be
    // empty and positions change as channels are removed. The old selection is dropped first so
    // that the delete button acts on this channel alone.
    void selectCell(const QString &serial, int ch)
    {
        table()->clearSelection();
        for (int r = 0; r < table()->rowCount(); ++r)
            for (int c = 0; c < table()->columnCount(); ++c) {
                QTableWidgetItem *item = table()->item(r, c);
                if (item && item->data(Qt::UserRole).toString() == serial && item->data(Qt::UserRole + 1).toInt() == ch)
                    item->setSelected(true);
            }
    }
    // A left-button drag over the schedule grid, sent directly to it. Press and release carry the
    // button, while the move only reports it as held.
    void drag(QPoint from, QPoint to)
    {
        auto send = [this](QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
            QMouseEvent e(type, pos, grid()->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
            QApplication::sendEvent(grid(), &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    // Midnight to 06:00 and 22:00 to midnight on each day. It matches neither the all-day nor the
    // workday plan, so the page shows it as a custom plan that can be edited.
    static StrategyPlan nightPlan()
    {
        StrategyPlan p;
        for (auto &day : p.days) {
            day[0] = PlanSegment{0, 21600};
            day[1] = PlanSegment{79200, 86400};
        }
        return p;
    }
    // Called after the test has stored its strategies. The wait for exposure gives the widgets
    // their final geometry, which the mouse positions and grabs rely on.
    void openPage()
    {
        page = std::make_unique<RecordPlan>();
        page->resize(1200, 620);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->refreshStrategyTree();
    }
private slots:
    // Runs before each test and each data row; when the bench cannot be set up, the test itself is
    // not run.
    void init() { QVERIFY(bench.setUp()); }
    void cleanup()
    {
        // The page goes first because tearDown destroys the engine and drives that it works with.
        page.reset();
        bench.tearDown();
    }

    void noStrategies()
    {
        // Deleted before the page opens, so the page starts with nothing to show.
        bench.engine()->deleteStrategy("DefaultStrategy");
        openPage();
        QCOMPARE(treeTexts(), QStringList{translate("RecordPlan.RecordStrategy")});
        // The root item carries 0 in this role and a strategy item carries 2, which tells them
        // apart whatever their text.
        QCOMPARE(tree()->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 0);
        QVERIFY(tree()->isHeaderHidden());
        QCOMPARE(table()->rowCount(), 0);
        QCOMPARE(startButton()->text(), translate("RecordPlan.Start"));
        QVERIFY(child<QRadioButton>("radioButton_day")->isChecked());
        QVERIFY(!page->recordTimeBox()->isEnabled());
        // With no strategy the editor shows the all-day plan and stays disabled, so it cannot be
        // dragged on.
        QCOMPARE(editorPlan(), RecordPlan::allDayPlan());
        QTest::mouseClick(startButton(), Qt::LeftButton);
        QCOMPARE(bench.hints->texts(), QStringList{translate("Hint.PleaseAddDevice")});
        QVERIFY(!startButton()->isChecked());
        QTest::mouseClick(child<QPushButton>("btn_save"), Qt::LeftButton);   // nothing to save to
        QVERIFY(bench.engine()->strategyInfos().isEmpty());
    }

    void firstShownThenAddedShownAllDay()
    {
        QVERIFY(bench.addStrategy("Night", nightPlan()));
        openPage();
        // The default strategy shows a name of the operator's language, not its stored one.
        QCOMPARE(treeTexts(), (QStringList{translate("RecordPlan.RecordStrategy"),
                                           "  " + translate("RecordPlan.DefaultStrategy"), "  Night"}));
        QCOMPARE(page->shownStrategy().name, QStringLiteral("DefaultStrategy"));
        QVERIFY(strategyItem("DefaultStrategy")->isSelected());
        QTreeWidgetItem *night = strategyItem("Night");
        // A strategy item holds its kind, its stored name and its whole StrategyInfo in three
        // consecutive roles.
        QCOMPARE(night->data(0, Qt::UserRole).toInt(), 2);
        QCOMPARE(night->data(0, Qt::UserRole + 1).toString(), QStringLiteral("Night"));
        QCOMPARE(night->data(0, Qt::UserRole + 2).value<StrategyInfo>(), RecordPlanBench::stored("Night"));

        // An empty name is refused with its message; a taken one silently.
        whenModal<AddStrategy>([this](AddStrategy *d) {
            // Spaces alone count as an empty name, because the name is trimmed first. The same
            // trimming later turns "  Garage " into "Garage".
            d->findChild<QLineEdit *>("edit_name")->setText("   ");
            d->slot_confirm();
            QCOMPARE(bench.hints->texts(), QStringList{translate("RecordPlan.StrategyNameEmpty")});
            d->findChild<QLineEdit *>("edit_name")->setText("Night");
            d->slot_confirm();
            QVERIFY(d->isVisible());
            d->findChild<QLineEdit *>("edit_name")->setText("  Garage ");
            d->slot_confirm();
        });
        QTest::mouseClick(child<QPushButton>("btn_add_strategy"), Qt::LeftButton);
        // The click returns only after the dialog has closed, so the new strategy can be checked
        // right away: the default one, Night and Garage.
        QCOMPARE(bench.engine()->strategyInfos().size(), 3);
        const StrategyInfo garage = RecordPlanBench::stored("Garage");
        QCOMPARE(garage.name, QStringLiteral("Garage"));
        // Several drives are stored in one string, joined by "--", and a new strategy takes all
        // drives except the one that holds the home folder.
        QCOMPARE(garage.DiskPartition, bench.rootD + "--" + bench.rootE);   // the system drive left out
        QCOMPARE(page->shownStrategy().name, QStringLiteral("Garage"));
        QCOMPARE(bench.engine()->strategyPlan("Garage"), RecordPlan::allDayPlan());
        QVERIFY(child<QRadioButton>("radioButton_day")->isChecked());
        QCOMPARE(editorPlan(), RecordPlan::allDayPlan());
        QVERIFY(!page->recordTimeBox()->isEnabled());
        // Just the message for the empty name was shown; the taken name added none.
        QCOMPARE(bench.hints->count(), 1);
    }

    void pressingTheTree()
    {
        QVERIFY(bench.addStrategy("Night", nightPlan()));
        openPage();
        // Neither the root nor a right click on a strategy changes what is shown; only a left
        // press on a strategy does.
        press(tree()->topLevelItem(0));
        QCOMPARE(page->shownStrategy().name, QStringLiteral("DefaultStrategy"));
        press(strategyItem("Night"), Qt::RightButton);
        QCOMPARE(page->shownStrategy().name, QStringLiteral("DefaultStrategy"));
        show("Night");
        QVERIFY(child<QRadioButton>("radioButton_definition")->isChecked());
        QCOMPARE(editorPlan(), nightPlan());
        QVERIFY(page->recordTimeBox()->isEnabled());
    }

    void sixChannelsAndTheirNames()
    {
        // Seven channels are stored but six are shown. "ghost" is not a registered device and gets
        // no cell. Channel 9 does not exist on the five-channel NVR-1, yet keeps a cell with an
        // empty text.
        QVERIFY(bench.addStrategy("Six", RecordPlan::workdayPlan(),
                                  {{"NVR-1", 1}, {"NVR-1", 2}, {"IPC-1", 1}, {"NVR-1", 4}, {"ghost", 1}, {"NVR-1", 9},
                                   {"NVR-1", 5}}));
        openPage();
        show("Six");
        // The grid has five columns, so the sixth shown channel starts a second row.
        QCOMPARE(table()->rowCount(), 2);
        QCOMPARE(cellTexts(), (QStringList{"0,0:Store_CH1", "0,1:Store_CH2", "0,2:Gate", "0,3:Store_CH4", "0,4:",
                                           "1,0:Store_CH5"}));
        QTableWidgetItem *gate = table()->item(0, 2);
        QCOMPARE(gate->data(Qt::UserRole).toString(), QStringLiteral("IPC-1"));
        QCOMPARE(gate->data(Qt::UserRole + 1).toInt(), 1);
        // The item without text still knows its channel number, so it can be selected and removed
        // like the others.
        QCOMPARE(table()->item(0, 4)->data(Qt::UserRole + 1).toInt(), 9);
        QCOMPARE(int(gate->textAlignment()), int(Qt::AlignCenter));
        QVERIFY(child<QRadioButton>("radioButton_workday")->isChecked());
        QCOMPARE(editorPlan(), RecordPlan::workdayPlan());
        QVERIFY(!page->recordTimeBox()->isEnabled());
    }

    // Each channel of the strategy is a framed tile, and only a channel is: the cells
    // after the last one stay blank. Drawn with the client's style sheet, which frames
    // the tiles.
    void onlyChannelsShowAsTiles_data()
    {
        QTest::addColumn<QList<StrategyChannel>>("channels");
        QTest::newRow("one channel") << QList<StrategyChannel>{{"IPC-1", 1}};
        QTest::newRow("six channels, two rows")
            << QList<StrategyChannel>{{"NVR-1", 1}, {"NVR-1", 2}, {"IPC-1", 1},
                                      {"NVR-1", 3}, {"NVR-1", 4}, {"NVR-1", 5}};
    }

    void onlyChannelsShowAsTiles()
    {
        QFETCH(QList<StrategyChannel>, channels);
        const ClientStyleSheet sheet;
        QVERIFY(sheet.loaded());
        QVERIFY(bench.addStrategy("Tiles", RecordPlan::allDayPlan(), channels));
        openPage();
        show("Tiles");
        // Selection and the current cell have their own highlight, which could be taken for a
        // frame in the comparison below.
        table()->clearSelection();
        table()->setCurrentCell(-1, -1);
        const QImage shown = table()->viewport()->grab().toImage();
        // A tile's frame runs down its cell a few pixels in from the cell's edge, where
        // a blank cell shows the table's own background.
        QStringList tiles;
        for (int r = 0; r < table()->rowCount(); ++r)
            for (int c = 0; c < table()->columnCount(); ++c) {
                // The rectangle is asked for by model index, because a blank cell has no item to
                // ask with.
                const QRect cell = table()->visualRect(table()->model()->index(r, c));
                const int y = cell.center().y();
                bool framed = false;
                // Compares seven pixels to the right of the cell's left edge with the edge itself,
                // at half height; one difference means a frame.
                for (int x = cell.left() + 1; x < cell.left() + 8; ++x)
                    framed = framed || shown.pixel(x, y) != shown.pixel(cell.left(), y);
                if (framed)
                    tiles << QStringLiteral("%1,%2").arg(r).arg(c);
            }
        QStringList expected;
        // Channels fill the rows from the left. With five columns, k = 4 gives "0,4" and k = 5
        // gives "1,0".
        for (int k = 0; k < channels.size(); ++k)
            expected << QStringLiteral("%1,%2").arg(k / table()->columnCount()).arg(k % table()->columnCount());
        QCOMPARE(tiles, expected);
    }

    // Long names in the grid keep their ends, where the channels of one recorder differ;
    // the tool tip holds the whole name.
    void longNamesInTheGridStayApart()
    {
        DeviceInfo recorder = TreeFixture::recorder("NVR-8", "Warehouse north building recorder", 8);
        // The channel names differ only in their last character, so text cut off at its end would
        // look the same for all eight.
        for (ChannelInfo &c : recorder.channels)
            c.chName = QStringLiteral("Loading bay camera %1").arg(c.chNo);
        QVERIFY(bench.tree.addDevice("Lobby", recorder));
        QList<StrategyChannel> channels;
        for (int ch = 1; ch <= 8; ++ch)
            channels.append({"NVR-8", ch});
        QVERIFY(bench.addStrategy("Eight", nightPlan(), channels));
        openPage();
        show("Eight");
        QStringList shown;
        for (int r = 0; r < table()->rowCount(); ++r)
            for (int c = 0; c < table()->columnCount(); ++c)
                if (QTableWidgetItem *item = table()->item(r, c)) {
                    // The item keeps the full text; only the drawing shortens it. That is why
                    // shownText is needed to get what the user sees.
                    QCOMPARE(item->toolTip(), item->text());
                    shown << shownText(table(), item);
                }
        QCOMPARE(shown.size(), 8);
        // Guards the test itself: if the column were wide enough for the full name, the names
        // would differ without any shortening.
        QVERIFY2(shown.at(0) != table()->item(0, 0)->text(), "the names fit: the case shows nothing");
        // A set drops duplicates, so a size of 8 means that no two shortened names are the same.
        QCOMPARE(shown.toSet().size(), 8);
    }

    // A strategy without a drive records nothing: the page says so, whatever its switch,
    // and neither its button nor the device tree shows it recording.
    void strategyWithoutDriveSaysItRecordsNothing_data()
    {
        QTest::addColumn<bool>("withDrive");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("said"); // a key; empty: nothing is said
        QTest::addColumn<bool>("recording"); // the button offers Stop, the channel is marked
        // The switch is on, but nothing can be recorded: the text says so, and the button still
        // offers Start.
        QTest::newRow("no drive, switched on") << false << true << "RecordPlan.NoDriveChosenRunning" << false;
        QTest::newRow("no drive, switched off") << false << false << "RecordPlan.NoDriveChosen" << false;
        QTest::newRow("a drive, switched on") << true << true << "" << true;
    }

    void strategyWithoutDriveSaysItRecordsNothing()
    {
        QFETCH(bool, withDrive);
        QFETCH(bool, running);
        QFETCH(QString, said);
        QFETCH(bool, recording);
        // Built by hand because the bench's addStrategy always gives the strategy drive D.
        StrategyInfo info;
        info.name = "Night";
        info.DiskPartition = withDrive ? bench.rootD : QString();
        QVERIFY(bench.engine()->addStrategy(info));
        QVERIFY(bench.engine()->addChannel("Night", "NVR-1", 1));
        // The engine is only called when running is true; otherwise the check passes without
        // touching the switch.
        QVERIFY(!running || bench.engine()->setStrategyRunning("Night", true));
        openPage();
        show("Night");
        // The engine's scheduling step is run by hand and the page is then told to read the drive
        // status, so the test does not have to wait for either to happen by itself.
        bench.engine()->scheduleStep(false);
        page->showDriveStatus();
        auto *label = page->findChild<QLabel *>("label_drive_status");
        // The button follows what is really recorded and not the stored switch, so a strategy
        // switched on without a drive shows Start and is unchecked.
        QCOMPARE(startButton()->text(), translate(recording ? "RecordPlan.Stop" : "RecordPlan.Start"));
        QCOMPARE(startButton()->isChecked(), recording);
        QCOMPARE(label->isVisible(), !said.isEmpty());
        QCOMPARE(label->text(), said.isEmpty() ? QString() : translate(said));
        page->markRecordingChannels();
        QCOMPARE(RecordPlanBench::marked("NVR-1", 1), recording);
    }

    void deletingStrategies()
    {
        // Running from the start, so that its channels carry marks which the deletion has to
        // clear.
        QVERIFY(bench.addStrategy("Night", nightPlan(), {{"NVR-1", 3}, {"IPC-1", 1}}, true));
        openPage();
        page->markRecordingChannels();
        QVERIFY(RecordPlanBench::marked("NVR-1", 3));

        // The default strategy cannot go: no question is even asked.
        QTest::mouseClick(child<QPushButton>("btn_delete_strategy"), Qt::LeftButton);
        QCOMPARE(bench.hints->count(), 0);
        QCOMPARE(bench.engine()->strategyInfos().size(), 2);

        // The strategy shown is the one deleted, whatever item the tree holds current.
        show("Night");
        tree()->setCurrentItem(strategyItem("DefaultStrategy"));
        // 0 declines the question and leaves both strategies in place; the 1 queued further down
        // confirms it.
        bench.hints->queueAnswer(0);
        QTest::mouseClick(child<QPushButton>("btn_delete_strategy"), Qt::LeftButton);
        QCOMPARE(bench.hints->texts(), QStringList{translate("Hint.DeleteStrategyHint")});
        QVERIFY(bench.hints->shown().last().buttonsShown);
        QCOMPARE(bench.engine()->strategyInfos().size(), 2);

        bench.hints->queueAnswer(1);
        QTest::mouseClick(child<QPushButton>("btn_delete_strategy"), Qt::LeftButton);
        QCOMPARE(bench.engine()->strategyInfos().size(), 1);
        QCOMPARE(RecordPlanBench::stored("DefaultStrategy").name, QStringLiteral("DefaultStrategy"));
        // The strategy's channels are deleted with it, and the marks of both its devices go too.
        // The page then falls back to the strategy that is left.
        QVERIFY(bench.engine()->strategyChannels("Night").isEmpty());
        QVERIFY(!RecordPlanBench::marked("NVR-1", 3));
        QVERIFY(!RecordPlanBench::marked("IPC-1", 1));
        QCOMPARE(page->shownStrategy().name, QStringLiteral("DefaultStrategy"));
        QCOMPARE(treeTexts().size(), 2);
    }

    void startStopAndTreeMarks()
    {
        QVERIFY(bench.addStrategy("Night", nightPlan(), {{"NVR-1", 2}, {"IPC-1", 1}}));
        // A second strategy that already runs, on another device. It shows that starting and
        // stopping Night touches only Night's own channels.
        QVERIFY(bench.addStrategy("Hall", nightPlan(), {{"IPC-2", 1}}, true));
        openPage();
        page->markRecordingChannels();
        QVERIFY(RecordPlanBench::marked("IPC-2", 1));
        QVERIFY(!RecordPlanBench::marked("NVR-1", 2));

        show("Night");
        QTest::mouseClick(startButton(), Qt::LeftButton);
        QVERIFY(startButton()->isChecked());
        QCOMPARE(startButton()->text(), translate("RecordPlan.Stop"));
        QVERIFY(RecordPlanBench::stored("Night").startRun);
        // Read from the database itself, where Night is at index 1 after the default strategy, so
        // the switch is known to be saved and not just held in memory.
        QVERIFY(ClientDb::selectStrategies().at(1).startRun);
        // The click alone updates the marks; markRecordingChannels is not called again.
        QVERIFY(RecordPlanBench::marked("NVR-1", 2));
        QVERIFY(RecordPlanBench::marked("IPC-1", 1));
        QVERIFY(!RecordPlanBench::marked("NVR-1", 1));

        QTest::mouseClick(startButton(), Qt::LeftButton);
        QVERIFY(!startButton()->isChecked());
        QCOMPARE(startButton()->text(), translate("RecordPlan.Start"));
        QVERIFY(!RecordPlanBench::stored("Night").startRun);
        QVERIFY(!RecordPlanBench::marked("NVR-1", 2));
        QVERIFY(!RecordPlanBench::marked("IPC-1", 1));
        QVERIFY(RecordPlanBench::marked("IPC-2", 1));   // another strategy's marks stay
        QCOMPARE(bench.hints->count(), 0);
    }

    // The page says which drives of the strategy shown are not present, and that its
    // channels stopped once none is left.
    void absentDrivesAreShown()
    {
        StrategyInfo info;
        info.name = "Night";
        info.DiskPartition = bench.rootD + "--" + bench.rootE;
        QVERIFY(bench.engine()->addStrategy(info));
        QVERIFY(bench.engine()->setStrategyRunning("Night", true));
        openPage();
        show("Night");
        auto *label = page->findChild<QLabel *>("label_drive_status");
        bench.engine()->scheduleStep(false);
        page->showDriveStatus();
        // Both drives are present, so there is nothing to report and the label stays hidden.
        QVERIFY(label->isHidden());

        // The stored roots end with a slash, while the message names the folder without it.
        const auto folder = [](QString root) { return root.chopped(1); };
        QList<DriveEntry> mounted = bench.drives->drives;
        // The bench adds the home drive, D and E in this order, so removing the last entry takes
        // away E first and D on the second call.
        mounted.removeLast();   // E
        bench.drives->setDrives(mounted);
        // The engine runs a step on the changed drives before the page reads their state; the same
        // pair of calls follows the next removal.
        bench.engine()->scheduleStep(false);
        page->showDriveStatus();
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), translate("RecordPlan.DriveAbsent").arg(folder(bench.rootE)));

        mounted.removeLast();   // D
        bench.drives->setDrives(mounted);
        bench.engine()->scheduleStep(false);
        page->showDriveStatus();
        // The home drive is still mounted but does not belong to this strategy, so nothing is left
        // to record on. That line comes first, then one line for each absent drive in the
        // strategy's own order.
        QCOMPARE(label->text(), QStringList({translate("RecordPlan.NoDriveToRecord"),
                                             translate("RecordPlan.DriveAbsent").arg(folder(bench.rootD)),
                                             translate("RecordPlan.DriveAbsent").arg(folder(bench.rootE))})
                                    .join('\n'));
    }

    void startWithoutChannelsIsRefused()
    {
        openPage();
        QTest::mouseClick(startButton(), Qt::LeftButton);
        QCOMPARE(bench.hints->texts(), QStringList{translate("Hint.PleaseAddDevice")});
        // This message is a plain notice without buttons, unlike the question asked before a
        // deletion.
        QVERIFY(!bench.hints->shown().first().buttonsShown);
        // The refused start must leave the button unchecked even though it was clicked, or it
        // would show a recording that does not exist.
        QVERIFY(!startButton()->isChecked());
        QCOMPARE(startButton()->text(), translate("RecordPlan.Start"));
        QVERIFY(!RecordPlanBench::stored("DefaultStrategy").startRun);
    }

    // Switched off with its last channel, whether it records or, without a drive, not.
    void removingTheLastChannelOfARunningStrategyStopsIt_data()
    {
        QTest::addColumn<bool>("withDrive");
        QTest::newRow("on a drive") << true;
        QTest::newRow("without a drive") << false;
    }

    void removingTheLastChannelOfARunningStrategyStopsIt()
    {
        QFETCH(bool, withDrive);
        QVERIFY(bench.addStrategy("Night", nightPlan(), {{"NVR-1", 2}, {"NVR-1", 3}}, true));
        if (!withDrive) {
            // The bench always adds a strategy with drive D, so the drive is taken away
            // afterwards. Changing the stored copy keeps its other fields, including the switch
            // that is already on.
            StrategyInfo info = RecordPlanBench::stored("Night");
            info.DiskPartition.clear();
            QVERIFY(bench.engine()->setStrategyInfo(info));
        }
        openPage();
        page->markRecordingChannels();
        show("Night");
        // Both cases are switched on, but only the one with a drive records, so only there is the
        // button checked.
        QCOMPARE(startButton()->isChecked(), withDrive);

        selectCell("NVR-1", 2);
        QTest::mouseClick(child<QPushButton>("btn_delete"), Qt::LeftButton);
        QVERIFY(!RecordPlanBench::marked("NVR-1", 2));
        QCOMPARE(RecordPlanBench::marked("NVR-1", 3), withDrive);
        QVERIFY(RecordPlanBench::stored("Night").startRun);   // one channel left: still on
        // The remaining channel moves up into the first cell.
        QCOMPARE(cellTexts(), QStringList{"0,0:Store_CH3"});

        selectCell("NVR-1", 3);
        QTest::mouseClick(child<QPushButton>("btn_delete"), Qt::LeftButton);
        QVERIFY(bench.engine()->strategyChannels("Night").isEmpty());
        // An empty strategy does not stay switched on: removing the last channel clears the stored
        // switch, and no message is shown for it.
        QVERIFY(!RecordPlanBench::stored("Night").startRun);
        QVERIFY(!startButton()->isChecked());
        QCOMPARE(startButton()->text(), translate("RecordPlan.Start"));
        QVERIFY(!RecordPlanBench::marked("NVR-1", 3));
        QCOMPARE(table()->rowCount(), 0);
        QCOMPARE(bench.hints->count(), 0);
    }

    void planKinds()
    {
        QVERIFY(bench.addStrategy("Night", nightPlan()));
        QVERIFY(bench.addStrategy("Work", RecordPlan::workdayPlan()));
        openPage();
        show("Night");
        auto *day = child<QRadioButton>("radioButton_day");
        auto *workday = child<QRadioButton>("radioButton_workday");
        auto *custom = child<QRadioButton>("radioButton_definition");

        // An unsaved edit survives a click on the kind already chosen...
        drag(grid()->cellRect(3, 20).center(), grid()->cellRect(3, 23).center());
        StrategyPlan edited = nightPlan();
        // Cells 20 to 23 are 10:00 to 12:00. They lie between the two night segments, so the new
        // one takes index 1 and the evening one moves to index 2.
        edited.days[3][1] = PlanSegment{36000, 43200};
        edited.days[3][2] = PlanSegment{79200, 86400};
        QCOMPARE(editorPlan(), edited);
        QTest::mouseClick(custom, Qt::LeftButton);
        QCOMPARE(editorPlan(), edited);
        // ...and is dropped by switching kinds away and back.
        QTest::mouseClick(day, Qt::LeftButton);
        QCOMPARE(editorPlan(), RecordPlan::allDayPlan());
        QVERIFY(!page->recordTimeBox()->isEnabled());
        QTest::mouseClick(custom, Qt::LeftButton);
        // Coming back to the custom kind loads the plan stored in the engine, so the unsaved hours
        // are gone.
        QCOMPARE(editorPlan(), nightPlan());
        QVERIFY(page->recordTimeBox()->isEnabled());

        // A saved edit reaches the engine.
        drag(grid()->cellRect(3, 20).center(), grid()->cellRect(3, 23).center());
        // The same edit as before, this time saved, so it must now be in the engine too.
        QTest::mouseClick(child<QPushButton>("btn_save"), Qt::LeftButton);
        QCOMPARE(bench.engine()->strategyPlan("Night"), edited);

        // Each strategy shows its own plan; saving in the workday kind stores exactly it.
        show("Work");
        QVERIFY(workday->isChecked());
        QCOMPARE(editorPlan(), RecordPlan::workdayPlan());
        show("Night");
        QVERIFY(custom->isChecked());
        QCOMPARE(editorPlan(), edited);
        QTest::mouseClick(workday, Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("btn_save"), Qt::LeftButton);
        // Saving stores the kind chosen at that moment, so the workday plan replaces the custom
        // one saved earlier.
        QCOMPARE(bench.engine()->strategyPlan("Night"), RecordPlan::workdayPlan());
        QCOMPARE(bench.hints->count(), 0);
    }

    void failedWritesShowWhatIsStored()
    {
        QVERIFY(bench.addStrategy("Night", nightPlan(), {{"NVR-1", 2}}));
        openPage();
        show("Night");
        // Installed after the strategy and its plan are stored, so that there is a stored plan to
        // go back to. From here on updates to this table fail.
        RecordPlanBench::refuseWrites("recordPlan");
        drag(grid()->cellRect(3, 20).center(), grid()->cellRect(3, 23).center());
        QTest::mouseClick(child<QPushButton>("btn_save"), Qt::LeftButton);
        QCOMPARE(bench.hints->texts(), QStringList{translate("RecordPlan.PlanSaveFailed")});
        // After the failed save the editor drops the edit and shows the stored plan again, so the
        // user does not take the edit for saved.
        QCOMPARE(editorPlan(), nightPlan());
        QCOMPARE(bench.engine()->strategyPlan("Night"), nightPlan());

        // The start button writes to another table, so this one needs its own refusal.
        RecordPlanBench::refuseWrites("recordStrategy");
        QTest::mouseClick(startButton(), Qt::LeftButton);
        QCOMPARE(bench.hints->texts().last(), translate("RecordPlan.RunSaveFailed"));
        // The switch must stay off everywhere: in the button, the engine, the database and the
        // tree marks.
        QVERIFY(!startButton()->isChecked());
        QCOMPARE(startButton()->text(), translate("RecordPlan.Start"));
        QVERIFY(!RecordPlanBench::stored("Night").startRun);
        QVERIFY(!ClientDb::selectStrategies().at(1).startRun);
        QVERIFY(!RecordPlanBench::marked("NVR-1", 2));
    }

    void addingChannelsToARunningStrategyMarksThem()
    {
        QVERIFY(bench.addStrategy("Night", nightPlan(), {{"NVR-1", 1}}, true));
        openPage();
        show("Night");
        whenModal<AddChannel>([](AddChannel *d) {
            auto *t = d->findChild<QTableWidget *>("tableWidget_channel");
            for (int r = 0; r < t->rowCount(); ++r) {
                // The row is found by the device name in column 1, so the test does not depend on
                // the order of the dialog's list.
                if (t->item(r, 1)->text() == QStringLiteral("Gate"))
                    t->selectRow(r);
            }
            d->slot_comfirm();
        });
        QTest::mouseClick(child<QPushButton>("btn_add"), Qt::LeftButton);
        // The new channel is added after the existing one, and the grid shows the same order.
        QCOMPARE(bench.engine()->strategyChannels("Night"), (QList<StrategyChannel>{{"NVR-1", 1}, {"IPC-1", 1}}));
        QCOMPARE(cellTexts(), (QStringList{"0,0:Store_CH1", "0,1:Gate"}));
        // The strategy is already recording, so the new channel is marked without another start.
        QVERIFY(RecordPlanBench::marked("IPC-1", 1));
    }

    void policyDialogFromThePage()
    {
        QVERIFY(bench.addStrategy("Night", nightPlan(), {{"NVR-1", 1}}, true));
        openPage();
        show("Night");
        // Cancel must leave the stored policy as it was, with a file duration of 600.
        whenModal<StrategyPolicy>([](StrategyPolicy *d) { d->findChild<QPushButton *>("btn_cancel")->click(); });
        QTest::mouseClick(child<QPushButton>("btn_config"), Qt::LeftButton);
        QCOMPARE(RecordPlanBench::stored("Night").fileDuration, 600);
        whenModal<StrategyPolicy>([](StrategyPolicy *d) {
            // Choosing this button and saving stores storageStrategy as 1.
            d->findChild<QRadioButton *>("radioButton_stop_video")->setChecked(true);
            d->findChild<QPushButton *>("btn_save")->click();
        });
        QTest::mouseClick(child<QPushButton>("btn_config"), Qt::LeftButton);
        const StrategyInfo night = RecordPlanBench::stored("Night");
        QCOMPARE(night.storageStrategy, 1);
        QVERIFY(night.startRun);   // the policy never switches a strategy off
        // The page's own copy must match the stored strategy after the dialog, or later actions
        // would work with the old policy.
        QCOMPARE(page->shownStrategy(), night);
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The class is declared
// in a .cpp file, so the moc output is included after it.
QTEST_MAIN(TestRecordPlan)
#include "tst_recordplan.moc"
