// The camera's automatic-reboot page against the simulated camera: what a load shows,
// the layout of each mode, the exact object each change writes, and the device's failures.
#include "AutoReboot.h"
#include "CameraPageBench.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QPushButton>

using namespace camerabench;

namespace {

const QString kForm = QStringLiteral("frmAutoReboot");

QJsonArray weekOf(int time, std::initializer_list<int> enabled, int entries = 7)
{
    QJsonArray week;
    for (int i = 0; i < entries; ++i)
        week.append(QJsonObject{{"Enable", std::find(enabled.begin(), enabled.end(), i) != enabled.end() ? 1 : 0},
                                {"Time", time},
                                {"Reserve", i}});
    return week;
}

QJsonArray daysOf(std::initializer_list<int> chosen, int count = 31)
{
    QJsonArray days;
    for (int i = 0; i < count; ++i)
        days.append(std::find(chosen.begin(), chosen.end(), i) != chosen.end() ? 1 : 0);
    return days;
}

// A schedule as a camera sends it, with keys the page does not know at every level.
QJsonObject schedule(int mode, int time = 3 * 256 + 30)
{
    return QJsonObject{{"AutoRebootMode", mode},
                       {"EveryDayTime", time},
                       {"Week", weekOf(time, {0, 2, 4})},
                       {"DateTime", QJsonArray{2024, 6, 1, 3, 30, 0}},
                       {"Month", QJsonObject{{"Days", daysOf({0, 14})}, {"Time", time}, {"Reserve", 7}}},
                       {"RebootCount", 12}};
}

QJsonObject withTime(QJsonObject data, int time)
{
    QJsonArray week = data.value("Week").toArray();
    for (int i = 0; i < week.size(); ++i) {
        QJsonObject entry = week.at(i).toObject();
        entry["Time"] = time;
        week[i] = entry;
    }
    data["Week"] = week;
    QJsonObject month = data.value("Month").toObject();
    month["Time"] = time;
    data["Month"] = month;
    data["EveryDayTime"] = time;
    return data;
}

} // namespace

