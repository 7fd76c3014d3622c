// The encoding page against the simulated camera: the lists filled from each stream's
// abilities, the values read, the rules between lists, what Save sends (only what the
// operator changed), the refusals that send nothing, the failures, and the sub-stream
// preview of a camera on the LAN.
#include "EncodeSetting.h"
#include "FakeDevice.h"
#include "IpcPageBench.h"
#include "PlayWidget.h"

#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace ipcbench;

namespace {

// Both names serve three ways below: to pick a form's store in the simulator, to filter the
// requests it logged, and to aim a fault.
const QString kAbility = QStringLiteral("frmVideoCompressAbility");
const QString kParams = QStringLiteral("frmVideoIPCSetPara");

// The read both forms expect for one stream, 0 being the main stream and 1 the sub stream. The
// selector is called "AbilityType" even when the parameters are read.
QJsonObject streamRead(int stream)
{
    return readRequest(QJsonObject{{"AbilityType", stream}});
}

// Merges over into one stream's slot of a form, leaving the slot's other members as they were.
// Call it before open(), because the page takes its lists and values from the camera at the load.
void patch(DeviceSim &sim, const QString &form, int stream, const QJsonObject &over)
{
    // Both all and slot are copies: the slot has to go back into all, and all back into the
    // simulator, before the camera answers with the change.
    QJsonObject all = sim.store(form);
    QJsonObject slot = all.value(QString::number(stream)).toObject();
    // A member is replaced whole, not merged more deeply: {"FpsRange": []} leaves an empty range,
    // not the old one.
    for (auto it = over.begin(); it != over.end(); ++it)
        slot.insert(it.key(), it.value());
    all.insert(QString::number(stream), slot);
    // A failure here returns only from patch(). The test is marked failed, but its caller runs on.
    QVERIFY(sim.setStore(form, all));
}

// The entries in the order shown, so a comparison with a list checks order and count as well as
// wording.
QStringList texts(QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// One camera with one encoding page on it. Start cam first, patch or break it next, then call
// open(); the lookups by name need the page that open() sets.
struct EncodeBench {
    Camera cam;
    EncodeSetting *page = nullptr;
    QJsonObject readMain, readSub; // the parameters as the camera held them at the load

    EncodeSetting *open()
    {
        // The copy is taken after any patch and before the page reads, so it equals what the page
        // is given. Later saves change the camera's store but not this copy, which stays the base
        // for differences().
        const QJsonObject all = cam.sim->store(kParams);
        readMain = all.value("0").toObject();
        readSub = all.value("1").toObject();
        return page = cam.open<EncodeSetting>();
    }
    QComboBox *box(const char *name) const { return child<QComboBox>(page, name); }
    QLineEdit *edit(const char *name) const { return child<QLineEdit>(page, name); }
    // Chooses by the text the operator sees, so a test does not depend on an entry's place in the
    // list.
    void pick(const char *name, const QString &text) const
    {
        QComboBox *b = box(name);
        const int i = b->findText(text);
        // Without this check a missing text would give index -1, which clears the selection
        // instead of failing.
        QVERIFY2(i >= 0, qPrintable(text));
        b->setCurrentIndex(i);
    }
    // The 1 narrows the log to writes: after the load's two reads of this form, the tests still
    // expect this list to be empty.
    QList<QJsonObject> writes() const { return cam.sent(kParams, 1); }
    // An index past the end gives an empty object, not a crash; differences() then reports each
    // member that was read as "<missing>".
    QJsonObject write(int i) const { return writes().value(i).value("Data").toObject(); }
};

// The members of sent that differ from read (the stream selector aside).
QJsonObject differences(const QJsonObject &read, QJsonObject sent)
{
    // sent is a by-value copy, so taking the selector out leaves the caller's object whole.
    sent.remove("AbilityType");
    QJsonObject out;
    // A changed or added member is listed with the value sent. With 4096 read and 2048 sent, the
    // result is {"VideoBitrate": 2048}; a key that was never read compares as undefined and so is
    // listed too.
    for (auto it = sent.begin(); it != sent.end(); ++it)
        if (read.value(it.key()) != it.value())
            out.insert(it.key(), it.value());
    // The second pass finds members the page dropped. An empty result therefore means the same
    // keys with the same values, which is how the tests say "sent back as read".
    for (auto it = read.begin(); it != read.end(); ++it)
        if (!sent.contains(it.key()))
            out.insert(it.key(), QStringLiteral("<missing>"));
    return out;
}

} // namespace

// Each test builds its own EncodeBench, so stores, faults and logs do not pass from one to the
// next. A HintSeam is made before the action under test, since it has to be in place when a
// message comes up.
class TestIpcEncodeSetting : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    // Kept in a member because the data functions also look up texts, and they run after this one,
    // each just before its test.
    void initTestCase() { m_dir = englishTexts(); }

