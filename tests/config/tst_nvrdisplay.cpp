// The recorder's display page in the recorder dialog, against the simulated recorder:
// the first load, image changes and Restore, the on-screen display and channel name
// save, the position moves, the enabling by the check boxes, the channel switch and the
// recorder's failures.
#include "RecorderPageBench.h"

#include "LanguageConfig.h"
#include "TempProgramDir.h"
#include "Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace recorderbench;

namespace {

const QString kEffect = QStringLiteral("frmVideoEffect");
const QString kOsd = QStringLiteral("frmSingleLineOSD");
const QString kName = QStringLiteral("frmDeviceChannelName");

QJsonObject effectOf(const DeviceSim &sim, int ch)
{
    return sim.store(kEffect, ch).value(QStringLiteral("VideoEffect")).toObject();
}

QJsonObject osdOf(const DeviceSim &sim, int ch)
{
    return sim.store(kOsd, ch).value(QStringLiteral("OSD")).toObject();
}

QJsonObject read(int ch)
{
    return QJsonObject{{"Type", 0}, {"Dev", 1}, {"Ch", ch}, {"Data", "{}"}};
}

// Lays members over a channel's stored "OSD" before the page reads it.
void setOsd(DeviceSim &sim, int ch, const QJsonObject &members)
{
    QJsonObject osd = osdOf(sim, ch);
    for (auto it = members.begin(); it != members.end(); ++it)
        osd.insert(it.key(), it.value());
    QVERIFY(sim.setStore(kOsd, QJsonObject{{"OSD", osd}}, ch));
}

} // namespace

