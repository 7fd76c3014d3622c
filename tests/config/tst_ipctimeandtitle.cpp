// The on-screen text page against the simulated camera: the load's three reads, value
// boxes kept for Save, positions and nudges sent at once, image values on their own
// form, Restore, the colour seam, and the failures of each form.
#include "ColorPicker.h"
#include "IpcPageBench.h"
#include "TimeAndTitle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace ipcbench;

namespace {

// Each name is both the key of a form in the simulated camera's store and the filter for the
// requests sent. The page's members sit one level down: "OSD" in the first, "MultiOSD" in the
// second, "VideoEffect" in the third.
const QString kSingle = QStringLiteral("frmSingleLineOSD");
const QString kMulti = QStringLiteral("frmMultiLineOSD");
const QString kEffect = QStringLiteral("frmVideoEffect");

// Lays members over one object of a form's store ({"OSD": {...}}).
void patch(DeviceSim &sim, const QString &form, const QString &object, const QJsonObject &over)
{
    // Both levels are edited as local copies and put back as a whole, so the members not named in
    // the overlay keep their stored values.
    QJsonObject all = sim.store(form);
    QJsonObject inner = all.value(object).toObject();
    for (auto it = over.begin(); it != over.end(); ++it)
        inner.insert(it.key(), it.value());
    all.insert(object, inner);
    // QVERIFY leaves with a bare return on failure, which is why this helper returns void.
    QVERIFY(sim.setStore(form, all));
}

// Gives the members that differ in either direction, so comparing the result with an expected
// object also proves that everything else went back as read. Read {a:1, b:2} and sent {a:1, b:3}
// give {b:3}; equal objects give an empty one.
QJsonObject differences(const QJsonObject &read, const QJsonObject &sent)
{
    QJsonObject out;
    // A key absent from the read object yields an undefined value, which equals no stored one, so
    // members added by the page are reported too.
    for (auto it = sent.begin(); it != sent.end(); ++it)
        if (read.value(it.key()) != it.value())
            out.insert(it.key(), it.value());
    // The first loop cannot see a member that was dropped, since it walks the sent keys. This one
    // marks such a member with a text instead of a value.
    for (auto it = read.begin(); it != read.end(); ++it)
        if (!sent.contains(it.key()))
            out.insert(it.key(), QStringLiteral("<missing>"));
    return out;
}

// One camera with one page on it. Anything the load should meet, such as patched values or faults,
// has to be set between cam.start() and open(); the two snapshots are the baseline for
// differences().
struct TitleBench {
    Camera cam;
    TimeAndTitle *page = nullptr;
    QJsonObject osd, multi;

    TimeAndTitle *open()
    {
        // Taken before the page exists, so later writes and read-backs do not shift the baseline.
        // Two saves in one test are both compared with the camera as it was at load.
        osd = cam.sim->store(kSingle).value("OSD").toObject();
        multi = cam.sim->store(kMulti).value("MultiOSD").toObject();
        return page = cam.open<TimeAndTitle>();
    }
    QComboBox *box(const char *name) const { return child<QComboBox>(page, name); }
    QWidget *widget(const char *name) const { return child<QWidget>(page, name); }
    // Unwraps one write down to the form's inner object. A negative index means the latest: with
    // three writes, -1 picks index 2.
    QJsonObject wrote(const QString &form, const char *object, int i = -1) const
    {
        const QList<QJsonObject> writes = cam.sent(form, 1);
        // QList::value gives a default object for an index out of range, so with no writes the
        // result is an empty object and the comparison fails instead of the program stopping.
        const QJsonObject r = i < 0 ? writes.value(writes.size() - 1) : writes.value(i);
        return r.value("Data").toObject().value(QLatin1String(object)).toObject();
    }
};

} // namespace