    // The load: abilities of both streams, then their parameters; lists, values, rules.
    void loadFillsBothStreams()
    {
        EncodeBench b;
        QVERIFY(b.cam.start());
        // In place before the load, so the empty list checked after open() proves that loading
        // raised no message.
        HintSeam seam;
        b.open();
        QVERIFY(seam.texts().isEmpty());
        // Each form is read once per stream, main before sub. The log is compared form by form, so
        // the order between the two forms is not checked here.
        QCOMPARE(b.cam.sent(kAbility), (QList<QJsonObject>{streamRead(0), streamRead(1)}));
        QCOMPARE(b.cam.sent(kParams), (QList<QJsonObject>{streamRead(0), streamRead(1)}));
        QCOMPARE(texts(b.box("cbx_stream_main")), trList({"DeviceConfig.EncodeVideo", "DeviceConfig.EncodeVideoAudio"}));
        QCOMPARE(texts(b.box("cbx_resolution_main")), (QStringList{"2560x1440", "1920x1080", "1280x720"}));
        QCOMPARE(texts(b.box("cbx_resolution_sub")), (QStringList{"640x360", "704x576", "352x288"}));
        // The entry with no limit is shown by its translated text, while the numbered rates appear
        // as the camera names them.
        QCOMPARE(texts(b.box("cbx_frame_rate_main")),
                 (QStringList{text("DeviceConfig.EncodeFULL"), "25", "20", "15", "10", "5"}));
        // The last entry is not one of the camera's rates: the page joins the first and last names
        // into a range that stands for a custom rate.
        QCOMPARE(texts(b.box("cbx_bitrate_main")),
                 (QStringList{"1Mbps", "2Mbps", "4Mbps", "6Mbps", "8Mbps", "1Mbps - 8Mbps"}));
        // Index 5 follows the five listed rates. The data -1 marks the custom entry, and the same
        // -1 is what a save sends as "VideoBitrate" for a custom rate.
        QCOMPARE(b.box("cbx_bitrate_main")->itemData(5).toInt(), -1);
        QCOMPARE(texts(b.box("cbx_image_quality_main")),
                 trList({"DeviceConfig.Highest", "DeviceConfig.Higher", "DeviceConfig.Better",
                         "DeviceConfig.General", "DeviceConfig.Lower", "DeviceConfig.Lowest"}));

        QCOMPARE(b.box("cbx_resolution_main")->currentText(), QStringLiteral("2560x1440"));
        QCOMPARE(b.box("cbx_video_main")->currentText(), QStringLiteral("H.265"));
        QCOMPARE(b.box("cbx_video_sub")->currentText(), QStringLiteral("H.264"));
        QCOMPARE(b.box("cbx_bitrate_main")->currentText(), QStringLiteral("4Mbps"));
        QCOMPARE(b.box("cbx_bitrate_sub")->currentText(), QStringLiteral("512Kbps"));
        QCOMPARE(b.box("cbx_frame_rate_sub")->currentText(), QStringLiteral("15"));
        QCOMPARE(b.box("cbx_image_quality_sub")->currentIndex(), 2);
        QCOMPARE(b.edit("edit_i_frame_main")->text(), QStringLiteral("50"));
        QCOMPARE(b.edit("edit_i_frame_sub")->text(), QStringLiteral("30"));
        // Main: VBR and H.265 hide its quality and level; sub: CBR and H.264 show them.
        QVERIFY(b.box("cbx_image_quality_main")->isHidden());
        // isHidden() reads the widget's own state, so these checks hold even if the page is not on
        // screen; isVisible() would then be false for all of them.
        QVERIFY(!b.box("cbx_image_quality_sub")->isHidden());
        QVERIFY(b.box("cbx_level_main")->isHidden());
        QVERIFY(!b.box("cbx_level_sub")->isHidden());
        QVERIFY(b.edit("edit_bitrate_main")->isHidden());
        // The operator cannot set the sub stream's type, because it is driven by the main stream's
        // list; subTypeByValue() covers how.
        QVERIFY(!b.box("cbx_stream_sub")->isEnabled());
        QVERIFY(b.box("cbx_resolution_main")->isEnabled());
        QCOMPARE(b.page->size(), QSize(730, 825));
        // The box carries its parameter's key as a property. It is the key that onlyChangedKeys()
        // finds in the write after this list is changed.
        QCOMPARE(b.box("cbx_resolution_main")->property("name").toString(), QStringLiteral("Resolution"));
    }

