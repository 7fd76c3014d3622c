// The light alert page in the camera dialog against the simulated camera: the light
// slot's schedule read and written back with what the page does not know, and what each
// failure of the read and the write tells and sends.
#include "AlarmPageBench.h"
#include "LightAlert.h"

#include <QPushButton>

using namespace alarmbench;

class TestIpcLightAlert : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    void initTestCase() { m_dir = englishTexts(); }

    // The read asks for the light slot with an object; the save sends that slot's settings
    // back with the edited schedule, unknown members included, and leaves the voice
    // slot alone. Saving twice sends the same twice.
    void readAndWriteBack()
    {
        AlarmDialog d;
        QVERIFY(d.start());
        const QJsonObject before = d.cam.sim->store(kActionTime);
        HintSeam seam;
        auto *page = d.open<LightAlert>("LightAlert");
        QVERIFY(page);
        QCOMPARE(d.cam.sent(kActionTime), QList<QJsonObject>{readRequest(QJsonObject{{"ActionType", 2}})});
        QCOMPARE(page->windowTitle(), text("DeviceConfig.LightAlert"));
        auto *table = child<QTableWidget>(page, "tw_time");
        QCOMPARE(table->rowCount(), 14);
        QCOMPARE(column(table, 2).mid(0, 2), (QStringList{"00:00", "22:00"}));
        QVERIFY(seam.texts().isEmpty());

        table->selectRow(0);
        click(page, "btn_delete");
        click(page, "btn_save");
        QJsonObject expected = before.value("2").toObject();
        QJsonArray alarmTime = expected.value("AlarmTime").toArray();
        QJsonArray monday = alarmTime.at(0).toArray();
        monday.removeAt(0);
        monday.append(span(0, 0, 0, 0));
        alarmTime[0] = monday;
        expected["AlarmTime"] = alarmTime;
        QJsonObject sent = expected;
        sent["ActionType"] = 2;
        QCOMPARE(d.cam.sent(kActionTime, 1), QList<QJsonObject>{writeRequest(sent)});
        QVERIFY(expected.contains("AlarmDuration"));
        QCOMPARE(slotOf(d.cam, kActionTime, "2"), expected);
        QCOMPARE(slotOf(d.cam, kActionTime, "1"), before.value("1").toObject());
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));

        click(page, "btn_save");
        QCOMPARE(d.cam.sent(kActionTime, 1), (QList<QJsonObject>{writeRequest(sent), writeRequest(sent)}));
    }

    // A failed read: told; the table stays empty, nothing is kept, and a save tells the
    // read's failure and sends nothing. A reply without "Result" counts as read.
    void readFailures_data() { faultRows(); }

    void readFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        AlarmDialog d;
        QVERIFY(d.start());
        HintSeam seam;
        auto *page = d.openWithFault<LightAlert>("LightAlert", kActionTime, fault);
        QVERIFY(page);
        auto *table = child<QTableWidget>(page, "tw_time");
        if (fault.contains("dropResult")) {
            QVERIFY(seam.texts().isEmpty());
            QCOMPARE(table->rowCount(), 14);
            return;
        }
        const QString readFailed = text("DeviceConfig.GetAlarmTimeFailed");
        QCOMPARE(seam.texts(), QStringList{usable ? readFailed : frameText});
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(!table->property("Data").isValid());
        const QJsonObject before = d.cam.sim->store(kActionTime);
        click(page, "btn_save");
        QCOMPARE(seam.texts().last(), readFailed);
        QCOMPARE(d.cam.sent(kActionTime, 1), QList<QJsonObject>());
        QCOMPARE(d.cam.sim->store(kActionTime), before);
    }

    // A write's failures: told; a refused write changes nothing stored, and the table
    // keeps the operator's edits.
    void writeFailures_data() { faultRows(); }

    void writeFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        AlarmDialog d;
        QVERIFY(d.start());
        HintSeam seam;
        auto *page = d.open<LightAlert>("LightAlert");
        QVERIFY(page);
        const QJsonObject before = d.cam.sim->store(kActionTime);
        auto *table = child<QTableWidget>(page, "tw_time");
        table->selectRow(0);
        click(page, "btn_delete");
        QVERIFY(d.cam.sim->setFault(kActionTime, fault));
        click(page, "btn_save");
        const bool noResult = fault.contains("dropResult");
        QCOMPARE(seam.texts(), QStringList{!usable ? frameText
                                           : noResult ? text("DeviceConfig.SaveSuccess")
                                                      : text("DeviceConfig.SetAlarmTimeFailed")});
        QCOMPARE(table->rowCount(), 13);
        QVERIFY(!d.cam.sent(kActionTime, 1).isEmpty());
        if (fault.contains("result"))
            QCOMPARE(d.cam.sim->store(kActionTime), before);
    }
};

QTEST_MAIN(TestIpcLightAlert)
#include "tst_ipclightalert.moc"
