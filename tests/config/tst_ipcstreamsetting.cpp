// The stream protocol page against the simulated camera: which rows a camera's answers
// leave, the authentication bits, what a save writes and when, port checks, and the
// client's record following a port the camera moved to.
#include "AddDeviceParam.h"
#include "ClientDb.h"
#include "DeviceBase.h"
#include "DevicePollQueue.h"
#include "DeviceLookup.h"
#include "DeviceRegistry.h"
#include "Globals.h"
#include "IpcPageBench.h"
#include "StreamSetting.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>

using namespace ipcbench;

namespace {

const QString kRtsp = QStringLiteral("frmRtspCfg");
const QString kRtmp = QStringLiteral("frmRtmpPushCfg");
const QString kHttp = QStringLiteral("frmHttpHttpsConfig");

struct StreamBench {
    Camera cam;
    StreamSetting *page = nullptr;

    StreamSetting *open() { return page = cam.open<StreamSetting>(); }
    QLineEdit *edit(const char *name) const { return child<QLineEdit>(page, name); }
    QCheckBox *box(const char *name) const { return child<QCheckBox>(page, name); }
    bool shown(const char *name) const { return !child<QWidget>(page, name)->isHidden(); }
    bool enabled(const char *name) const { return child<QWidget>(page, name)->isEnabled(); }
};

// A port on the address that nothing listens on right now.
quint16 freePort(const QString &address)
{
    QTcpServer probe;
    probe.listen(QHostAddress(address), 0);
    return probe.serverPort();
}

} // namespace