    // What an ability answer puts in the main stream's lists.
    void abilityFill_data()
    {
        // low and high are the limits of the custom rate's validator. Rows that leave "Bitrate"
        // alone expect 1000 and 8000, from the default names 1Mbps and 8Mbps.
        QTest::addColumn<QJsonObject>("ability");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        // Each pair is a name and its value. "FULL" has the value 0, which the range filter treats
        // apart from the real rates.
        const QJsonArray rates{QJsonArray{"FULL", 0}, QJsonArray{"30", 30}, QJsonArray{"20", 20},
                               QJsonArray{"15", 15}, QJsonArray{"5", 5}};
        // With no range given, the numbered rates all go and only the entry with value 0 stays.
        QTest::newRow("empty FpsRange: only 0") << QJsonObject{{"FpsRange", QJsonArray()}, {"FrameRate", rates}}
                                                << "cbx_frame_rate_main"
                                                << QStringList{text("DeviceConfig.EncodeFULL")} << 1000 << 8000;
        // The range 10 to 20 keeps 20 and 15 and drops 30 and 5. The entry with value 0 lies
        // outside the range but stays.
        QTest::newRow("a range, 0 kept") << QJsonObject{{"FpsRange", QJsonArray{10, 20}}, {"FrameRate", rates}}
                                         << "cbx_frame_rate_main"
                                         << QStringList{text("DeviceConfig.EncodeFULL"), "20", "15"} << 1000 << 8000;
        // The limits come from the names, not the values: 1.5Mbps is listed with 1536, yet the
        // upper limit is 1.5 x 1000 = 1500.
        QTest::newRow("custom entry and bounds")
            << QJsonObject{{"Bitrate", QJsonArray{QJsonArray{"32Kbps", 32}, QJsonArray{"512Kbps", 512},
                                                  QJsonArray{"1.5Mbps", 1536}}}}
            << "cbx_bitrate_main" << QStringList{"32Kbps", "512Kbps", "1.5Mbps", "32Kbps - 1.5Mbps"} << 32 << 1500;
        // Names without a unit count as they stand, giving 64 and 4096 with no factor applied.
        QTest::newRow("plain numbers") << QJsonObject{{"Bitrate", QJsonArray{QJsonArray{"64", 64}, QJsonArray{"4096", 4096}}}}
                                       << "cbx_bitrate_main" << QStringList{"64", "4096", "64 - 4096"} << 64 << 4096;
        // The custom entry is added even to an empty list. With no first or last name only the
        // separator is left, and both limits are 0.
        QTest::newRow("empty Bitrate") << QJsonObject{{"Bitrate", QJsonArray()}} << "cbx_bitrate_main"
                                       << QStringList{" - "} << 0 << 0;
        // "C B R" has to end up as the same translated entry that "CBR" would give.
        QTest::newRow("type names lose blanks")
            << QJsonObject{{"BitrateType", QJsonArray{QJsonArray{"C B R", 0}, QJsonArray{"VBR", 1}}}}
            << "cbx_bitrate_type_main" << trList({"DeviceConfig.EncodeCBR", "DeviceConfig.EncodeVBR"}) << 1000 << 8000;
    }

