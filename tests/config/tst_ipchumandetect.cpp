// The human detection page in the camera dialog against the simulated camera: its three
// reads and their order, what a save sends and refuses, the areas drawn on the dialog's
// preview and kept across a hand-over, and the failures of each read and write.
#include "AlarmPageBench.h"
#include "HumanDetect.h"
#include "MotionDetect.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

using namespace alarmbench;

namespace {

// The values are fractions of the preview's width and height, not pixels: drawing() drags from
// {36, 27} to {180, 135} and expects X 0.1, Y 0.1, W 0.4, H 0.4.
QJsonObject region(double x, double y, double w, double h)
{
    return {{"X", x}, {"Y", y}, {"W", w}, {"H", h}};
}

// Stands for an empty area slot. Saved slots are compared with it exactly, so an unused slot has
// to go out as four zeros under these keys.
const QJsonObject kNoRegion = region(0, 0, 0, 0);

// Areas that have passed through the preview are compared with an absolute tolerance, because the
// conversion to and from its coordinates need not give back the same doubles.
bool near(const QJsonObject &a, const QJsonObject &b)
{
    for (const char *k : {"X", "Y", "W", "H"})
        if (qAbs(a.value(k).toDouble() - b.value(k).toDouble()) > 1e-6)
            return false;
    return true;
}

// The dialog with its simulated camera, the page under test, and copies of the settings as they
// stood before the page read them. page is null and both copies are empty until open() has
// succeeded, so each test wraps that call in QVERIFY.
struct HumanBench {
    AlarmDialog d;
    HumanDetect *page = nullptr;
    QJsonObject person;  // the detection settings when read
    QJsonObject linkage; // the linkage slot when read

    // Seeds the simulator first and opens the page last, since opening is what triggers the reads.
    // Failure is returned rather than verified here, because a QVERIFY in a helper would leave
    // only the helper and let the test run on.
    bool open(const QJsonObject &personOverrides = {}, const QJsonObject &linkageOverrides = {})
    {
        if (!d.start())
            return false;
        person = PageFrame::merged(d.cam.sim->store(kPerson), personOverrides);
        if (!d.cam.sim->setStore(kPerson, person))
            return false;
        // The store keys its slots by the string "16", while requests select the same slot with
        // the number 16 in DetectLinkType.
        linkage = PageFrame::merged(slotOf(d.cam, kLinkage, "16"), linkageOverrides);
        if (!d.cam.sim->setStore(kLinkage, QJsonObject{{"16", linkage}}))
            return false;
        page = d.open<HumanDetect>("HumanDetect");
        return page != nullptr;
    }
    template <class T>
    T *w(const char *name) const { return child<T>(page, name); }
};

// The linkage as written: the slot's settings with its selection beside them.
QJsonObject linkageWrite(QJsonObject slot)
{
    // The slot is taken by value, so the caller's copy stays free of the selector. That matters
    // because the stored slot is compared without DetectLinkType and the written one with it.
    slot["DetectLinkType"] = 16;
    return slot;
}

} // namespace

