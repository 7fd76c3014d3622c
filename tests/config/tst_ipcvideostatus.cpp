// The video status page against the simulated camera: each stream's values shown by the
// names of its own ability lists, and what each failed read leaves.
#include "IpcPageBench.h"
#include "VideoStatus.h"

#include <QLabel>

using namespace ipcbench;

namespace {

// The ability form holds the lists that turn numbers into names, and the other form holds each
// stream's current values. Both are read once per stream.
const QString kAbility = QStringLiteral("frmVideoCompressAbility");
const QString kParams = QStringLiteral("frmVideoIPCSetPara");

QString shown(QWidget *page, const char *label)
{
    return child<QLabel>(page, label)->text();
}

// Stream 0 is the main stream and 1 the sub stream. Reads of both forms name the stream under the
// same "AbilityType" key.
QJsonObject streamRead(int stream)
{
    return readRequest(QJsonObject{{"AbilityType", stream}});
}

// Lays over the stored slot of one stream.
void patch(DeviceSim &sim, const QString &form, int stream, const QJsonObject &over)
{
    // The store keeps one slot per stream under the keys "0" and "1". The slot is copied out,
    // changed and put back, so the other stream stays as it was. A null in over is stored as null
    // and does not remove the member.
    QJsonObject all = sim.store(form);
    QJsonObject slot = all.value(QString::number(stream)).toObject();
    for (auto it = over.begin(); it != over.end(); ++it)
        slot.insert(it.key(), it.value());
    all.insert(QString::number(stream), slot);
    QVERIFY(sim.setStore(form, all));
}

// Both label lists have the same order, which the expected lists in loadShowsBothStreams() must
// follow, since they are matched by index.
const char *const kMainLabels[] = {"label_resolution_main", "label_encode_type_main", "label_i_frame_main",
                                   "label_bit_type_main", "label_bitrate_main", "label_frame_rate_main"};
const char *const kSubLabels[] = {"label_resolution_sub", "label_encode_type_sub", "label_i_frame_sub",
                                  "label_bit_type_sub", "label_bitrate_sub", "label_frame_rate_sub"};

} // namespace