    void abilityFill()
    {
        QFETCH(QJsonObject, ability);
        QFETCH(QString, list);
        QFETCH(QStringList, expected);
        QFETCH(int, low);
        QFETCH(int, high);
        EncodeBench b;
        QVERIFY(b.cam.start());
        // Patched before open(), as the page fills its lists from the abilities it reads at the
        // load.
        patch(*b.cam.sim, kAbility, 0, ability);
        HintSeam seam;
        b.open();
        QCOMPARE(texts(b.box(qPrintable(list))), expected);
        // The cast gives null for another kind of validator, so the check below also fixes that
        // the field takes whole numbers.
        const auto *validator = qobject_cast<const QIntValidator *>(b.edit("edit_bitrate_main")->validator());
        QVERIFY(validator);
        QCOMPARE(validator->bottom(), low);
        QCOMPARE(validator->top(), high);
        // Holds for each row: the custom entry stands last and carries -1, also after an empty
        // "Bitrate", where it is the only entry at index 0.
        QCOMPARE(b.box("cbx_bitrate_main")->itemData(b.box("cbx_bitrate_main")->count() - 1).toInt(), -1);
    }

    // "VideoBitrate" as read, shown, and sent back unchanged or changed.
    void videoBitrate_data()
    {
        // A double, since 2147483648 + 2048 does not fit in a signed 32-bit int. Both Diff columns
        // are measured against the parameters as read at the load.
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("shownEntry");
        QTest::addColumn<QString>("shownCustom");
        QTest::addColumn<QJsonObject>("unchangedDiff");
        QTest::addColumn<QString>("changeTo"); // an entry, or a custom rate when it is a number
        QTest::addColumn<QJsonObject>("changedDiff");
        const QString custom = QStringLiteral("1Mbps - 8Mbps");
        QTest::newRow("listed") << 4096.0 << "4Mbps" << QString() << QJsonObject() << "2Mbps"
                                << QJsonObject{{"VideoBitrate", 2048}};
        // 3000 matches no entry, so the list falls back to showing its first one. An untouched
        // save must still send 3000 and not the rate on display; only a real choice replaces it.
        QTest::newRow("unlisted goes back as read") << 3000.0 << "1Mbps" << QString() << QJsonObject() << "6Mbps"
                                                    << QJsonObject{{"VideoBitrate", 6144}};
        // -2147483648 + 2048 = -2147481600 is bit 31 with 2048 below it, read as a signed number.
        // The flag selects the custom entry and the rest fills the edit. Even an untouched save
        // sends this in another form, -1 with the rate in "Bit", hence the diff.
        QTest::newRow("bit 31 signed") << (-2147483648.0 + 2048) << custom << "2048"
                                       << QJsonObject{{"VideoBitrate", -1}, {"Bit", 2048}} << "5000"
                                       << QJsonObject{{"VideoBitrate", -1}, {"Bit", 5000}};
        // The same bits as an unsigned number, 2147485696, must show and save alike. Picking 4Mbps
        // then leaves the custom form, so "Bit" drops out of the diff.
        QTest::newRow("bit 31 unsigned") << (2147483648.0 + 2048) << custom << "2048"
                                         << QJsonObject{{"VideoBitrate", -1}, {"Bit", 2048}} << "4Mbps"
                                         << QJsonObject{{"VideoBitrate", 4096}};
    }

