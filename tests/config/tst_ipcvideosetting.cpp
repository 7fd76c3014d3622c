// The image settings page against the simulated camera: what the load shows (rows the
// camera does not offer hidden, values no list holds kept), the display rules, what Save
// sends (only what the operator changed, nested objects edited in place), the order of
// the empty-field checks, and the failures of both reads and of Save.
#include "IpcPageBench.h"
#include "VideoSetting.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace ipcbench;

namespace {

// The two form names are the keys for the simulator's stores, its faults and its record of
// requests. The page reads both forms but writes only kParams.
const QString kCapability = QStringLiteral("frmImageCapability");
const QString kParams = QStringLiteral("frmVideoParaEx");

// One camera with one page on it. The order matters: start the camera, patch its stores, then
// open(). Until open() has run, page is null and read is empty, so box(), edit() and hidden()
// belong after it.
struct ImageBench {
    Camera cam;
    VideoSetting *page = nullptr;
    QJsonObject read;

    // The camera's parameters with members laid over (null: removed).
    void patch(const QJsonObject &over)
    {
        // Starts from the full store, so members not named in over keep their values. Only the top
        // level is merged: a nested object such as "DayNightMode" is replaced whole, and a caller
        // who wants to keep its other members must copy them in.
        QJsonObject all = cam.sim->store(kParams);
        for (auto it = over.begin(); it != over.end(); ++it) {
            if (it.value().isNull())
                all.remove(it.key());
            else
                all.insert(it.key(), it.value());
        }
        // On failure QVERIFY marks the test as failed but returns only from this helper, not from
        // the slot that called it.
        QVERIFY(cam.sim->setStore(kParams, all));
    }
    // An empty object changes nothing, which lets table rows without a capability of their own
    // call this too. Unlike patch(), a null is stored as null and does not remove the member.
    void patchCapability(const QJsonObject &over)
    {
        QJsonObject all = cam.sim->store(kCapability);
        for (auto it = over.begin(); it != over.end(); ++it)
            all.insert(it.key(), it.value());
        QVERIFY(cam.sim->setStore(kCapability, all));
    }
    VideoSetting *open()
    {
        // The copy is taken after the patches and before the page loads, so it equals what the
        // page reads and is the base for what Save should send.
        read = cam.sim->store(kParams);
        return page = cam.open<VideoSetting>();
    }
    QComboBox *box(const char *name) const { return child<QComboBox>(page, name); }
    QLineEdit *edit(const char *name) const { return child<QLineEdit>(page, name); }
    // isHidden() tells whether the widget itself was hidden. isVisible() would also be false when
    // only a parent is not shown.
    bool hidden(const char *name) const { return child<QWidget>(page, name)->isHidden(); }
    // Follows the latest write, so a test can save twice and compare after each.
    QJsonObject saved() const { return cam.written(kParams); }
};

// Works on a copy, since o is taken by value. Reading a nested object out of a QJsonObject gives a
// copy as well, so a changed inner object has to be inserted again into the outer one.
QJsonObject with(QJsonObject o, const QString &key, const QJsonValue &v)
{
    o.insert(key, v);
    return o;
}

} // namespace

