// The voice alert page in the camera dialog against the simulated camera: its three reads,
// the sound records and their play counts, what Save sends and in which order, the trial
// playback, the volume written after a slider release, and the failures of each request.
#include "AlarmLinkage.h"
#include "AlarmPageBench.h"
#include "LightAlert.h"
#include "VoiceAlert.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>

using namespace alarmbench;

namespace {

QJsonObject sound(int id, const QJsonValue &times)
{
    QJsonObject s{{"Id", id}, {"Name", QStringLiteral("Sound %1").arg(id)}, {"NameEn", "en"}, {"Volume", 7}};
    if (!times.isUndefined())
        s["Times"] = times;
    return s;
}

struct VoiceBench {
    AlarmDialog d;
    VoiceAlert *page = nullptr;

    bool open(const QJsonValue &resList = QJsonValue::Undefined, int volume = -1)
    {
        if (!d.start())
            return false;
        if (!resList.isUndefined()) {
            QJsonObject sounds = d.cam.sim->store(kSounds);
            sounds["ResList"] = resList;
            if (!d.cam.sim->setStore(kSounds, sounds))
                return false;
        }
        if (volume >= 0) {
            QJsonObject audio = d.cam.sim->store(kVolume);
            audio["AudioOutVol"] = volume;
            if (!d.cam.sim->setStore(kVolume, audio))
                return false;
        }
        page = d.open<VoiceAlert>("VoiceAlert");
        return page != nullptr;
    }
    QTableWidget *sounds() const { return child<QTableWidget>(page, "tw_volume_param"); }
    QComboBox *box(int row) const { return qobject_cast<QComboBox *>(sounds()->cellWidget(row, 2)); }
    QSlider *slider() const { return child<QSlider>(page, "hs_volume"); }
    QStringList boxTexts() const
    {
        QStringList out;
        for (int r = 0; r < sounds()->rowCount(); ++r)
            out << box(r)->currentText();
        return out;
    }
    // A mouse press and release on the slider with the button.
    void pressRelease(Qt::MouseButton button)
    {
        const QPoint at(slider()->width() / 2, slider()->height() / 2);
        send(slider(), QEvent::MouseButtonPress, at, button, button);
        send(slider(), QEvent::MouseMove, at + QPoint(10, 0), Qt::NoButton, button);
        send(slider(), QEvent::MouseButtonRelease, at + QPoint(10, 0), button, Qt::NoButton);
    }
    int volumeWrites() const { return d.cam.sent(kVolume, 1).size(); }
};

} // namespace