    void videoBitrate()
    {
        QFETCH(double, stored);
        QFETCH(QString, shownEntry);
        QFETCH(QString, shownCustom);
        QFETCH(QJsonObject, unchangedDiff);
        QFETCH(QString, changeTo);
        QFETCH(QJsonObject, changedDiff);
        EncodeBench b;
        QVERIFY(b.cam.start());
        patch(*b.cam.sim, kParams, 0, QJsonObject{{"VideoBitrate", stored}});
        HintSeam seam;
        b.open();
        QCOMPARE(b.box("cbx_bitrate_main")->currentText(), shownEntry);
        // An empty shownCustom means a listed rate, for which the custom edit has to stay hidden.
        QCOMPARE(b.edit("edit_bitrate_main")->isHidden(), shownCustom.isEmpty());
        if (!shownCustom.isEmpty())
            QCOMPARE(b.edit("edit_bitrate_main")->text(), shownCustom);

        // The first save comes with nothing touched and gives writes 0 and 1, main then sub.
        click(b.page, "btn_save");
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
        QCOMPARE(b.writes().size(), 2);
        QCOMPARE(differences(b.readMain, b.write(0)), unchangedDiff);
        // The default -1 keeps a missing selector from passing as stream 0.
        QCOMPARE(b.write(0).value("AbilityType").toInt(-1), 0);
        QCOMPARE(differences(b.readSub, b.write(1)), QJsonObject());
        QCOMPARE(b.write(1).value("AbilityType").toInt(-1), 1);

        // "5000" parses as a number and is typed as a custom rate; "2Mbps" does not and is picked
        // from the list. The numeric rows already show the custom entry, so setting the edit is
        // enough.
        bool isRate = false;
        changeTo.toInt(&isRate);
        if (isRate)
            b.edit("edit_bitrate_main")->setText(changeTo);
        else
            b.pick("cbx_bitrate_main", changeTo);
        click(b.page, "btn_save");
        // The second save adds writes 2 and 3. Write 2 is still compared with the load, not with
        // the first save.
        QCOMPARE(b.writes().size(), 4);
        // "Bit" is 0 beside a listed rate, as the camera holds it.
        QCOMPARE(differences(b.readMain, b.write(2)), changedDiff);
        if (!isRate)
            QCOMPARE(b.write(2).value("Bit").toInt(-1), 0);
        // The camera keeps a custom rate with bit 31 set.
        if (isRate)
            QCOMPARE(b.cam.sim->store(kParams).value("0").toObject().value("VideoBitrate").toDouble(),
                     2147483648.0 + changeTo.toInt());
    }

    // A changed list writes only its key; the other stream goes back as read.
    void onlyChangedKeys()
    {
        EncodeBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        b.pick("cbx_resolution_main", "1920x1080");
        b.pick("cbx_frame_rate_sub", "25");
        b.box("cbx_image_quality_sub")->setCurrentIndex(0);
        b.edit("edit_i_frame_main")->setText("25");
        // Lets the event loop run for 20 ms, so that a write queued or delayed by an edit would
        // show up in the log before Save is pressed.
        QTest::qWait(20);
        QVERIFY(b.writes().isEmpty());
        click(b.page, "btn_save");
        // Only the edited members differ: the list sends 1 for 1920x1080, and the interval goes
        // out as the number 25, not as text.
        QCOMPARE(differences(b.readMain, b.write(0)), (QJsonObject{{"Resolution", 1}, {"IFrameInterval", 25}}));
        QCOMPARE(differences(b.readSub, b.write(1)), (QJsonObject{{"VideoFrameRate", 25}, {"PicQuality", 0}}));
        QCOMPARE(b.cam.sim->store(kParams).value("0").toObject().value("Resolution").toInt(), 1);
        // The test never touches this member, so it must survive the write; the default -1 would
        // give away its loss.
        QCOMPARE(b.cam.sim->store(kParams).value("0").toObject().value("SmartCodec").toInt(-1), 0);
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
    }