// Every test makes its own ImageBench, so a patched store or a fault cannot reach the next one.
// The shared part is m_dir, set up once and kept for as long as the test object lives.
class TestIpcVideoSetting : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    // Runs once before the first test, so the expected texts and the page's own captions come from
    // the same English texts.
    void initTestCase() { m_dir = englishTexts(); }

    // The typical camera: two reads, everything shown; Save unchanged sends the read.
    void loadAndSaveUnchanged()
    {
        ImageBench b;
        QVERIFY(b.cam.start());
        // Set up before the page opens, so that a hint told during the load is caught as well.
        HintSeam seam;
        b.open();
        QVERIFY(seam.texts().isEmpty());
        QCOMPARE(b.cam.sent(kCapability), QList<QJsonObject>{readRequest()});
        QCOMPARE(b.cam.sent(kParams), QList<QJsonObject>{readRequest()});
        QCOMPARE(b.box("cbx_mode")->currentText(), text("DeviceConfig.Auto"));
        QCOMPARE(b.edit("edit_switch_time")->text(), QStringLiteral("5"));
        QCOMPARE(b.box("cbx_begin_hour")->currentIndex(), 6);
        QCOMPARE(b.box("cbx_end_hour")->currentIndex(), 18);
        QCOMPARE(b.box("cbx_wdr_mode")->count(), 3); // TWDR offered
        QCOMPARE(b.box("cbx_wdr_mode")->currentText(), text("DeviceConfig.DWDR"));
        QVERIFY(!b.hidden("cbx_wdr_level"));
        QCOMPARE(b.box("cbx_light_type")->count(), 3);
        QCOMPARE(b.box("cbx_light_type")->currentData().toString(), QStringLiteral("Ir"));
        QCOMPARE(b.box("cbx_shutter")->currentText(), QStringLiteral("1/60(1/50)"));
        QCOMPARE(b.box("cbx_infrared")->currentText(), text("DeviceConfig.CloseTheLight"));
        QCOMPARE(b.edit("edit_sharpness")->text(), QStringLiteral("128"));
        QCOMPARE(b.box("cbx_power_frequency")->currentText(), QStringLiteral("50HZ"));
        // These two rows belong to "Custom" in the mode and white balance lists. The typical
        // camera has neither chosen, so both start hidden.
        QVERIFY(b.hidden("widget_begin"));
        QVERIFY(b.hidden("widget_custom"));
        QCOMPARE(b.page->size(), QSize(730, 822));
        click(b.page, "btn_save");
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
        // The second argument leaves the load's read out of the list. What remains must be a
        // single write carrying the whole object as read, not just a list of changes.
        QCOMPARE(b.cam.sent(kParams, 1), QList<QJsonObject>{writeRequest(b.read)});
    }

    // Rows the camera does not offer (-1), and a missing member.
    void notOfferedHidesRows()
    {
        ImageBench b;
        QVERIFY(b.cam.start());
        b.patch({{"MinorMode", -1}, {"NRTfode", -1}, {"GainMode", -1}, {"SharpnessLevel", -1}});
        HintSeam seam;
        b.open();
        for (const char *name : {"cbx_mirror", "label_mirror", "cbx_3dnr", "label_3dnr", "cbx_agc", "label_agc",
                                 "edit_sharpness", "label_sharpness"})
            QVERIFY2(b.hidden(name), name);
        // For cbx_3dnr the "name" property is the parameter's key, and it stays although the row
        // is hidden. The mirror and gain boxes have it empty. Either way the -1 must go back
        // untouched, as the comparison after Save shows.
        QVERIFY(b.box("cbx_mirror")->property("name").toString().isEmpty());
        QCOMPARE(b.box("cbx_3dnr")->property("name").toString(), QStringLiteral("NRTfode"));
        QVERIFY(b.box("cbx_agc")->property("name").toString().isEmpty());
        // A hidden sharpness is neither asked for nor sent.
        b.edit("edit_sharpness")->clear();
        // The edit is empty here, and emptyEditOrder() shows that a visible empty edit stops Save.
        // That the write arrives with -1 still in "SharpnessLevel" proves the hidden row is
        // skipped.
        click(b.page, "btn_save");
        QCOMPARE(b.saved(), b.read);

        // A second camera is needed, as the patches must be in place before its page opens. A
        // missing member is not the same as -1 for each control: the sharpness row is hidden,
        // while the mirror box stays and shows its first entry.
        ImageBench m;
        QVERIFY(m.cam.start());
        m.patch({{"SharpnessLevel", QJsonValue::Null}, {"MinorMode", QJsonValue::Null}});
        m.open();
        QVERIFY(m.hidden("edit_sharpness"));
        QVERIFY(!m.hidden("cbx_mirror"));
        QCOMPARE(m.box("cbx_mirror")->currentIndex(), 0);
    }

    // "GammaMode" -1: the gamma box goes, the light box grows; both values go back as read.
    void gammaNotOffered()
    {
        ImageBench b;
        QVERIFY(b.cam.start());
        b.patch({{"GammaMode", -1}, {"FreqMode", 2}});
        HintSeam seam;
        b.open();
        QVERIFY(b.hidden("gbx_gamma"));
        // The light box takes over the gamma box's height and the gap between them: 140 + 100 + 10
        // = 250. From its top at 510 it then ends at 760, where the gamma box ended before.
        QCOMPARE(child<QGroupBox>(b.page, "gbx_light")->height(), 140 + 100 + 10);
        QVERIFY(b.box("cbx_gamma")->property("name").toString().isEmpty());
        QCOMPARE(b.box("cbx_power_frequency")->currentIndex(), 0);
        // Even a changed index is not written while gamma is not offered: "FreqMode" goes back as
        // 2, not as the value of entry 1.
        b.box("cbx_power_frequency")->setCurrentIndex(1);
        click(b.page, "btn_save");
        QCOMPARE(b.saved().value("GammaMode").toInt(), -1);
        QCOMPARE(b.saved().value("FreqMode").toInt(), 2);
    }

    // Values no entry holds stay as read unless their control is changed.
    void unlistedValues_data()
    {
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<QJsonObject>("capability");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("sentAfterPick");
        // Without TWDR the list has no entry for 3 and shows "Off", but the stored 3 must survive
        // a Save. Only picking DWDR replaces it, with 2.
        QTest::newRow("WdrType 3 without TWDR") << QJsonObject{{"WdrType", 3}} << QJsonObject{{"SupportTWDR", 0}}
                                                << "cbx_wdr_mode" << text("DeviceConfig.Off")
                                                << text("DeviceConfig.DWDR") << "WdrType" << QJsonValue(2);
        QTest::newRow("ShutterMode 0") << QJsonObject{{"ShutterMode", 0}} << QJsonObject() << "cbx_shutter" << "1/5"
                                       << "1/500" << "ShutterMode" << QJsonValue(6);
        // A dot in the key column names a member of a nested object. After the pick only "Mode"
        // may change, and the three gains stay 1, 2 and 3.
        QTest::newRow("unmatched white balance")
            << QJsonObject{{"WhiteBalance", QJsonObject{{"Mode", "Sodium"}, {"Gain", QJsonObject{{"R", 1}, {"G", 2}, {"B", 3}}}}}}
            << QJsonObject() << "cbx_white_balance" << text("DeviceConfig.Auto") << text("DeviceConfig.WarmLight")
            << "WhiteBalance.Mode" << QJsonValue("WarmLight");
        QTest::newRow("unmatched light type") << QJsonObject{{"LightType", "Laser"}} << QJsonObject() << "cbx_light_type"
                                              << text("DeviceConfig.InfraredLamp") << text("DeviceConfig.WarmLight")
                                              << "LightType" << QJsonValue("Warm");
        // A day has 24 * 3600 = 86400 seconds, so 90000 would be hour 25, which no entry holds,
        // and the box stays blank. Picking hour 2 gives 2 * 3600 = 7200, with minutes and seconds
        // counted as 0.
        QTest::newRow("DayStart 86400 or more")
            << QJsonObject{{"DayNightMode", QJsonObject{{"DayNightMode", 4}, {"DayStart", 90000}, {"DayEnd", 3600}}}}
            << QJsonObject() << "cbx_begin_hour" << QString() << "2" << "DayNightMode.DayStart" << QJsonValue(7200);
    }

    void unlistedValues()
    {
        QFETCH(QJsonObject, params);
        QFETCH(QJsonObject, capability);
        QFETCH(QString, box);
        QFETCH(QString, shown);
        QFETCH(QString, pick);
        QFETCH(QString, key);
        QFETCH(QJsonValue, sentAfterPick);
        ImageBench b;
        QVERIFY(b.cam.start());
        b.patch(params);
        b.patchCapability(capability);
        HintSeam seam;
        b.open();
        QComboBox *combo = b.box(qPrintable(box));
        QCOMPARE(combo->currentText(), shown);
        if (box == "cbx_wdr_mode")
            QVERIFY(!b.hidden("cbx_wdr_level")); // a non-zero type shows the level row
        // The first Save comes before any change, so what is shown in place of the unlisted value
        // must not leak into the write.
        click(b.page, "btn_save");
        QCOMPARE(b.saved(), b.read);
        combo->setCurrentText(pick);
        click(b.page, "btn_save");
        // Built from the read, so the comparison also catches any other member that the pick or
        // the earlier Save altered.
        QJsonObject expected = b.read;
        const QStringList path = key.split('.');
        // "DayNightMode.DayStart" splits into two parts: the inner object is copied out, given
        // 7200 and put back under "DayNightMode". A key without a dot is set at the top level.
        if (path.size() == 2)
            expected.insert(path[0], with(expected.value(path[0]).toObject(), path[1], sentAfterPick));
        else
            expected.insert(key, sentAfterPick);
        QCOMPARE(b.saved(), expected);
    }

    // "DayStart" 3725 reads as 1, 2 and 5 and goes back as 3725.
    void dayStartSplit()
    {
        ImageBench b;
        QVERIFY(b.cam.start());
        // Taken from the store and not written out by hand, because patch() replaces the whole
        // nested object and its other members would be lost.
        QJsonObject dayNight = b.cam.sim->store(kParams).value("DayNightMode").toObject();
        dayNight["DayNightMode"] = 4;
        dayNight["DayStart"] = 3725;
        b.patch({{"DayNightMode", dayNight}});
        HintSeam seam;
        b.open();
        QVERIFY(!b.hidden("widget_begin"));
        // 3725 = 1 * 3600 + 2 * 60 + 5. Each box's index is its number, so the three boxes show 1,
        // 2 and 5.
        QCOMPARE(b.box("cbx_begin_hour")->currentIndex(), 1);
        QCOMPARE(b.box("cbx_begin_min")->currentIndex(), 2);
        QCOMPARE(b.box("cbx_begin_sec")->currentIndex(), 5);
        click(b.page, "btn_save");
        QCOMPARE(b.saved().value("DayNightMode").toObject().value("DayStart").toInt(), 3725);
        b.box("cbx_begin_sec")->setCurrentIndex(6);
        click(b.page, "btn_save");
        // One second more makes 3600 + 120 + 6 = 3726, and the rest of the nested object must be
        // as it was read.
        QCOMPARE(b.saved().value("DayNightMode").toObject(), with(dayNight, "DayStart", 3726));
    }

    // Lists write their key at once (sent on Save); nested objects keep unknown keys.
    void changesSentOnSave()
    {
        ImageBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        b.box("cbx_agc")->setCurrentText(text("DeviceConfig.Mid-High"));
        // "Data" is the page's working copy of the parameters. The list changes it at once, before
        // Save is clicked.
        QCOMPARE(b.page->property("Data").toMap().value("GainMode").toInt(), 3);
        b.box("cbx_mode")->setCurrentText(text("DeviceConfig.BlackWhite"));
        QCOMPARE(b.page->property("Data").toMap().value("DayNightMode").toMap().value("DayNightMode").toInt(), 1);
        b.box("cbx_white_balance")->setCurrentText(text("DeviceConfig.Custom"));
        QVERIFY(!b.hidden("widget_custom"));
        // The index is the gain itself, so entry 200 is sent as 200. Only "R" is touched here, and
        // the other gains must keep the values read.
        b.box("cbx_custom_1")->setCurrentIndex(200);
        b.edit("edit_brightness")->setText("55");
        // Lets the event loop run, so that a write started by one of the changes above would have
        // time to arrive before the check that there is none.
        QTest::qWait(20);
        QVERIFY(b.cam.sent(kParams, 1).isEmpty());
        click(b.page, "btn_save");
        QJsonObject expected = b.read;
        expected["GainMode"] = 3;
        expected["IcrLightAue"] = 55;
        expected["DayNightMode"] = with(b.read.value("DayNightMode").toObject(), "DayNightMode", 3);
        // The gains lie two levels down, so the object is rebuilt from the inside out: first "R"
        // in "Gain", then "Gain" in the balance, then the balance in the whole.
        QJsonObject balance = b.read.value("WhiteBalance").toObject();
        balance["Mode"] = "Custom";
        balance["Gain"] = with(balance.value("Gain").toObject(), "R", 200);
        expected["WhiteBalance"] = balance;
        QCOMPARE(b.saved(), expected);
        // The simulator's store must match as well, which shows that the write was accepted and
        // not merely sent.
        QCOMPARE(b.cam.sim->store(kParams), expected);
    }

    // Display rules follow the lists' texts.
    void displayRules()
    {
        ImageBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        b.box("cbx_mode")->setCurrentText(text("DeviceConfig.Custom"));
        QVERIFY(!b.hidden("widget_begin"));
        QVERIFY(!b.hidden("label_end_time"));
        // Leaving "Custom" hides the time rows again, and this mode also disables two of the time
        // edits.
        b.box("cbx_mode")->setCurrentText(text("DeviceConfig.ExternalTrigger"));
        QVERIFY(b.hidden("widget_begin"));
        QVERIFY(!b.edit("edit_switch_time")->isEnabled());
        QVERIFY(!b.edit("edit_night_day")->isEnabled());
        // Picking "Off" hides the level row. This differs from unlistedValues(), where "Off" is
        // merely shown for an unlisted type 3 and the row stays.
        b.box("cbx_wdr_mode")->setCurrentText(text("DeviceConfig.Off"));
        QVERIFY(b.hidden("cbx_wdr_level"));
        QVERIFY(b.hidden("label_wdr_level"));
        b.box("cbx_wdr_mode")->setCurrentText(text("DeviceConfig.TWDR"));
        QVERIFY(!b.hidden("cbx_wdr_level"));
        // Disabled edits are still checked on Save.
        b.edit("edit_switch_time")->clear();
        click(b.page, "btn_save");
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SwitchTimeNull"}));
        QVERIFY(b.cam.sent(kParams, 1).isEmpty());
    }

    // Empty edits are told in order, one per Save, and nothing is sent.
    void emptyEditOrder()
    {
        ImageBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        const char *edits[] = {"edit_switch_time", "edit_day_night", "edit_night_day", "edit_sharpness",
                               "edit_brightness"};
        // All five are blank at once, so the hints that follow show the order of the checks. A
        // single space counts as empty.
        for (const char *e : edits)
            b.edit(e)->setText(" ");
        // Each Save stops at the first edit that is still blank, which is then filled so that the
        // next Save reaches the one after it. No Save follows the last fill, so no write is
        // expected at all.
        for (const char *e : edits) {
            click(b.page, "btn_save");
            b.edit(e)->setText("7");
        }
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SwitchTimeNull", "DeviceConfig.DayNightNull",
                                       "DeviceConfig.NightDayNull", "DeviceConfig.SharpnessNull",
                                       "DeviceConfig.BrightnessNull"}));
        QVERIFY(b.cam.sent(kParams, 1).isEmpty());
    }

    // The reads' failures.
    void loadFailures_data() { formFaultRows({kCapability, kParams}, true); }

    // Each row fails one of the two reads while the other works. A fault with a usable reply
    // brings the page's own text, any other brings frameText.
    void loadFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        ImageBench b;
        QVERIFY(b.cam.start());
        QVERIFY(b.cam.sim->setFault(form, fault));
        HintSeam seam;
        b.open();
        // The fault was needed only for the load. It is cleared so that the Save below meets a
        // working camera.
        QVERIFY(b.cam.sim->clearFaults());
        if (form == kCapability) {
            QCOMPARE(seam.texts(), QStringList{usable ? text("DeviceConfig.GetLightAbilityFailed") : frameText});
            QCOMPARE(b.box("cbx_light_type")->count(), 0);
            // Without a capability TWDR is not offered, leaving two of the three entries. The
            // light types all come from the capability, so that list is empty. The page stays
            // usable, since the parameters were still read.
            QCOMPARE(b.box("cbx_wdr_mode")->count(), 2);
            QVERIFY(child<QPushButton>(b.page, "btn_save")->isEnabled());
            // Without entries the light type cannot be shown: it goes back as read.
            click(b.page, "btn_save");
            QCOMPARE(b.saved(), b.read);
            return;
        }
        QCOMPARE(seam.texts(), QStringList{usable ? text("DeviceConfig.GetVideoSettingFailed") : frameText});
        // Without parameters there is nothing to send back, so "Data" stays invalid and Save is
        // disabled. Changing a list must not create "Data", or a partial object could later be
        // written.
        QVERIFY(!b.page->property("Data").isValid());
        QVERIFY(!child<QPushButton>(b.page, "btn_save")->isEnabled());
        b.box("cbx_agc")->setCurrentIndex(3);
        QVERIFY(!b.page->property("Data").isValid());
    }

    // Save's failures: told, the controls keep the operator's values.
    void saveFailures_data() { faultRows(); }

    void saveFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        ImageBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        b.edit("edit_brightness")->setText("33");
        // Set after the page has opened, so the load succeeds and only the write meets the fault.
        QVERIFY(b.cam.sim->setFault(kParams, fault));
        click(b.page, "btn_save");
        QVERIFY(b.cam.sim->clearFaults());
        // A reply that merely lacks its result counts as success, so this usable fault expects the
        // success text and not the refusal.
        const bool noResult = fault.contains("dropResult");
        QCOMPARE(seam.texts(), QStringList{!usable ? frameText
                                           : noResult ? text("DeviceConfig.SaveSuccess")
                                                      : text("DeviceConfig.SetVideoSettingFailed")});
        QCOMPARE(b.edit("edit_brightness")->text(), QStringLiteral("33"));
        // With the fault gone a second Save must carry 33, which proves that the failed one did
        // not fall back to the value read.
        click(b.page, "btn_save");
        QCOMPARE(b.saved().value("IcrLightAue").toInt(), 33);
    }
};

// Creates the QApplication the pages need and runs the class's slots.
QTEST_MAIN(TestIpcVideoSetting)
#include "tst_ipcvideosetting.moc"