// Each test starts its own camera and opens a fresh page. Stores and faults must be set before the
// page opens, because it does its reads while opening.
class TestIpcVideoStatus : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    void initTestCase() { m_dir = englishTexts(); }

    // Four reads, abilities first; each stream named from its own lists.
    void loadShowsBothStreams()
    {
        Camera cam;
        QVERIFY(cam.start());
        HintSeam seam;
        auto *page = cam.open<VideoStatus>();
        // The extra brackets are needed: QCOMPARE is a macro, and the comma inside the braces
        // would otherwise split its argument in two.
        QCOMPARE(cam.sent(kAbility), (QList<QJsonObject>{streamRead(0), streamRead(1)}));
        QCOMPARE(cam.sent(kParams), (QList<QJsonObject>{streamRead(0), streamRead(1)}));
        QVERIFY(seam.texts().isEmpty());
        const QStringList main{"2560x1440", "H.265", "50", text("DeviceConfig.EncodeVBR"), "4Mbps", "25"};
        const QStringList sub{"640x360", "H.264", "30", text("DeviceConfig.EncodeCBR"), "512Kbps", "15"};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(shown(page, kMainLabels[i]), main.at(i));
            QCOMPARE(shown(page, kSubLabels[i]), sub.at(i));
        }
        QCOMPARE(page->windowTitle(), text("DeviceConfig.VideoStatus"));
        QCOMPARE(page->size(), QSize(730, 587));
    }

    // How a value becomes its name, on the main stream.
    void lookUp_data()
    {
        QTest::addColumn<QJsonObject>("ability");
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        // A list entry is a pair of name and value. Both names here have the value 7, so the
        // lookup has to stop at the first and show "1080P".
        const QJsonArray dupes{QJsonArray{"1080P", 7}, QJsonArray{"Full HD", 7}};
        QTest::newRow("unlisted resolution") << QJsonObject() << QJsonObject{{"Resolution", 9}}
                                             << "label_resolution_main" << QString();
        QTest::newRow("duplicate: the first") << QJsonObject{{"Resolution", dupes}} << QJsonObject{{"Resolution", 7}}
                                              << "label_resolution_main" << "1080P";
        // Rate 0 is shown by a translated text, while a rate such as 20 in the next row is shown
        // as the name its list gives.
        QTest::newRow("FULL translated") << QJsonObject() << QJsonObject{{"VideoFrameRate", 0}}
                                         << "label_frame_rate_main" << text("DeviceConfig.EncodeFULL");
        QTest::newRow("other rate verbatim") << QJsonObject() << QJsonObject{{"VideoFrameRate", 20}}
                                             << "label_frame_rate_main" << "20";
        // Blanks are dropped from the name before it is joined to "DeviceConfig.Encode" to form
        // the text's key, so " VBR " gives "DeviceConfig.EncodeVBR".
        QTest::newRow("blanks in a type name")
            << QJsonObject{{"BitrateType", QJsonArray{QJsonArray{"C B R", 0}, QJsonArray{" VBR ", 1}}}}
            << QJsonObject{{"BitrateType", 1}} << "label_bit_type_main" << text("DeviceConfig.EncodeVBR");
        // -2147483648 + 512 and 2147483648 + 512 are the same 32 bits, the top bit plus 512, read
        // as signed and as unsigned. Both must show "512Kbps". The literals are doubles, which
        // hold these numbers exactly and cannot overflow an int.
        QTest::newRow("512Kbps signed") << QJsonObject() << QJsonObject{{"VideoBitrate", -2147483648.0 + 512}}
                                        << "label_bitrate_main" << "512Kbps";
        QTest::newRow("512Kbps unsigned") << QJsonObject() << QJsonObject{{"VideoBitrate", 2147483648.0 + 512}}
                                          << "label_bitrate_main" << "512Kbps";
        // Without the top bit the same 512 is an ordinary list value, so the name comes from the
        // bitrate list.
        QTest::newRow("512 looked up") << QJsonObject{{"Bitrate", QJsonArray{QJsonArray{"Half", 512}}}}
                                       << QJsonObject{{"VideoBitrate", 512}} << "label_bitrate_main" << "Half";
        // The null marks a member to be taken out of the store, which lookUp() does before it
        // patches the rest.
        QTest::newRow("missing I-frame reads 0") << QJsonObject() << QJsonObject{{"IFrameInterval", QJsonValue()}}
                                                 << "label_i_frame_main" << "0";
        // The entry with only a name counts as value 0, so "VideoEncType" 0 finds "MJPEG" and not
        // the entry after it.
        QTest::newRow("entry without a value is 0")
            << QJsonObject{{"VideoEncType", QJsonArray{QJsonArray{"MJPEG"}, QJsonArray{"H.265", 1}}}}
            << QJsonObject{{"VideoEncType", 0}} << "label_encode_type_main" << "MJPEG";
    }

    void lookUp()
    {
        QFETCH(QJsonObject, ability);
        QFETCH(QJsonObject, params);
        QFETCH(QString, label);
        QFETCH(QString, expected);
        Camera cam;
        QVERIFY(cam.start());
        patch(*cam.sim, kAbility, 0, ability);
        QJsonObject p = params;
        // patch() would store a null here, not leave the member out. So the member is removed from
        // stream 0's slot first and then dropped from p, which keeps the patch below from adding
        // it again.
        if (p.value("IFrameInterval").isNull() && p.contains("IFrameInterval")) {
            QJsonObject all = cam.sim->store(kParams);
            QJsonObject slot = all.value("0").toObject();
            slot.remove("IFrameInterval");
            all.insert("0", slot);
            QVERIFY(cam.sim->setStore(kParams, all));
            p.remove("IFrameInterval");
        }
        patch(*cam.sim, kParams, 0, p);
        HintSeam seam;
        auto *page = cam.open<VideoStatus>();
        QCOMPARE(shown(page, qPrintable(label)), expected);
        // A value without a name is not an error: the label stays empty and the operator is told
        // nothing.
        QVERIFY(seam.texts().isEmpty());
    }

    // Each read's failures: told, and only what it would have given is missing.
    void failures_data() { formFaultRows({kAbility, kParams}, true); }

    void failures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        Camera cam;
        QVERIFY(cam.start());
        // The fault stays on while the page loads, so the form's reads for both streams fail and
        // the same text is told twice.
        QVERIFY(cam.sim->setFault(form, fault));
        HintSeam seam;
        auto *page = cam.open<VideoStatus>();
        const char *refusal = form == kAbility ? "DeviceConfig.GetVideoCompressAbilityFailed"
                                               : "DeviceConfig.GetVideoEncodeParaFailed";
        const QString told = usable ? text(refusal) : frameText;
        QCOMPARE(seam.texts(), (QStringList{told, told}));
        // With the values missing, the ability lists alone have nothing to show, so the main
        // labels are all empty.
        if (form == kParams) {
            for (const char *label : kMainLabels)
                QVERIFY(shown(page, label).isEmpty());
            return;
        }
        // Without lists: the looked-up names are empty, the rest still shows.
        QVERIFY(shown(page, "label_resolution_main").isEmpty());
        QVERIFY(shown(page, "label_bitrate_main").isEmpty());
        // The I-frame interval is shown as the number read, without a list, so it survives the
        // loss of the abilities.
        QCOMPARE(shown(page, "label_i_frame_main"), QStringLiteral("50"));
        // The type's name is empty without its list, so the key is the bare prefix
        // "DeviceConfig.Encode" with nothing added.
        QCOMPARE(shown(page, "label_bit_type_main"), text("DeviceConfig.Encode"));
    }

    // A reply without "Result" counts as success.
    void noResultSucceeds()
    {
        Camera cam;
        QVERIFY(cam.start());
        // Only the result member is missing from these replies and their data is complete, so the
        // labels must be filled as usual and no hint told.
        QVERIFY(cam.sim->setFault(kParams, QJsonObject{{"dropResult", true}}));
        HintSeam seam;
        auto *page = cam.open<VideoStatus>();
        QVERIFY(seam.texts().isEmpty());
        QCOMPARE(shown(page, "label_resolution_sub"), QStringLiteral("640x360"));
    }
};

// Runs the slots under a QApplication, which must exist before the first page is made.
QTEST_MAIN(TestIpcVideoStatus)
#include "tst_ipcvideostatus.moc"