    // Quality and level rows follow each stream's bit-rate type and encoding; the custom
    // bit rate's edit shows while it is chosen, and the streams' columns stand where they
    // stood.
    void rowsFollowTypes()
    {
        EncodeBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        // One label serves the boxes of both streams, so it may go only when neither stream shows
        // its box.
        auto *qualityLabel = child<QLabel>(b.page, "label_image_quality");
        auto *levelLabel = child<QLabel>(b.page, "label_video_level");
        QVERIFY(!qualityLabel->isHidden());
        // The main stream starts as VBR with its quality hidden, so hiding the sub stream's box as
        // well takes the label away.
        b.pick("cbx_bitrate_type_sub", text("DeviceConfig.EncodeVBR"));
        QVERIFY(b.box("cbx_image_quality_sub")->isHidden());
        QVERIFY(qualityLabel->isHidden());
        b.pick("cbx_bitrate_type_main", text("DeviceConfig.EncodeCBR"));
        QVERIFY(!b.box("cbx_image_quality_main")->isHidden());
        QVERIFY(!qualityLabel->isHidden());
        // The main stream is H.265 from the load, so this change leaves no level box and the label
        // goes. Setting the main stream to H.264 brings it back.
        b.pick("cbx_video_sub", "H.265");
        QVERIFY(b.box("cbx_level_sub")->isHidden());
        QVERIFY(levelLabel->isHidden());
        b.pick("cbx_video_main", "H.264");
        QVERIFY(!levelLabel->isHidden());
        // Where the columns begin, once the page is laid out anew.
        const auto columns = [&b] {
            // Showing or hiding a widget only posts a layout request. Delivering it at once makes
            // the positions read below current, without running the event loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QList<int> x;
            for (const char *name : {"label_main_stream", "label_sub_stream", "cbx_bitrate_main", "cbx_bitrate_sub"})
                x << child<QWidget>(b.page, name)->mapTo(b.page, QPoint()).x();
            return x;
        };
        // The base position, taken before a custom rate's edit is shown in this test.
        const QList<int> laidOut = columns();
        // Also proves that a layout has taken place: columns all at 0 would make the later
        // comparisons pass without meaning.
        QVERIFY(laidOut[0] < laidOut[1]);
        b.pick("cbx_bitrate_main", "1Mbps - 8Mbps");
        QVERIFY(!b.edit("edit_bitrate_main")->isHidden());
        QVERIFY(!child<QLabel>(b.page, "label_bitrate_main")->isHidden());
        QCOMPARE(columns(), laidOut);
        b.pick("cbx_bitrate_main", "2Mbps");
        QVERIFY(b.edit("edit_bitrate_main")->isHidden());
        QCOMPARE(columns(), laidOut);
        b.pick("cbx_bitrate_sub", "256Kbps - 1Mbps");
        QVERIFY(!b.edit("edit_bitrate_sub")->isHidden());
        QCOMPARE(columns(), laidOut);
    }

    // Fields Save refuses: told, and nothing is sent for either stream.
    void refusals_data()
    {
        // custom says that the custom entry must be chosen first, since the rate edit counts only
        // then.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QString>("hint");
        QTest::newRow("I-frame 0") << "edit_i_frame_main" << "0" << false << text("DeviceConfig.IFrameIsInvalid");
        // Refused for its leading zero, although its number would be 5.
        QTest::newRow("I-frame 05") << "edit_i_frame_main" << "05" << false << text("DeviceConfig.IFrameIsInvalid");
        // The operator is told what to enter, not what is missing.
        QTest::newRow("I-frame empty") << "edit_i_frame_main" << " " << false << "Enter the I-frame interval.";
        // 999 and 8001 lie one step outside the limits 1000 and 8000, which the hint has to name.
        QTest::newRow("rate below") << "edit_bitrate_main" << "999" << true
                                    << text("DeviceConfig.BitrateOutOfRange").arg(1000).arg(8000);
        QTest::newRow("rate above") << "edit_bitrate_main" << "8001" << true
                                    << text("DeviceConfig.BitrateOutOfRange").arg(1000).arg(8000);
        // The operator is told what to enter, not what is missing.
        QTest::newRow("rate empty") << "edit_bitrate_main" << "" << true << "Enter the custom bit rate in Kbps.";
        // The main stream is valid here and still must not be sent, so the fields of both streams
        // are checked before the first write.
        QTest::newRow("sub I-frame empty") << "edit_i_frame_sub" << "" << false << "Enter the I-frame interval.";
        QTest::newRow("sub rate out of range") << "edit_bitrate_sub" << "2000" << true
                                               << text("DeviceConfig.BitrateOutOfRange").arg(256).arg(1000);
    }