class TestIpcAutoReboot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = englishProgramDir();
    }

    // What the camera's weekly plan shows, and that Save without a change writes back the
    // very object that was read.
    void loadShowsAndWritesBackUnchanged()
    {
        Camera cam;
        QVERIFY(cam.start());
        const QJsonObject stored = cam.sim->store(kForm);
        QVERIFY(stored.contains("RebootCount"));
        HintSeam seam;
        AutoReboot *page = cam.open<AutoReboot>();

        QCOMPARE(cam.sent(kForm).size(), 1);
        QCOMPARE(cam.sent(kForm).first(),
                 (QJsonObject{{"Type", 0}, {"Ch", 1}, {"Dev", 1}, {"Data", QJsonObject()}}));
        QCOMPARE(child<QComboBox>(page, "cbx_mode")->currentIndex(), 2);
        QCOMPARE(child<QComboBox>(page, "cbx_hour")->currentIndex(), 3);
        QCOMPARE(child<QComboBox>(page, "cbx_min")->currentIndex(), 30);
        const char *week[] = {"chx_mon", "chx_tues", "chx_wed", "chx_thur", "chx_fri", "chx_sat", "chx_sun"};
        for (int i = 0; i < 7; ++i) {
            QCheckBox *box = child<QCheckBox>(page, week[i]);
            QCOMPARE(box->isChecked(), i == 0 || i == 2 || i == 4);
            QVERIFY(box->isEnabled());
        }
        for (int day = 1; day <= 31; ++day) {
            QCheckBox *box = child<QCheckBox>(page, qPrintable(QStringLiteral("chx_%1").arg(day)));
            QCOMPARE(box->isChecked(), day == 1 || day == 15);
            QVERIFY(box->isEnabled());
        }
        QCOMPARE(child<QDateTimeEdit>(page, "dte_time")->dateTime(), QDateTime(QDate(2024, 6, 1), QTime(3, 30)));
        QVERIFY(seam.texts().isEmpty());

        child<QPushButton>(page, "btn_save")->click();
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
        QCOMPARE(cam.sent(kForm).last(), (QJsonObject{{"Type", 1}, {"Ch", 1}, {"Dev", 1}, {"Data", stored}}));
        QCOMPARE(cam.sim->store(kForm), stored);
    }

    // Each mode shows its rows only, sizes the group and places Save; a mode the page
    // does not know keeps the layout and goes back as the camera sent it.
    void modeLayout_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("saveY");
        QTest::newRow("none") << 0 << QStringList() << 70 << 90;
        QTest::newRow("every day") << 1 << QStringList{"label_time", "widget_time"} << 110 << 130;
        QTest::newRow("every week") << 2
                                    << QStringList{"widget_title_week", "widget_week", "label_time", "widget_time"}
                                    << 180 << 200;
        QTest::newRow("once") << 3 << QStringList{"label_once_time", "dte_time"} << 110 << 120;
        QTest::newRow("every month") << 4
                                     << QStringList{"widget_title_month", "widget_month", "label_time", "widget_time"}
                                     << 240 << 260;
        QTest::newRow("unknown mode 7") << 7 << QStringList() << 70 << 90;
    }

    void modeLayout()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, shown);
        QFETCH(int, height);
        QFETCH(int, saveY);
        Camera cam;
        QVERIFY(cam.start());
        QVERIFY(cam.sim->setStore(kForm, schedule(mode)));
        HintSeam seam;
        AutoReboot *page = cam.open<AutoReboot>();
        QCOMPARE(child<QComboBox>(page, "cbx_mode")->currentIndex(), mode < 5 ? mode : -1);
        const QStringList modeWidgets{"widget_title_week", "widget_week", "label_once_time", "dte_time",
                                      "widget_title_month", "widget_month", "label_time", "widget_time"};
        for (const QString &name : modeWidgets)
            QVERIFY2(page->findChild<QWidget *>(name)->isVisible() == shown.contains(name), qPrintable(name));
        QCOMPARE(child<QGroupBox>(page, "gbx_auto_reboot")->height(), height);
        QCOMPARE(child<QPushButton>(page, "btn_save")->pos(), QPoint(0, saveY));

        // Saved as read: the mode stays the camera's (7 too).
        child<QPushButton>(page, "btn_save")->click();
        QCOMPARE(cam.lastData(kForm).value("AutoRebootMode").toInt(), mode);

        // The once row: the group shrinks and Save moves up; every schedule still goes.
        child<QComboBox>(page, "cbx_mode")->setCurrentIndex(3);
        QVERIFY(child<QDateTimeEdit>(page, "dte_time")->isVisible());
        QVERIFY(!child<QWidget>(page, "widget_time")->isVisible());
        QCOMPARE(child<QGroupBox>(page, "gbx_auto_reboot")->height(), 110);
        QCOMPARE(child<QPushButton>(page, "btn_save")->pos(), QPoint(0, 120));
        child<QPushButton>(page, "btn_save")->click();
        QJsonObject expected = cam.sim->store(kForm);
        QCOMPARE(expected.value("AutoRebootMode").toInt(), 3);
        expected["AutoRebootMode"] = mode;
        QCOMPARE(expected, schedule(mode)); // nothing else changed
    }

    // The camera's monthly plan at 10:30 (2590): the time shows, and as the one time of
    // every schedule it is written into the week and the day as well.
    void monthlyTimeReachesEverySchedule()
    {
        Camera cam;
        QVERIFY(cam.start());
        QJsonObject data = schedule(4, 1 * 256 + 15);
        QJsonObject month = data["Month"].toObject();
        month["Time"] = 2590;
        data["Month"] = month;
        QVERIFY(cam.sim->setStore(kForm, data));
        HintSeam seam;
        AutoReboot *page = cam.open<AutoReboot>();
        QCOMPARE(child<QComboBox>(page, "cbx_hour")->currentIndex(), 10);
        QCOMPARE(child<QComboBox>(page, "cbx_min")->currentIndex(), 30);
        child<QPushButton>(page, "btn_save")->click();
        QCOMPARE(cam.lastData(kForm), withTime(data, 2590));
    }

    // The operator's changes, each exactly where it belongs: 23:59 is 5947 in every
    // schedule; chx_15 is entry 14 of "Days"; chx_wed is "Enable" of entry 2, its time kept.
    void changesReachTheirEntries()
    {
        Camera cam;
        QVERIFY(cam.start());
        QVERIFY(cam.sim->setStore(kForm, schedule(4)));
        HintSeam seam;
        AutoReboot *page = cam.open<AutoReboot>();

        child<QComboBox>(page, "cbx_hour")->setCurrentIndex(23);
        child<QComboBox>(page, "cbx_min")->setCurrentIndex(59);
        child<QCheckBox>(page, "chx_15")->click(); // was on
        child<QCheckBox>(page, "chx_3")->click();  // was off
        child<QComboBox>(page, "cbx_mode")->setCurrentIndex(2);
        child<QCheckBox>(page, "chx_wed")->click(); // was on
        child<QPushButton>(page, "btn_save")->click();
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));

        QJsonObject expected = withTime(schedule(4), 5947);
        expected["AutoRebootMode"] = 2;
        QJsonObject month = expected["Month"].toObject();
        month["Days"] = daysOf({0, 2});
        expected["Month"] = month;
        QJsonArray week = expected["Week"].toArray();
        QJsonObject wednesday = week[2].toObject();
        wednesday["Enable"] = 0;
        week[2] = wednesday;
        expected["Week"] = week;
        QCOMPARE(cam.lastData(kForm), expected);
        QCOMPARE(cam.sim->store(kForm), expected);

        // Checking the box again writes 1 once more.
        child<QCheckBox>(page, "chx_15")->click();
        child<QPushButton>(page, "btn_save")->click();
        QCOMPARE(cam.lastData(kForm).value("Month").toObject().value("Days").toArray().at(14).toInt(), 1);
    }

    // A camera without a monthly plan and with five weekdays only: the chosen time still
    // reaches the week and the day, and boxes for entries it did not send are off limits.
    void cameraWithoutMonth()
    {
        Camera cam;
        QVERIFY(cam.start());
        QJsonObject data = schedule(1, 6 * 256);
        data.remove("Month");
        data["Week"] = weekOf(6 * 256, {0, 4}, 5);
        QVERIFY(cam.sim->setStore(kForm, data));
        HintSeam seam;
        AutoReboot *page = cam.open<AutoReboot>();
        QCOMPARE(child<QComboBox>(page, "cbx_hour")->currentIndex(), 6);
        QVERIFY(child<QCheckBox>(page, "chx_fri")->isEnabled());
        QVERIFY(!child<QCheckBox>(page, "chx_sat")->isEnabled());
        QVERIFY(!child<QCheckBox>(page, "chx_sun")->isEnabled());
        QVERIFY(!child<QCheckBox>(page, "chx_1")->isEnabled());

        child<QComboBox>(page, "cbx_hour")->setCurrentIndex(22);
        child<QComboBox>(page, "cbx_min")->setCurrentIndex(5);
        child<QPushButton>(page, "btn_save")->click();
        QJsonObject expected = data;
        expected["EveryDayTime"] = 22 * 256 + 5;
        QJsonArray week = data["Week"].toArray();
        for (int i = 0; i < week.size(); ++i) {
            QJsonObject entry = week[i].toObject();
            entry["Time"] = 22 * 256 + 5;
            week[i] = entry;
        }
        expected["Week"] = week;
        QCOMPARE(cam.lastData(kForm), expected);
    }

    // The camera's failures on load and on save: the message, what was sent, what stays.
    void failures_data() { faultRows(); }
    void failures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        const bool refused = fault.contains("result");
        const bool works = usable && !refused;
        {
            Camera cam;
            QVERIFY(cam.start());
            HintSeam seam;
            AutoReboot *page = cam.openWithFault<AutoReboot>(kForm, fault);
            QCOMPARE(seam.texts(), outcome(fault, usable, frameText, "DeviceConfig.GetAutoRebootFailed"));
            QCOMPARE(child<QComboBox>(page, "cbx_mode")->currentIndex(), works ? 2 : 0);
            QCOMPARE(child<QCheckBox>(page, "chx_mon")->isChecked(), works);
            // Never read, never written.
            const int reads = cam.sent(kForm).size();
            child<QPushButton>(page, "btn_save")->click();
            QCOMPARE(cam.sent(kForm).size(), reads + (works ? 1 : 0));
            QCOMPARE(seam.texts().last(), text(works ? "DeviceConfig.SaveSuccess" : "DeviceConfig.GetAutoRebootFailed"));
        }
        {
            Camera cam;
            QVERIFY(cam.start());
            const QJsonObject stored = cam.sim->store(kForm);
            HintSeam seam;
            AutoReboot *page = cam.open<AutoReboot>();
            child<QComboBox>(page, "cbx_mode")->setCurrentIndex(1);
            cam.clickWithFault(child<QPushButton>(page, "btn_save"), kForm, fault);
            QCOMPARE(seam.texts(), outcome(fault, usable, frameText, "DeviceConfig.SetAutoRebootFailed",
                                           "DeviceConfig.SaveSuccess"));
            QJsonObject expected = stored;
            expected["AutoRebootMode"] = 1;
            QCOMPARE(cam.lastData(kForm), expected);
            QCOMPARE(cam.sim->store(kForm), refused ? stored : expected);
        }
    }

private:
    std::unique_ptr<TempProgramDir> m_dir;
};

QTEST_MAIN(TestIpcAutoReboot)
#include "tst_ipcautoreboot.moc"