// The tests each build their own bench, so stored values and faults do not leak from one test or
// data row to the next. The text directory and the colour picker are the state that outlives a
// test.
class TestIpcTimeAndTitle : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    // Held in a member so that the directory lasts through all the tests rather than ending with
    // this call.
    void initTestCase() { m_dir = englishTexts(); }
    // Runs after each test and data row, also after a failed one. colour() installs a picker that
    // writes to a local variable by reference, and an early return there must not leave it in
    // place for a later test.
    void cleanup() { setColorPicker({}); }

    // Texts in corners: the load only reads; the widgets show what was read.
    void loadWithCorners()
    {
        TitleBench b;
        QVERIFY(b.cam.start());
        // Has to come before open(), because the load is what turns the numbers into list indexes:
        // 1 and 4 are corners, while 0 stands for a custom position.
        patch(*b.cam.sim, kSingle, "OSD", {{"ChanNameLocation", 1}, {"TimeLocation", 4}});
        // Created before the page is opened, so messages raised during the load are caught as
        // well.
        HintSeam seam;
        b.open();
        QVERIFY(seam.texts().isEmpty());
        // One read and nothing after it. Filling the position and image lists changes their index,
        // and an operator's change there is sent at once, so a write caused by the filling would
        // show up here.
        QCOMPARE(b.cam.sent(kSingle), QList<QJsonObject>{readRequest()});
        QCOMPARE(b.cam.sent(kMulti), QList<QJsonObject>{readRequest()});
        QCOMPARE(b.cam.sent(kEffect), QList<QJsonObject>{readRequest()});
        QCOMPARE(b.box("cbx_name")->currentIndex(), 1);
        QCOMPARE(b.box("cbx_dt")->currentIndex(), 4);
        QCOMPARE(b.box("cbx_osd")->currentIndex(), 0);
        // isHidden() reports the widget's own flag and does not depend on whether the window is on
        // screen. The position buttons go away for a corner and stay for the multi-line text,
        // whose location is 0.
        QVERIFY(b.widget("widget_name")->isHidden());
        QVERIFY(b.widget("widget_datetime")->isHidden());
        QVERIFY(!b.widget("widget_m_osd")->isHidden());
        QCOMPARE(child<QLineEdit>(b.page, "edit_title")->text(), QStringLiteral("Front Door"));
        QVERIFY(child<QCheckBox>(b.page, "chx_title")->isChecked());
        QCOMPARE(b.box("cbx_main_stream_osd")->currentText(), QStringLiteral("36pt"));
        QCOMPARE(b.box("cbx_sub_stream_osd")->currentText(), QStringLiteral("18pt"));
        QCOMPARE(child<QPlainTextEdit>(b.page, "edit_multiline_osd")->toPlainText(), QStringLiteral("Gate 2\nLoading bay"));
        QCOMPARE(b.box("cbx_contrast")->currentText(), QStringLiteral("120"));
        QCOMPARE(child<QPushButton>(b.page, "btn_color")->styleSheet(),
                 QStringLiteral("background-color:#ffffff; border: 1 solid black;"));
        // The position lives in dynamic properties on the list, not in a visible field. Nudges and
        // the custom choice take their numbers from there; the multi-line nudge row starts from
        // this 700.
        QCOMPARE(b.box("cbx_osd")->property("TopLeftY").toInt(), 700);
        QCOMPARE(b.page->size(), QSize(729, 760));
    }

    // Value boxes go into "OSD" on Save, the sizes also into "MultiOSD"; single first.
    void valueBoxesOnSave()
    {
        TitleBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        b.box("cbx_main_stream_osd")->setCurrentText("48pt");
        b.box("cbx_sub_stream_osd")->setCurrentText("12pt");
        b.box("cbx_date_format")->setCurrentIndex(2);
        child<QLineEdit>(b.page, "edit_title")->setText("Back Door");
        child<QPlainTextEdit>(b.page, "edit_multiline_osd")->setPlainText("Dock");
        // Lets the event loop run, so a write queued by one of the changes above would have gone
        // out before the check that there is none.
        QTest::qWait(20);
        QVERIFY(b.cam.sent(kSingle, 1).isEmpty());
        click(b.page, "btn_save");
        // Two forms are written but one message appears, after the second.
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
        // Exactly four members may change. The sizes travel as numbers rather than as the labels
        // in the list: "48pt" goes out as 40 and "12pt" as 10.
        QCOMPARE(differences(b.osd, b.wrote(kSingle, "OSD")),
                 (QJsonObject{{"FirstStreamOsdSize", 40}, {"SecondStreamOsdSize", 10}, {"OSDType", 2},
                              {"ChanName", "Back Door"}}));
        // The same two sizes appear again under this form's own member names, so a change to the
        // size mapping has to reach both objects.
        QCOMPARE(differences(b.multi, b.wrote(kMulti, "MultiOSD")),
                 (QJsonObject{{"MainStreamFontSize", 40}, {"SubStreamFontSize", 10}, {"Text", "Dock"}}));
        QVERIFY(b.cam.sent(kEffect, 1).isEmpty());
        QCOMPARE(b.cam.sim->store(kSingle).value("OSD").toObject().value("OSDAttrib").toInt(), 1);
    }

    // A corner is sent at once and read back; custom sends the kept position.
    void cornerThenCustom()
    {
        TitleBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        b.box("cbx_name")->setCurrentIndex(2);
        // The write for a corner carries the location alone, without coordinates, because the
        // camera works out the position itself.
        QCOMPARE(b.cam.sent(kSingle, 1).value(0), writeRequest({{"OSD", QJsonObject{{"ChanNameLocation", 2}}}}));
        // One read from the load and one after the corner was written. The multi-line form is read
        // again along with it.
        QCOMPARE(b.cam.sent(kSingle, 0).size(), 2);
        QCOMPARE(b.cam.sent(kMulti, 0).size(), 2);
        // These are the camera's coordinates for corner 2, brought in by the read-back. Without it
        // the page would go on with the position from before the move.
        QCOMPARE(b.box("cbx_name")->property("ChanNameTopLeftX").toInt(), 700);
        QCOMPARE(b.box("cbx_name")->property("ChanNameTopLeftY").toInt(), 20);
        QVERIFY(b.widget("widget_name")->isHidden());
        b.box("cbx_name")->setCurrentIndex(0);
        // Going back to custom sends both coordinates with the location, so the text stays where
        // the corner had put it.
        QCOMPARE(b.cam.sent(kSingle, 1).value(1),
                 writeRequest({{"OSD", QJsonObject{{"ChanNameLocation", 0}, {"ChanNameTopLeftX", 700},
                                                   {"ChanNameTopLeftY", 20}}}}));
        // Still two reads: the page has just sent the position itself and has nothing to learn
        // from the camera.
        QCOMPARE(b.cam.sent(kSingle, 0).size(), 2);
        QVERIFY(!b.widget("widget_name")->isHidden());
        QVERIFY(seam.texts().isEmpty());
        // Save sends the position as the camera now has it, nothing else changed.
        click(b.page, "btn_save");
        // ChanNameLocation is missing from the differences because it is back at the 0 read at
        // load. The coordinates differ, since the baseline was taken before the corner was chosen.
        QCOMPARE(differences(b.osd, b.wrote(kSingle, "OSD")),
                 (QJsonObject{{"ChanNameTopLeftX", 700}, {"ChanNameTopLeftY", 20}}));
    }

    // Nudges: one step, kept within 0-1000; a refused nudge keeps the position.
    void nudges_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QJsonObject>("start");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QJsonObject>("sent");
        // A step is 50, and the result is held to the range: 20 - 50 = -30 becomes 0, and in the
        // next row 980 + 50 = 1030 becomes 1000.
        QTest::newRow("x 20 left") << "btn_name_l" << QJsonObject{{"ChanNameTopLeftX", 20}} << kSingle
                                   << QJsonObject{{"OSD", QJsonObject{{"ChanNameLocation", 0}, {"ChanNameTopLeftX", 0}}}};
        QTest::newRow("y 980 down") << "btn_name_d" << QJsonObject{{"ChanNameTopLeftY", 980}} << kSingle
                                    << QJsonObject{{"OSD", QJsonObject{{"ChanNameLocation", 0}, {"ChanNameTopLeftY", 1000}}}};
        // Already at the edge, so the position does not change, yet the write is still expected.
        QTest::newRow("y 0 up") << "btn_dt_u" << QJsonObject{{"OSDTopLeftY", 0}} << kSingle
                                << QJsonObject{{"OSD", QJsonObject{{"TimeLocation", 0}, {"OSDTopLeftY", 0}}}};
        QTest::newRow("x 990 right") << "btn_dt_r" << QJsonObject{{"OSDTopLeftX", 990}} << kSingle
                                     << QJsonObject{{"OSD", QJsonObject{{"TimeLocation", 0}, {"OSDTopLeftX", 1000}}}};
        // The start values are laid over the single-line form, so this row has none and begins
        // from the stored 700, which gives 750.
        QTest::newRow("multi-line down") << "btn_osd_d" << QJsonObject() << kMulti
                                         << QJsonObject{{"MultiOSD", QJsonObject{{"Location", 0}, {"TopLeftY", 750}}}};
    }

    void nudges()
    {
        QFETCH(QString, button);
        QFETCH(QJsonObject, start);
        QFETCH(QString, form);
        QFETCH(QJsonObject, sent);
        TitleBench b;
        QVERIFY(b.cam.start());
        patch(*b.cam.sim, kSingle, "OSD", start);
        HintSeam seam;
        b.open();
        click(b.page, qPrintable(button));
        // A nudge sends location 0 and the axis that moved; the other axis is left out.
        QCOMPARE(b.cam.sent(form, 1), QList<QJsonObject>{writeRequest(sent)});
        QCOMPARE(b.cam.sent(form, 0).size(), 1); // no read-back
        QVERIFY(seam.texts().isEmpty());
        // A refused nudge is told and leaves the kept position; the next starts from it.
        QVERIFY(b.cam.sim->setFault(form, once(QJsonObject{{"result", 3}})));
        click(b.page, qPrintable(button));
        QCOMPARE(seam.texts(), trList({form == kSingle ? "DeviceConfig.SetSingleOsdFailed"
                                                       : "DeviceConfig.SetMultiOsdFailed"}));
        click(b.page, qPrintable(button));
        const QList<QJsonObject> writes = b.cam.sent(form, 1);
        QCOMPARE(writes.size(), 3);
        // The refused request is counted among the three. In the multi-line row the values run
        // 750, 800 (refused), 800; a page that had kept the refused step would send 850 the third
        // time.
        QCOMPARE(writes.at(2), writes.at(1));
    }

    // After R on the title, U sends the y read at load minus 50.
    void nudgesKeepTheOtherAxis()
    {
        TitleBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        click(b.page, "btn_name_r");
        click(b.page, "btn_name_u");
        // The x moved just before is not in this write. The y read was 860, and 860 - 50 = 810.
        QCOMPARE(b.wrote(kSingle, "OSD"), (QJsonObject{{"ChanNameLocation", 0}, {"ChanNameTopLeftY", 810}}));
        click(b.page, "btn_save");
        // Save does send both axes, since each accepted nudge also updates the position the page
        // keeps: x is one step above the 100 read.
        QCOMPARE(differences(b.osd, b.wrote(kSingle, "OSD")),
                 (QJsonObject{{"ChanNameTopLeftX", 150}, {"ChanNameTopLeftY", 810}}));
    }

    // Image values go to their own form at once; Restore sends each box that moves.
    void imageValuesAndRestore()
    {
        TitleBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        b.box("cbx_hue")->setCurrentText("100");
        QCOMPARE(b.cam.sent(kEffect, 1).size(), 1);
        QCOMPARE(b.cam.sim->store(kEffect).value("VideoEffect").toObject().value("Hue").toInt(), 100);
        click(b.page, "btn_restore");
        const QList<QJsonObject> writes = b.cam.sent(kEffect, 1);
        // One write came from the hue change above and three from Restore. A list already at 128
        // does not change its index, so it sends nothing.
        QCOMPARE(writes.size(), 4); // contrast, hue, saturation; brightness already 128
        // Each image write carries the whole set, not just the value that changed, so the last one
        // shows the state after every box has moved.
        QCOMPARE(writes.last().value("Data").toObject().value("VideoEffect").toObject(),
                 (QJsonObject{{"Brightness", 128}, {"Contrast", 128}, {"Saturation", 128}, {"Hue", 128},
                              {"Sharpness", 128}}));
        QVERIFY(seam.texts().isEmpty());
        click(b.page, "btn_save");
        QVERIFY(!b.wrote(kSingle, "OSD").contains("Hue"));
        // A refused image value is told.
        QVERIFY(b.cam.sim->setFault(kEffect, QJsonObject{{"result", 3}}));
        // The message is taken from the end of the list because the Save above has already added
        // its own.
        b.box("cbx_hue")->setCurrentText("90");
        QCOMPARE(seam.texts().last(), text("DeviceConfig.SetVideoEffectFailed"));
    }

    // A camera without multi-line text: its controls hidden, Save ends after one write.
    void multiLineUnsupported()
    {
        TitleBench b;
        QVERIFY(b.cam.start());
        // Set before open(), so it is the load's own read that meets the 404. The page takes that
        // as a missing feature and shows no message.
        QVERIFY(b.cam.sim->setFault(kMulti, QJsonObject{{"status", 404}}));
        HintSeam seam;
        b.open();
        QVERIFY(seam.texts().isEmpty());
        for (const char *name : {"widget_label_m_osd", "edit_multiline_osd", "chx_osd", "label_osd", "cbx_osd",
                                 "widget_m_osd"})
            QVERIFY2(b.widget(name)->isHidden(), name);
        click(b.page, "btn_save");
        // This path ends with a different text from the one shown when both forms are written, so
        // the message also shows where Save stopped.
        QCOMPARE(seam.texts(), trList({"DeviceConfig.ModifySuccess"}));
        QCOMPARE(b.cam.sent(kSingle, 1).size(), 1);
        QVERIFY(b.cam.sent(kMulti, 1).isEmpty());
    }

    // A multi-line text longer than the page holds is refused with a message and never
    // laid out: the page goes on as for a camera without one, and Save names it as not
    // saved. One at the limit is shown and saved.
    void multiLineTooLong_data()
    {
        QTest::addColumn<QString>("osdText");
        QTest::addColumn<bool>("shown");
        const QString line = QStringLiteral("Loading bay, gate %1\n");
        // Many short numbered lines rather than one long one, about 20 characters each, added
        // until the text holds at least 1,048,576 characters.
        QString megabyte;
        for (int n = 0; megabyte.size() < (1 << 20); ++n)
            megabyte += line.arg(n);
        // The rows take the limit from the page's constant, so they follow it if it changes. The
        // limit itself is still accepted; one character more is not.
        QTest::newRow("at the limit") << QString(TimeAndTitle::kMaxMultiLineText, QLatin1Char('x')) << true;
        QTest::newRow("one past") << QString(TimeAndTitle::kMaxMultiLineText + 1, QLatin1Char('x')) << false;
        QTest::newRow("a megabyte of lines") << megabyte << false;
    }

    void multiLineTooLong()
    {
        QFETCH(QString, osdText);
        QFETCH(bool, shown);
        TitleBench b;
        QVERIFY(b.cam.start());
        patch(*b.cam.sim, kMulti, "MultiOSD", QJsonObject{{"Text", osdText}});
        HintSeam seam;
        QVERIFY(b.open());
        auto *edit = child<QPlainTextEdit>(b.page, "edit_multiline_osd");
        QCOMPARE(edit->toPlainText().size(), shown ? osdText.size() : 0);
        QCOMPARE(edit->isHidden(), !shown);
        // Each arg() fills the lowest-numbered place left, so the field's name goes in first and
        // the limit second.
        const QString refused = text("DeviceConfig.AnswerTooLarge")
                                    .arg(text("DeviceConfig.MultiLineOSD"))
                                    .arg(TimeAndTitle::kMaxMultiLineText);
        // Unlike a camera that answers 404, this one does have a text, so the operator is told why
        // the box is gone.
        QCOMPARE(seam.texts(), shown ? QStringList() : QStringList{refused});
        click(b.page, "btn_save");
        QCOMPARE(b.cam.sent(kSingle, 1).size(), 1);
        QCOMPARE(b.cam.sent(kMulti, 1).size(), shown ? 1 : 0);
        QCOMPARE(seam.texts().last(),
                 shown ? text("DeviceConfig.SaveSuccess")
                       : text("DeviceConfig.SavedExceptUnread").arg(text("DeviceConfig.MultiLineOSD")));
        // The hidden edit box is empty. Writing it would wipe the long text on the camera, so the
        // stored text must come through the Save unchanged.
        if (!shown)
            QCOMPARE(b.cam.sim->store(kMulti).value("MultiOSD").toObject().value("Text").toString(), osdText);
    }

    // The colour: sent without "#" on Save; a cancelled dialog keeps it.
    void colour()
    {
        TitleBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        QString title;
        // Stands in for the dialog and records the title it was given. The capital letters in the
        // returned colour matter: QColor prints its name in lower case, so the style and the write
        // both show 12ab34.
        setColorPicker([&title](const QColor &, QWidget *, const QString &t) {
            title = t;
            return QColor(QStringLiteral("#12AB34"));
        });
        click(b.page, "btn_color");
        QCOMPARE(title, text("DeviceConfig.ColorPick"));
        QCOMPARE(child<QPushButton>(b.page, "btn_color")->styleSheet(),
                 QStringLiteral("background-color:#12ab34; border: 1 solid black;"));
        // Picking a colour changes the button alone; it waits for Save like the other value boxes.
        QVERIFY(b.cam.sent(kSingle, 1).isEmpty());
        // An invalid QColor is what Qt's colour dialog returns when it is cancelled.
        setColorPicker([](const QColor &, QWidget *, const QString &) { return QColor(); });
        click(b.page, "btn_color");
        QCOMPARE(child<QPushButton>(b.page, "btn_color")->styleSheet(),
                 QStringLiteral("background-color:#12ab34; border: 1 solid black;"));
        click(b.page, "btn_save");
        QCOMPARE(differences(b.osd, b.wrote(kSingle, "OSD")), (QJsonObject{{"BitColor", "12ab34"}}));
    }

    // Each read's failures.
    void loadFailures_data() { formFaultRows({kSingle, kMulti, kEffect}, true); }

    // Runs for each pairing of fault and form. "usable" separates an answer the page could read
    // but that refuses, which gets the form's own message, from one it could not, which gets
    // frameText.
    void loadFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        TitleBench b;
        QVERIFY(b.cam.start());
        QVERIFY(b.cam.sim->setFault(form, fault));
        HintSeam seam;
        b.open();
        QVERIFY(b.cam.sim->clearFaults());
        // Whatever the fault, a failed multi-line read is handled like a camera without the
        // feature: hidden controls and no message.
        if (form == kMulti) {
            QVERIFY(seam.texts().isEmpty());
            QVERIFY(b.widget("edit_multiline_osd")->isHidden());
            return;
        }
        const char *refusal = form == kSingle ? "DeviceConfig.GetSingleOsdFailed" : "DeviceConfig.GetVideoEffectFailed";
        QCOMPARE(seam.texts(), QStringList{usable ? text(refusal) : frameText});
        if (form == kSingle) {
            QVERIFY(!child<QPushButton>(b.page, "btn_save")->isEnabled());
            QVERIFY(!b.box("cbx_name")->isEnabled());
            // property() gives an invalid value for a name that was never set, so this shows that
            // nothing of the failed read was kept.
            QVERIFY(!b.page->property("Data").isValid());
            return;
        }
        QVERIFY(!b.box("cbx_brightness")->isEnabled());
        // A disabled list can still be changed from code and still emits its signal, so this
        // checks that the page itself holds the write back and does not rely on the grey control.
        b.box("cbx_brightness")->setCurrentIndex(5);
        QVERIFY(b.cam.sent(kEffect, 1).isEmpty());
    }

    // Save's failures: a refused single-line write stops before the multi-line one.
    void saveFailures_data() { formFaultRows({kSingle, kMulti}); }

    void saveFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        TitleBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        child<QLineEdit>(b.page, "edit_title")->setText("Yard");
        // Set after open(), so the load succeeds and the fault meets the writes.
        QVERIFY(b.cam.sim->setFault(form, fault));
        click(b.page, "btn_save");
        QVERIFY(b.cam.sim->clearFaults());
        // An answer without a result member counts as success for Save, so both writes go through
        // and the usual message follows.
        if (fault.contains("dropResult")) {
            QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
            return;
        }
        const char *refusal = form == kSingle ? "DeviceConfig.SetSingleOsdFailed" : "DeviceConfig.SetMultiOsdFailed";
        // A single message, from the form that failed. When that is the multi-line form, the
        // single-line write has already been accepted.
        QCOMPARE(seam.texts(), QStringList{usable ? text(refusal) : frameText});
        if (form == kSingle)
            QVERIFY(b.cam.sent(kMulti, 1).isEmpty());
    }
};

// Creates a QApplication, which the widgets need. The .moc include below is required because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestIpcTimeAndTitle)
#include "tst_ipctimeandtitle.moc"