    void refusals()
    {
        QFETCH(QString, edit);
        QFETCH(QString, value);
        QFETCH(bool, custom);
        QFETCH(QString, hint);
        EncodeBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        if (custom) {
            const char *list = edit.endsWith("_sub") ? "cbx_bitrate_sub" : "cbx_bitrate_main";
            // The custom entry is found as the last one, whatever the rates listed before it.
            b.box(list)->setCurrentIndex(b.box(list)->count() - 1);
        }
        // setText() passes the validator by, which is how a value that cannot be typed reaches the
        // check made by Save.
        b.edit(qPrintable(edit))->setText(value);
        click(b.page, "btn_save");
        QCOMPARE(seam.texts(), QStringList{hint});
        QVERIFY(b.writes().isEmpty());
        // The validator takes only what it may: 0 and 05 cannot be typed.
        if (edit == "edit_i_frame_main" && !value.trimmed().isEmpty()) {
            // Key clicks do go through the validator, so after typing "05" the field must not hold
            // "05".
            b.edit("edit_i_frame_main")->clear();
            QTest::keyClicks(b.edit("edit_i_frame_main"), value);
            QVERIFY(b.edit("edit_i_frame_main")->text() != value);
        }
    }

    // The sub stream's type follows the main stream's by value, not by position.
    void subTypeByValue()
    {
        EncodeBench b;
        QVERIFY(b.cam.start());
        // The sub stream lists its types in reverse: value 1 at index 0 and value 0 at index 1.
        patch(*b.cam.sim, kAbility, 1,
              QJsonObject{{"BaudRate", QJsonArray{QJsonArray{"Video Audio", 1}, QJsonArray{"Video", 0}}}});
        HintSeam seam;
        b.open();
        QCOMPARE(b.box("cbx_stream_sub")->currentData().toInt(), 0); // its own value as read
        b.pick("cbx_stream_main", text("DeviceConfig.EncodeVideoAudio"));
        // Following by position would have put the sub stream at index 1, which is value 0.
        // Following by value gives index 0.
        QCOMPARE(b.box("cbx_stream_sub")->currentData().toInt(), 1);
        QCOMPARE(b.box("cbx_stream_sub")->currentIndex(), 0);
        click(b.page, "btn_save");
        // The sub stream's write carries the new type although the operator never touched its
        // disabled list.
        QCOMPARE(differences(b.readSub, b.write(1)), (QJsonObject{{"StreamType", 1}}));
        QCOMPARE(differences(b.readMain, b.write(0)), (QJsonObject{{"StreamType", 1}}));
    }

    // A camera on the LAN gets one sub-stream preview however often the page is chosen;
    // a cloud camera none.
    void subPreview()
    {
        EncodeBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        QWidget shared;
        // The page takes the widget in as its own child and puts it in place of the main
        // placeholder. The second call must change nothing, in particular not add another
        // PlayWidget.
        b.page->takePreview(&shared);
        b.page->takePreview(&shared);
        QCOMPARE(shared.parentWidget(), b.page);
        QCOMPARE(shared.pos(), QPoint(0, 0));
        QVERIFY(child<QWidget>(b.page, "widget_main_video")->isHidden());
        QCOMPARE(b.page->findChildren<PlayWidget *>().size(), 1);
        QVERIFY(b.page->subPreview());
        QCOMPARE(b.page->subPreview()->pos(), QPoint(370, 0));
        QVERIFY(child<QWidget>(b.page, "widget_sub_video")->isHidden());
        // shared lives on the stack, while a Qt parent deletes its children. Detaching it ends the
        // page's hold before either is destroyed.
        shared.setParent(nullptr);

        auto cloud = std::make_shared<FakeDevice>(QStringLiteral("IOT-1"));
        DeviceInfo info = cloud->deviceInfo();
        // The protocol type is what makes this device a cloud camera to the page. It is set before
        // the page is built, and the device is listed so the page can find it.
        info.protocolType = QStringLiteral("IOT");
        cloud->setDeviceInfo(info);
        b.cam.devices.add(QStringLiteral("IOT-1"), cloud);
        EncodeSetting other(nullptr, QStringLiteral("IOT-1"), 3);
        other.takePreview(nullptr);
        QVERIFY(!other.subPreview());
        QVERIFY(!other.findChild<QWidget *>("widget_sub_video")->isHidden());
    }

    // A failed read: told for each stream; the stream is neither editable nor written.
    void loadFailures_data() { formFaultRows({kAbility, kParams}); }