class TestNvrDisplay : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<TempProgramDir>(true);
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
    }

    // Built, the page shows its fixed items and sends nothing; the first load reads the
    // three forms of channel 1 (with "Data" the string "{}") and sends nothing back.
    void firstLoad()
    {
        Bench b;
        QVERIFY(b.start());
        b.open(QStringLiteral("DISPLAY"));
        auto *brightness = b.w<QComboBox>("cbx_brightness");
        QCOMPARE(brightness->count(), 255);
        QCOMPARE(brightness->itemText(0), QStringLiteral("1"));
        QCOMPARE(brightness->itemData(254).toInt(), 255);
        QVERIFY(!brightness->isEnabled());
        QVERIFY(!b.w<QPushButton>("btn_restore")->isEnabled());
        QCOMPARE(b.w<QComboBox>("cbx_date_format")->itemText(2), QStringLiteral("DD-MM-YYYY"));
        QCOMPARE(b.w<QComboBox>("cbx_time_format")->itemText(1), translate(QStringLiteral("DeviceConfig.24Hour")));
        QCOMPARE(b.w<QPushButton>("btn_dt_u")->text(), translate(QStringLiteral("DeviceConfig.U")));
        QCOMPARE(b.w<QLabel>("label_brightness")->text(), translate(QStringLiteral("DeviceConfig.ColorBrightness")));
        QCOMPARE(b.page->windowTitle(), QStringLiteral("NvrDisplay"));
        for (const QString &form : {kEffect, kOsd, kName})
            QVERIFY(b.sim.requestsFor(form).isEmpty());

        b.load();
        for (const QString &form : {kEffect, kOsd, kName})
            QCOMPARE(sent(b.sim, form), QList<QJsonObject>{read(1)});
        QCOMPARE(brightness->currentText(), QStringLiteral("128"));
        QVERIFY(brightness->isEnabled());
        QCOMPARE(b.w<QLineEdit>("edit_channel_name")->text(), QStringLiteral("Entrance"));
        QVERIFY(b.w<QCheckBox>("chx_title")->isChecked());
        QVERIFY(b.w<QCheckBox>("chx_time")->isChecked());
        QCOMPARE(b.w<QComboBox>("cbx_date_format")->currentText(), QStringLiteral("YYYY-MM-DD"));
        QCOMPARE(b.w<QComboBox>("cbx_time_format")->currentIndex(), 1);
        QVERIFY(b.w<QLineEdit>("edit_local_name")->text().isEmpty());
        QVERIFY(b.w<QCheckBox>("chx_device_name")->isChecked());
        QVERIFY(b.seam->texts().isEmpty());
    }

    // One change sends one write: the whole kept "VideoEffect" (members the page does not
    // know included) with the change, and the copy selection.
    void oneChangeOneWrite()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.openLoaded(QStringLiteral("DISPLAY")));
        const QJsonObject before = effectOf(b.sim, 1);
        auto *contrast = b.w<QComboBox>("cbx_contrast");
        contrast->setCurrentIndex(contrast->findData(100));

        QJsonObject expected = before;
        expected["Contrast"] = 100;
        const QList<QJsonObject> writes = sent(b.sim, kEffect, 1);
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes.first(), (QJsonObject{{"Type", 1}, {"Dev", 1}, {"Ch", 1},
                                              {"Data", QJsonObject{{"VideoEffect", expected}, {"CopyChannels", zeros(8)}}}}));
        QVERIFY(expected.contains("Sharpness"));
        QCOMPARE(effectOf(b.sim, 1), expected);
        QVERIFY(b.seam->texts().isEmpty());
    }

    // A value outside the boxes' 1..255 shows as none and goes back as read with the
    // next change of another value; Restore sets it to 128.
    void unknownImageValue()
    {
        Bench b;
        QVERIFY(b.start());
        QJsonObject effect = effectOf(b.sim, 1);
        effect["Brightness"] = 0;
        QVERIFY(b.sim.setStore(kEffect, QJsonObject{{"VideoEffect", effect}}, 1));
        QVERIFY(b.openLoaded(QStringLiteral("DISPLAY")));
        QCOMPARE(b.w<QComboBox>("cbx_brightness")->currentIndex(), -1);
        b.w<QComboBox>("cbx_hue")->setCurrentIndex(0);
        effect["Hue"] = 1;
        QCOMPARE(sent(b.sim, kEffect, 1).last().value("Data").toObject().value("VideoEffect").toObject(), effect);
        b.w<QPushButton>("btn_restore")->click();
        QCOMPARE(sent(b.sim, kEffect, 1).size(), 3); // brightness, then hue
        QCOMPARE(effectOf(b.sim, 1).value("Brightness").toInt(), 128);
    }

    // Restore sets brightness, contrast, hue and saturation to 128 in this order, one
    // write each carrying the values restored so far; nothing when all are at 128.
    void restore()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.openLoaded(QStringLiteral("DISPLAY")));
        b.w<QComboBox>("cbx_channel")->setCurrentIndex(1); // CAM2: 150, 110, 140, 120
        const QJsonObject start = effectOf(b.sim, 2);
        QCOMPARE(b.w<QComboBox>("cbx_hue")->currentText(), QStringLiteral("120"));
        b.sim.clearLog();

        b.w<QPushButton>("btn_restore")->click();
        QJsonObject expected = start;
        const QList<QJsonObject> writes = sent(b.sim, kEffect, 1);
        QCOMPARE(writes.size(), 4);
        const char *order[] = {"Brightness", "Contrast", "Hue", "Saturation"};
        for (int i = 0; i < 4; ++i) {
            expected[QLatin1String(order[i])] = 128;
            QCOMPARE(writes.at(i).value("Ch").toInt(), 2);
            QCOMPARE(writes.at(i).value("Data").toObject().value("VideoEffect").toObject(), expected);
        }
        QCOMPARE(effectOf(b.sim, 2), expected);

        b.w<QPushButton>("btn_restore")->click();
        QCOMPARE(sent(b.sim, kEffect, 1).size(), 4);
        QVERIFY(b.seam->texts().isEmpty());
    }

    // The recorder's failures of an image change: told, the recorder's values read
    // again (and shown), the stored state as it was; an answer without "Result" counts.
    void imageChangeFailures_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("stored"); // the recorder holds the change
        QTest::newRow("Result 1") << QJsonObject{{"result", 1}, {"count", 1}}
                                  << trList({"DeviceConfig.SetVideoSettingFailed"}) << false;
        QTest::newRow("HTTP error") << QJsonObject{{"status", 500}, {"count", 1}} << trList({"DeviceConfig.SendFailed"})
                                    << true;
        QTest::newRow("not JSON") << QJsonObject{{"body", "busy"}, {"count", 1}} << trList({"DeviceConfig.SendFailed"})
                                  << true;
        QTest::newRow("dropped") << QJsonObject{{"drop", true}, {"count", 2}} << trList({"DeviceConfig.SendFailed"})
                                 << true;
        QTest::newRow("no Result") << QJsonObject{{"dropResult", true}, {"count", 1}} << QStringList() << true;
    }

    void imageChangeFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QStringList, texts);
        QFETCH(bool, stored);
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.openLoaded(QStringLiteral("DISPLAY")));
        QVERIFY(b.sim.setFault(kEffect, fault));
        b.sim.clearLog();
        auto *brightness = b.w<QComboBox>("cbx_brightness");
        brightness->setCurrentIndex(brightness->findData(200));

        QCOMPARE(b.seam->texts(), texts);
        QCOMPARE(effectOf(b.sim, 1).value("Brightness").toInt(), stored ? 200 : 128);
        const bool failed = !texts.isEmpty();
        QCOMPARE(sent(b.sim, kEffect, 0).size(), failed ? 1 : 0); // read again after a failure
        QCOMPARE(brightness->currentText(), QString::number(stored ? 200 : 128));
    }

    // Save writes the on-screen display (title untrimmed), then the channel name
    // (trimmed), each the whole kept object with the copy selection; a refusal stops it,
    // and a form whose read failed sends nothing at all.
    void save_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<int>("osdWrites");
        QTest::addColumn<int>("nameWrites");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("both saved") << "" << 1 << 1 << trList({"DeviceConfig.ModifySuccess"});
        QTest::newRow("display refused") << "osd refused" << 1 << 0 << trList({"DeviceConfig.SetSingleOsdFailed"});
        QTest::newRow("name refused") << "name refused" << 1 << 1 << trList({"DeviceConfig.ModifyFailed"});
        QTest::newRow("display not read") << "osd unread" << 0 << 0 << trList({"DeviceConfig.GetSingleOsdFailed"});
        QTest::newRow("name not read") << "name unread" << 0 << 0 << trList({"DeviceConfig.GetSingleOsdFailed"});
    }

    void save()
    {
        QFETCH(QString, arrange);
        QFETCH(int, osdWrites);
        QFETCH(int, nameWrites);
        QFETCH(QStringList, texts);
        Bench b;
        QVERIFY(b.start());
        if (arrange == QLatin1String("osd unread"))
            QVERIFY(b.sim.setFault(kOsd, QJsonObject{{"result", 1}, {"count", 1}}));
        if (arrange == QLatin1String("name unread"))
            QVERIFY(b.sim.setFault(kName, QJsonObject{{"body", "<html/>"}, {"count", 1}}));
        QVERIFY(b.openLoaded(QStringLiteral("DISPLAY")));
        QVERIFY(b.seam->texts().isEmpty());
        const QJsonObject osdBefore = b.sim.store(kOsd, 1);
        const QJsonObject nameBefore = b.sim.store(kName, 1);
        if (arrange == QLatin1String("osd refused"))
            QVERIFY(b.sim.setFault(kOsd, QJsonObject{{"result", 2}, {"count", 1}}));
        if (arrange == QLatin1String("name refused"))
            QVERIFY(b.sim.setFault(kName, QJsonObject{{"result", 1}, {"count", 1}}));

        b.w<QLineEdit>("edit_channel_name")->setText(QStringLiteral(" Gate 1 "));
        b.w<QCheckBox>("chx_time")->setChecked(false);
        b.w<QComboBox>("cbx_date_format")->setCurrentIndex(2);
        b.w<QLineEdit>("edit_local_name")->setText(QStringLiteral("  Gate"));
        b.sim.clearLog();
        b.w<QPushButton>("btn_save")->click();

        QCOMPARE(b.seam->texts(), texts);
        const QList<QJsonObject> osdSent = sent(b.sim, kOsd, 1);
        const QList<QJsonObject> nameSent = sent(b.sim, kName, 1);
        QCOMPARE(osdSent.size(), osdWrites);
        QCOMPARE(nameSent.size(), nameWrites);
        QJsonObject osd = osdBefore.value("OSD").toObject();
        osd["ChanName"] = " Gate 1 ";
        osd["IsDisplayWeek"] = 0;
        osd["OSDType"] = 2;
        const QJsonObject name{{"DeviceChanName", "Gate"}, {"Enable", 1}, {"NameStyle", 0}};
        if (osdWrites)
            QCOMPARE(osdSent.first(), (QJsonObject{{"Type", 1}, {"Dev", 1}, {"Ch", 1},
                                                   {"Data", QJsonObject{{"OSD", osd}, {"CopyChannels", zeros(8)}}}}));
        if (nameWrites)
            QCOMPARE(nameSent.first(), (QJsonObject{{"Type", 1}, {"Dev", 1}, {"Ch", 1},
                                                    {"Data", QJsonObject{{"DeviceChannel", name}, {"CopyChannels", zeros(8)}}}}));
        const bool osdStored = osdWrites && arrange != QLatin1String("osd refused");
        const bool nameStored = nameWrites && arrange != QLatin1String("name refused");
        QCOMPARE(b.sim.store(kOsd, 1), (osdStored ? QJsonObject{{"OSD", osd}} : osdBefore));
        QCOMPARE(b.sim.store(kName, 1), (nameStored ? QJsonObject{{"DeviceChannel", name}} : nameBefore));
    }

    // Formats the lists cannot show go back as the recorder holds them, never as -1, and
    // so do switches other than 0 and 1 whose box the operator left alone; a toggled box
    // sends its tick.
    void unshownValuesGoBackAsRead()
    {
        Bench b;
        QVERIFY(b.start());
        setOsd(b.sim, 1, QJsonObject{{"OSDType", 3}, {"OSDHourType", 7}, {"IsShowChanName", 2}, {"IsDisplayWeek", 2}});
        QJsonObject channel = b.sim.store(kName, 1).value("DeviceChannel").toObject();
        channel["Enable"] = 2;
        QVERIFY(b.sim.setStore(kName, QJsonObject{{"DeviceChannel", channel}}, 1));
        QVERIFY(b.openLoaded(QStringLiteral("DISPLAY")));
        QCOMPARE(b.w<QComboBox>("cbx_date_format")->currentIndex(), -1);
        QCOMPARE(b.w<QComboBox>("cbx_time_format")->currentIndex(), -1);
        QVERIFY(!b.w<QCheckBox>("chx_title")->isChecked());
        QVERIFY(!b.w<QCheckBox>("chx_device_name")->isChecked());
        b.w<QCheckBox>("chx_time")->setChecked(true);
        b.w<QPushButton>("btn_save")->click();
        const QJsonObject osd = sent(b.sim, kOsd, 1).first().value("Data").toObject().value("OSD").toObject();
        QCOMPARE(osd.value("OSDType").toInt(), 3);
        QCOMPARE(osd.value("OSDHourType").toInt(), 7);
        QCOMPARE(osd.value("IsShowChanName").toInt(), 2);
        QCOMPARE(osd.value("IsDisplayWeek").toInt(), 1);
        const QJsonObject name = sent(b.sim, kName, 1).first().value("Data").toObject().value("DeviceChannel").toObject();
        QCOMPARE(name.value("Enable").toInt(), 2);

        // Toggled and back again is not a change.
        b.sim.clearLog();
        b.w<QCheckBox>("chx_title")->setChecked(true);
        b.w<QCheckBox>("chx_title")->setChecked(false);
        b.w<QPushButton>("btn_save")->click();
        QCOMPARE(osdOf(b.sim, 1).value("IsShowChanName").toInt(), 2);
    }

    // A move sends only its own coordinate, clamped to 0..1000, with no copy selection;
    // the coordinate is kept only when the recorder took it, and a later save sends it.
    void moves_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("refused");
        QTest::newRow("title right from 100") << "btn_name_r" << "ChanNameTopLeftX" << 100 << 150 << false;
        QTest::newRow("title left from 30") << "btn_name_l" << "ChanNameTopLeftX" << 30 << 0 << false;
        QTest::newRow("title right from 990") << "btn_name_r" << "ChanNameTopLeftX" << 990 << 1000 << false;
        QTest::newRow("title down from 980") << "btn_name_d" << "ChanNameTopLeftY" << 980 << 1000 << false;
        QTest::newRow("title up from 20") << "btn_name_u" << "ChanNameTopLeftY" << 20 << 0 << false;
        QTest::newRow("date left from 600") << "btn_dt_l" << "OSDTopLeftX" << 600 << 550 << false;
        QTest::newRow("date down from 40") << "btn_dt_d" << "OSDTopLeftY" << 40 << 90 << false;
        QTest::newRow("refused") << "btn_name_r" << "ChanNameTopLeftX" << 100 << 150 << true;
    }

    void moves()
    {
        QFETCH(QString, button);
        QFETCH(QString, key);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, refused);
        Bench b;
        QVERIFY(b.start());
        setOsd(b.sim, 1, QJsonObject{{key, from}});
        QVERIFY(b.openLoaded(QStringLiteral("DISPLAY")));
        const QJsonObject before = osdOf(b.sim, 1);
        if (refused)
            QVERIFY(b.sim.setFault(kOsd, QJsonObject{{"result", 1}, {"count", 1}}));
        b.w<QPushButton>(qPrintable(button))->click();

        const QString location = button.startsWith(QLatin1String("btn_name")) ? "ChanNameLocation" : "TimeLocation";
        const QList<QJsonObject> moves = sent(b.sim, kOsd, 1);
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first(), (QJsonObject{{"Type", 1}, {"Dev", 1}, {"Ch", 1},
                                             {"Data", QJsonObject{{"OSD", QJsonObject{{location, 0}, {key, to}}}}}}));
        QCOMPARE(b.seam->texts(), refused ? trList({"DeviceConfig.SetSingleOsdFailed"}) : QStringList());
        QCOMPARE(osdOf(b.sim, 1).value(key).toInt(), refused ? from : to);

        // The next save sends the coordinate the recorder holds.
        b.w<QPushButton>("btn_save")->click();
        const QJsonObject saved = sent(b.sim, kOsd, 1).at(1).value("Data").toObject().value("OSD").toObject();
        QCOMPARE(saved.value(key).toInt(), refused ? from : to);
        for (const char *other : {"ChanNameTopLeftX", "ChanNameTopLeftY", "OSDTopLeftX", "OSDTopLeftY"})
            if (key != QLatin1String(other))
                QCOMPARE(saved.value(QLatin1String(other)), before.value(QLatin1String(other)));
    }

    // After a switch to channel 3 a move of the date and time goes to channel 3 and
    // carries neither the title's members nor a copy selection.
    void dateMoveOnChannel3()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.openLoaded(QStringLiteral("DISPLAY")));
        b.w<QComboBox>("cbx_channel")->setCurrentIndex(2);
        b.w<QPushButton>("btn_dt_r")->click();
        const QJsonObject move{{"Type", 1}, {"Dev", 1}, {"Ch", 3},
                               {"Data", QJsonObject{{"OSD", QJsonObject{{"TimeLocation", 0}, {"OSDTopLeftX", 650}}}}}};
        QCOMPARE(sent(b.sim, kOsd, 1), QList<QJsonObject>{move});
        QCOMPARE(osdOf(b.sim, 3).value("OSDTopLeftX").toInt(), 650);
        QCOMPARE(osdOf(b.sim, 1).value("OSDTopLeftX").toInt(), 600);
    }

    // The check boxes enable what they govern, after a read as after a click.
    void checkBoxEnabling()
    {
        Bench b;
        QVERIFY(b.start());
        setOsd(b.sim, 1, QJsonObject{{"IsShowChanName", 0}, {"IsDisplayWeek", 2}});
        QVERIFY(b.openLoaded(QStringLiteral("DISPLAY")));
        auto *title = b.w<QCheckBox>("chx_title");
        auto *time = b.w<QCheckBox>("chx_time");
        auto *name = b.w<QCheckBox>("chx_device_name");
        QVERIFY(!title->isChecked() && !time->isChecked());
        QVERIFY(!b.w<QLineEdit>("edit_channel_name")->isEnabled());
        QVERIFY(!b.w<QComboBox>("cbx_date_format")->isEnabled());
        QVERIFY(!b.w<QComboBox>("cbx_time_format")->isEnabled());
        QVERIFY(b.w<QLineEdit>("edit_local_name")->isEnabled());

        time->click();
        QVERIFY(b.w<QComboBox>("cbx_date_format")->isEnabled() && b.w<QComboBox>("cbx_time_format")->isEnabled());
        title->click();
        QVERIFY(b.w<QLineEdit>("edit_channel_name")->isEnabled());
        name->click();
        QVERIFY(!b.w<QLineEdit>("edit_local_name")->isEnabled());
        time->click();
        QVERIFY(!b.w<QComboBox>("cbx_date_format")->isEnabled() && !b.w<QComboBox>("cbx_time_format")->isEnabled());
    }

    // A switch to channel 5 reads its three forms and shows its recorder name; nothing is
    // sent, the copy selection is zeros again, and a save goes to channel 5 with its own
    // values.
    void channelSwitch()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.sim.setStore(kName, QJsonObject{{"DeviceChannel",
                                                   QJsonObject{{"DeviceChanName", "Gate"}, {"Enable", 0}, {"NameStyle", 3}}}},
                               5));
        QVERIFY(b.openLoaded(QStringLiteral("DISPLAY")));
        whenDialogOpens(b.page, [](QDialog *dialog) {
            dialog->findChildren<QCheckBox *>().at(2)->setChecked(true);
            dialog->accept();
        });
        b.w<QPushButton>("btn_copy")->click();
        b.w<QComboBox>("cbx_brightness")->setCurrentIndex(9);
        QCOMPARE(sent(b.sim, kEffect, 1).last().value("Data").toObject().value("CopyChannels").toArray(),
                 (QJsonArray{0, 1, 0, 0, 0, 0, 0, 0}));
        b.sim.clearLog();

        b.w<QComboBox>("cbx_channel")->setCurrentIndex(4);
        for (const QString &form : {kEffect, kOsd, kName})
            QCOMPARE(sent(b.sim, form), QList<QJsonObject>{read(5)});
        QCOMPARE(b.w<QLineEdit>("edit_local_name")->text(), QStringLiteral("Gate"));
        QVERIFY(!b.w<QCheckBox>("chx_device_name")->isChecked());
        QCOMPARE(b.w<QLineEdit>("edit_channel_name")->text(), QStringLiteral("Back door"));
        QCOMPARE(b.w<QComboBox>("cbx_brightness")->currentText(), QStringLiteral("128"));

        b.w<QPushButton>("btn_save")->click();
        QCOMPARE(b.seam->texts(), trList({"DeviceConfig.ModifySuccess"}));
        const QJsonObject osd = sent(b.sim, kOsd, 1).first();
        QCOMPARE(osd.value("Ch").toInt(), 5);
        QCOMPARE(osd.value("Data").toObject().value("OSD").toObject(), osdOf(b.sim, 5));
        QCOMPARE(osd.value("Data").toObject().value("CopyChannels").toArray(), zeros(8));
        QCOMPARE(sent(b.sim, kName, 1).first().value("Data").toObject().value("DeviceChannel").toObject(),
                 (QJsonObject{{"DeviceChanName", "Gate"}, {"Enable", 0}, {"NameStyle", 3}}));
    }

    // A switch whose image read fails leaves the image boxes disabled: no value of the
    // channel left can be sent to the new one.
    void failedReadAfterSwitch()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.openLoaded(QStringLiteral("DISPLAY")));
        QVERIFY(b.sim.setFault(kEffect, QJsonObject{{"result", 1}, {"count", 1}}));
        QVERIFY(b.sim.setFault(kOsd, QJsonObject{{"result", 1}, {"count", 1}}));
        b.w<QComboBox>("cbx_channel")->setCurrentIndex(3);
        QVERIFY(!b.w<QComboBox>("cbx_brightness")->isEnabled());
        QVERIFY(!b.w<QPushButton>("btn_restore")->isEnabled());
        b.w<QPushButton>("btn_name_r")->click();
        b.w<QPushButton>("btn_save")->click();
        QCOMPARE(b.seam->texts(), trList({"DeviceConfig.GetSingleOsdFailed", "DeviceConfig.GetSingleOsdFailed"}));
        for (const QString &form : {kEffect, kOsd, kName})
            QCOMPARE(sent(b.sim, form, 1).size(), 0);
    }

    // Shown, hidden and shown again within the 500 ms: one load, and one change sends
    // one write.
    void showHideShowLoadsOnce()
    {
        Bench b;
        QVERIFY(b.start());
        b.open(QStringLiteral("DISPLAY"));
        b.page->hide();
        b.page->show();
        b.load();
        QTest::qWait(20);
        for (const QString &form : {kEffect, kOsd, kName})
            QCOMPARE(sent(b.sim, form).size(), 1);
        b.w<QComboBox>("cbx_saturation")->setCurrentIndex(0);
        QCOMPARE(sent(b.sim, kEffect, 1).size(), 1);
    }

private:
    std::unique_ptr<TempProgramDir> m_dir;
};

QTEST_MAIN(TestNvrDisplay)
#include "tst_nvrdisplay.moc"
