// The network status page against the simulated camera: the network labels, the cloud
// box with its QR picture, the load's failures, and the cloud-support probe.
#include "BoundedPicture.h"
#include "DeviceConfig.h"
#include "IpcPageBench.h"
#include "NetStatus.h"
#include "PictureClaims.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QTreeWidget>

using namespace ipcbench;

namespace {

// The page's load reads the network settings first. The cloud state, configuration and picture
// form a chain in which each is asked only if the one before it answered, while a failed network
// read doesn't stop that chain.
const QString kNetwork = QStringLiteral("frmNetworkSettings");
const QString kState = QStringLiteral("frmAliIoTState");
const QString kCloud = QStringLiteral("frmAliIoTCfg");
const QString kPicture = QStringLiteral("frmGetQRCodePictureV2");

// The texts come in the fixed order MAC, addressing, IP, gateway, mask and the two DNS servers.
// Expected lists have to use the same order.
QStringList networkLabels(QWidget *page)
{
    QStringList out;
    for (const char *name : {"label_mac", "label_ip_type", "label_ip", "label_gateway", "label_netmask", "label_dns1",
                             "label_dns2"})
        out << child<QLabel>(page, name)->text();
    return out;
}

// The form's sample values, shown until a load replaces them.
QStringList samples()
{
    // In the order of networkLabels(), so that one comparison shows that a failed load changed
    // none of the labels.
    return {"00:00:00:00:00:00", text("DeviceConfig.StaticIP"), "192.168.1.100", "192.168.1.1", "255.255.255.0",
            "192.168.1.1", "8.8.8.8"};
}

// Tells a real code from a blank or evenly coloured picture. It looks at every third pixel both
// ways and wants at least one grey value below 60 and one above 200. A null pixmap has no pixels
// and gives false.
bool hasDarkAndLight(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage();
    bool dark = false, light = false;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            const int g = qGray(image.pixel(x, y));
            dark |= g < 60;
            light |= g > 200;
        }
    return dark && light;
}

} // namespace

