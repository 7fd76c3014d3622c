// The motion detection page in the camera dialog against the simulated camera: what a
// reply shows and the next save sends, the grid drawn on the dialog's preview, and the
// failures of its reads and its write.
#include "AlarmLinkage.h"
#include "AlarmPageBench.h"
#include "AlarmScheduleEditor.h"
#include "MotionDetect.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

using namespace alarmbench;

namespace {

// Keeps the camera's settings as they stood before the page read them, so that a case can compare
// a save with that baseline. The page pointer is null until open() succeeds, so w() and save() are
// only for use after a QVERIFY on open().
struct MotionBench {
    AlarmDialog d;
    MotionDetect *page = nullptr;
    QJsonObject read; // what the camera holds when the page reads it

    // The page over the camera's motion settings with the given members laid over them,
    // and the given sound list (none: the camera's own).
    bool open(const QJsonObject &overrides = {}, const QJsonValue &resList = QJsonValue::Undefined)
    {
        // The order matters: the camera has to run before its stores can be changed, and both
        // stores have to be set before the page opens, because opening it makes it read them.
        if (!d.start())
            return false;
        // Members that the overrides don't name keep the camera's values, so {"Enable": 0} alone
        // still gives a complete reply, and the baseline holds every member a save has to return.
        read = PageFrame::merged(d.cam.sim->store(kMotion), overrides);
        if (!d.cam.sim->setStore(kMotion, read))
            return false;
        // Undefined means "leave the camera's list alone", which keeps an empty array free to mean
        // a list with no sounds, as the "empty list" row passes it.
        if (!resList.isUndefined()) {
            QJsonObject sounds = d.cam.sim->store(kSounds);
            sounds["ResList"] = resList;
            if (!d.cam.sim->setStore(kSounds, sounds))
                return false;
        }
        page = d.open<MotionDetect>("MotionDetect");
        return page != nullptr;
    }
    template <class T>
    T *w(const char *name) const { return child<T>(page, name); }
    // Clicks Save and returns the motion settings the camera was sent. The lookup follows the
    // click directly, so it relies on the request being finished by then. Cases call it several
    // times and expect the latest write each time.
    QJsonObject save()
    {
        click(page, "btn_save");
        return d.cam.written(kMotion);
    }
};

} // namespace