class TestIpcStreamSetting : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    void initTestCase() { m_dir = englishTexts(); }

    // RTMP and HTTP answered, missing (no usable answer: rows gone, silently) or refused
    // ("Result" 7: told, rows shown but disabled, and a refused RTMP read ends the load).
    void loadMatrix_data()
    {
        QTest::addColumn<QString>("rtmp");
        QTest::addColumn<QString>("http");
        for (const char *r : {"answered", "404", "Result 7"})
            for (const char *h : {"answered", "404", "Result 7"})
                QTest::addRow("RTMP %s, HTTP %s", r, h) << r << h;
    }

    void loadMatrix()
    {
        QFETCH(QString, rtmp);
        QFETCH(QString, http);
        StreamBench b;
        QVERIFY(b.cam.start());
        auto fault = [](const QString &how) {
            return how == QLatin1String("404") ? QJsonObject{{"status", 404}} : QJsonObject{{"result", 7}};
        };
        if (rtmp != QLatin1String("answered"))
            QVERIFY(b.cam.sim->setFault(kRtmp, fault(rtmp)));
        if (http != QLatin1String("answered"))
            QVERIFY(b.cam.sim->setFault(kHttp, fault(http)));
        HintSeam seam;
        b.open();

        const bool httpAsked = rtmp != QLatin1String("Result 7");
        QStringList texts;
        if (rtmp == QLatin1String("Result 7"))
            texts << text("DeviceConfig.GetRtmpFailed");
        else if (http == QLatin1String("Result 7"))
            texts << text("DeviceConfig.GetHTTPFailed");
        QCOMPARE(seam.texts(), texts);

        const QJsonObject read = readRequest(QJsonObject());
        QCOMPARE(b.cam.sent(kRtsp), QList<QJsonObject>{read});
        QVERIFY(!b.cam.sent(kRtmp).isEmpty());
        QCOMPARE(b.cam.sent(kRtmp).first(), read);
        QCOMPARE(!b.cam.sent(kHttp).isEmpty(), httpAsked);

        QCOMPARE(b.edit("edit_rtsp_port")->text(), QStringLiteral("554"));
        QVERIFY(!b.box("cbx_base")->isChecked());
        QVERIFY(b.box("cbx_digest")->isChecked());
        QCOMPARE(b.shown("label_enable_rtmp"), rtmp != QLatin1String("404"));
        QCOMPARE(b.shown("edit_rtmp_port"), rtmp != QLatin1String("404"));
        QCOMPARE(b.enabled("edit_rtmp_port"), rtmp == QLatin1String("answered"));
        const bool httpMissing = httpAsked && http == QLatin1String("404");
        QCOMPARE(b.shown("label_enable_http"), !httpMissing);
        QCOMPARE(b.shown("edit_http_port"), !httpMissing);
        const bool httpRead = httpAsked && http == QLatin1String("answered");
        QCOMPARE(b.enabled("edit_http_port"), httpRead);
        QVERIFY(!b.enabled("cbx_enable_http"));
        if (!httpMissing)
            QCOMPARE(b.edit("edit_http_port")->text(),
                     httpRead ? QString::number(b.cam.sim->httpPort()) : QStringLiteral("80")); // else "RtspHttpPort"
        if (rtmp == QLatin1String("answered"))
            QCOMPARE(b.edit("edit_rtmp_port")->text(), QStringLiteral("1935"));

        // A save writes only what was read; HTTP only when its port changed.
        // A save writes only what was read, and HTTP not at all without a change.
        QVERIFY(b.cam.sim->clearFaults());
        b.edit("edit_rtsp_port")->setText(QStringLiteral("8554"));
        click(b.page, "btn_save");
        QCOMPARE(seam.texts().last(), text("DeviceConfig.SaveSuccess"));
        QCOMPARE(b.cam.sent(kRtsp, 1).size(), 1);
        QCOMPARE(b.cam.sent(kRtmp, 1).size(), rtmp == QLatin1String("answered") ? 1 : 0);
        QCOMPARE(b.cam.sent(kHttp, 1).size(), 0);
    }

    // "Auth" keeps the bits the page does not show: (read & ~3) | boxes.
    void authBits_data()
    {
        QTest::addColumn<int>("read");
        QTest::addColumn<bool>("basic");
        QTest::addColumn<bool>("digest");
        QTest::addColumn<int>("sent"); // after ticking Digest; -1: no write of "Auth"
        QTest::newRow("0") << 0 << false << false << 2;
        QTest::newRow("3") << 3 << true << true << -1;
        QTest::newRow("4") << 4 << false << false << 6;
        QTest::newRow("5") << 5 << true << false << 7;
    }

    void authBits()
    {
        QFETCH(int, read);
        QFETCH(bool, basic);
        QFETCH(bool, digest);
        QFETCH(int, sent);
        StreamBench b;
        QVERIFY(b.cam.start());
        QJsonObject rtsp = b.cam.sim->store(kRtsp);
        rtsp["Auth"] = read;
        QVERIFY(b.cam.sim->setStore(kRtsp, rtsp));
        HintSeam seam;
        b.open();
        QCOMPARE(b.box("cbx_base")->isChecked(), basic);
        QCOMPARE(b.box("cbx_digest")->isChecked(), digest);
        b.box("cbx_digest")->setChecked(true);
        click(b.page, "btn_save");
        QJsonObject expected = rtsp;
        if (sent >= 0)
            expected["Auth"] = sent;
        QCOMPARE(b.cam.sent(kRtsp, 1), QList<QJsonObject>{writeRequest(expected)});
        QCOMPARE(b.cam.sim->store(kRtsp), expected);
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
    }

    // Unknown keys go back; RTMP as read with its changes; HTTP written only on change.
    void saveWritesChanges()
    {
        StreamBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        const QJsonObject rtsp = b.cam.sim->store(kRtsp);
        const QJsonObject rtmp = b.cam.sim->store(kRtmp);
        click(b.page, "btn_save");
        QCOMPARE(b.cam.sent(kRtsp, 1), QList<QJsonObject>{writeRequest(rtsp)});
        QCOMPARE(b.cam.sent(kRtmp, 1), QList<QJsonObject>{writeRequest(rtmp)});
        QVERIFY(b.cam.sent(kHttp, 1).isEmpty());

        b.box("cbx_enable_rtmp")->setChecked(true);
        b.edit("edit_rtmp_port")->setText(QStringLiteral("1936"));
        b.edit("edit_rtsp_port")->setText(QStringLiteral(" 10554 "));
        click(b.page, "btn_save");
        QJsonObject expectedRtsp = rtsp;
        expectedRtsp["RTSPPort"] = 10554;
        QJsonObject expectedRtmp = rtmp;
        expectedRtmp["Enable"] = 1;
        expectedRtmp["RTMPPort"] = 1936;
        QCOMPARE(b.cam.written(kRtsp), expectedRtsp);
        QCOMPARE(b.cam.written(kRtmp), expectedRtmp);
        QVERIFY(b.cam.sent(kHttp, 1).isEmpty());
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess", "DeviceConfig.SaveSuccess"}));
        // The client's record followed the RTSP and RTMP ports it knew the camera by.
        const DeviceInfo info = findConfigDevice(kSerial)->deviceInfo();
        QCOMPARE(info.rtspPort, 10554);
        QCOMPARE(info.rtmpPort, 1936);
    }

    // Every port a save writes is checked first: out of range or empty, nothing is sent.
    void portsChecked_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("hint");
        for (const char *v : {"0", "65536", "", "99999999999"}) {
            QTest::addRow("RTSP '%s'", v) << "edit_rtsp_port" << v << text("DeviceConfig.RtspPortNull");
            QTest::addRow("RTMP '%s'", v) << "edit_rtmp_port" << v << text("DeviceConfig.RtmpPortNull");
            QTest::addRow("HTTP '%s'", v) << "edit_http_port" << v << text("DeviceConfig.HttpPortNull");
        }
    }

    void portsChecked()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, hint);
        StreamBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        b.page->findChild<QLineEdit *>(field)->setText(value);
        click(b.page, "btn_save");
        QCOMPARE(seam.texts(), QStringList{hint});
        for (const QString &form : {kRtsp, kRtmp, kHttp})
            QVERIFY(b.cam.sent(form, 1).isEmpty());
    }

    // A camera with RTSP only shows three rows and saves one form.
    void rtspOnlyCamera()
    {
        StreamBench b;
        QVERIFY(b.cam.start());
        QVERIFY(b.cam.sim->setFault(kRtmp, QJsonObject{{"status", 404}}));
        QVERIFY(b.cam.sim->setFault(kHttp, QJsonObject{{"status", 404}}));
        HintSeam seam;
        b.open();
        QVERIFY(seam.texts().isEmpty());
        for (const char *row : {"label_enable_rtmp", "cbx_enable_rtmp", "label_rtmp_port", "edit_rtmp_port",
                                "label_enable_http", "cbx_enable_http", "label_http_port", "edit_http_port"})
            QVERIFY2(!b.shown(row), row);
        b.edit("edit_rtsp_port")->setText(QStringLiteral("1554"));
        b.cam.sim->clearLog();
        click(b.page, "btn_save");
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
        QCOMPARE(b.cam.sent(kRtsp).size(), 1);
        QVERIFY(b.cam.sent(kRtmp).isEmpty());
        QVERIFY(b.cam.sent(kHttp).isEmpty());
    }

    // The RTSP read's failures end the load: told by the frame or the page, nothing else
    // read, nothing writable.
    void loadFailures_data() { faultRows(); }

    void loadFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        StreamBench b;
        QVERIFY(b.cam.start());
        QVERIFY(b.cam.sim->setFault(kRtsp, fault));
        HintSeam seam;
        b.open();
        if (fault.contains("dropResult")) {
            QVERIFY(seam.texts().isEmpty());
            QVERIFY(b.enabled("btn_save"));
            return;
        }
        QCOMPARE(seam.texts(), QStringList{usable ? text("DeviceConfig.GetRtspFailed") : frameText});
        QVERIFY(b.cam.sent(kRtmp).isEmpty());
        QVERIFY(b.cam.sent(kHttp).isEmpty());
        QVERIFY(b.edit("edit_rtsp_port")->text().isEmpty());
        QVERIFY(!b.enabled("btn_save"));
        QVERIFY(!b.enabled("edit_rtsp_port"));
        QVERIFY(b.shown("edit_rtmp_port") && b.shown("edit_http_port"));
    }

    // The save's failures: a form refused or unanswered ends the save, earlier ones stay
    // written.
    void saveFailures_data() { formFaultRows({kRtsp, kRtmp, kHttp}); }

    void saveFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        StreamBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        b.edit("edit_rtsp_port")->setText(QStringLiteral("8554"));
        b.edit("edit_rtmp_port")->setText(QStringLiteral("1936"));
        const quint16 newPort = freePort(b.cam.sim->address());
        b.edit("edit_http_port")->setText(QString::number(newPort));
        QVERIFY(b.cam.sim->setFault(form, fault));
        click(b.page, "btn_save");
        const bool noResult = fault.contains("dropResult");
        // A camera that took the HTTP port serves there, whatever became of its answer.
        const bool httpSent = form == kHttp || noResult;
        if (httpSent && !(form == kHttp && fault.contains("result")))
            QVERIFY(followHttpPort(*b.cam.sim, newPort));
        const QString refused = form == kRtsp   ? text("DeviceConfig.SetRtspFailed")
                                : form == kRtmp ? text("DeviceConfig.SetRtmpFailed")
                                                : text("DeviceConfig.SetHTTPFailed");
        QCOMPARE(seam.texts().first(), !usable ? frameText : noResult ? text("DeviceConfig.SaveSuccess") : refused);
        const int failedAt = noResult ? 3 : form == kRtsp ? 0 : form == kRtmp ? 1 : 2;
        // A camera whose answer was lost has taken the write all the same.
        const bool rtspRefused = form == kRtsp && fault.contains("result");
        QCOMPARE(b.cam.sim->store(kRtsp).value("RTSPPort").toInt(), rtspRefused ? 554 : 8554);
        QCOMPARE(b.cam.sent(kRtmp, 1).isEmpty(), failedAt < 1);
        QCOMPARE(b.cam.sent(kHttp, 1).isEmpty(), failedAt < 2);
    }

    // A confirmed change of the HTTP port the client reaches the camera by: the record
    // (registry and database) holds the new port, and the next request reaches the camera
    // there. A record that cannot be written is told.
    void httpPortMovesRecord()
    {
        Camera cam;
        QVERIFY(cam.sim->start());
        ClientDb::open();
        g_loginMode = LoginModeLocal;
        DeviceRegistry *registry = DeviceRegistry::instance();
        QVERIFY(registry->addGroup(QStringLiteral("Default")));
        AddDeviceParam param;
        param.ip = cam.sim->address();
        param.port = cam.sim->httpPort();
        param.userName = QStringLiteral("admin");
        param.password = QStringLiteral("admin123");
        param.protocolType = QStringLiteral("R6H");
        DeviceInfo added;
        QVERIFY(registry->addDevice(param, &added, QString()));
        QCOMPARE(added.serialNumber, kSerial);
        cam.devices.add(kSerial, registry->findDevice(kSerial));
        cam.sim->clearLog();

        HintSeam seam;
        auto *page = cam.open<StreamSetting>();
        const quint16 newPort = freePort(cam.sim->address());
        child<QLineEdit>(page, "edit_http_port")->setText(QString::number(newPort));
        child<QLineEdit>(page, "edit_rtsp_port")->setText(QStringLiteral("8554"));
        click(page, "btn_save");
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
        QVERIFY(followHttpPort(*cam.sim, newPort));
        QCOMPARE(cam.written(kHttp), (QJsonObject{{"HttpPortNo", newPort}, {"EnableHttp", 1}, {"HttpsPortNo", 443},
                                                  {"EnableHttps", 0}}));

        const DeviceInfo info = registry->findDevice(kSerial)->deviceInfo();
        QCOMPARE(info.port, int(newPort));
        QCOMPARE(info.rtspPort, 8554);
        bool stored = false;
        for (const DeviceGroup &group : ClientDb::selectGroups())
            for (const DeviceInfo &row : ClientDb::selectDevicesOfGroup(group.groupID))
                if (row.serialNumber == kSerial) {
                    QCOMPARE(row.port, int(newPort));
                    stored = true;
                }
        QVERIFY(stored);
        cam.sim->clearLog();
        const CommandResult reply = registry->sendCommand(kSerial, QStringLiteral("frmDevicePara"),
                                                          QString::fromUtf8(QJsonDocument(readRequest()).toJson()));
        QCOMPARE(reply.status, 0);
        QCOMPARE(cam.sent(QStringLiteral("frmDevicePara")).size(), 1);

        // The record cannot follow once the device left the registry.
        std::shared_ptr<DeviceBase> device = registry->findDevice(kSerial);
        registry->markDeviceRemoved(kSerial);
        child<QLineEdit>(page, "edit_http_port")->setText(QString::number(param.port));
        click(page, "btn_save");
        QVERIFY(followHttpPort(*cam.sim, quint16(param.port)));
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess", "DeviceConfig.SaveSuccess",
                                       "DeviceConfig.UpdateDevicePortFailed"}));
        delete page;
        DeviceRegistry::releaseInstance();
        while (takeFromPollQueue()) {
        }
        ClientDb::close();
    }
};

QTEST_MAIN(TestIpcStreamSetting)
#include "tst_ipcstreamsetting.moc"
