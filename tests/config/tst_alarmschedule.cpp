// The weekly schedule editor of the alarm pages, on the light alert page in the camera
// dialog: the checks of an added span, deleting, what a load shows and the next save
// sends, a schedule too long to show, and the table's column widths.
#include "AlarmPageBench.h"
#include "AlarmScheduleEditor.h"
#include "LightAlert.h"

#include <QPushButton>
#include <QTimeEdit>

using namespace alarmbench;

namespace {

// One span as the add row takes it: the weekday index, 0 for Monday to 6 for Sunday, then begin
// hour, begin minute, end hour and end minute. The tests fill it by position, so {0, 8, 0, 12, 0}
// is Monday 08:00 to 12:00 and the member order has to stay.
struct Span {
    int day, bh, bm, eh, em;
};

// A camera dialog with the page under test. open() must have succeeded before the other methods
// are used, because page is null until then.
struct ScheduleBench {
    AlarmDialog d;
    LightAlert *page = nullptr;

    // The light alert page over a camera whose light schedule is the given week.
    bool open(const QJsonArray &alarmTime)
    {
        if (!d.start())
            return false;
        // The stored object is read, changed and written back, so entries other than "2" keep
        // their values. QJsonObject values are copies, which is why light has to be put back into
        // store.
        QJsonObject store = d.cam.sim->store(kActionTime);
        QJsonObject light = store.value("2").toObject();
        light["AlarmTime"] = alarmTime;
        store["2"] = light;
        if (!d.cam.sim->setStore(kActionTime, store))
            return false;
        page = d.open<LightAlert>("LightAlert");
        return page != nullptr;
    }
    QTableWidget *table() const { return child<QTableWidget>(page, "tw_time"); }
    void add(const Span &s)
    {
        auto *week = child<QComboBox>(page, "cbx_week");
        // The day is found by the item's data, not by its caption, so a span reaches its weekday
        // in whatever language the captions are.
        week->setCurrentIndex(week->findData(s.day));
        child<QTimeEdit>(page, "te_from")->setTime(QTime(s.bh, s.bm));
        child<QTimeEdit>(page, "te_to")->setTime(QTime(s.eh, s.em));
        click(page, "btn_add");
    }
    // What a save sends as "AlarmTime".
    QJsonArray saved()
    {
        // The written value is read right after the click, without waiting. Each call is a real
        // save, so it also adds the save's own hint to a HintSeam that is alive.
        click(page, "btn_save");
        return d.cam.written(kActionTime).value("AlarmTime").toArray();
    }
};

} // namespace

// Lets QtTest carry the spans column in a QVariant for QFETCH. The macro specializes a Qt template
// and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Span>)