// Every case builds its own camera and page, so a setting or fault left by one can't reach the
// next. The only state the cases share is the program directory with the English texts.
class TestIpcMotionDetect : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    // Runs before the first case and its data rows, which compare against these texts. The
    // directory stays until the test object is destroyed.
    void initTestCase() { m_dir = englishTexts(); }

    // The reads: the sound list first with "{}", then the motion settings with {}.
    void readOrder()
    {
        MotionBench b;
        // The seam stands before the page opens, because the load itself can report a message.
        HintSeam seam;
        QVERIFY(b.open());
        // The log may hold other forms and repeats. Only the first sight of each of the two forms
        // counts, so a log of sounds, motion, sounds gives sounds, motion.
        QList<QString> forms;
        for (const QJsonValue &r : b.d.cam.sim->requestLog()) {
            const QString form = r.toObject().value("form").toString();
            if ((form == kSounds || form == kMotion) && !forms.contains(form))
                forms << form; // in the order first asked
        }
        QCOMPARE(forms, (QList<QString>{kSounds, kMotion}));
        // Comparing whole lists checks the number of reads as well as their content: a second read
        // of either form would fail here.
        QCOMPARE(b.d.cam.sent(kSounds), QList<QJsonObject>{readRequest()});
        QCOMPARE(b.d.cam.sent(kMotion), QList<QJsonObject>{readRequest(QJsonObject())});
        QCOMPARE(items(b.w<QComboBox>("cbx_audio")),
                 (QStringList{"Alarm", "Warning area", "Siren", "Please leave", "Welcome"}));
        // The captions run from 1 but the camera's value is the index, so the entry "1" stands for
        // a stored 0 and "6" for a stored 5.
        QCOMPARE(items(b.w<QComboBox>("cbx_sensitivity")), (QStringList{"1", "2", "3", "4", "5", "6"}));
        // The list's caption names what it sets.
        QCOMPARE(b.w<QLabel>("label_sensitivity")->text(), QStringLiteral("Sensitivity"));
        QCOMPARE(b.w<QComboBox>("cbx_audio")->currentText(), QStringLiteral("Warning area"));
        QCOMPARE(b.d.preview()->drawType(), 3);
        // The dialog's preview is a child of this page while the page is open; the page draws on
        // that one and has none of its own.
        QCOMPARE(b.d.preview()->parentWidget(), b.page);
        // The preview holds the grid as soon as the page has loaded, before Draw is clicked.
        QCOMPARE(QJsonArray(b.d.preview()->motionGridToJson()), b.read.value("MotionScope").toArray());
        QCOMPARE(child<QTableWidget>(b.page, "tw_time")->rowCount(), 10);
        QVERIFY(seam.texts().isEmpty());
    }

    // Reply -> widgets -> what the save sends: only what the operator changed differs
    // from what was read; values no widget can show go back as read.
    void replyWidgetsSave_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QJsonValue>("resList");
        // The operator's step between load and save, matched as text in replyWidgetsSave(). Empty
        // means saving untouched, and a text that matches no branch there also does nothing.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("enabled");
        // The index in the list, not the caption; -1 means that no entry is selected.
        QTest::addColumn<int>("sensitivity");
        QTest::addColumn<QString>("sound");
        QTest::addColumn<bool>("light");
        QTest::addColumn<QJsonObject>("saved"); // laid over what was read
        // Passed on to open(), where it keeps the camera's own sounds.
        const QJsonValue same = QJsonValue::Undefined;
        // An empty object in the last column means that the save must equal the reply in full.
        QTest::newRow("Enable 1") << QJsonObject{{"Enable", 1}} << same << "" << true << 3 << "Warning area" << true
                                  << QJsonObject();
        QTest::newRow("Enable 0") << QJsonObject{{"Enable", 0}} << same << "" << false << 3 << "Warning area" << true
                                  << QJsonObject();
        // The check box shows 2 as off, but an untouched box must not turn it into 0: the save
        // sends 2 again.
        QTest::newRow("Enable 2 kept") << QJsonObject{{"Enable", 2}} << same << "" << false << 3 << "Warning area"
                                       << true << QJsonObject();
        // Once the operator changes the box, the odd value gives way to a plain 1.
        QTest::newRow("Enable 2, checked") << QJsonObject{{"Enable", 2}} << same << "check enable" << true << 3
                                           << "Warning area" << true << QJsonObject{{"Enable", 1}};
        QTest::newRow("Enable 1, unchecked") << QJsonObject{{"Enable", 1}} << same << "uncheck enable" << false << 3
                                             << "Warning area" << true << QJsonObject{{"Enable", 0}};
        // The lowest index, and the next row has the highest: six entries take the values 0 to 5.
        QTest::newRow("Sensitive 0") << QJsonObject{{"Sensitive", 0}} << same << "" << true << 0 << "Warning area"
                                     << true << QJsonObject();
        QTest::newRow("Sensitive 5") << QJsonObject{{"Sensitive", 5}} << same << "" << true << 5 << "Warning area"
                                     << true << QJsonObject();
        // 7 lies past the last index, 5, so the list shows no selection. The save must send 7 and
        // not the -1 of the empty selection.
        QTest::newRow("Sensitive 7 kept") << QJsonObject{{"Sensitive", 7}} << same << "" << true << -1
                                          << "Warning area" << true << QJsonObject();
        // The action carries an index: 1 selects the second entry, captioned "2", and the save
        // sends 1.
        QTest::newRow("Sensitive 7, level 2 chosen") << QJsonObject{{"Sensitive", 7}} << same << "sensitivity 1"
                                                     << true << 1 << "Warning area" << true
                                                     << QJsonObject{{"Sensitive", 1}};
        // The sound is found by its number in the list, so 4 shows "Please leave".
        QTest::newRow("AudioNo matched") << QJsonObject{{"AudioNo", 4}} << same << "" << true << 3 << "Please leave"
                                         << true << QJsonObject();
        // The save sends the chosen sound's number and not its index: the first entry has index 0
        // but is saved as 1.
        QTest::newRow("AudioNo matched, another chosen") << QJsonObject{{"AudioNo", 4}} << same << "first sound"
                                                         << true << 3 << "Alarm" << true
                                                         << QJsonObject{{"AudioNo", 1}};
        // No sound carries the number 9, so the list shows blank, and 9 goes back unchanged.
        QTest::newRow("AudioNo unmatched kept") << QJsonObject{{"AudioNo", 9}} << same << "" << true << 3 << ""
                                                << true << QJsonObject();
        // With nothing in the list to select, the number 2 still has to survive the save.
        QTest::newRow("empty list") << QJsonObject{{"AudioNo", 2}} << QJsonValue(QJsonArray()) << "" << true << 3
                                    << "" << true << QJsonObject();
        // Switching the sound off changes its flag alone; the chosen sound stays selected and
        // "AudioNo" is sent as read.
        QTest::newRow("sound off") << QJsonObject{{"EnableAudio", 1}} << same << "uncheck audio" << true << 3
                                   << "Warning area" << true << QJsonObject{{"EnableAudio", 0}};
        // The light shows as on only when "EnableHandle" is 1 and bit 0x200 of "HandleType" is
        // set. Here 0x201 has the bit, and both members go back as read.
        QTest::newRow("light 0x201 on, kept") << QJsonObject{{"EnableHandle", 1}, {"HandleType", 0x201}} << same << ""
                                              << true << 3 << "Warning area" << true << QJsonObject();
        // Switching off clears the light's bit alone: 0x201 becomes 0x001, and "EnableHandle"
        // stays 1 with the remaining bit.
        QTest::newRow("light 0x201 on, switched off")
            << QJsonObject{{"EnableHandle", 1}, {"HandleType", 0x201}} << same << "toggle light" << true << 3
            << "Warning area" << false << QJsonObject{{"HandleType", 0x001}};
        // The bit is set but "EnableHandle" is 0, so the box is off. Saving untouched must not
        // tidy the bit away.
        QTest::newRow("light bit without EnableHandle, kept")
            << QJsonObject{{"EnableHandle", 0}, {"HandleType", 0x200}} << same << "" << true << 3 << "Warning area"
            << false << QJsonObject();
        // The bit is already there, so switching on only has to raise "EnableHandle" from 0 to 1.
        QTest::newRow("light bit without EnableHandle, switched on")
            << QJsonObject{{"EnableHandle", 0}, {"HandleType", 0x200}} << same << "toggle light" << true << 3
            << "Warning area" << true << QJsonObject{{"EnableHandle", 1}};
        // The bit is added to those already set: 0x005 with 0x200 gives 0x205.
        QTest::newRow("no light bit, switched on")
            << QJsonObject{{"EnableHandle", 1}, {"HandleType", 0x005}} << same << "toggle light" << true << 3
            << "Warning area" << true << QJsonObject{{"HandleType", 0x205}};
    }

    void replyWidgetsSave()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QJsonValue, resList);
        QFETCH(QString, action);
        QFETCH(bool, enabled);
        QFETCH(int, sensitivity);
        QFETCH(QString, sound);
        QFETCH(bool, light);
        QFETCH(QJsonObject, saved);
        MotionBench b;
        HintSeam seam;
        QVERIFY(b.open(reply, resList));
        // The step goes through the widgets after the load, as an operator's would. "sensitivity "
        // is 12 characters long, so mid(12) leaves the index, "1" in the row that uses it.
        if (action == "check enable" || action == "uncheck enable")
            b.w<QCheckBox>("chx_enable")->setChecked(action == "check enable");
        else if (action.startsWith("sensitivity "))
            b.w<QComboBox>("cbx_sensitivity")->setCurrentIndex(action.mid(12).toInt());
        else if (action == "first sound")
            b.w<QComboBox>("cbx_audio")->setCurrentIndex(0);
        else if (action == "uncheck audio")
            b.w<QCheckBox>("chx_audio")->setChecked(false);
        else if (action == "toggle light")
            b.w<QCheckBox>("chx_light")->toggle();

        QCOMPARE(b.w<QCheckBox>("chx_enable")->isChecked(), enabled);
        // Linkage, schedule and Draw follow the check box, including after a change the operator
        // makes, and not only the value that was read.
        QCOMPARE(b.w<QGroupBox>("gbx_linkage")->isEnabled(), enabled);
        QCOMPARE(b.w<QGroupBox>("gbx_deploy_time")->isEnabled(), enabled);
        QCOMPARE(b.w<QPushButton>("btn_draw")->isEnabled(), enabled);
        // Save stays usable with detection off; otherwise switching it off could not be saved.
        QVERIFY(b.w<QPushButton>("btn_save")->isEnabled());
        QCOMPARE(b.w<QComboBox>("cbx_sensitivity")->currentIndex(), sensitivity);
        QCOMPARE(b.w<QComboBox>("cbx_audio")->currentText(), sound);
        QCOMPARE(b.w<QCheckBox>("chx_light")->isChecked(), light);

        // Built from the baseline and not from the store, which the save below changes. Comparing
        // whole objects catches a member the page drops or adds, not just a wrong value.
        const QJsonObject expected = PageFrame::merged(b.read, saved);
        QCOMPARE(b.save(), expected);
        QCOMPARE(b.d.cam.sim->store(kMotion), expected);
        // No row sets this member, so it stands for settings that pass through untouched. The
        // check makes sure the camera really has it, as otherwise the comparisons above would say
        // nothing about it.
        QVERIFY(expected.contains("AlarmInterval"));
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
    }

    // The grid drawn by mouse drags while Draw is on; Clear leaves 18 x 22 zeros;
    // unchecking Enable ends the drawing.
    void gridDrawing()
    {
        MotionBench b;
        HintSeam seam;
        // Starting from zeros means that every 1 found later comes from a drag in this case.
        QVERIFY(b.open(QJsonObject{{"MotionScope", zeroGrid()}}));
        PlayWidget *preview = b.d.preview();
        QVERIFY(preview);
        auto *draw = b.w<QPushButton>("btn_draw");
        drag(preview, {0, 0}, {32, 30}); // drawing is off
        QCOMPARE(QJsonArray(preview->motionGridToJson()), zeroGrid());

        draw->click();
        QCOMPARE(draw->text(), text("DeviceConfig.Stop"));
        // The button's text, its property and the preview's own state have to change together;
        // each is checked here and again after drawing has ended.
        QVERIFY(draw->property("isDraw").toBool());
        QVERIFY(preview->isDrawing());
        drag(preview, {0, 0}, {32, 30});
        QJsonArray grid = zeroGrid();
        // The drag covers the first two rows and the first two columns, so four cells become 1 and
        // the rest stay 0.
        for (int r : {0, 1}) {
            // toArray() gives a copy, so the changed row has to be put back into the grid.
            QJsonArray row = grid.at(r).toArray();
            row[0] = 1;
            row[1] = 1;
            grid[r] = row;
        }
        // Saved while drawing is still on: the page takes the grid as it stands and doesn't need
        // Stop first.
        QCOMPARE(b.save().value("MotionScope").toArray(), grid);

        click(b.page, "btn_clear");
        QVERIFY(preview->isDrawing()); // Clear leaves drawing on
        QCOMPARE(b.save().value("MotionScope").toArray(), zeroGrid());

        // Drawing is still on at this point, so this shows that the check box itself ends it, and
        // that it also locks both grid buttons.
        b.w<QCheckBox>("chx_enable")->setChecked(false);
        QCOMPARE(draw->text(), text("DeviceConfig.Draw"));
        QVERIFY(!draw->property("isDraw").toBool());
        QVERIFY(!preview->isDrawing());
        QVERIFY(!draw->isEnabled());
        QVERIFY(!b.w<QPushButton>("btn_clear")->isEnabled());
        // The same drag that filled four cells above must now leave the grid alone.
        drag(preview, {0, 0}, {32, 30});
        const QJsonObject saved = b.save();
        QCOMPARE(saved.value("MotionScope").toArray(), zeroGrid());
        QCOMPARE(saved.value("Enable").toInt(), 0);
    }

    // A grid of another shape is drawn on as 18 x 22.
    void oddGridBecomesFull()
    {
        MotionBench b;
        HintSeam seam;
        // One row of three cells, all set, so that cells kept from the reply can be told from
        // cells added later.
        QVERIFY(b.open(QJsonObject{{"MotionScope", QJsonArray{QJsonArray{1, 1, 1}}}}));
        // Loading alone doesn't reshape the grid: the preview still gives back the single short
        // row.
        QCOMPARE(QJsonArray(b.d.preview()->motionGridToJson()), (QJsonArray{QJsonArray{1, 1, 1}}));
        click(b.page, "btn_draw");
        // This drag lies in the bottom right corner. It must set row 17, column 21 and leave
        // column 20 at 0.
        drag(b.d.preview(), {344, 255}, {360, 270});
        const QJsonArray grid = b.save().value("MotionScope").toArray();
        QCOMPARE(grid.size(), 18);
        for (const QJsonValue &row : grid)
            QCOMPARE(row.toArray().size(), 22);
        // A cell from the short grid is still set, so growing to full size keeps what was read.
        QCOMPARE(grid.at(0).toArray().at(2).toInt(), 1);
        QCOMPARE(grid.at(17).toArray().at(21).toInt(), 1);
        QCOMPARE(grid.at(17).toArray().at(20).toInt(), 0);
    }

    // Without a preview, Draw and Clear are off and the grid goes back as read.
    void withoutPreview()
    {
        // The page is opened by itself here, without the dialog that would lend it a preview.
        Camera cam;
        QVERIFY(cam.start());
        HintSeam seam;
        auto *page = cam.open<MotionDetect>();
        QVERIFY(!child<QPushButton>(page, "btn_draw")->isEnabled());
        QVERIFY(!child<QPushButton>(page, "btn_clear")->isEnabled());
        // Taken before the save, because the save writes to the same store.
        const QJsonObject read = cam.sim->store(kMotion);
        click(page, "btn_save");
        QCOMPARE(cam.written(kMotion), read);
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
    }

    // A read's failures. The sound list's: told, the list empty, the motion settings
    // still read and writable. The motion settings': told, the form as built, and a save
    // tells the read's failure and sends nothing.
    void readFailures_data() { formFaultRows({kSounds, kMotion}); }

    // Each row puts one fault on one of the two reads. "usable" separates answers the page judges
    // itself, which give the page's own message, from those that end with the frame's text.
    void readFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        AlarmDialog d;
        QVERIFY(d.start());
        HintSeam seam;
        const QJsonArray grid = d.cam.sim->store(kMotion).value("MotionScope").toArray();
        auto *page = d.openWithFault<MotionDetect>("MotionDetect", form, fault);
        QVERIFY(page);
        QVERIFY(!d.cam.sent(kMotion, 0).isEmpty()); // each read runs, whatever the one before met
        // A reply without "Result" counts as a success, so it brings no message and its data is
        // used.
        const bool noResult = fault.contains("dropResult");
        const char *readKey = form == kSounds ? "DeviceConfig.GetAlarmConfigFailed"
                                              : "DeviceConfig.GetVideoMotionParaFailed";
        QCOMPARE(seam.texts(), noResult ? QStringList() : QStringList{usable ? text(readKey) : frameText});
        const QJsonObject before = d.cam.sim->store(kMotion);
        click(page, "btn_save");
        // In both of these cases the motion settings were read, so the save goes through. The
        // sound list has 5 entries if only "Result" was missing and none if its read failed.
        if (form == kSounds || noResult) {
            QCOMPARE(child<QComboBox>(page, "cbx_audio")->count(), noResult ? 5 : 0);
            QCOMPARE(d.cam.written(kMotion), before); // "AudioNo" as read
            QCOMPARE(seam.texts().last(), text("DeviceConfig.SaveSuccess"));
            return;
        }
        // From here on the motion settings were not read. The widgets still show the form's
        // initial state, which is not the camera's: no schedule rows, Enable checked and no grid.
        QCOMPARE(child<QTableWidget>(page, "tw_time")->rowCount(), 0);
        QVERIFY(child<QCheckBox>(page, "chx_enable")->isChecked());
        QCOMPARE(QJsonArray(d.preview()->motionGridToJson()), QJsonArray());
        Q_UNUSED(grid);
        // The save gives the page's own text for the failed read, even where the load had shown
        // the frame's text.
        QCOMPARE(seam.texts().last(), text(readKey));
        QCOMPARE(d.cam.sent(kMotion, 1), QList<QJsonObject>());
        // The form's initial values must never replace the camera's settings, which is why the
        // page refuses to save after a failed read.
        QCOMPARE(d.cam.sim->store(kMotion), before);
    }

    // Answers longer than the page holds are refused with a message and never laid out:
    // 5000 sounds leave the list empty and the motion settings writable, with "AudioNo"
    // as read; a day of 5000 spans refuses the motion settings, which are then not saved.
    void oversizedAnswers_data()
    {
        QTest::addColumn<bool>("sounds");
        QTest::newRow("5000 sounds") << true;
        QTest::newRow("5000 spans a day") << false;
    }

    void oversizedAnswers()
    {
        QFETCH(bool, sounds);
        QJsonArray list;
        QJsonArray day;
        // One loop builds both answers, though each row uses only one of them.
        for (int n = 1; n <= 5000; ++n) {
            list.append(QJsonObject{{"Id", n}, {"Name", QStringLiteral("Sound %1").arg(n)}});
            // The start time moves on a minute per span and wraps after a day: n = 61 gives 01:01,
            // 1440 gives 00:00 and 5000 gives 11:20. Each span is plausible by itself, so only
            // their number is out of range.
            day.append(span(n / 60 % 24, n % 60, 23, 59));
        }
        MotionBench b;
        HintSeam seam;
        QVERIFY(sounds ? b.open({}, list) : b.open(QJsonObject{{"AlarmTime", QJsonArray{day}}}));
        // The message names the part refused and its limit. The limits come from the classes'
        // constants, so 5000 has to stay above both of them for this case to mean anything.
        const QString refused = sounds ? text("DeviceConfig.AnswerTooLarge")
                                             .arg(text("DeviceConfig.VoiceContent"))
                                             .arg(AlarmLinkage::kMaxSounds)
                                       : text("DeviceConfig.AnswerTooLarge")
                                             .arg(text("DeviceConfig.DeploymentTime"))
                                             .arg(AlarmScheduleEditor::kMaxSpansRead);
        QCOMPARE(seam.texts(), QStringList{refused});
        // The two answers are judged separately: refused motion settings leave the 5 sounds in
        // their list.
        QCOMPARE(b.w<QComboBox>("cbx_audio")->count(), sounds ? 0 : 5);
        // The schedule has rows only if the motion settings were accepted, which is the case when
        // the sounds were the oversized part.
        QCOMPARE(b.w<QTableWidget>("tw_time")->rowCount() > 0, sounds);
        const QJsonObject before = b.d.cam.sim->store(kMotion);
        click(b.page, "btn_save");
        QCOMPARE(b.d.cam.sent(kMotion, 1).size(), sounds ? 1 : 0);
        QCOMPARE(b.d.cam.sim->store(kMotion).value("AudioNo"), before.value("AudioNo"));
    }

    // The write's failures: told; a refused write changes nothing stored.
    void writeFailures_data() { faultRows(); }

    void writeFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        MotionBench b;
        HintSeam seam;
        QVERIFY(b.open());
        // The camera's value is 3, so choosing index 0 makes the attempted write differ from what
        // was read.
        b.w<QComboBox>("cbx_sensitivity")->setCurrentIndex(0);
        // Set only after the page has loaded, so the load succeeds and the save alone meets the
        // fault.
        QVERIFY(b.d.cam.sim->setFault(kMotion, fault));
        click(b.page, "btn_save");
        const bool noResult = fault.contains("dropResult");
        // Three outcomes: the frame's text for an unusable answer, success if only "Result" is
        // missing, and otherwise the page's own failure text.
        QCOMPARE(seam.texts(), QStringList{!usable ? frameText
                                           : noResult ? text("DeviceConfig.SaveSuccess")
                                                      : text("DeviceConfig.SetVideoMotionParaFailed")});
        // The operator's choice stays on the form after a failure, so it can be saved again.
        QCOMPARE(b.w<QComboBox>("cbx_sensitivity")->currentIndex(), 0);
        // This is what the page sent, whether or not the camera took it.
        QCOMPARE(b.d.cam.written(kMotion).value("Sensitive").toInt(), 0);
        // Only an answer with an error "Result" is a refusal by the camera itself, so only then is
        // the store compared with the baseline.
        if (fault.contains("result"))
            QCOMPARE(b.d.cam.sim->store(kMotion), b.read);
    }
};

QTEST_MAIN(TestIpcMotionDetect)
#include "tst_ipcmotiondetect.moc"