// Each test builds its own bench, so seeded settings, faults and drawn shapes do not carry over to
// the next. A HintSeam is created before the page opens and collects the messages shown, which
// lets a test compare the whole list and so catch an extra message as well as a missing one.
class TestIpcHumanDetect : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    // Runs before the _data functions, whose rows already look up texts. The directory is held in
    // a member so that it outlives this call and lasts through all tests.
    void initTestCase() { m_dir = englishTexts(); }

    // Sound list, linkage, detection, in this order, each with its "Data"; the widgets
    // and the preview show what was read; a save without changes sends both forms back
    // as read, the linkage after the detection.
    void readsAndRoundTrip()
    {
        HumanBench b;
        HintSeam seam;
        QVERIFY(b.open());
        QStringList forms;
        for (const QJsonValue &r : b.d.cam.sim->requestLog()) {
            const QString form = r.toObject().value("form").toString();
            // Keeps the first appearance of each of the three forms and skips others, so this list
            // proves order only; the sent() comparisons below prove that each was read exactly
            // once.
            if ((form == kSounds || form == kLinkage || form == kPerson) && !forms.contains(form))
                forms << form;
        }
        QCOMPARE(forms, (QStringList{kSounds, kLinkage, kPerson}));
        QCOMPARE(b.d.cam.sent(kSounds), QList<QJsonObject>{readRequest()});
        QCOMPARE(b.d.cam.sent(kLinkage),
                 QList<QJsonObject>{readRequest(QJsonObject{{"DetectLinkType", 16}, {"AlarmTimeType", 1}})});
        QCOMPARE(b.d.cam.sent(kPerson), QList<QJsonObject>{readRequest(QJsonObject())});

        QVERIFY(b.w<QCheckBox>("chx_enable")->isChecked());
        QCOMPARE(b.w<QLineEdit>("edit_range")->text(), QStringLiteral("60"));
        QCOMPARE(b.w<QComboBox>("cbx_audio")->currentText(), QStringLiteral("Siren"));
        QVERIFY(b.w<QCheckBox>("chx_audio")->isChecked());
        QVERIFY(b.w<QCheckBox>("chx_light")->isChecked());
        QCOMPARE(child<QTableWidget>(b.page, "tw_time")->rowCount(), 10);
        QCOMPARE(items(b.w<QComboBox>("cbx_area_type")),
                 trList({"DeviceConfig.DetectingArea", "DeviceConfig.ShieldingArea"}));
        PlayWidget *preview = b.d.preview();
        QCOMPARE(preview->drawType(), 2);
        // The simulator's default settings hold two masks. drawing() builds on this: its new mask
        // becomes the third and is saved as MaskRegion2.
        QCOMPARE(preview->masks().size(), 2);
        QVERIFY(near(preview->detectRectToJson(), b.person.value("DetectRegion").toObject()));

        // Drops the requests made while opening, so what follows in the log comes from the save.
        b.d.cam.sim->clearLog();
        click(b.page, "btn_save");
        QList<QString> writes;
        // Unlike the loop over the reads, this one has no filter: a request for another form
        // during the save would make the comparison fail.
        for (const QJsonValue &r : b.d.cam.sim->requestLog()) {
            const QString form = r.toObject().value("form").toString();
            if (!writes.contains(form))
                writes << form;
        }
        QCOMPARE(writes, (QList<QString>{kPerson, kLinkage}));
        const QJsonObject person = b.d.cam.written(kPerson);
        // QJsonObject returns its keys sorted, so equal lists mean that no setting was added or
        // lost, whatever the order in which the page set them.
        QCOMPARE(person.keys(), b.person.keys());
        // Plain values must match exactly. The object values are regions that went through the
        // preview, so they get the tolerance of near().
        for (const QString &k : b.person.keys())
            if (!b.person.value(k).isObject())
                QCOMPARE(person.value(k), b.person.value(k));
            else
                QVERIFY2(near(person.value(k).toObject(), b.person.value(k).toObject()), qPrintable(k));
        QCOMPARE(b.d.cam.written(kLinkage), linkageWrite(b.linkage));
        QCOMPARE(slotOf(b.d.cam, kLinkage, "16"), b.linkage);
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
    }

    // The smallest size: blank and out of range are refused before anything is sent.
    void minSize_data()
    {
        // The rows fix the accepted range as 30 to 300 with both ends included: 25 and 400 are
        // refused, 30 and 300 are sent.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("told");
        QTest::addColumn<int>("sent"); // -1: nothing sent
        QTest::newRow("blank") << "" << text("DeviceConfig.MinPixelIsEmpty") << -1;
        QTest::newRow("spaces") << "   " << text("DeviceConfig.MinPixelIsEmpty") << -1;
        QTest::newRow("25") << "25" << text("DeviceConfig.MinPixelOutOfRange") << -1;
        QTest::newRow("400") << "400" << text("DeviceConfig.MinPixelOutOfRange") << -1;
        QTest::newRow("30") << "30" << text("DeviceConfig.SaveSuccess") << 30;
        QTest::newRow("300") << "300" << text("DeviceConfig.SaveSuccess") << 300;
    }

    void minSize()
    {
        QFETCH(QString, typed);
        QFETCH(QString, told);
        QFETCH(int, sent);
        HumanBench b;
        HintSeam seam;
        QVERIFY(b.open());
        // setText() does not hold the text to the field's validator, so a value such as 400
        // reaches the check made by the save itself.
        b.w<QLineEdit>("edit_range")->setText(typed);
        b.d.cam.sim->clearLog();
        click(b.page, "btn_save");
        QCOMPARE(seam.texts(), QStringList{told});
        if (sent < 0) {
            // The whole log must be empty, so a refused size also stops the linkage write and not
            // just the detection write.
            QCOMPARE(b.d.cam.sim->requestLog().size(), 0);
            QCOMPARE(b.d.cam.sim->store(kPerson), b.person);
            return;
        }
        QCOMPARE(b.d.cam.written(kPerson).value("MinSize").toInt(), sent);
        QCOMPARE(b.d.cam.sent(kLinkage, 1).size(), 1);
    }

    // A number longer than the highest cannot be typed into the field.
    void minSizeValidator()
    {
        HumanBench b;
        HintSeam seam;
        QVERIFY(b.open());
        auto *edit = b.w<QLineEdit>("edit_range");
        edit->clear();
        // The first three keys give 300, the highest size allowed; the fourth would make 3000 and
        // is rejected, leaving the text as it was.
        QTest::keyClicks(edit, "3000");
        QCOMPARE(edit->text(), QStringLiteral("300"));
    }

    // Masks read at 0 and 2 are saved at 0 and 1, the rest zero; with no masks, four
    // zero regions.
    void masksCompacted()
    {
        HumanBench b;
        HintSeam seam;
        const QJsonObject m0 = region(0.1, 0.1, 0.2, 0.2);
        const QJsonObject m2 = region(0.5, 0.5, 0.25, 0.25);
        QVERIFY(b.open(QJsonObject{{"MaskRegion0", m0}, {"MaskRegion1", kNoRegion}, {"MaskRegion2", m2},
                                   {"MaskRegion3", kNoRegion}}));
        click(b.page, "btn_save");
        QJsonObject saved = b.d.cam.written(kPerson);
        QVERIFY(near(saved.value("MaskRegion0").toObject(), m0));
        QVERIFY(near(saved.value("MaskRegion1").toObject(), m2));
        // An unused slot is compared exactly, since it should hold plain zeros and not a converted
        // area.
        QCOMPARE(saved.value("MaskRegion2").toObject(), kNoRegion);
        QCOMPARE(saved.value("MaskRegion3").toObject(), kNoRegion);

        // Clear acts on the area type that is selected, so emptying everything takes two rounds:
        // index 1 for the masks, then index 0 for the detection area.
        b.w<QComboBox>("cbx_area_type")->setCurrentIndex(1);
        click(b.page, "btn_clear");
        b.w<QComboBox>("cbx_area_type")->setCurrentIndex(0);
        click(b.page, "btn_clear");
        click(b.page, "btn_save");
        // The first save wrote non-zero masks to this form, so the zeros checked below can only
        // come from the second one.
        saved = b.d.cam.written(kPerson);
        for (const char *k : {"DetectRegion", "MaskRegion0", "MaskRegion1", "MaskRegion2", "MaskRegion3"})
            QCOMPARE(saved.value(k).toObject(), kNoRegion);
    }

    // Drawing: a detection area after Clear, a mask in the other mode, switching the type
    // while drawing goes on drawing in the new mode; unchecking Enable ends it.
    void drawing()
    {
        HumanBench b;
        HintSeam seam;
        QVERIFY(b.open());
        PlayWidget *preview = b.d.preview();
        auto *draw = b.w<QPushButton>("btn_draw");
        // The area type starts at index 0, so this removes the detection area and leaves the two
        // masks that were read.
        click(b.page, "btn_clear"); // the detection area
        draw->click();
        QCOMPARE(draw->text(), text("DeviceConfig.Stop"));
        // The preview measures 360 by 270 here: 36/360 and 27/270 give 0.1, and the spans 144/360
        // and 108/270 give 0.4.
        drag(preview, {36, 27}, {180, 135});
        QVERIFY(near(preview->detectRectToJson(), region(0.1, 0.1, 0.4, 0.4)));
        b.w<QComboBox>("cbx_area_type")->setCurrentIndex(1);
        QVERIFY(preview->isDrawing());
        QCOMPARE(preview->mode(), QStringLiteral("Mask"));
        // Starts at 180/360 and 135/270, both 0.5, and spans 90/360 = 0.25 by 135/270 = 0.5, the
        // region expected in MaskRegion2 at the end.
        drag(preview, {180, 135}, {270, 270});
        QCOMPARE(preview->masks().size(), 3);
        b.w<QCheckBox>("chx_enable")->setChecked(false);
        QVERIFY(!preview->isDrawing());
        QCOMPARE(draw->text(), text("DeviceConfig.Draw"));
        QVERIFY(!draw->isEnabled());
        QVERIFY(!b.w<QGroupBox>("gbx_setup")->isEnabled());
        // Save must stay usable while the rest is disabled, otherwise switching detection off
        // could never be sent to the camera.
        QVERIFY(b.w<QPushButton>("btn_save")->isEnabled());
        click(b.page, "btn_save");
        const QJsonObject saved = b.d.cam.written(kPerson);
        QCOMPARE(saved.value("Enable").toInt(), 0);
        // Switching detection off does not discard the areas: the shapes drawn before are written
        // together with Enable 0.
        QVERIFY(near(saved.value("DetectRegion").toObject(), region(0.1, 0.1, 0.4, 0.4)));
        QVERIFY(near(saved.value("MaskRegion2").toObject(), region(0.5, 0.5, 0.25, 0.5)));
    }

    // A hand-over to the motion page and back: drawing ends on each, the button reads
    // Draw again, a drag on one page adds nothing to the other's shapes, and the areas
    // stay in the preview.
    void handOver()
    {
        HumanBench b;
        HintSeam seam;
        QVERIFY(b.open());
        PlayWidget *preview = b.d.preview();
        // Taken before the hand-over and compared exactly at the end, since nothing in between may
        // touch the detection area.
        const QJsonObject area = preview->detectRectToJson();
        b.w<QComboBox>("cbx_area_type")->setCurrentIndex(1);
        // Drawing is left on deliberately, so that the checks after the hand-over show that
        // opening the other page ended it.
        click(b.page, "btn_draw");
        QVERIFY(preview->isDrawing());

        auto *motion = b.d.open<MotionDetect>("MotionDetect");
        QVERIFY(motion);
        // The dialog has one preview, which moves to the page being shown. Its parent and draw
        // type therefore tell which page currently holds it.
        QCOMPARE(preview->parentWidget(), motion);
        QCOMPARE(preview->drawType(), 3);
        QVERIFY(!preview->isDrawing());
        const QJsonArray grid = preview->motionGridToJson();
        drag(preview, {0, 0}, {100, 100}); // Draw is off on this page
        QCOMPARE(QJsonArray(preview->motionGridToJson()), grid);
        // Starts drawing on the motion page too, so the way back is tested from an active state
        // and the reset of this button can be checked later.
        click(motion, "btn_draw");
        QVERIFY(preview->isDrawing());

        b.d.open<HumanDetect>("HumanDetect");
        // Opening by name again brings back the same page object, which is why b.page and motion
        // stay usable through every hand-over.
        QCOMPARE(preview->parentWidget(), b.page);
        QCOMPARE(preview->drawType(), 2);
        QVERIFY(!preview->isDrawing());
        QCOMPARE(b.w<QPushButton>("btn_draw")->text(), text("DeviceConfig.Draw"));
        // The caption and the isDraw property both record whether drawing is on, so both have to
        // be reset.
        QVERIFY(!b.w<QPushButton>("btn_draw")->property("isDraw").toBool());
        // If drawing had survived the hand-over, this drag could have added a third mask or
        // replaced the detection area.
        drag(preview, {0, 0}, {100, 100});
        QCOMPARE(preview->masks().size(), 2);
        QCOMPARE(preview->detectRectToJson(), area);

        // And back on the motion page its own Draw button was reset too.
        b.d.open<MotionDetect>("MotionDetect");
        QCOMPARE(child<QPushButton>(motion, "btn_draw")->text(), text("DeviceConfig.Draw"));
        QVERIFY(!preview->isDrawing());
        QCOMPARE(QJsonArray(preview->motionGridToJson()), grid);
    }

    // Without a preview, Draw and Clear are off and the areas go back as read.
    void withoutPreview()
    {
        // Opens the page straight on a camera, without the dialog that supplies the preview.
        Camera cam;
        QVERIFY(cam.start());
        HintSeam seam;
        const QJsonObject person = cam.sim->store(kPerson);
        auto *page = cam.open<HumanDetect>();
        QVERIFY(!child<QPushButton>(page, "btn_draw")->isEnabled());
        QVERIFY(!child<QPushButton>(page, "btn_clear")->isEnabled());
        click(page, "btn_save");
        // An exact comparison holds here, regions included, because no area is converted through a
        // preview.
        QCOMPARE(cam.written(kPerson), person);
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
    }

    // The light and the sound of the linkage: only the operator's changes differ.
    void linkage_data()
    {
        // "reply" overrides the seeded slot, "light" and "sound" are what the widgets show after
        // the action but before the save, and "saved" lists just the members that should differ
        // from the slot as read.
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("light");
        QTest::addColumn<QString>("sound");
        QTest::addColumn<QJsonObject>("saved");
        QTest::newRow("513 on, kept") << QJsonObject{{"EnableHandle", 1}, {"HandleType", 513}} << "" << true
                                      << "Siren" << QJsonObject();
        // 513 is 512 + 1. Switching the light off takes away 512 and must leave the 1 in place, so
        // HandleType cannot simply be set to 0.
        QTest::newRow("513 on, off") << QJsonObject{{"EnableHandle", 1}, {"HandleType", 513}} << "toggle light"
                                     << false << "Siren" << QJsonObject{{"HandleType", 1}};
        // With EnableHandle 0 the light shows as off although HandleType holds 512. Toggling it on
        // therefore changes EnableHandle alone.
        QTest::newRow("512 without EnableHandle, on")
            << QJsonObject{{"EnableHandle", 0}, {"HandleType", 512}} << "toggle light" << true << "Siren"
            << QJsonObject{{"EnableHandle", 1}};
        // 42 is not in the sound list, so the box shows no text. The save must still send 42
        // rather than a value made from the empty selection.
        QTest::newRow("unknown sound kept") << QJsonObject{{"AudioNo", 42}} << "" << true << "" << QJsonObject();
        QTest::newRow("unknown sound, one chosen") << QJsonObject{{"AudioNo", 42}} << "first sound" << true << "Alarm"
                                                   << QJsonObject{{"AudioNo", 1}};
        QTest::newRow("sound off") << QJsonObject{{"EnableAudio", 1}} << "uncheck audio" << true << "Siren"
                                   << QJsonObject{{"EnableAudio", 0}};
    }

    void linkage()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, action);
        QFETCH(bool, light);
        QFETCH(QString, sound);
        QFETCH(QJsonObject, saved);
        HumanBench b;
        HintSeam seam;
        QVERIFY(b.open({}, reply));
        // A row with an empty action matches no branch and saves the page untouched.
        if (action == "toggle light")
            b.w<QCheckBox>("chx_light")->toggle();
        else if (action == "first sound")
            b.w<QComboBox>("cbx_audio")->setCurrentIndex(0);
        else if (action == "uncheck audio")
            b.w<QCheckBox>("chx_audio")->setChecked(false);
        QCOMPARE(b.w<QCheckBox>("chx_light")->isChecked(), light);
        QCOMPARE(b.w<QComboBox>("cbx_audio")->currentText(), sound);
        click(b.page, "btn_save");
        // The expected slot is built from the one that was read, so a member the page drops or
        // alters by accident fails the row as well.
        const QJsonObject expected = PageFrame::merged(b.linkage, saved);
        QCOMPARE(b.d.cam.written(kLinkage), linkageWrite(expected));
        QCOMPARE(slotOf(b.d.cam, kLinkage, "16"), expected);
    }

    // A failed read: told; the next reads still run. The sound list's failure blocks
    // nothing (the sound goes back as read); a failed linkage or detection read makes
    // Save tell that read's failure and send nothing.
    void readFailures_data() { formFaultRows({kSounds, kLinkage, kPerson}, true); }

    // The fault is in place before the page opens. "usable" tells the two kinds of failure apart:
    // when true, the page shows its own text for that read; when false, the message is frameText.
    void readFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        AlarmDialog d;
        QVERIFY(d.start());
        HintSeam seam;
        auto *page = d.openWithFault<HumanDetect>("HumanDetect", form, fault);
        QVERIFY(page);
        for (const QString &f : {kSounds, kLinkage, kPerson})
            QVERIFY2(!d.cam.sent(f, 0).isEmpty(), qPrintable(f));
        const char *readKey = form == kSounds    ? "DeviceConfig.GetAlarmConfigFailed"
                              : form == kLinkage ? "DeviceConfig.GetAlarmTimeFailed"
                                                 : "DeviceConfig.GetVideoPersonParaFailed";
        // The list must hold exactly one message, so the two reads that succeed stay silent.
        QCOMPARE(seam.texts(), QStringList{usable ? text(readKey) : frameText});
        if (form == kLinkage) {
            QCOMPARE(child<QTableWidget>(page, "tw_time")->rowCount(), 0);
            QVERIFY(!child<QCheckBox>(page, "chx_light")->isChecked());
        } else if (form == kPerson) {
            QVERIFY(child<QLineEdit>(page, "edit_range")->text().isEmpty());
            QVERIFY(child<QCheckBox>(page, "chx_enable")->isChecked());
            QCOMPARE(d.preview()->masks().size(), 0);
            // The failed read left the size blank, which a save would refuse by itself. 50 lies
            // within 30 to 300, so the refusal tested below comes from the failed read.
            child<QLineEdit>(page, "edit_range")->setText("50");
        }
        const QJsonObject person = d.cam.sim->store(kPerson);
        const QJsonObject linkage = d.cam.sim->store(kLinkage);
        click(page, "btn_save");
        if (form == kSounds) {
            // Only the last message is checked, as the list still begins with the one from the
            // failed read.
            QCOMPARE(seam.texts().last(), text("DeviceConfig.SaveSuccess"));
            // With no sound list to choose from, the 3 can only come from the linkage that was
            // read.
            QCOMPARE(d.cam.written(kLinkage).value("AudioNo").toInt(), 3);
            return;
        }
        QCOMPARE(seam.texts().last(), text(readKey));
        QCOMPARE(d.cam.sent(kPerson, 1), QList<QJsonObject>());
        QCOMPARE(d.cam.sent(kLinkage, 1), QList<QJsonObject>());
        QCOMPARE(d.cam.sim->store(kPerson), person);
        QCOMPARE(d.cam.sim->store(kLinkage), linkage);
    }

    // A write's failures: a failed detection write sends no linkage; a failed linkage
    // write is told. Refused writes change nothing stored.
    void writeFailures_data() { formFaultRows({kPerson, kLinkage}); }

    void writeFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        HumanBench b;
        HintSeam seam;
        QVERIFY(b.open());
        // Both forms are changed before the save, so a refused write that was stored after all
        // would show up as a difference.
        b.w<QLineEdit>("edit_range")->setText("120");
        b.w<QCheckBox>("chx_light")->setChecked(false);
        const QJsonObject person = b.d.cam.sim->store(kPerson);
        const QJsonObject linkage = b.d.cam.sim->store(kLinkage);
        // Set after the page has opened, so its reads succeed and the fault meets the save.
        QVERIFY(b.d.cam.sim->setFault(form, fault));
        click(b.page, "btn_save");
        // A reply without its result counts as success, so these rows expect the success text and
        // both writes.
        const bool noResult = fault.contains("dropResult");
        const char *failedKey = form == kPerson ? "DeviceConfig.SetVideoPersonParaFailed"
                                                : "DeviceConfig.SetAlarmTimeFailed";
        // True for each detection fault except a dropped result. With form kPerson and dropResult
        // it is false, so the linkage write must appear in the log; with form kLinkage it is false
        // too, since the detection write went through.
        const bool personFailed = form == kPerson && !noResult;
        QCOMPARE(seam.texts(), QStringList{!usable ? frameText
                                           : noResult ? text("DeviceConfig.SaveSuccess")
                                                      : text(failedKey)});
        QCOMPARE(b.d.cam.sent(kLinkage, 1).isEmpty(), personFailed);
        // The store is compared only where the camera answered with a refusing result; for the
        // other faults the test makes no statement about what was stored.
        if (fault.contains("result")) {
            QCOMPARE(b.d.cam.sim->store(form), form == kPerson ? person : linkage);
            if (form == kPerson)
                QCOMPARE(b.d.cam.sim->store(kLinkage), linkage);
        }
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included below, after the full class definition.
QTEST_MAIN(TestIpcHumanDetect)
#include "tst_ipchumandetect.moc"