class TestIpcVoiceAlert : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    void initTestCase() { m_dir = englishTexts(); }

    // Volume, sound list and the voice schedule are read, each with its "Data"; the page
    // shows them.
    void reads()
    {
        VoiceBench b;
        HintSeam seam;
        QVERIFY(b.open());
        QCOMPARE(b.d.cam.sent(kVolume), QList<QJsonObject>{readRequest()});
        QCOMPARE(b.d.cam.sent(kSounds), QList<QJsonObject>{readRequest()});
        QCOMPARE(b.d.cam.sent(kActionTime), QList<QJsonObject>{readRequest(QJsonObject{{"ActionType", 1}})});
        QVERIFY(b.slider()->isEnabled());
        QCOMPARE(b.slider()->value(), 80);
        QCOMPARE(child<QLabel>(b.page, "label_volume")->text(), QStringLiteral("80"));
        QCOMPARE(column(b.sounds(), 0), (QStringList{"1", "2", "3", "4", "5"}));
        QCOMPARE(column(b.sounds(), 1), (QStringList{"Alarm", "Warning area", "Siren", "Please leave", "Welcome"}));
        QCOMPARE(b.boxTexts(), (QStringList{"1", "3", text("DeviceConfig.LoopPlayback"), "2", "5"}));
        auto *audition = qobject_cast<QPushButton *>(b.sounds()->cellWidget(3, 3));
        QCOMPARE(audition->text(), text("DeviceConfig.Audition"));
        QCOMPARE(audition->property("id").toInt(), 4);
        QCOMPARE(child<QTableWidget>(b.page, "tw_time")->rowCount(), 10);
        QVERIFY(seam.texts().isEmpty());
    }

    // Play counts: 1 to 10 and the loop show as such; 0, 11 and none show "1". Save sends
    // every record back whole, a record that is no object included.
    void playCounts()
    {
        QJsonArray list;
        QStringList shown;
        for (int n = 1; n <= 10; ++n) {
            list.append(sound(n, n));
            shown << QString::number(n);
        }
        list.append(sound(11, 100));
        shown << text("DeviceConfig.LoopPlayback");
        list.append(sound(12, 0));
        list.append(sound(13, 11));
        list.append(sound(14, QJsonValue::Undefined));
        list.append(7); // no object
        shown << "1" << "1" << "1" << "1";
        VoiceBench b;
        HintSeam seam;
        QVERIFY(b.open(list));
        QCOMPARE(b.boxTexts(), shown);
        QCOMPARE(items(b.box(0)), (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
                                              text("DeviceConfig.LoopPlayback")}));
        QCOMPARE(column(b.sounds(), 0).last(), QStringLiteral("0"));
        click(b.page, "btn_save");
        QCOMPARE(b.d.cam.written(kSounds).value("ResList").toArray(), list);

        b.box(14)->setCurrentIndex(3); // a record that is no object has no count to change
        b.box(11)->setCurrentIndex(0); // shows "1" already: nothing changes
        b.box(12)->setCurrentIndex(1);
        b.box(12)->setCurrentIndex(0); // "2" then "1" stores 1
        b.box(0)->setCurrentIndex(10);
        click(b.page, "btn_save");
        QJsonArray expected = list;
        QJsonObject changed = expected.at(12).toObject();
        changed["Times"] = 1;
        expected[12] = changed;
        changed = expected.at(0).toObject();
        changed["Times"] = 100;
        expected[0] = changed;
        QCOMPARE(b.d.cam.written(kSounds).value("ResList").toArray(), expected);
        QCOMPARE(b.d.cam.sim->store(kSounds).value("ResList").toArray(), expected);
    }

    // Save: the sound list read with the records, then exactly the voice schedule; only
    // the schedule's outcome is told. A refused list stops there.
    void saveOrder()
    {
        VoiceBench b;
        HintSeam seam;
        QVERIFY(b.open());
        const QJsonObject sounds = b.d.cam.sim->store(kSounds);
        b.d.cam.sim->clearLog();
        child<QTableWidget>(b.page, "tw_time")->selectRow(0);
        click(b.page, "btn_delete");
        click(b.page, "btn_save");
        QStringList forms;
        for (const QJsonValue &r : b.d.cam.sim->requestLog()) {
            const QString form = r.toObject().value("form").toString();
            if (!forms.contains(form))
                forms << form;
        }
        QCOMPARE(forms, (QStringList{kSounds, kActionTime}));
        QCOMPARE(b.d.cam.sent(kSounds), QList<QJsonObject>{writeRequest(sounds)});
        QVERIFY(sounds.contains("MaxResNum"));
        const QJsonArray weekdays = week({{0, {span(13, 30, 18, 0)}},
                                          {1, {span(8, 0, 12, 0), span(13, 30, 18, 0)}},
                                          {2, {span(8, 0, 12, 0), span(13, 30, 18, 0)}},
                                          {3, {span(8, 0, 12, 0), span(13, 30, 18, 0)}},
                                          {4, {span(8, 0, 12, 0), span(13, 30, 18, 0)}}});
        QCOMPARE(b.d.cam.sent(kActionTime),
                 QList<QJsonObject>{writeRequest(QJsonObject{{"ActionType", 1}, {"AlarmTime", weekdays}})});
        QCOMPARE(slotOf(b.d.cam, kActionTime, "1").value("AlarmTime").toArray(), weekdays);
        QVERIFY(slotOf(b.d.cam, kActionTime, "1").contains("AlarmDuration"));
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
    }

    // A sound list longer than the page holds is refused with a message and never laid
    // out, and a save then writes nothing; one at the limit is shown whole.
    void soundListBound_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("shown");
        QTest::newRow("at the limit") << int(AlarmLinkage::kMaxSounds) << true;
        QTest::newRow("one past") << AlarmLinkage::kMaxSounds + 1 << false;
        QTest::newRow("5000 sounds") << 5000 << false;
    }

    void soundListBound()
    {
        QFETCH(int, count);
        QFETCH(bool, shown);
        QJsonArray list;
        for (int n = 1; n <= count; ++n)
            list.append(sound(n, 1));
        VoiceBench b;
        HintSeam seam;
        QVERIFY(b.open(list));
        QCOMPARE(b.sounds()->rowCount(), shown ? count : 0);
        const QString refused =
            text("DeviceConfig.AnswerTooLarge").arg(text("DeviceConfig.VoiceContent")).arg(AlarmLinkage::kMaxSounds);
        QCOMPARE(seam.texts(), shown ? QStringList() : QStringList{refused});
        b.d.cam.sim->clearLog();
        click(b.page, "btn_save");
        QCOMPARE(b.d.cam.sent(kSounds, 1).size(), shown ? 1 : 0);
        QCOMPARE(b.d.cam.sent(kActionTime, 1).size(), shown ? 1 : 0);
        if (!shown)
            QCOMPARE(seam.texts().last(), text("DeviceConfig.GetAlarmConfigFailed"));
    }

    // The trial playback of a sound sends its id alone and changes nothing shown.
    void audition()
    {
        VoiceBench b;
        HintSeam seam;
        QVERIFY(b.open());
        b.box(3)->setCurrentIndex(5);
        qobject_cast<QPushButton *>(b.sounds()->cellWidget(3, 3))->click();
        const QJsonObject trial{{"Type", 0}, {"Dev", 1}, {"Ch", 1},
                                {"Data", QJsonObject{{"SoundId", 4}, {"LangType", 0}}}};
        QCOMPARE(b.d.cam.sent(kAudition), QList<QJsonObject>{trial});
        QCOMPARE(b.d.cam.sent(kSounds, 1), QList<QJsonObject>());
        QVERIFY(seam.texts().isEmpty());
    }

    // The volume: a left press and release writes it once, a moment later, alone; the
    // right button and keys move nothing to the camera. 100 stays 100.
    void volume()
    {
        VoiceBench b;
        HintSeam seam;
        QVERIFY(b.open(QJsonValue::Undefined, 100));
        QCOMPARE(b.slider()->value(), 100);
        QCOMPARE(child<QLabel>(b.page, "label_volume")->text(), QStringLiteral("100"));
        const QJsonObject audio = b.d.cam.sim->store(kVolume);

        b.slider()->setFocus();
        QTest::keyClick(b.slider(), Qt::Key_Left);
        QCOMPARE(child<QLabel>(b.page, "label_volume")->text(), QStringLiteral("99"));
        b.pressRelease(Qt::RightButton);
        QTest::qWait(VoiceAlert::kVolumeWriteDelayMs * 2);
        QCOMPARE(b.volumeWrites(), 0);

        QTest::keyClick(b.slider(), Qt::Key_End);
        b.pressRelease(Qt::LeftButton);
        QTRY_COMPARE(b.volumeWrites(), 1);
        QTest::qWait(VoiceAlert::kVolumeWriteDelayMs);
        QCOMPARE(b.volumeWrites(), 1);
        QCOMPARE(b.d.cam.sent(kVolume, 1).first(), writeRequest(QJsonObject{{"AudioOutVol", b.slider()->value()}}));
        QJsonObject expected = audio;
        expected["AudioOutVol"] = b.slider()->value();
        QCOMPARE(b.d.cam.sim->store(kVolume), expected);
        QVERIFY(seam.texts().isEmpty());

        QVERIFY(b.d.cam.sim->setFault(kVolume, QJsonObject{{"result", 1}}));
        b.pressRelease(Qt::LeftButton);
        QTRY_COMPARE(seam.texts(), trList({"DeviceConfig.SetAudioSettingFailed"}));
        QCOMPARE(b.d.cam.sim->store(kVolume), expected);
    }

    // Shown, hidden and shown again within the load's delay: each sound is listed once.
    void showHideShow()
    {
        AlarmDialog d;
        QVERIFY(d.start());
        HintSeam seam;
        auto *tree = d.dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
        emit tree->itemClicked(d.item("VoiceAlert"), 0);
        emit tree->itemClicked(d.item("NetStatus"), 0);
        emit tree->itemClicked(d.item("VoiceAlert"), 0);
        auto *page = qobject_cast<VoiceAlert *>(d.dialog->page("VoiceAlert"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 20000);
        QTest::qWait(ConfigPage::kFirstLoadDelayMs + 100);
        QCOMPARE(child<QTableWidget>(page, "tw_volume_param")->rowCount(), 5);
        QCOMPARE(d.cam.sent(kSounds).size(), 1);
    }

    // A failed read: told, the next reads still run. A failed volume read leaves the
    // slider off and blocks no save; a failed list or schedule read makes Save tell that
    // read's failure and send nothing.
    void readFailures_data() { formFaultRows({kVolume, kSounds, kActionTime}, true); }

    void readFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        AlarmDialog d;
        QVERIFY(d.start());
        HintSeam seam;
        auto *page = d.openWithFault<VoiceAlert>("VoiceAlert", form, fault);
        QVERIFY(page);
        for (const QString &f : {kVolume, kSounds, kActionTime})
            QVERIFY2(!d.cam.sent(f, 0).isEmpty(), qPrintable(f));
        const char *readKey = form == kVolume   ? "DeviceConfig.GetAudioSettingFailed"
                              : form == kSounds ? "DeviceConfig.GetAlarmConfigFailed"
                                                : "DeviceConfig.GetAlarmTimeFailed";
        QCOMPARE(seam.texts(), QStringList{usable ? text(readKey) : frameText});
        auto *slider = child<QSlider>(page, "hs_volume");
        if (form == kVolume) {
            QVERIFY(!slider->isEnabled());
            QCOMPARE(slider->value(), 0);
            QVERIFY(child<QLabel>(page, "label_volume")->text().isEmpty());
        } else if (form == kSounds) {
            QCOMPARE(child<QTableWidget>(page, "tw_volume_param")->rowCount(), 0);
        } else {
            QCOMPARE(child<QTableWidget>(page, "tw_time")->rowCount(), 0);
        }
        const QJsonObject sounds = d.cam.sim->store(kSounds);
        const QJsonObject schedule = d.cam.sim->store(kActionTime);
        click(page, "btn_save");
        if (form == kVolume) {
            QCOMPARE(seam.texts().last(), text("DeviceConfig.SaveSuccess"));
            return;
        }
        QCOMPARE(seam.texts().last(), text(readKey));
        QCOMPARE(d.cam.sent(kSounds, 1), QList<QJsonObject>());
        QCOMPARE(d.cam.sent(kActionTime, 1), QList<QJsonObject>());
        QCOMPARE(d.cam.sim->store(kSounds), sounds);
        QCOMPARE(d.cam.sim->store(kActionTime), schedule);
    }

    // A write's failures: a failed list write sends no schedule; refused writes change
    // nothing stored.
    void writeFailures_data() { formFaultRows({kSounds, kActionTime}); }

    void writeFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        VoiceBench b;
        HintSeam seam;
        QVERIFY(b.open());
        b.box(0)->setCurrentIndex(4);
        const QJsonObject sounds = b.d.cam.sim->store(kSounds);
        const QJsonObject schedule = b.d.cam.sim->store(kActionTime);
        QVERIFY(b.d.cam.sim->setFault(form, fault));
        click(b.page, "btn_save");
        const bool noResult = fault.contains("dropResult");
        const char *failedKey = form == kSounds ? "DeviceConfig.setAlarmConfigFailed"
                                                : "DeviceConfig.SetAlarmTimeFailed";
        QCOMPARE(seam.texts(), QStringList{!usable ? frameText
                                           : noResult ? text("DeviceConfig.SaveSuccess")
                                                      : text(failedKey)});
        QCOMPARE(b.d.cam.sent(kActionTime, 1).isEmpty(), form == kSounds && !noResult);
        QCOMPARE(b.boxTexts().first(), QStringLiteral("5"));
        if (fault.contains("result"))
            QCOMPARE(b.d.cam.sim->store(form), form == kSounds ? sounds : schedule);
    }
};

QTEST_MAIN(TestIpcVoiceAlert)
#include "tst_ipcvoicealert.moc"