// Nearly every case starts its own simulated camera, so stores, faults and request logs don't
// carry over. The shared directory only supplies the texts.
class TestIpcNetStatus : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    // Has to come first, because the data functions already look up texts for their rows.
    void initTestCase() { m_dir = englishTexts(); }

    // The network labels as the camera sends them, plain text, with "UseDhcp" deciding
    // the addressing.
    void loadFillsNetwork_data()
    {
        QTest::addColumn<QJsonValue>("useDhcp"); // undefined: missing
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("ipType");
        QTest::newRow("DHCP") << QJsonValue(1) << "10.1.2.3" << text("DeviceConfig.DHCP");
        QTest::newRow("static") << QJsonValue(0) << "10.1.2.3" << text("DeviceConfig.StaticIP");
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "10.1.2.3" << text("DeviceConfig.StaticIP");
        // The value 2 shows that DHCP isn't tied to exactly 1. The address carries tags that a
        // rich text label would interpret.
        QTest::newRow("markup shows literally") << QJsonValue(2) << "<b>10.1.2.3</b><img src=x>"
                                                << text("DeviceConfig.DHCP");
    }

    void loadFillsNetwork()
    {
        QFETCH(QJsonValue, useDhcp);
        QFETCH(QString, ip);
        QFETCH(QString, ipType);
        Camera cam;
        QVERIFY(cam.start());
        // Built from nothing and not laid over the camera's settings, so that "UseDhcp" is truly
        // absent in the "missing" row.
        QJsonObject network{{"DVRIP", ip}, {"DVRIPMask", "255.255.0.0"}, {"GatewayIpAddr", "10.1.0.1"},
                            {"MACAddr", "02:00:00:aa:bb:cc"}, {"DnsServer1IpAddr", "10.1.0.2"},
                            {"DnsServer2IpAddr", "9.9.9.9"}, {"MTU", 1500}};
        if (!useDhcp.isUndefined())
            network.insert("UseDhcp", useDhcp);
        QVERIFY(cam.sim->setStore(kNetwork, network));
        HintSeam seam;
        auto *page = cam.open<NetStatus>();

        QCOMPARE(networkLabels(page), (QStringList{"02:00:00:aa:bb:cc", ipType, ip, "10.1.0.1", "255.255.0.0",
                                                   "10.1.0.2", "9.9.9.9"}));
        // text() returns the raw string in any format, so the comparison above can't tell how it
        // is drawn. QLabel by default detects markup by itself; the plain format is what makes
        // "<b>" appear as characters.
        QCOMPARE(child<QLabel>(page, "label_ip")->textFormat(), Qt::PlainText);
        QCOMPARE(cam.sent(kNetwork), QList<QJsonObject>{readRequest()});
        QVERIFY(seam.texts().isEmpty());
        QCOMPARE(page->size(), QSize(730, 682));
        QCOMPARE(page->windowTitle(), text("DeviceConfig.NetStatus"));
    }

    // The network read's failures: the frame's text or the page's, and the samples stay.
    void networkFailures_data() { faultRows(); }

    void networkFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        Camera cam;
        QVERIFY(cam.start());
        // Set before the page opens, because the read happens during the load.
        QVERIFY(cam.sim->setFault(kNetwork, fault));
        HintSeam seam;
        auto *page = cam.open<NetStatus>();
        // A missing "Result" counts as success: there is no message, and the camera's address
        // replaces the sample.
        const bool noResult = fault.contains("dropResult");
        QStringList expected;
        if (!usable)
            expected << frameText;
        else if (!noResult)
            expected << text("DeviceConfig.GetNetworkFailed");
        QCOMPARE(seam.texts(), expected);
        // In the other cases no label may change, not even some of them, so all seven are compared
        // with the samples.
        if (noResult)
            QCOMPARE(child<QLabel>(page, "label_ip")->text(), cam.sim->address());
        else
            QCOMPARE(networkLabels(page), samples());
        // The cloud steps run all the same.
        QVERIFY(child<QGroupBox>(page, "groupBox_cloud")->isVisible());
    }

    // The cloud box: shown only when state, configuration and picture all answered. A
    // picture that does not decode, or claims more than any QR code, leaves the label
    // empty and costs no more memory than a QR code.
    void cloudBox_data()
    {
        QTest::addColumn<QString>("form");       // the form that misbehaves; empty: none
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("code");       // the "QRCode" the camera holds
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("picture");         // 1: a QR picture, 0: none, -1: unchanged empty
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("pictureRequests");
        // The code put into the camera's configuration, which the page has to send back to get the
        // picture.
        const QString code = QStringLiteral("ORVX:IPC20240305A1B2:7Q2M");
        QTest::newRow("the simulator's QR code") << QString() << QJsonObject() << code << true << 1 << QStringList() << 1;
        // The white space is part of the code and must reach the picture request unchanged.
        QTest::newRow("code with white space, sent as it is")
            << QString() << QJsonObject() << (" " + code + "\t") << true << 1 << QStringList() << 1;
        // A failed state read ends the chain silently: no message, no request for the
        // configuration or the picture, and the box stays hidden.
        QTest::newRow("state read refused") << kState << QJsonObject{{"result", 3}} << code << false << 0
                                            << QStringList() << 0;
        QTest::newRow("state read unanswered") << kState << QJsonObject{{"status", 404}} << code << false << 0
                                               << QStringList() << 0;
        QTest::newRow("configuration refused") << kCloud << QJsonObject{{"result", 3}} << code << false << 0
                                               << QStringList() << 0;
        // "[1]" is an array where the page needs an object. Unlike a refusal, this is reported,
        // and the picture is not asked for.
        QTest::newRow("configuration not JSON") << kCloud << QJsonObject{{"body", "[1]"}} << code << false << 0
                                                << trList({"DeviceConfig.CorrectFormat"}) << 0;
        // A code of nothing but white space counts as none, so the page reports it and asks for no
        // picture.
        QTest::newRow("blank QRCode") << QString() << QJsonObject() << " \t " << false << 0
                                      << trList({"DeviceConfig.GetQrCodeFailed"}) << 0;
        // The request was made, hence the 1, but its refusal is silent and hides the box.
        QTest::newRow("picture refused") << kPicture << QJsonObject{{"result", 3}} << code << false << 0
                                         << QStringList() << 1;
        // The 0 is not compared: cloudBox() leaves the count unchecked for a picture fault that
        // has neither "result" nor "body".
        QTest::newRow("picture unanswered") << kPicture << QJsonObject{{"status", 500}} << code << false << 0
                                            << trList({"DeviceConfig.SendFailed"}) << 0;
        // An answer without pictures is still an answer, so the box is shown with an empty label.
        QTest::newRow("empty QrCodeList")
            << kPicture << QJsonObject{{"body", R"({"Result": 0, "Data": {"QrCodeList": []}})"}} << code << true << -1
            << QStringList() << 1;
        QTest::newRow("undecodable picture")
            << kPicture << QJsonObject{{"body", R"({"Result": 0, "Data": {"QrCodeList": ["bm90IGEgcGljdHVyZQ=="]}})"}}
            << code << true << 0 << QStringList() << 1;
        // Wraps raw picture bytes as the camera would send them: base64 text as the only entry of
        // the list, with a successful result.
        const auto answering = [](const QByteArray &picture) {
            return QJsonObject{{"body", QString::fromLatin1(R"({"Result": 0, "Data": {"QrCodeList": [")"
                                                            + picture.toBase64() + R"("]}})")}};
        };
        // At 4 bytes a pixel this size would need 1,024,000,000 bytes, far over the 64 MiB that
        // cloudBox() allows for a single allocation.
        QTest::newRow("picture claiming 16000 x 16000")
            << kPicture << answering(pictureclaims::jpegClaiming(16000, 16000)) << code << true << 0 << QStringList()
            << 1;
        // Pictures whose decoding costs far more than their headers say.
        QTest::newRow("GIF of a 16 x 16 frame on a 16000 x 16000 screen")
            << kPicture << answering(pictureclaims::gifClaiming(16000, 16000, 16, 16)) << code << true << 0
            << QStringList() << 1;
        // The icon's own size suggests 256 KiB, but the picture inside needs 4096 x 4096 x 4
        // bytes. That is exactly 64 MiB, which the strict "less than" in cloudBox() already
        // rejects.
        QTest::newRow("ICO of 256 x 256 holding a 4096 x 4096 PNG")
            << kPicture << answering(pictureclaims::iconHolding(pictureclaims::png(4096, 4096), false)) << code << true
            << 0 << QStringList() << 1;
        // Decoded, this takes only 16 MiB, so the memory limit alone would not notice it. The
        // count of pictures handed to a decoder does, since it has to stay at 0.
        QTest::newRow("2048 x 2048 JPEG of 1000 scans")
            << kPicture << answering(pictureclaims::jpegOfScans(2048, 2048, 1000)) << code << true << 0
            << QStringList() << 1;
    }

    void cloudBox()
    {
        QFETCH(QString, form);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, code);
        QFETCH(bool, shown);
        QFETCH(int, picture);
        QFETCH(QStringList, texts);
        QFETCH(int, pictureRequests);
        Camera cam;
        QVERIFY(cam.start());
        // Only the code is replaced; the rest of the configuration stays as the camera has it.
        QJsonObject cloud = cam.sim->store(kCloud);
        cloud["QRCode"] = code;
        QVERIFY(cam.sim->setStore(kCloud, cloud));
        if (!form.isEmpty())
            QVERIFY(cam.sim->setFault(form, fault));
        HintSeam seam;
        // The counter runs on across cases, so the check uses the difference from this point.
        const BoundedPicture::Spent before = BoundedPicture::spent();
        // Has to exist before the page opens, so that the allocations made during the load are
        // measured.
        pictureclaims::LargestAllocation largest;
        auto *page = cam.open<NetStatus>();
        // The measurement may not be available everywhere; the remaining checks hold without it.
        if (pictureclaims::LargestAllocation::available())
            QVERIFY2(largest.bytes() < 64 * 1024 * 1024, qPrintable(QString::number(largest.bytes())));
        // Only a picture shown was handed to a decoder, once.
        QCOMPARE(BoundedPicture::spent().pictures - before.pictures, qint64(picture == 1 ? 1 : 0));

        QCOMPARE(seam.texts(), texts);
        auto *box = child<QGroupBox>(page, "groupBox_cloud");
        QCOMPARE(box->isVisible(), shown);
        // Qt may return a null pointer or a null pixmap for a label without a picture, so both
        // count as empty below.
        const QPixmap *pixmap = child<QLabel>(page, "label_qr_code")->pixmap();
        if (picture == 1) {
            QVERIFY(pixmap && !pixmap->isNull());
            // The picture has to fit into 200 x 200 but also be at least 150 wide, so a tiny one
            // would fail too.
            QVERIFY(pixmap->width() <= 200 && pixmap->height() <= 200 && pixmap->width() >= 150);
            QVERIFY(hasDarkAndLight(*pixmap));
        } else {
            QVERIFY(!pixmap || pixmap->isNull());
        }
        const QList<QJsonObject> asked = cam.sent(kPicture);
        // A picture request that fails below the level of an answer may be repeated, so its count
        // is compared only if the fault still gives a "Result" or a body.
        if (form != kPicture || fault.contains("result") || fault.contains("body"))
            QCOMPARE(asked.size(), pictureRequests);
        // The code is compared exactly, including any white space around it. Rows that end the
        // chain earlier have no request to look at.
        if (!asked.isEmpty())
            QCOMPARE(asked.first(), readRequest(QJsonObject{{"QrCodeList", QJsonArray{code}}}));
        // The configuration is asked for once, and only after the state has answered.
        if (form == kState)
            QVERIFY(cam.sent(kCloud).isEmpty());
        else
            QCOMPARE(cam.sent(kCloud), QList<QJsonObject>{readRequest()});
        // The status follows the state read alone: it says online even if a later step fails and
        // the box stays hidden.
        QCOMPARE(child<QLabel>(page, "label_status")->text(),
                 form == kState ? text("DeviceConfig.Offline") : text("DeviceConfig.Online"));
    }

    // The cloud-support probe asks once, over any number of calls, whatever it got.
    void probeAsksOnce_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("supported");
        QTest::newRow("Result 0") << QJsonObject() << true;
        // As in the page's other reads, a reply without "Result" counts as a success.
        QTest::newRow("no Result") << QJsonObject{{"dropResult", true}} << true;
        QTest::newRow("Result 3") << QJsonObject{{"result", 3}} << false;
        QTest::newRow("dropped connection") << QJsonObject{{"drop", true}} << false;
        QTest::newRow("no such form") << QJsonObject{{"status", 404}} << false;
    }

    void probeAsksOnce()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, supported);
        Camera cam;
        QVERIFY(cam.start());
        if (!fault.isEmpty())
            QVERIFY(cam.sim->setFault(kCloud, fault));
        HintSeam seam;
        NetStatus page(nullptr, kSerial, 3); // never shown: only the probe asks
        QCOMPARE(page.isCloudSupported(), supported);
        // The transport tries a dropped request once more; the page asked once.
        const QList<QJsonObject> asked = cam.sent(kCloud);
        QCOMPARE(asked.size(), fault.contains("drop") ? 2 : 1);
        QCOMPARE(asked.first(), readRequest());
        // From here the camera would answer yes. The rows that got no must still say no, which
        // shows that a failed probe is remembered as well as a successful one.
        QVERIFY(cam.sim->clearFaults());
        QCOMPARE(page.isCloudSupported(), supported);
        // The list is the same as before, so the second call sent nothing.
        QCOMPARE(cam.sent(kCloud), asked);
        QVERIFY(seam.texts().isEmpty());
    }

    // In the camera dialog the page answers the cloud item: one probe, the item added.
    void answersTheDialog()
    {
        Camera cam;
        QVERIFY(cam.start());
        HintSeam seam;
        // The page now comes from the dialog, which has no parent and is therefore deleted at the
        // end of the case.
        QPointer<DeviceConfig> dialog = new DeviceConfig(nullptr, kSerial, 3);
        QVERIFY(qobject_cast<NetStatus *>(dialog->page(QStringLiteral("NetStatus"))));
        // Restarted with no delay, so the case doesn't have to wait for the dialog's own interval.
        dialog->findChild<QTimer *>(QStringLiteral("timer_cloud"))->start(0);
        auto *network = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"))->topLevelItem(0);
        // The probe runs from the event loop, so the item turns up only after some waiting. It is
        // the fourth, at index 3.
        QTRY_COMPARE(network->childCount(), 4);
        QCOMPARE(network->child(3)->text(0), text("DeviceConfig.CloudSetting"));
        QCOMPARE(cam.sent(kCloud), QList<QJsonObject>{readRequest()});
        // The dialog has already asked, so this call is answered from memory and the count below
        // stays at 1.
        QVERIFY(static_cast<NetStatus *>(dialog->page(QStringLiteral("NetStatus")))->isCloudSupported());
        QCOMPARE(cam.sent(kCloud).size(), 1);
        QVERIFY(seam.texts().isEmpty());
        delete dialog;
    }

    // Without the camera: each load step says so, the probe silently answers no.
    void missingCamera()
    {
        HintSeam seam;
        // No camera is started in this case, so nothing stands behind the serial number the page
        // is given.
        ConfigDevices none;
        QWidget dialog;
        // The dialog owns the page and deletes it when the case ends.
        auto *page = new NetStatus(&dialog, kSerial, 3);
        dialog.show();
        // Starts the load at once; isLoaded() then tells when all its steps are over.
        page->findChild<QTimer *>(QStringLiteral("timer_first_load"))->start(0);
        QTRY_VERIFY(page->isLoaded());
        // Two messages for four forms: one from the network read and one from the first cloud
        // step, which ends the chain.
        QCOMPARE(seam.texts(), trList({"DeviceConfig.DeviceNotExists", "DeviceConfig.DeviceNotExists"}));
        QVERIFY(!page->isCloudSupported());
        // Still the two messages of the load, so the probe added none.
        QCOMPARE(seam.count(), 2);
        QCOMPARE(networkLabels(page), samples());
    }
};

QTEST_MAIN(TestIpcNetStatus)
#include "tst_ipcnetstatus.moc"
