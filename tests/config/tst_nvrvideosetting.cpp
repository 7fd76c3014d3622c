// The recorder's stream page in the recorder dialog, against the simulated recorder: the
// lists and the custom bitrate's bounds, what is shown when, Save of both streams with
// the copy selection, its failures, the channel switch and the I-frame edit.
#include "RecorderPageBench.h"

#include "LanguageConfig.h"
#include "TempProgramDir.h"
#include "Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace recorderbench;

namespace {

const QString kPara = QStringLiteral("frmVideoCompressPara");
const QString kAbility = QStringLiteral("frmVideoCompressAbility");

// The parameters the recorder keeps for a channel's stream (0 main, 1 sub).
QJsonObject storedPara(const DeviceSim &sim, int ch, int stream)
{
    return sim.store(kPara, ch).value(QString::number(stream)).toObject().value(QStringLiteral("CompressPara")).toObject();
}

QStringList texts(QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Chooses copy targets in the page's copy dialog and saves them (or closes it).
void chooseCopyTargets(Bench &b, const QList<int> &channels, bool save)
{
    whenDialogOpens(b.page, [channels, save](QDialog *dialog) {
        for (int ch : channels)
            dialog->findChildren<QCheckBox *>().at(ch)->setChecked(true); // box 0 is All
        if (save)
            dialog->findChild<QPushButton *>(QStringLiteral("btn_save"))->click();
        else
            dialog->reject();
    });
    b.w<QPushButton>("btn_copy")->click();
}

} // namespace

class TestNvrVideoSetting : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<TempProgramDir>(true);
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
    }

    // The first load reads both streams' abilities and parameters of channel 1 and sends
    // nothing; the lists hold the recorder's entries ("FULL" translated) and show its values.
    void firstLoadFillsLists()
    {
        Bench b;
        QVERIFY(b.start());
        b.open(QStringLiteral("STREAM"));
        QVERIFY(b.sim.requestsFor(kPara).isEmpty());
        b.load();

        for (const QString &form : {kAbility, kPara}) {
            const QList<QJsonObject> reads = sent(b.sim, form);
            QCOMPARE(reads.size(), 2);
            for (int stream : {0, 1})
                QCOMPARE(reads.at(stream), (QJsonObject{{"Type", 0}, {"Dev", 1}, {"Ch", 1},
                                                        {"Data", QJsonObject{{"AbilityType", stream}}}}));
        }
        // Resolutions and bare bit rates written as the camera's pages write them.
        QCOMPARE(texts(b.w<QComboBox>("cbx_resolution_main")),
                 (QStringList{"3840x2160", "2560x1440", "1920x1080", "1280x720"}));
        QCOMPARE(texts(b.w<QComboBox>("cbx_resolution_sub")), (QStringList{"704x576", "352x288"}));
        QComboBox *rate = b.w<QComboBox>("cbx_frame_rate_main");
        QCOMPARE(rate->count(), 26);
        QCOMPARE(rate->itemText(25), translate(QStringLiteral("DeviceConfig.EncodeFULL")));
        QVERIFY(rate->itemText(25) != QLatin1String("FULL"));
        QVERIFY(rate->itemText(25) != QLatin1String("EncodeFULL")); // the composed key has a text
        QCOMPARE(rate->itemData(25).toInt(), 0);
        QCOMPARE(texts(b.w<QComboBox>("cbx_video_main")), (QStringList{"H.264", "H.265"}));
        QCOMPARE(texts(b.w<QComboBox>("cbx_stream_main")),
                 trList({"DeviceConfig.EncodeMainStream", "DeviceConfig.EncodeAuxStream"}));
        QCOMPARE(texts(b.w<QComboBox>("cbx_image_quality_sub")),
                 trList({"DeviceConfig.Highest", "DeviceConfig.Higher", "DeviceConfig.Better", "DeviceConfig.General",
                         "DeviceConfig.Lower", "DeviceConfig.Lowest"}));

        // The recorder's values: main 4K, 25 fps, H.265, VBR at "Higher", 4096; sub D1 CBR.
        QCOMPARE(b.w<QComboBox>("cbx_resolution_main")->currentText(), QStringLiteral("3840x2160"));
        QCOMPARE(rate->currentText(), QStringLiteral("25"));
        QCOMPARE(b.w<QComboBox>("cbx_video_main")->currentText(), QStringLiteral("H.265"));
        QCOMPARE(b.w<QComboBox>("cbx_image_quality_main")->currentData().toInt(), 1);
        QCOMPARE(b.w<QComboBox>("cbx_bitrate_main")->currentText(), QStringLiteral("4Mbps"));
        QCOMPARE(b.w<QLineEdit>("edit_i_frame_main")->text(), QStringLiteral("50"));
        QCOMPARE(b.w<QComboBox>("cbx_resolution_sub")->currentText(), QStringLiteral("704x576"));
        QCOMPARE(b.w<QComboBox>("cbx_bitrate_type_sub")->currentData().toInt(), 0);
        QCOMPARE(b.w<QLineEdit>("edit_i_frame_sub")->text(), QStringLiteral("30"));
        QVERIFY(!b.w<QComboBox>("cbx_stream_sub")->isEnabled());
        QCOMPARE(b.w<QLabel>("label_bitrate_main")->text(), QStringLiteral("Kbps"));
        QVERIFY(b.w<QLabel>("label_range_main")->text().isEmpty());
        QCOMPARE(b.page->windowTitle(), translate(QStringLiteral("DeviceConfig.NvrVideoSetting")));

        const auto *bounds = qobject_cast<const QIntValidator *>(b.w<QLineEdit>("edit_bitrate_main")->validator());
        QVERIFY(bounds);
        QCOMPARE(bounds->bottom(), 512);
        QCOMPARE(bounds->top(), 8192);
        QCOMPARE(sent(b.sim, kPara, 1).size(), 0);
        QVERIFY(b.seam->texts().isEmpty());
    }

    // The custom edit takes what the listed bitrates span: names count by their number
    // ("mbps" in any case by thousands); the custom entry (value 0) and entries that are
    // not [name, value] pairs do not count, and the latter are not listed.
    void customBitrateBounds_data()
    {
        QTest::addColumn<QJsonArray>("bitrates");
        // Bare numbers are Kbps and are shown with their unit.
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<int>("bottom");
        QTest::addColumn<int>("top");
        QTest::newRow("plain numbers, custom last")
            << QJsonArray{QJsonArray{"256", 256}, QJsonArray{"2048", 2048}, QJsonArray{"Custom", 0}}
            << QStringList{"256Kbps", "2Mbps", "Custom"} << 256 << 2048;
        QTest::newRow("units") << QJsonArray{QJsonArray{"Custom", 0}, QJsonArray{"512Kbps", 512},
                                             QJsonArray{"1.5Mbps", 1536}, QJsonArray{"8 MBPS", 8192}}
                               << QStringList{"Custom", "512Kbps", "1.5Mbps", "8 MBPS"} << 512 << 8000;
        QTest::newRow("malformed entries skipped")
            << QJsonArray{QJsonArray{"128", 128}, QJsonArray{1, 2}, QJsonArray{"x"}, "256",
                          QJsonArray{"384", 384, 1}, QJsonArray{"1024", 1024}}
            << QStringList{"128Kbps", "1Mbps"} << 128 << 1024;
        QTest::newRow("descending") << QJsonArray{QJsonArray{"4096", 4096}, QJsonArray{"1024", 1024}}
                                    << QStringList{"4Mbps", "1Mbps"} << 1024 << 4096;
        QTest::newRow("empty") << QJsonArray() << QStringList() << 0 << 0;
    }

    void customBitrateBounds()
    {
        QFETCH(QJsonArray, bitrates);
        QFETCH(QStringList, listed);
        QFETCH(int, bottom);
        QFETCH(int, top);
        Bench b;
        QVERIFY(b.start());
        QJsonObject stored = b.sim.store(kAbility, 1);
        QJsonObject sub = stored.value("1").toObject();
        QJsonObject ability = sub.value("CompressAbility").toObject();
        ability["Bitrate"] = bitrates;
        sub["CompressAbility"] = ability;
        stored["1"] = sub;
        QVERIFY(b.sim.setStore(kAbility, stored, 1));
        QVERIFY(b.openLoaded(QStringLiteral("STREAM")));
        QCOMPARE(texts(b.w<QComboBox>("cbx_bitrate_sub")), listed);
        const auto *bounds = qobject_cast<const QIntValidator *>(b.w<QLineEdit>("edit_bitrate_sub")->validator());
        QCOMPARE(bounds->bottom(), bottom);
        QCOMPARE(bounds->top(), top);
    }

    // Quality shows at a variable bitrate only, its caption while either stream shows it;
    // the custom edit and its unit while the custom bitrate is chosen. The columns stand
    // where they stand whatever a choice shows or hides.
    void visibility_data()
    {
        QTest::addColumn<int>("mainType");
        QTest::addColumn<int>("subType");
        QTest::newRow("CBR, CBR") << 0 << 0;
        QTest::newRow("VBR, CBR") << 1 << 0;
        QTest::newRow("CBR, VBR") << 0 << 1;
        QTest::newRow("VBR, VBR") << 1 << 1;
    }

    void visibility()
    {
        QFETCH(int, mainType);
        QFETCH(int, subType);
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.openLoaded(QStringLiteral("STREAM")));
        b.w<QComboBox>("cbx_bitrate_type_main")->setCurrentIndex(mainType);
        b.w<QComboBox>("cbx_bitrate_type_sub")->setCurrentIndex(subType);
        QCOMPARE(b.w<QComboBox>("cbx_image_quality_main")->isVisibleTo(b.page), mainType == 1);
        QCOMPARE(b.w<QComboBox>("cbx_image_quality_sub")->isVisibleTo(b.page), subType == 1);
        QCOMPARE(b.w<QLabel>("label_image_quality")->isVisibleTo(b.page), mainType == 1 || subType == 1);

        // Where the page's columns begin, once it is laid out anew.
        const auto columns = [&b] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QList<int> x;
            for (const char *name : {"label_main_stream", "label_sub_stream", "cbx_bitrate_sub", "edit_i_frame_sub"})
                x << b.w<QWidget>(name)->mapTo(b.page, QPoint()).x();
            return x;
        };
        const QList<int> laidOut = columns();
        QVERIFY(laidOut[0] < laidOut[1]);
        for (const char *stream : {"main", "sub"}) {
            auto *bitrate = b.w<QComboBox>(qPrintable(QStringLiteral("cbx_bitrate_%1").arg(stream)));
            auto *edit = b.w<QLineEdit>(qPrintable(QStringLiteral("edit_bitrate_%1").arg(stream)));
            auto *unit = b.w<QLabel>(qPrintable(QStringLiteral("label_bitrate_%1").arg(stream)));
            QVERIFY(!edit->isVisibleTo(b.page));
            bitrate->setCurrentIndex(bitrate->findText(QStringLiteral("Custom")));
            QVERIFY(edit->isVisibleTo(b.page) && unit->isVisibleTo(b.page));
            QCOMPARE(columns(), laidOut);
            bitrate->setCurrentIndex(0);
            QVERIFY(!edit->isVisibleTo(b.page) && !unit->isVisibleTo(b.page));
            QCOMPARE(columns(), laidOut);
        }
    }

    // Save writes the main stream, then the sub stream: each the whole kept parameters
    // with the operator's changes and the one copy selection; the recorder applies them
    // to the marked channels too. A second Save carries the selection again; a closed
    // copy dialog keeps it.
    void saveBothStreamsWithCopies()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.openLoaded(QStringLiteral("STREAM")));
        const QJsonObject main = storedPara(b.sim, 1, 0);
        const QJsonObject sub = storedPara(b.sim, 1, 1);
        const QJsonObject before2 = b.sim.store(kPara, 2);

        b.w<QComboBox>("cbx_resolution_main")->setCurrentIndex(2); // 1920*1080
        b.w<QComboBox>("cbx_stream_main")->setCurrentIndex(1);     // the sub stream follows
        QCOMPARE(b.w<QComboBox>("cbx_stream_sub")->currentIndex(), 1);
        auto *subBitrate = b.w<QComboBox>("cbx_bitrate_sub");
        subBitrate->setCurrentIndex(subBitrate->findText(QStringLiteral("Custom")));
        b.w<QLineEdit>("edit_bitrate_sub")->setText(QStringLiteral("900"));
        b.w<QLineEdit>("edit_i_frame_main")->setText(QStringLiteral("75"));
        chooseCopyTargets(b, {3, 5}, true);
        chooseCopyTargets(b, {2}, false); // closed: the choice stays
        const QJsonArray copies{0, 0, 1, 0, 1, 0, 0, 0};

        b.w<QPushButton>("btn_save")->click();
        QCOMPARE(b.seam->texts(), trList({"DeviceConfig.SaveSuccess"}));
        QJsonObject mainSent = main;
        mainSent["Resolution"] = 5;
        mainSent["StreamType"] = 1;
        mainSent["IFrameInterval"] = 75;
        QJsonObject subSent = sub;
        subSent["StreamType"] = 1;
        subSent["VideoBitrate"] = 0;
        subSent["InBit"] = 900;
        const QList<QJsonObject> writes = sent(b.sim, kPara, 1);
        QCOMPARE(writes.size(), 2);
        QCOMPARE(writes.at(0), (QJsonObject{{"Type", 1}, {"Dev", 1}, {"Ch", 1},
                                            {"Data", QJsonObject{{"AbilityType", 0}, {"CompressPara", mainSent},
                                                                 {"CopyChannels", copies}}}}));
        QCOMPARE(writes.at(1), (QJsonObject{{"Type", 1}, {"Dev", 1}, {"Ch", 1},
                                            {"Data", QJsonObject{{"AbilityType", 1}, {"CompressPara", subSent},
                                                                 {"CopyChannels", copies}}}}));
        for (int ch : {1, 3, 5}) {
            QCOMPARE(storedPara(b.sim, ch, 0), mainSent);
            QCOMPARE(storedPara(b.sim, ch, 1), subSent);
        }
        QCOMPARE(b.sim.store(kPara, 2), before2);

        b.w<QPushButton>("btn_save")->click();
        const QList<QJsonObject> again = sent(b.sim, kPara, 1);
        QCOMPARE(again.size(), 4);
        QCOMPARE(again.at(2), writes.at(0));
        QCOMPARE(again.at(3), writes.at(1));
    }

    // Nothing is sent unless both streams may go; a refused main stream stops the save;
    // a refused sub stream leaves the main stream written. The recorder keeps what it
    // refused unchanged.
    void saveFailures_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<int>("writes");       // requests the recorder saw
        QTest::addColumn<bool>("mainWritten"); // the recorder holds the change (a lost answer
                                               // does not undo what the recorder did)
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("main refused") << "main result 1" << 1 << false
                                      << trList({"DeviceConfig.SetMainVideoEncodeParaFailed"});
        QTest::newRow("sub refused") << "sub refused" << 2 << true
                                     << trList({"DeviceConfig.SetSubVideoEncodeParaFailed"});
        QTest::newRow("main: HTTP error") << "main status 500" << 1 << true << trList({"DeviceConfig.SendFailed"});
        QTest::newRow("main: not JSON") << "main body html" << 1 << true << trList({"DeviceConfig.SendFailed"});
        QTest::newRow("main: JSON but no object") << "main body array" << 1 << true
                                                  << trList({"DeviceConfig.CorrectFormat"});
        QTest::newRow("main: dropped, resent, dropped") << "main drop" << 2 << true << trList({"DeviceConfig.SendFailed"});
        QTest::newRow("main: no Result") << "main dropResult" << 2 << true << trList({"DeviceConfig.SaveSuccess"});
        // The operator is told what to enter, not what is missing.
        QTest::newRow("empty sub I-frame") << "sub iframe empty" << 0 << false << QStringList{"Enter the I-frame interval."};
        QTest::newRow("empty main custom bitrate")
            << "main custom empty" << 0 << false << QStringList{"Enter the custom bit rate in Kbps."};
        QTest::newRow("failed parameter read") << "read result 1" << 0 << false
                                               << trList({"DeviceConfig.GetVideoEncodeParaFailed"});
        QTest::newRow("read without answer") << "read drop" << 0 << false
                                             << trList({"DeviceConfig.GetVideoEncodeParaFailed"});
    }

    void saveFailures()
    {
        QFETCH(QString, arrange);
        QFETCH(int, writes);
        QFETCH(bool, mainWritten);
        QFETCH(QStringList, texts);
        Bench b;
        QVERIFY(b.start());
        if (arrange == QLatin1String("sub refused")) {
            // The recorder refuses a sub-stream write that lacks a member it requires.
            QJsonObject stored = b.sim.store(kPara, 1);
            QJsonObject sub = storedPara(b.sim, 1, 1);
            sub.remove("SmartCodec");
            stored["1"] = QJsonObject{{"CompressPara", sub}};
            QVERIFY(b.sim.setStore(kPara, stored, 1));
        }
        if (arrange.startsWith(QLatin1String("read ")))
            QVERIFY(b.sim.setFault(kPara, arrange.endsWith(QLatin1String("drop"))
                                              ? QJsonObject{{"drop", true}, {"count", 2}}
                                              : QJsonObject{{"result", 1}, {"count", 1}}));
        QVERIFY(b.openLoaded(QStringLiteral("STREAM")));
        QVERIFY(b.seam->texts().isEmpty()); // reads are silent
        const QJsonObject before = b.sim.store(kPara, 1);

        b.w<QComboBox>("cbx_frame_rate_main")->setCurrentIndex(9); // 10 fps
        if (arrange == QLatin1String("sub iframe empty"))
            b.w<QLineEdit>("edit_i_frame_sub")->clear();
        if (arrange == QLatin1String("main custom empty")) {
            auto *bitrate = b.w<QComboBox>("cbx_bitrate_main");
            bitrate->setCurrentIndex(bitrate->findText(QStringLiteral("Custom")));
            b.w<QLineEdit>("edit_bitrate_main")->setText(QStringLiteral("  "));
        }
        const QHash<QString, QJsonObject> faults{{"main result 1", {{"result", 1}}},
                                                 {"main status 500", {{"status", 500}}},
                                                 {"main body html", {{"body", "<html>busy</html>"}}},
                                                 {"main body array", {{"body", "[3]"}}},
                                                 {"main drop", {{"drop", true}}},
                                                 {"main dropResult", {{"dropResult", true}}}};
        if (faults.contains(arrange)) {
            QJsonObject fault = faults.value(arrange);
            // The transfer resends once on a connection that died under it.
            fault["count"] = fault.contains("drop") ? 2 : 1;
            QVERIFY(b.sim.setFault(kPara, fault));
        }
        b.sim.clearLog();
        b.w<QPushButton>("btn_save")->click();

        QCOMPARE(b.seam->texts(), texts);
        QCOMPARE(sent(b.sim, kPara, 1).size(), writes);
        QCOMPARE(storedPara(b.sim, 1, 0).value("VideoFrameRate").toInt(), mainWritten ? 10 : 25);
        QCOMPARE(b.sim.store(kPara, 1).value("1"), before.value("1")); // the sub stream never changed
    }

    // Values the lists cannot show are shown as none and go back as the recorder holds
    // them; the operator's other changes go with them.
    void unknownValuesGoBackAsRead()
    {
        Bench b;
        QVERIFY(b.start());
        QJsonObject stored = b.sim.store(kPara, 1);
        QJsonObject main = storedPara(b.sim, 1, 0);
        main["Resolution"] = 99;
        main["VideoBitrate"] = 3000;
        main["InBit"] = 1234;
        main["BitrateType"] = 2;
        stored["0"] = QJsonObject{{"CompressPara", main}};
        QVERIFY(b.sim.setStore(kPara, stored, 1));
        QVERIFY(b.openLoaded(QStringLiteral("STREAM")));
        for (const char *name : {"cbx_resolution_main", "cbx_bitrate_main", "cbx_bitrate_type_main"})
            QCOMPARE(b.w<QComboBox>(name)->currentIndex(), -1);
        QVERIFY(!b.w<QLineEdit>("edit_bitrate_main")->isVisibleTo(b.page));
        b.w<QComboBox>("cbx_video_main")->setCurrentIndex(0);
        b.w<QPushButton>("btn_save")->click();
        QJsonObject expected = main;
        expected["VideoEncType"] = 0;
        QCOMPARE(sent(b.sim, kPara, 1).first().value("Data").toObject().value("CompressPara").toObject(), expected);
    }

    // A switch reads the new channel and sends nothing: the lists are filled afresh, the
    // kept parameters are the new channel's (a Save writes back exactly what it holds),
    // and the copy selection is zeros again.
    void channelSwitch()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.openLoaded(QStringLiteral("STREAM")));
        chooseCopyTargets(b, {4}, true);
        b.w<QComboBox>("cbx_resolution_main")->setCurrentIndex(3);
        b.sim.clearLog();
        const QJsonObject before2 = b.sim.store(kPara, 2);

        auto *channel = b.w<QComboBox>("cbx_channel");
        channel->setCurrentIndex(1); // CAM2
        QCOMPARE(channel->count(), 8);
        QCOMPARE(channel->itemText(7), QStringLiteral("CAM8"));
        for (const QString &form : {kAbility, kPara}) {
            const QList<QJsonObject> reads = sent(b.sim, form);
            QCOMPARE(reads.size(), 2);
            for (const QJsonObject &r : reads)
                QCOMPARE(r.value("Ch").toInt(), 2);
            QCOMPARE(sent(b.sim, form, 1).size(), 0);
        }
        QCOMPARE(b.w<QComboBox>("cbx_resolution_main")->count(), 4);
        QCOMPARE(b.w<QComboBox>("cbx_resolution_main")->currentText(), QStringLiteral("1920x1080"));
        QCOMPARE(b.w<QComboBox>("cbx_video_main")->currentText(), QStringLiteral("H.264"));
        QVERIFY(!b.w<QComboBox>("cbx_image_quality_main")->isVisibleTo(b.page)); // CBR on channel 2

        bool presetZeros = false;
        whenDialogOpens(b.page, [&presetZeros](QDialog *dialog) {
            presetZeros = true;
            for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
                presetZeros = presetZeros && !box->isChecked();
            dialog->reject();
        });
        b.w<QPushButton>("btn_copy")->click();
        QVERIFY(presetZeros);

        b.w<QPushButton>("btn_save")->click();
        const QList<QJsonObject> writes = sent(b.sim, kPara, 1);
        QCOMPARE(writes.size(), 2);
        for (int stream : {0, 1}) {
            const QJsonObject data = writes.at(stream).value("Data").toObject();
            QCOMPARE(writes.at(stream).value("Ch").toInt(), 2);
            QCOMPARE(data.value("CompressPara").toObject(), storedPara(b.sim, 2, stream));
            QCOMPARE(data.value("CopyChannels").toArray(), zeros(8));
        }
        QCOMPARE(b.sim.store(kPara, 2), before2);
    }

    // The I-frame interval is a positive number without a leading zero.
    void iFrameEdit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0") << "0" << "";
        QTest::newRow("05") << "05" << "5";
        QTest::newRow("10") << "10" << "10";
        QTest::newRow("letters") << "1a2" << "12";
    }

    void iFrameEdit()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        Bench b;
        QVERIFY(b.start());
        b.open(QStringLiteral("STREAM"));
        for (const char *name : {"edit_i_frame_main", "edit_i_frame_sub"}) {
            QLineEdit *edit = b.w<QLineEdit>(name);
            edit->clear();
            QTest::keyClicks(edit, typed);
            QCOMPARE(edit->text(), shown);
        }
    }

private:
    std::unique_ptr<TempProgramDir> m_dir;
};

QTEST_MAIN(TestNvrVideoSetting)
#include "tst_nvrvideosetting.moc"