    void loadFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        EncodeBench b;
        QVERIFY(b.cam.start());
        // Set before open() and not limited to one request, so it meets the reads of both streams;
        // this is why the message is expected twice.
        QVERIFY(b.cam.sim->setFault(form, fault));
        HintSeam seam;
        b.open();
        // The camera answers properly again from here, so a missing write below is the page's
        // doing and not the fault's.
        b.cam.sim->clearFaults();
        // An answer without its result still counts as a good read: no message, and the controls
        // stay enabled.
        if (fault.contains("dropResult")) {
            QVERIFY(seam.texts().isEmpty());
            QVERIFY(b.box("cbx_resolution_main")->isEnabled());
            return;
        }
        // A usable answer that was refused gets the message of the form that failed; otherwise the
        // row's frameText is expected.
        const QString told = usable ? text(form == kAbility ? "DeviceConfig.GetVideoCompressAbilityFailed"
                                                            : "DeviceConfig.GetVideoEncodeParaFailed")
                                    : frameText;
        QCOMPARE(seam.texts(), (QStringList{told, told}));
        QVERIFY(!b.box("cbx_resolution_main")->isEnabled());
        QVERIFY(!b.edit("edit_i_frame_sub")->isEnabled());
        QVERIFY(!child<QPushButton>(b.page, "btn_save")->isEnabled());
        click(b.page, "btn_save");
        QVERIFY(b.writes().isEmpty());
    }

    // Only the main stream unread: the sub stream is still saved, the main never, and the
    // message says which stream was not saved.
    void oneStreamUnread()
    {
        EncodeBench b;
        QVERIFY(b.cam.start());
        // once() spends the fault on the first read, which is the main stream's; the sub stream's
        // read then succeeds.
        QVERIFY(b.cam.sim->setFault(kParams, once(QJsonObject{{"result", 3}})));
        HintSeam seam;
        b.open();
        QCOMPARE(seam.texts(), trList({"DeviceConfig.GetVideoEncodeParaFailed"}));
        QVERIFY(!b.box("cbx_resolution_main")->isEnabled());
        QVERIFY(b.box("cbx_resolution_sub")->isEnabled());
        click(b.page, "btn_save");
        QCOMPARE(b.writes().size(), 1);
        // Write 0 is the sub stream's, since nothing was sent for the main stream.
        QCOMPARE(b.write(0).value("AbilityType").toInt(-1), 1);
        QCOMPARE(seam.texts().last(), text("DeviceConfig.SavedExceptUnread").arg(text("DeviceConfig.MainStream")));
    }

    // A refused main stream stops the save before the sub stream.
    void saveFailures_data() { faultRows(); }

    void saveFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        EncodeBench b;
        QVERIFY(b.cam.start());
        {
            // This scope ends the first seam, so the one made after it starts with no messages.
            HintSeam seam;
            b.open();
            b.pick("cbx_resolution_main", "1280x720");
            // Set only after the load, so the page is filled properly and the fault meets the save
            // alone.
            QVERIFY(b.cam.sim->setFault(kParams, fault));
            click(b.page, "btn_save");
            QVERIFY(b.cam.sim->clearFaults());
            if (fault.contains("dropResult")) {
                QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
                QCOMPARE(b.writes().size(), 2);
                return;
            }
            QCOMPARE(seam.texts(),
                     QStringList{usable ? text("DeviceConfig.SetMainVideoEncodeParaFailed") : frameText});
            // The sub stream is not sent (a dropped request may have been tried twice).
            QVERIFY(!b.writes().isEmpty());
            for (const QJsonObject &w : b.writes())
                QCOMPARE(w.value("Data").toObject().value("AbilityType").toInt(-1), 0);
        }
        // Saved again once the camera answers.
        HintSeam seam;
        QVERIFY(b.cam.sim->clearFaults());
        // The failed save must leave the operator's choice in place: the page still sends
        // 1280x720, stored as 2, with nothing picked again.
        click(b.page, "btn_save");
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
        QCOMPARE(b.cam.sim->store(kParams).value("0").toObject().value("Resolution").toInt(), 2);
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestIpcEncodeSetting)
#include "tst_ipcencodesetting.moc"