class TestAlarmSchedule : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    // The returned object is kept in a member so that it outlives this function and lasts for all
    // the tests.
    void initTestCase() { m_dir = englishTexts(); }

    // The add row as built: weekdays with their indices, 00:00 to 23:59.
    void addRowAsBuilt()
    {
        ScheduleBench b;
        QVERIFY(b.open(week()));
        auto *week = child<QComboBox>(b.page, "cbx_week");
        QCOMPARE(items(week), trList({"DeviceConfig.Monday", "DeviceConfig.Tuesday", "DeviceConfig.Wednesday",
                                      "DeviceConfig.Thursday", "DeviceConfig.Friday", "DeviceConfig.Saturday",
                                      "DeviceConfig.Sunday"}));
        // ScheduleBench::add() relies on this data: it asks the box for the index, not for the
        // name.
        QCOMPARE(week->itemData(6).toInt(), 6);
        QCOMPARE(child<QTimeEdit>(b.page, "te_from")->time(), QTime(0, 0));
        QCOMPARE(child<QTimeEdit>(b.page, "te_to")->text(), QStringLiteral("23:59"));
        QCOMPARE(b.table()->rowCount(), 0);
        QCOMPARE(b.table()->horizontalHeaderItem(1)->text(), text("DeviceConfig.DeployDate"));
    }

    // Spans added one after the other: what is told, the rows, and what a save sends.
    void add_data()
    {
        QTest::addColumn<QList<Span>>("spans");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<QStringList>("begins");
        QTest::addColumn<QJsonArray>("alarmTime");
        // Nine one-hour spans on Wednesday, from 00:00-01:00 to 08:00-09:00. They only touch, so
        // the ninth can be refused for the count alone and not for a conflict.
        QList<Span> nine;
        for (int h = 0; h < 9; ++h)
            nine << Span{2, h, 0, h + 1, 0};
        // The first span ends at 12:00 and the second begins at 12:00: a shared boundary is no
        // overlap.
        QTest::newRow("spans that touch") << QList<Span>{{0, 8, 0, 12, 0}, {0, 12, 0, 18, 0}} << QStringList()
                                          << QStringList{"08:00", "12:00"}
                                          << week({{0, {span(8, 0, 12, 0), span(12, 0, 18, 0)}}});
        // 11:00-13:00 cuts into both spans already there, yet a single conflict hint is expected.
        QTest::newRow("overlap") << QList<Span>{{0, 8, 0, 12, 0}, {0, 12, 0, 18, 0}, {0, 11, 0, 13, 0}}
                                 << trList({"DeviceConfig.TimeConflict"}) << QStringList{"08:00", "12:00"}
                                 << week({{0, {span(8, 0, 12, 0), span(12, 0, 18, 0)}}});
        QTest::newRow("inside another") << QList<Span>{{3, 8, 0, 18, 0}, {3, 9, 0, 10, 0}}
                                        << trList({"DeviceConfig.TimeConflict"}) << QStringList{"08:00"}
                                        << week({{3, {span(8, 0, 18, 0)}}});
        QTest::newRow("another day") << QList<Span>{{0, 8, 0, 12, 0}, {1, 8, 0, 12, 0}} << QStringList()
                                     << QStringList{"08:00", "08:00"}
                                     << week({{0, {span(8, 0, 12, 0)}}, {1, {span(8, 0, 12, 0)}}});
        QTest::newRow("empty span") << QList<Span>{{0, 10, 0, 10, 0}} << trList({"DeviceConfig.TimeError"})
                                    << QStringList() << week();
        // The end is one minute before the begin, the smallest step backwards; the row above
        // covers begin and end being equal.
        QTest::newRow("backwards") << QList<Span>{{0, 10, 0, 9, 59}} << trList({"DeviceConfig.TimeError"})
                                   << QStringList() << week();
        QTest::newRow("whole day") << QList<Span>{{0, 0, 0, 23, 59}} << QStringList() << QStringList{"00:00"}
                                   << week({{0, {span(0, 0, 23, 59)}}});
        // The table keeps the order of adding, Sunday first, while the saved array is ordered by
        // weekday, so Monday's span comes out at index 0 and Sunday's at index 6.
        QTest::newRow("Sunday after Monday") << QList<Span>{{6, 20, 0, 21, 0}, {0, 7, 5, 7, 6}} << QStringList()
                                             << QStringList{"20:00", "07:05"}
                                             << week({{0, {span(7, 5, 7, 6)}}, {6, {span(20, 0, 21, 0)}}});
        QJsonArray full = week();
        QJsonArray wednesday;
        for (int h = 0; h < 8; ++h)
            wednesday.append(span(h, 0, h + 1, 0));
        // Index 2 is Wednesday. Its eight spans fill the eight slots a day is padded to, so no
        // empty slot is left in the expected day.
        full[2] = wednesday;
        QTest::newRow("ninth span of a day") << nine << trList({"DeviceConfig.TimeSpanLimit"})
                                             << QStringList{"00:00", "01:00", "02:00", "03:00", "04:00", "05:00",
                                                            "06:00", "07:00"}
                                             << full;
    }

    void add()
    {
        QFETCH(QList<Span>, spans);
        QFETCH(QStringList, told);
        QFETCH(QStringList, begins);
        QFETCH(QJsonArray, alarmTime);
        ScheduleBench b;
        QVERIFY(b.open(week()));
        HintSeam seam;
        for (const Span &s : spans)
            b.add(s);
        // Compared before saved() runs, because a successful save gives a hint too.
        QCOMPARE(seam.texts(), told);
        QCOMPARE(column(b.table(), 2), begins);
        // The first column counts from 1 without gaps, so a refused span must not use up a number.
        QStringList numbers;
        for (int i = 1; i <= begins.size(); ++i)
            numbers << QString::number(i);
        QCOMPARE(column(b.table(), 0), numbers);
        if (!begins.isEmpty()) {
            QTableWidgetItem *last = b.table()->item(begins.size() - 1, 1);
            // Pairs the last row with its span by index. This holds because the data rows put a
            // refused span after the accepted ones: in "overlap" two rows remain and spans.at(1)
            // is the second of them. A refused span in the middle would shift the pairing.
            const Span &s = spans.at(begins.size() - 1);
            // The item in the weekday column carries the span as data: the day under UserRole, the
            // end minute under UserRole + 4.
            QCOMPARE(last->data(Qt::UserRole).toInt(), s.day);
            QCOMPARE(last->data(Qt::UserRole + 4).toInt(), s.em);
            QCOMPARE(last->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));
        }
        QCOMPARE(b.saved(), alarmTime);
    }

    // Deleting renumbers what is left; without a current row nothing goes.
    void deleteRenumbers()
    {
        ScheduleBench b;
        QVERIFY(b.open(week()));
        HintSeam seam;
        b.add({0, 8, 0, 9, 0});
        b.add({1, 8, 0, 9, 0});
        b.add({2, 8, 0, 9, 0});
        // Adding or focus may have left a current row; clearing it makes the first click on delete
        // one without a target.
        b.table()->setCurrentCell(-1, -1);
        click(b.page, "btn_delete");
        QCOMPARE(b.table()->rowCount(), 3);
        // Row 1 is the Tuesday span, so Monday and Wednesday remain and Wednesday's number drops
        // from 3 to 2.
        b.table()->selectRow(1);
        click(b.page, "btn_delete");
        QCOMPARE(column(b.table(), 0), (QStringList{"1", "2"}));
        QCOMPARE(column(b.table(), 1), trList({"DeviceConfig.Monday", "DeviceConfig.Wednesday"}));
        QCOMPARE(b.saved(), week({{0, {span(8, 0, 9, 0)}}, {2, {span(8, 0, 9, 0)}}}));
        // The only hint is the save's: neither delete, with or without a row, says anything.
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
    }

    // A load then a save: spans ending at 00:00 give no row and are not sent again,
    // missing numbers are 0, days past the seventh are ignored, the order is kept and
    // every day is padded to eight slots (a day of more keeps them all).
    void loadThenSave()
    {
        // Ten half hours from 00:00-00:30 to 09:00-09:30. The first begins at 00:00 and still
        // gives a row, since only an end of 00:00 marks a slot as empty.
        QJsonArray tenSpans;
        for (int h = 0; h < 10; ++h)
            tenSpans.append(span(h, 0, h, 30));
        const QJsonArray loaded{
            QJsonArray{span(22, 0, 0, 0), span(8, 30, 17, 45), QJsonArray{1, 2, 3}, span(0, 0, 0, 0)},
            QJsonArray{span(6, 0, 7, 0), "not a slot", span(5, 0, 6, 0)},
            "not a day",
            QJsonArray(),
            tenSpans,
            QJsonArray{span(23, 0, 23, 59)},
            QJsonArray{span(12, 0, 13, 0)},
            QJsonArray{span(1, 0, 2, 0)}, // an eighth day
        };
        ScheduleBench b;
        // Installed before the page opens, so a hint given during the load would be caught as
        // well.
        HintSeam seam;
        QVERIFY(b.open(loaded));
        // Monday gives 08:30-17:45 and, from {1, 2, 3}, 01:02-03:00; Tuesday gives two around the
        // string that is no slot; then come Friday's ten, one for Saturday and one for Sunday, 16
        // in all.
        QCOMPARE(b.table()->rowCount(), 2 + 2 + 10 + 1 + 1);
        QCOMPARE(column(b.table(), 2).mid(0, 4), (QStringList{"08:30", "01:02", "06:00", "05:00"}));
        QCOMPARE(column(b.table(), 3).mid(0, 4), (QStringList{"17:45", "03:00", "07:00", "06:00"}));
        QCOMPARE(column(b.table(), 1).last(), text("DeviceConfig.Sunday"));
        QCOMPARE(column(b.table(), 0).last(), QStringLiteral("16"));

        QJsonArray expected = week({{0, {span(8, 30, 17, 45), span(1, 2, 3, 0)}},
                                    {1, {span(6, 0, 7, 0), span(5, 0, 6, 0)}},
                                    {5, {span(23, 0, 23, 59)}},
                                    {6, {span(12, 0, 13, 0)}}});
        expected[4] = tenSpans;
        QCOMPARE(b.saved(), expected);
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
    }

    // A schedule larger than the editor holds is refused with a message and never laid
    // out; the schedule then cannot be saved over the camera's. Every entry counts, the
    // ones that give no row too (empty slots, days past Sunday, a slot's extra numbers);
    // a schedule at the limits is shown whole.
    void tooLargeSchedules_data()
    {
        QTest::addColumn<QJsonArray>("alarmTime");
        QTest::addColumn<int>("rows"); // -1: refused
        // Builds n slots whose begin moves on by a minute: i = 65 gives 01:05, and from i = 1440
        // the times repeat. The end is 23:59 throughout, so none counts as empty. The spans
        // overlap, which a load accepts.
        const auto spans = [](int n) {
            QJsonArray day;
            for (int i = 0; i < n; ++i)
                day.append(span(i / 60 % 24, i % 60, 23, 59));
            return day;
        };
        const auto repeated = [](int n, const QJsonValue &value) {
            QJsonArray out;
            for (int i = 0; i < n; ++i)
                out.append(value);
            return out;
        };
        // An array of one element (braces around a single array would copy it).
        const auto one = [](const QJsonValue &value) { return QJsonArray() + value; };
        // Taken from the editor, so the rows at and just over the limit follow a change of it.
        const int limit = AlarmScheduleEditor::kMaxSpansRead;
        QTest::newRow("a day at the limit") << QJsonArray{QJsonArray(), spans(limit)} << limit;
        // The limit holds for a day and not for the week: seven full days give seven times as many
        // rows.
        QTest::newRow("a week at the limit") << repeated(7, spans(limit)) << 7 * limit;
        // The eighth day is within the limits, so it is left out without the schedule being
        // refused.
        QTest::newRow("eight days of eight slots") << repeated(8, spans(8)) << 7 * 8;
        QTest::newRow("a day over the limit") << one(spans(limit + 1)) << -1;
        QTest::newRow("5000 spans") << QJsonArray{QJsonArray(), spans(5000)} << -1;
        QTest::newRow("5000 empty slots in a day") << one(repeated(5000, span(0, 0, 0, 0))) << -1;
        QTest::newRow("5000 days") << repeated(5000, QJsonArray()) << -1;
        QTest::newRow("5000 spans past Sunday") << repeated(7, QJsonArray()) + QJsonValue(spans(5000)) << -1;
        QTest::newRow("a slot of 5000 numbers")
            << one(one(repeated(5000, 8))) << -1;
        // Entries of a slot that are no numbers: what they hold counts as well.
        QTest::newRow("a slot entry of 50000 numbers")
            << one(one(one(repeated(50000, 8)) + QJsonValue(0) + QJsonValue(23) + QJsonValue(59))) << -1;
        QTest::newRow("a slot entry of an object of 5000 numbers")
            << one(one(QJsonArray{8, 0, 23, 59, QJsonObject::fromVariantMap([] {
                                      // The keys "0" to "4999" differ, so the map keeps all 5000
                                      // entries.
                                      QVariantMap m;
                                      for (int i = 0; i < 5000; ++i)
                                          m.insert(QString::number(i), 8);
                                      return m;
                                  }())}))
            << -1;
        // The first four numbers give 08:00-23:59; a fifth entry that holds little does no harm.
        QTest::newRow("a slot entry of a small array is shown") << one(one(QJsonArray{8, 0, 23, 59, one(1)})) << 1;
    }

    void tooLargeSchedules()
    {
        QFETCH(QJsonArray, alarmTime);
        QFETCH(int, rows);
        ScheduleBench b;
        HintSeam seam;
        QVERIFY(b.open(alarmTime));
        const bool shown = rows >= 0;
        QCOMPARE(b.table()->rowCount(), shown ? rows : 0);
        const QString refused = text("DeviceConfig.AnswerTooLarge")
                                    .arg(text("DeviceConfig.DeploymentTime"))
                                    .arg(AlarmScheduleEditor::kMaxSpansRead);
        QCOMPARE(seam.texts(), shown ? QStringList() : QStringList{refused});
        // Drops what opening the page sent, so the count below belongs to the save alone.
        b.d.cam.sim->clearLog();
        click(b.page, "btn_save");
        QCOMPARE(b.d.cam.sent(kActionTime, 1).size(), shown ? 1 : 0);
    }

    // Column widths follow the table's width.
    void columnWidths_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("widths");
        // The first column stays at 40 and the others share the rest, the last one a pixel wider:
        // 40 + 236 + 236 + 237 = 749 here, and 710 for the row below.
        QTest::newRow("770") << 770 << QList<int>{40, 236, 236, 237};
        QTest::newRow("730") << 730 << QList<int>{40, 223, 223, 224};
    }

    void columnWidths()
    {
        QFETCH(int, width);
        QFETCH(QList<int>, widths);
        ScheduleBench b;
        QVERIFY(b.open(week()));
        b.table()->setFixedWidth(width);
        // The new width may only arrive through the event loop, so the columns are read once the
        // table has it.
        QTRY_COMPARE(b.table()->width(), width);
        QList<int> got;
        for (int c = 0; c < 4; ++c)
            got << b.table()->columnWidth(c);
        QCOMPARE(got, widths);
    }
};

QTEST_MAIN(TestAlarmSchedule)
#include "tst_alarmschedule.moc"
