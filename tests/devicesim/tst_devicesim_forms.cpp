#include "CallEnds.h"
#include "CurlClient.h"
#include "DeviceSim.h"
#include "SimTestUtil.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

using namespace simtest;

namespace {

// Every key of `expected` is in `actual` with the same value; objects are compared the
// same way, recursively, so a row names only what it is about.
bool containsAll(const QJsonObject &actual, const QJsonObject &expected, QString *where)
{
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QJsonValue a = actual.value(it.key());
        if (it.value().isObject() && a.isObject()) {
            if (!containsAll(a.toObject(), it.value().toObject(), where)) {
                where->prepend(it.key() + QLatin1Char('.'));
                return false;
            }
        } else if (a != it.value()) {
            *where = it.key() + QStringLiteral(": ") + QString::fromUtf8(QJsonDocument(QJsonArray{a}).toJson(QJsonDocument::Compact));
            return false;
        }
    }
    return true;
}

// JSON written with single quotes, to keep the tables readable.
QByteArray json(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

QJsonObject obj(const char *text)
{
    return QJsonDocument::fromJson(json(text)).object();
}

DeviceSim::Options withProfile(const QString &profile)
{
    DeviceSim::Options options;
    options.profile = profile;
    return options;
}

QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

} // namespace

class TestDeviceSimForms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        curl_global_init(CURL_GLOBAL_ALL);
        QVERIFY(m_dir.isValid());
        const QList<QPair<QString, QByteArray>> bad{
            {"misspelt kind", json("{'forms':{'frmAudioPara':{'kind':'stroe'}}}")},
            {"keys of Data outside \"data\"", json("{'forms':{'frmAudioPara':{'accepts':{'types':{'1':{'Volume':'int'}}}}}}")},
            {"unknown type name", json("{'forms':{'frmAudioPara':{'accepts':{'types':{'1':{'data':{'Volume':'integer'}}}}}}}")},
            {"read-only form written", json("{'forms':{'frmAudioPara':{'readOnly':true,'accepts':{'types':{'1':'settings'}}}}}")},
            {"unknown channel rule", json("{'forms':{'frmAudioPara':{'accepts':{'ch':'all'}}}}")},
            {"copy selection on a form of the whole device",
             json("{'forms':{'frmAudioPara':{'copyChannels':'CopyChannels'}}}")},
            {"slot selector that is no member name", json("{'forms':{'frmAudioPara':{'selector':1}}}")}};
        for (const auto &profile : bad) {
            const QString path = m_dir.filePath(QString::number(m_badProfiles.size()) + ".json");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(profile.second);
            m_badProfiles.append({profile.first, path});
        }
    }
    void cleanupTestCase()
    {
        m_sharedSims.clear();
        curl_global_cleanup();
    }

    void answers_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("live address") << "ipc" << "frmGetRtspUrl"
            << json("{'Type':0,'Dev':1,'Ch':1,'Data':{'Channel':1,'StreamType':1,'Ip':'127.0.0.1'}}") << 200
            << obj("{'Result':0,'Data':{'RtspUrl':'rtsp://127.0.0.1:554/live/ch1/1'}}");
        QTest::newRow("talk address") << "ipc" << "frmGetRtspUrl"
            << json("{'Type':1,'Dev':1,'Ch':1,'Data':{'Channel':0,'AudioType':1,'Ip':'127.0.0.1'}}") << 200
            << obj("{'Result':0,'Data':{'RtspUrl':'rtsp://127.0.0.1:554/talk/ch0'}}");
        QTest::newRow("playback address") << "nvr" << "frmGetRtspUrl"
            << json("{'Type':3,'Ch':1,'Data':{'Channel':2,'StreamType':0,'Ip':'127.0.0.1',"
                          "'StartTime':'20240305080000','StopTime':'20240305090000','IsAnd':0,'InquiryType':1}}")
            << 200
            << obj("{'Result':0,'Data':{'RtspUrl':'rtsp://127.0.0.1:554/playback/ch2?start=20240305080000&stop=20240305090000'}}");
        QTest::newRow("camera storage format") << "ipc" << "frmGetHDFSInfo"
            << json("{'Type':0,'Dev':1,'Ch':1,'Data':{}}") << 200
            << obj("{'Result':0,'Data':{'FsSupport':'MKV'}}");
        QTest::newRow("recorder time zone") << "nvr" << "frmNetNtpPara"
            << json("{'Type':0,'Dev':1,'Ch':1,'Data':{}}") << 200
            << obj("{'Result':0,'Data':{'TimeZoneType':15,'EnableBias':0}}");
        QTest::newRow("camera parameters") << "ipc" << "frmDevicePara"
            << json("{'Type':0,'Dev':1,'Ch':1,'Data':{}}") << 200
            << obj("{'Result':0,'Data':{'DVRType':3,'SoftwareVersion':'V5.2.1 build 240115'}}");
        QTest::newRow("recorder permits an upgrade") << "nvr" << "frmSysUpdate"
            << json("{'Type':0,'Ch':1,'Data':{'FileSize':123456}}") << 200
            << obj("{'Result':0,'Data':{'PermitUpdate':1}}");
        QTest::newRow("PTZ move accepted") << "ipc" << "frmPTZControl"
            << json("{'Type':1,'Dev':1,'Ch':1,'Data':{'Cmd':16,'IsStop':0,'Speed':5}}") << 200
            << obj("{'Result':0}");
        QTest::newRow("records of all types") << "ipc" << "frmVideoRecordsQuery"
            << json("{'Type':0,'Dev':1,'Ch':1,'Data':{'Channels':[1],'QueryType':4194303,"
                          "'BeginDateTime':1709596800,'EndDateTime':1709683199,'QueryCondition':0}}")
            << 200
            << obj("{'Result':0,'Data':{'SearchResults':[{'Channel':1,'Records':[[1,1709596800,1709600400],"
                   "[2,1709604000,1709604600],[4,1709625600,1709629200]]}]}}");
        QTest::newRow("records of one type") << "ipc" << "frmVideoRecordsQuery"
            << json("{'Type':0,'Dev':1,'Ch':1,'Data':{'Channels':[1],'QueryType':2,"
                          "'BeginDateTime':1709596800,'EndDateTime':1709683199,'QueryCondition':0}}")
            << 200 << obj("{'Result':0,'Data':{'SearchResults':[{'Channel':1,'Records':[[2,1709604000,1709604600]]}]}}");
        QTest::newRow("records that only touch the interval") << "ipc" << "frmVideoRecordsQuery"
            << json("{'Type':0,'Dev':1,'Ch':1,'Data':{'Channels':[1],'QueryType':4194303,"
                          "'BeginDateTime':1709600400,'EndDateTime':1709604000,'QueryCondition':0}}")
            << 200
            << obj("{'Result':0,'Data':{'SearchResults':[{'Channel':1,'Records':[[1,1709596800,1709600400],"
                   "[2,1709604000,1709604600]]}]}}");
        QTest::newRow("no records on an empty channel") << "nvr" << "frmVideoRecordsQuery"
            << json("{'Type':0,'Dev':1,'Ch':1,'Data':{'Channels':[5],'QueryType':4194303,"
                          "'BeginDateTime':0,'EndDateTime':2000000000,'QueryCondition':0}}")
            << 200 << obj("{'Result':0,'Data':{'SearchResults':[{'Channel':5,'Records':[]}]}}");
        QTest::newRow("days of a month with records") << "ipc" << "frmVideoQueryByMonth"
            << json("{'Type':0,'Ch':1,'Data':{'StartYear':2024,'StartMonth':3}}") << 200
            << obj("{'Result':0,'Data':{'QueryResult':16}}");
        QTest::newRow("month without records") << "nvr" << "frmVideoQueryByMonth"
            << json("{'Type':0,'Ch':1,'Data':{'StartYear':2024,'StartMonth':4}}") << 200
            << obj("{'Result':0,'Data':{'QueryResult':0}}");
        // The envelopes the client sends, as they stand.
        QTest::newRow("login") << "nvr" << "frmUserLogin" << json("{'Type':0,'Dev':1,'Ch':1,'Data':{}}") << 200
            << obj("{'Result':0,'Data':{'ChanNum':8}}");
        QTest::newRow("preview information, no Dev") << "nvr" << "frmGetPreviewInfo"
            << json("{'Type':0,'Ch':0,'Data':{}}") << 200 << obj("{'Result':0}");
        QTest::newRow("page query with Data the string {}") << "nvr" << "frmDevicePara"
            << json("{'Type':0,'Ch':1,'Data':'{}'}") << 200 << obj("{'Result':0,'Data':{'ChanNum':8}}");
        QTest::newRow("camera reboot") << "ipc" << "frmDeviceReboot" << json("{'Type':0,'Dev':1,'Ch':1,'Data':{}}")
            << 200 << obj("{'Result':0}");
        QTest::newRow("recorder reboot, no Dev") << "nvr" << "frmDeviceReboot" << json("{'Type':0,'Ch':1,'Data':{}}")
            << 200 << obj("{'Result':0}");
        QTest::newRow("upgrade progress") << "ipc" << "GetProgress" << json("{'Type':0,'Dev':1,'Ch':1,'Data':{}}")
            << 200 << obj("{'Result':0,'Data':{'Progress':0}}");
        QTest::newRow("unknown form") << "ipc" << "frmNoSuchThing"
            << json("{'Type':0,'Dev':1,'Ch':1,'Data':{}}") << 404 << obj("{'Result':-1}");
    }
    void answers()
    {
        QFETCH(QString, profile);
        QFETCH(QString, form);
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QJsonObject, expected);
        DeviceSim sim(withProfile(profile));
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        const auto reply = client.post(formUrl(sim, form), request);
        QCOMPARE(reply.code, CURLE_OK);
        QCOMPARE(int(reply.status), status);
        QString where;
        QVERIFY2(containsAll(replyObject(reply), expected, &where), qPrintable(where + " in " + reply.body));
        if (status == 200)
            QVERIFY(!sim.requestsFor(form).last().toObject().contains("refused"));
    }

    // Requests outside what a form accepts: the profile's error answer, the reason in the
    // log, and the device's settings as they were.
    void refusals_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("slot");   // the settings that must stay as they were

        auto row = [](const char *name, const char *profile, const char *form, const QByteArray &request, int result,
                      int slot = 1) {
            QTest::newRow(name) << QString(profile) << QString(form) << request << result << slot;
        };
        // Type
        row("Type the form lacks", "ipc", "frmDevicePara", json("{'Type':9,'Dev':1,'Ch':1,'Data':{}}"), 4);
        row("cruise Type 2", "nvr", "frmPTZCruise", json("{'Type':2,'Dev':1,'Ch':1,'Data':{'CruisePath':1}}"), 4);
        row("Type as text", "ipc", "frmDevicePara", json("{'Type':'0','Dev':1,'Ch':1,'Data':{}}"), 2);
        row("Type not whole", "ipc", "frmDevicePara", json("{'Type':0.5,'Dev':1,'Ch':1,'Data':{}}"), 2);
        // the envelope
        row("body not JSON", "ipc", "frmDevicePara", "{\"Type\":0,", 2);
        row("body an array", "ipc", "frmDevicePara", "[0,1,1]", 2);
        row("field outside the envelope", "ipc", "frmDevicePara", json("{'Type':0,'Dev':1,'Ch':1,'Data':{},'Extra':1}"), 2);
        row("Dev as text", "ipc", "frmDevicePara", json("{'Type':0,'Dev':'1','Ch':1,'Data':{}}"), 2);
        row("Dev 2", "ipc", "frmDevicePara", json("{'Type':0,'Dev':2,'Ch':1,'Data':{}}"), 2);
        row("Dev missing", "ipc", "frmPTZControl", json("{'Type':1,'Ch':1,'Data':{'Cmd':16,'IsStop':0,'Speed':5}}"), 2);
        row("Dev where none belongs", "nvr", "frmGetPreviewInfo", json("{'Type':0,'Dev':1,'Ch':0,'Data':{}}"), 2);
        row("playback address with Dev", "nvr", "frmGetRtspUrl",
            json("{'Type':3,'Dev':1,'Ch':1,'Data':{'Channel':2,'StreamType':0,'Ip':'127.0.0.1',"
                 "'StartTime':'20240305080000','StopTime':'20240305090000','IsAnd':0,'InquiryType':1}}"), 2);
        row("Ch missing", "ipc", "frmDevicePara", json("{'Type':0,'Dev':1,'Data':{}}"), 2);
        row("Ch as text", "ipc", "frmDevicePara", json("{'Type':0,'Dev':1,'Ch':'1','Data':{}}"), 2);
        row("Data missing", "ipc", "frmDevicePara", json("{'Type':0,'Dev':1,'Ch':1}"), 2);
        // the shape of Data
        row("query with fields", "ipc", "frmDevicePara", json("{'Type':0,'Dev':1,'Ch':1,'Data':{'x':1}}"), 2);
        row("query with other text", "ipc", "frmDevicePara", json("{'Type':0,'Dev':1,'Ch':1,'Data':'all'}"), 2);
        row("object sent as text", "ipc", "frmPTZControl",
            "{\"Type\":1,\"Dev\":1,\"Ch\":1,\"Data\":\"{\\\"Cmd\\\":16,\\\"IsStop\\\":0,\\\"Speed\\\":5}\"}", 2);
        row("month query Data as text", "ipc", "frmVideoQueryByMonth",
            "{\"Type\":0,\"Ch\":1,\"Data\":\"{\\\"StartYear\\\":2024,\\\"StartMonth\\\":3}\"}", 2);
        row("field missing", "ipc", "frmPTZControl", json("{'Type':1,'Dev':1,'Ch':1,'Data':{'Cmd':16,'IsStop':0}}"), 2);
        row("field the request lacks", "ipc", "frmPTZPreset",
            json("{'Type':1,'Dev':1,'Ch':1,'Data':{'Cmd':39,'Index':5,'Speed':3}}"), 2);
        row("talk address with StreamType", "ipc", "frmGetRtspUrl",
            json("{'Type':1,'Dev':1,'Ch':1,'Data':{'Channel':0,'AudioType':1,'Ip':'127.0.0.1','StreamType':0}}"), 2);
        row("number as text", "ipc", "frmPTZControl", json("{'Type':1,'Dev':1,'Ch':1,'Data':{'Cmd':'16','IsStop':0,'Speed':5}}"), 2);
        row("fraction for an integer", "ipc", "frmPTZPreset", json("{'Type':1,'Dev':1,'Ch':1,'Data':{'Cmd':39,'Index':1.5}}"), 2);
        row("channels as text", "nvr", "frmVideoRecordsQuery",
            json("{'Type':0,'Dev':1,'Ch':1,'Data':{'Channels':['1'],'QueryType':1,'BeginDateTime':0,'EndDateTime':9,"
                 "'QueryCondition':0}}"), 2);
        row("nested field missing", "nvr", "frmDeviceChannelName",
            json("{'Type':1,'Dev':1,'Ch':3,'Data':{'DeviceChannel':{'DeviceChanName':'Gate'}}}"), 2, 3);
        row("setting of another type", "nvr", "frmNetNtpPara", json("{'Type':1,'Ch':0,'Data':{'EnableNTP':'yes'}}"), 2);
        row("recorder time zone saved on channel 1", "nvr", "frmNetNtpPara", json("{'Type':1,'Ch':1,'Data':{'EnableNTP':0}}"), 3);
        row("card the recorder lacks", "nvr", "frmNetSetting_multi", json("{'Type':0,'Ch':-1,'Data':{'NetworkCardIdx':'7'}}"), 2, -1);
        row("card read without its index", "nvr", "frmNetSetting_multi", json("{'Type':0,'Ch':-1,'Data':{}}"), 2, -1);
        row("rights of nobody", "nvr", "frmUserRights_V2", json("{'Type':0,'Ch':1,'Data':{'UserName':'nobody'}}"), 2, -1);
        row("setting the form lacks", "ipc", "frmDevicePara", json("{'Type':1,'Dev':1,'Ch':1,'Data':{'Colour':1}}"), 2);
        row("set of nothing", "ipc", "frmNetNtpPara", json("{'Type':1,'Dev':1,'Ch':1,'Data':{}}"), 2);
        // the channel
        row("channel the camera lacks", "ipc", "frmPTZPreset", json("{'Type':1,'Dev':1,'Ch':2,'Data':{'Cmd':39,'Index':5}}"), 3);
        row("channel 0", "nvr", "frmPTZControl", json("{'Type':1,'Dev':1,'Ch':0,'Data':{'Cmd':16,'IsStop':0,'Speed':5}}"), 3);
        row("channel above the recorder's", "nvr", "frmVideoQueryByMonth",
            json("{'Type':0,'Ch':9,'Data':{'StartYear':2024,'StartMonth':3}}"), 3);
        row("fixed channel", "nvr", "frmGetRtspUrl", json("{'Type':0,'Dev':1,'Ch':2,'Data':{'Channel':2,'StreamType':0,'Ip':'x'}}"), 3);
        // read-only forms written
        row("login written", "ipc", "frmUserLogin", json("{'Type':1,'Dev':1,'Ch':1,'Data':{'ChanNum':'many'}}"), 4);
        row("login written with a number", "nvr", "frmUserLogin", json("{'Type':1,'Dev':1,'Ch':1,'Data':{'ChanNum':2}}"), 4);
        row("storage format written", "ipc", "frmGetHDFSInfo", json("{'Type':1,'Dev':1,'Ch':1,'Data':{'FsSupport':'RAW'}}"), 4);
        row("permission sent by the client", "nvr", "frmSysUpdate",
            json("{'Type':0,'Ch':1,'Data':{'FileSize':1,'PermitUpdate':0}}"), 2);
        // the camera's accounts, rights, network and video standard
        row("administrator deleted", "ipc", "frmUserManage", json("{'Type':2,'Ch':1,'Data':{'UserName':'admin'}}"), 2);
        row("unknown account deleted", "ipc", "frmUserManage", json("{'Type':2,'Ch':1,'Data':{'UserName':'Guest'}}"), 2);
        row("account added twice", "ipc", "frmUserManage",
            json("{'Type':1,'Ch':1,'Data':{'UserName':'guest','UserIndex':-1,'Priority':0,'IP':'','Password':'abcd1234',"
                 "'MACAddr':[0,0,0,0,0,0]}}"), 2);
        row("administrator added", "ipc", "frmUserManage",
            json("{'Type':1,'Ch':1,'Data':{'UserName':'root','UserIndex':-1,'Priority':2,'Password':'abcd1234'}}"), 2);
        row("administrator made an operator", "ipc", "frmUserManage",
            json("{'Type':1,'Ch':1,'Data':{'UserName':'admin','UserIndex':0,'Priority':1}}"), 2);
        row("accounts listed with Dev", "ipc", "frmUserManage", json("{'Type':0,'Dev':1,'Ch':1,'Data':{}}"), 2);
        row("rights of an unknown account", "ipc", "frmUserRights_V2",
            json("{'Type':0,'Ch':1,'Data':{'UserName':'nobody'}}"), 2);
        row("network address that is none", "ipc", "frmNetworkSettings",
            json("{'Type':1,'Ch':1,'Data':{'DVRIP':'10.0.0'}}"), 2);
        row("network written with Dev", "ipc", "frmNetworkSettings", json("{'Type':1,'Dev':1,'Ch':1,'Data':{'MTU':1400}}"), 2);
        row("standard written as read", "ipc", "frmVideoFormatPara_v2",
            json("{'Type':1,'Dev':1,'Ch':1,'Data':{'VideoFormat':0}}"), 2);
        // the recorder's storage logic
        row("disk list read with Dev", "nvr", "frmGetHDInfo", json("{'Type':0,'Dev':1,'Ch':0,'Data':{}}"), 2, -1);
        row("disk list written", "nvr", "frmGetHDInfo", json("{'Type':1,'Ch':0,'Data':{'HDInfoList':[]}}"), 4, -1);
        row("switches read on channel 0", "nvr", "frmIgnoreSmartError", json("{'Type':0,'Ch':0,'Data':'{}'}"), 3, -1);
        row("a switch the recorder lacks", "nvr", "frmIgnoreSmartError",
            json("{'Type':1,'Ch':0,'Data':{'AutoRotate':1,'Overwrite':1}}"), 2, -1);
        row("fewer loss-alarm switches than boxes", "nvr", "frmIgnoreSmartError",
            json("{'Type':2,'Ch':0,'Data':{'LostAlarmNum':2,'LostAlarmList':[1,0]}}"), 1, -1);
        row("loss-alarm count and list differ", "nvr", "frmIgnoreSmartError",
            json("{'Type':2,'Ch':0,'Data':{'LostAlarmNum':2,'LostAlarmList':[1,0,1]}}"), 1, -1);
        const QByteArray groups = "'IsAuto':0,'DiskGroupNum':2,'DiskInfo':[],'RecycleMode':1,'DiskGroupInfo':";
        row("a channel in two groups", "nvr", "frmDiskGroupInfo",
            json("{'Type':1,'Ch':0,'Data':{" + groups + "[{'Ch':[1,2]},{'Ch':[2]}]}}"), 1, -1);
        row("Ch and CH differ", "nvr", "frmDiskGroupInfo",
            json("{'Type':1,'Ch':0,'Data':{" + groups + "[{'Ch':[1],'CH':[2]}]}}"), 1, -1);
        row("a channel the recorder lacks", "nvr", "frmDiskGroupInfo",
            json("{'Type':1,'Ch':0,'Data':{" + groups + "[{'CH':[9]}]}}"), 1, -1);
        row("a disk the recorder lacks", "nvr", "frmDiskGroupInfo",
            json("{'Type':1,'Ch':0,'Data':{" + groups + "[{'DiskInfo':[{'DiskId':83886080}]}]}}"), 1, -1);
        row("a disk in two groups", "nvr", "frmDiskGroupInfo",
            json("{'Type':1,'Ch':0,'Data':{" + groups + "[{'DiskInfo':[{'DiskId':16777216}]},"
                 "{'DiskInfo':[{'DiskId':16777216}]}]}}"), 1, -1);
        row("configuration without its other members", "nvr", "frmDiskGroupInfo",
            json("{'Type':1,'Ch':0,'Data':{'IsAuto':0,'DiskGroupNum':0,'DiskGroupInfo':[],'DiskInfo':[]}}"), 2, -1);
        row("quotas above a group's capacity", "nvr", "frmDiskGroupInfo",
            json("{'Type':4,'Ch':0,'Data':{'DiskGroupNum':2,'DiskGroupInfo':[{'Ch':[1,2,3,4],'Quota':[3000000,0,0,0]},"
                 "{'Ch':[5,6,7],'Quota':[0,0,0]}]}}"), 1, -1);
        row("quotas for channels the group lacks", "nvr", "frmDiskGroupInfo",
            json("{'Type':4,'Ch':0,'Data':{'DiskGroupNum':2,'DiskGroupInfo':[{'Ch':[1,2,3],'Quota':[1,1,1]},"
                 "{'Ch':[5,6,7],'Quota':[0,0,0]}]}}"), 1, -1);
        row("quotas of one group of two", "nvr", "frmDiskGroupInfo",
            json("{'Type':4,'Ch':0,'Data':{'DiskGroupNum':1,'DiskGroupInfo':[{'Ch':[1,2,3,4],'Quota':[1,1,1,1]}]}}"), 1, -1);
    }
    void refusals()
    {
        QFETCH(QString, profile);
        QFETCH(QString, form);
        QFETCH(QByteArray, request);
        QFETCH(int, result);
        QFETCH(int, slot);
        // A refused request leaves the device as it was, which is what every row checks,
        // so the rows of one profile share a simulator.
        DeviceSim *shared = sharedSim(profile);
        QVERIFY(shared);
        DeviceSim &sim = *shared;
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        const QJsonObject login = sim.store("frmUserLogin");
        const QJsonObject before = sim.store(form, slot);
        const QJsonObject disks = sim.store("frmGetHDInfo");
        const auto reply = client.post(formUrl(sim, form), request);
        QCOMPARE(reply.status, 200L);
        QCOMPARE(replyObject(reply), (QJsonObject{{"Result", result}}));
        QVERIFY(!sim.requestsFor(form).last().toObject().value("refused").toString().isEmpty());
        QCOMPARE(sim.store(form, slot), before);
        QCOMPARE(sim.store("frmUserLogin"), login);
        QCOMPARE(sim.store("frmGetHDInfo"), disks);
    }

    // The recorder's storage logic: loss-alarm switches land in the disk list, a group's
    // channels come as "Ch" or "CH", the space adds up the group's disks and quotas, and
    // SMART values are kept per disk.
    void recorderStorageLogic()
    {
        DeviceSim sim(withProfile("nvr"));
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        auto post = [&](const char *form, int type, int ch, const QJsonValue &data) {
            const QJsonObject request{{"Type", type}, {"Ch", ch}, {"Data", data}};
            return replyObject(client.post(formUrl(sim, form), QJsonDocument(request).toJson()));
        };

        QCOMPARE(post("frmIgnoreSmartError", 2, 0, obj("{'LostAlarmNum':3,'LostAlarmList':[0,1,0]}")),
                 (QJsonObject{{"Result", 0}}));
        QList<int> enabled;
        for (const QJsonValue &d : sim.store("frmGetHDInfo").value("HDInfoList").toArray())
            enabled << d.toObject().value("DiskLostAlarmEnable").toInt();
        QCOMPARE(enabled, (QList<int>{0, 1, 0, 0})); // the third disk offers no alarm: as it was
        QCOMPARE(post("frmIgnoreSmartError", 0, 1, "{}").value("Data").toObject().value("AutoRotate").toInt(), 1);

        const QJsonObject read = post("frmDiskGroupInfo", 0, 0, QJsonObject()).value("Data").toObject();
        QVERIFY(!read.contains("Space"));
        QJsonObject config = read;
        config["DiskGroupInfo"] = QJsonArray{obj("{'CH':[8,1],'DiskInfo':[{'DiskId':67108864,'HDNo':4}],'Redundant':1}")};
        QCOMPARE(post("frmDiskGroupInfo", 1, 0, config), (QJsonObject{{"Result", 0}}));
        const QJsonObject listed = post("frmDiskGroupInfo", 0, 0, QJsonObject()).value("Data").toObject();
        QCOMPARE(listed.value("DiskGroupInfo").toArray(),
                 (QJsonArray{obj("{'Ch':[8,1],'ChNum':2,'DiskInfo':[{'DiskId':67108864,'HDNo':4}],'DiskNum':1,"
                                 "'Redundant':1}")}));
        QCOMPARE(listed.value("DiskGroupNum").toInt(), 1);
        QCOMPARE(listed.value("DiskInfo"), read.value("DiskInfo"));

        const QJsonObject space = post("frmDiskGroupInfo", 3, 0, QJsonObject()).value("Data").toObject();
        QCOMPARE(space, obj("{'DiskGroupNum':1,'DiskGroupInfo':[{'TotalSpace':3815447,'AvailSpace':0,"
                            "'GroupInChSpace':500,'GroupOutChSpace':3814947,'ManualDistribute':1,'Ch':[8,1],"
                            "'Quota':[0,500],'ChUsedSpace':[0,300],'DiskNum':1}]}"));
        QJsonObject plan = space;
        QJsonObject record = space.value("DiskGroupInfo").toArray().first().toObject();
        record["Quota"] = QJsonArray{1024, 2048};
        record["ManualDistribute"] = 0;
        plan["DiskGroupInfo"] = QJsonArray{record};
        QCOMPARE(post("frmDiskGroupInfo", 4, 0, plan), (QJsonObject{{"Result", 0}}));
        const QJsonObject after = post("frmDiskGroupInfo", 3, 0, QJsonObject()).value("Data").toObject();
        QCOMPARE(after.value("DiskGroupInfo").toArray().first().toObject().value("Quota"), QJsonValue(QJsonArray{1024, 2048}));
        QCOMPARE(after.value("DiskGroupInfo").toArray().first().toObject().value("ManualDistribute").toInt(), 0);

        auto smart = [&](int disk) {
            return post("frmGetSmartInfo", 0, 0, QJsonObject{{"CurDiskType", 0}, {"CurDiskID", disk}})
                .value("Data").toObject().value("DiskSmartAtrrList").toArray();
        };
        QCOMPARE(smart(1).size(), 18);
        QVERIFY(smart(1) != smart(2));
        QVERIFY(smart(9).isEmpty());
    }

    // The recorder's accounts: listed without passwords, added under a free name with the
    // next index, changed and deleted by name; an administrator stays. Rights follow.
    void accountsByTheRecordersLogic()
    {
        DeviceSim sim(withProfile("nvr"));
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        auto send = [&](int type, const QJsonObject &data, const char *form = "frmUserManage") {
            return replyObject(client.post(formUrl(sim, form), envelope(type, 1, data, false)));
        };
        auto names = [&] {
            QStringList out;
            for (const QJsonValue &u : send(0, {}).value("Data").toObject().value("UserInfoList").toArray()) {
                out << u.toObject().value("UserName").toString();
                if (u.toObject().contains("Password"))
                    out << "password listed";
            }
            return out;
        };
        QCOMPARE(names(), (QStringList{"admin", "default", "operator1", "operator2", "guest"}));

        const QJsonObject added{{"UserName", "night"}, {"UserIndex", -1}, {"Priority", 3}, {"IP", ""},
                                {"Password", "Night1234"}, {"MACAddr", QJsonArray{0, 0, 0, 0, 0, 0}}};
        QCOMPARE(send(1, added).value("Result").toInt(-1), 0);
        QCOMPARE(send(1, added).value("Result").toInt(-1), 1); // taken
        QJsonObject stored = sim.store("frmUserManage").value("UserInfoList").toArray().last().toObject();
        QCOMPARE(stored.value("UserIndex").toInt(), 5);
        QCOMPARE(stored.value("Password").toString(), QString("Night1234"));
        QCOMPARE(send(0, {{"UserName", "night"}}, "frmUserRights_V2").value("Data").toObject().value("RemoteRight").toArray().size(), 16);

        QJsonObject changed = added;
        changed["UserIndex"] = 9;
        changed["Priority"] = 2;
        changed["Password"] = "Other5678";
        QCOMPARE(send(1, changed).value("Result").toInt(-1), 0);
        stored = sim.store("frmUserManage").value("UserInfoList").toArray().last().toObject();
        QCOMPARE(stored.value("UserIndex").toInt(), 5);
        QCOMPARE(stored.value("Priority").toInt(), 2);
        changed["UserName"] = "nobody";
        QCOMPARE(send(1, changed).value("Result").toInt(-1), 1);

        QCOMPARE(send(2, {{"UserName", "admin"}}).value("Result").toInt(-1), 1);
        QCOMPARE(send(2, {{"UserName", "night"}}).value("Result").toInt(-1), 0);
        QCOMPARE(send(2, {{"UserName", "night"}}).value("Result").toInt(-1), 1);
        QCOMPARE(send(0, {{"UserName", "night"}}, "frmUserRights_V2").value("Result").toInt(-1), 2);
        QCOMPARE(names(), (QStringList{"admin", "default", "operator1", "operator2", "guest"}));
    }

    // A slot chosen by a member of Data: read and written apart from the others, a hidden
    // member kept but never read back.
    void slotChosenByDataMember()
    {
        DeviceSim sim(withProfile("nvr"));
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        const QString form = "frmNetSetting_multi";
        auto read = [&](const char *card) {
            return replyObject(client.post(formUrl(sim, form), envelope(0, -1, {{"NetworkCardIdx", card}}, false)))
                .value("Data").toObject();
        };
        QJsonObject second = read("1");
        QCOMPARE(second.value("DVRIP").toString(), QString("10.0.0.64"));
        second["DVRIP"] = "10.0.0.65";
        second["PPPoEPassword"] = "dial-up-secret";
        QCOMPARE(replyObject(client.post(formUrl(sim, form), envelope(1, -1, second, false))).value("Result").toInt(-1), 0);
        QCOMPARE(read("1").value("DVRIP").toString(), QString("10.0.0.65"));
        QVERIFY(!read("1").contains("PPPoEPassword"));
        QCOMPARE(sim.store(form).value("1").toObject().value("PPPoEPassword").toString(), QString("dial-up-secret"));
        QCOMPARE(read("0").value("DVRIP").toString(), QString("192.168.1.108"));
    }

    // The camera's accounts: listed without passwords, added, changed and deleted by
    // name, each with its own rights, which go with a deleted account. The video
    // standard is written as "Format" and read as "VideoFormat".
    void accountsAndRights()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        const QString users = formUrl(sim, "frmUserManage");
        const QString rights = formUrl(sim, "frmUserRights_V2");
        auto list = [&] {
            QStringList names;
            for (const QJsonValue &v : replyObject(client.post(users, json("{'Type':0,'Ch':1,'Data':{}}")))
                                           .value("Data").toObject().value("UserInfoList").toArray()) {
                const QJsonObject entry = v.toObject();
                names << entry.value("UserName").toString() + "/" + QString::number(entry.value("UserIndex").toInt());
                if (entry.contains("Password"))
                    names << "password shown";
            }
            return names;
        };
        QCOMPARE(list(), (QStringList{"admin/0", "operator/1", "guest/2"}));
        QCOMPARE(replyObject(client.post(users, json("{'Type':1,'Ch':1,'Data':{'UserName':'Viewer','UserIndex':-1,"
                                                     "'Priority':0,'IP':'','Password':'abcd1234','MACAddr':[0,0,0,0,0,0]}}"))),
                 obj("{'Result':0}"));
        QCOMPARE(list(), (QStringList{"admin/0", "operator/1", "guest/2", "Viewer/3"}));
        QCOMPARE(replyObject(client.post(rights, json("{'Type':0,'Ch':1,'Data':{'UserName':'Viewer'}}")))
                     .value("Data").toObject().value("UserName").toString(),
                 QStringLiteral("Viewer"));
        QCOMPARE(replyObject(client.post(rights, json("{'Type':1,'Ch':1,'Data':{'UserName':'Viewer','RemoteRight':[1,1]}}"))),
                 obj("{'Result':0}"));
        QCOMPARE(sim.store("frmUserRights_V2").value("Users").toObject().value("Viewer").toObject().value("RemoteRight"),
                 QJsonValue(QJsonArray{1, 1}));
        QCOMPARE(replyObject(client.post(users, json("{'Type':1,'Ch':1,'Data':{'UserName':'Viewer','UserIndex':3,"
                                                     "'Priority':1,'Password':'efgh5678'}}"))),
                 obj("{'Result':0}"));
        const QJsonArray stored = sim.store("frmUserManage").value("UserInfoList").toArray();
        QCOMPARE(stored.last().toObject().value("Password").toString(), QStringLiteral("efgh5678"));
        QCOMPARE(stored.last().toObject().value("MACAddr"), QJsonValue(QJsonArray{0, 0, 0, 0, 0, 0}));
        QCOMPARE(replyObject(client.post(users, json("{'Type':2,'Ch':1,'Data':{'UserName':'Viewer'}}"))), obj("{'Result':0}"));
        QCOMPARE(list(), (QStringList{"admin/0", "operator/1", "guest/2"}));
        QVERIFY(!sim.store("frmUserRights_V2").value("Users").toObject().contains("Viewer"));

        QCOMPARE(replyObject(client.post(formUrl(sim, "frmVideoFormatPara_v2"),
                                         json("{'Type':1,'Dev':1,'Ch':1,'Data':{'Format':0,'Fps':30}}"))),
                 obj("{'Result':0}"));
        QCOMPARE(sim.store("frmVideoFormatPara_v2"), obj("{'VideoFormat':0,'Fps':30}"));
    }

    // A write of about a megabyte is merged at once, not key by key over copies.
    void largeWriteIsMerged()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        QJsonObject settings;
        QJsonObject write;
        for (int i = 0; i < 40000; ++i) {
            const QString key = QStringLiteral("Setting%1").arg(i, 5, 10, QLatin1Char('0'));
            settings.insert(key, QStringLiteral("old value"));
            write.insert(key, QStringLiteral("new value"));
        }
        QVERIFY(sim.setStore("frmDevicePara", settings));
        const QByteArray body = envelope(1, 1, write);
        QVERIFY(body.size() > 1000000);
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        QCOMPARE(replyObject(client.post(formUrl(sim, "frmDevicePara"), body)).value("Result").toInt(-1), 0);
        QCOMPARE(sim.store("frmDevicePara"), write);
    }

    void monthMaskFollowsTheRecords()
    {
        DeviceSim::Options options;
        options.profile = "nvr";
        DeviceSim sim(options);
        QVERIFY(sim.start());
        // Local times: one span over a midnight (30th to 31st), one on the 1st.
        const qint64 acrossMidnight = QDateTime(QDate(2024, 1, 30), QTime(23, 30)).toSecsSinceEpoch();
        const qint64 onFirst = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).toSecsSinceEpoch();
        QVERIFY(sim.setStore("frmVideoRecordsQuery",
                             QJsonObject{{"Records", QJsonArray{QJsonArray{1, acrossMidnight, acrossMidnight + 3600},
                                                                QJsonArray{2, onFirst, onFirst + 60}}}}, 6));
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        auto mask = [&](int ch, int month) {
            return replyObject(client.post(formUrl(sim, "frmVideoQueryByMonth"),
                                           envelope(0, ch, QJsonObject{{"StartYear", 2024}, {"StartMonth", month}}, false)))
                .value("Data").toObject().value("QueryResult").toVariant().toLongLong();
        };
        QCOMPARE(mask(6, 1), (1LL << 0) | (1LL << 29) | (1LL << 30));
        QCOMPARE(mask(6, 2), 0LL);
        QCOMPARE(mask(5, 1), 0LL);
        // A mask the test sets answers as it stands.
        QVERIFY(sim.setStore("frmVideoQueryByMonth", QJsonObject{{"QueryResult", -1}}, 6));
        QCOMPARE(mask(6, 1), -1LL);
    }

    void actionsAreRemembered()
    {
        DeviceSim::Options options;
        options.profile = "nvr";
        DeviceSim sim(options);
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        client.post(formUrl(sim, "frmPTZTrack"), envelope(0, 4, QJsonObject{{"TrackIndex", 2}, {"Run", 1}}));
        QCOMPARE(sim.store("frmPTZTrack", 4), (QJsonObject{{"TrackIndex", 2}, {"Run", 1}}));
        QVERIFY(sim.store("frmPTZTrack", 3).isEmpty());
    }

    void cruisePathIsEditedAndRun()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        const QString url = formUrl(sim, "frmPTZCruise");
        auto points = [&] {
            const auto reply = client.post(url, envelope(0, 1, QJsonObject{{"CruisePath", 2}}));
            return replyObject(reply).value("Data").toObject().value("Cruise").toArray();
        };
        QCOMPARE(points(), QJsonArray());
        for (int preset : {3, 7, 9}) {
            const auto reply = client.post(url, envelope(1, 1, QJsonObject{{"CruisePath", 2}, {"PresetNo", preset},
                                                                           {"Dwell", 10}, {"Speed", preset}}));
            QCOMPARE(replyObject(reply).value("Result").toInt(-1), 0);
        }
        QCOMPARE(points().size(), 3);
        QCOMPARE(points()[1].toObject(), (QJsonObject{{"PresetNo", 7}, {"Dwell", 10}, {"Speed", 7}}));

        client.post(url, envelope(3, 1, QJsonObject{{"CruisePath", 2}, {"CruiseItemNo", 1}}));
        QCOMPARE(points().size(), 2);
        QCOMPARE(points()[0].toObject().value("PresetNo").toInt(), 7);
        // An item that is not there is refused.
        QVERIFY(replyObject(client.post(url, envelope(3, 1, QJsonObject{{"CruisePath", 2}, {"CruiseItemNo", 5}})))
                    .value("Result").toInt(0) != 0);
        // No cruise runs until one starts; a stop ends it, a stop of another path does not.
        QVERIFY(!sim.store("frmPTZCruise", 1).contains("Running"));
        client.post(url, envelope(4, 1, QJsonObject{{"CruisePath", 2}}));
        QCOMPARE(sim.store("frmPTZCruise", 1).value("Running").toInt(), 2);
        QCOMPARE(replyObject(client.post(url, envelope(5, 1, QJsonObject{{"CruisePath", 3}}))).value("Result").toInt(-1), 0);
        QCOMPARE(sim.store("frmPTZCruise", 1).value("Running").toInt(), 2);
        QCOMPARE(replyObject(client.post(url, envelope(5, 1, QJsonObject{{"CruisePath", 2}}))).value("Result").toInt(-1), 0);
        QVERIFY(!sim.store("frmPTZCruise", 1).contains("Running"));
        client.post(url, envelope(4, 1, QJsonObject{{"CruisePath", 2}}));
        client.post(url, envelope(3, 1, QJsonObject{{"CruisePath", 2}, {"CruiseItemNo", -1}}));
        QCOMPARE(points(), QJsonArray());
    }

    void clockFollowsSetTime()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        const QString url = formUrl(sim, "frmDeviceTimeCtrl");
        auto deviceTime = [&] {
            const QJsonArray t = replyObject(client.post(url, envelope(0, 1))).value("Data").toObject()
                                     .value("Time").toArray();
            if (t.size() != 6)
                return QDateTime();
            return QDateTime(QDate(t[0].toInt(), t[1].toInt(), t[2].toInt()),
                             QTime(t[3].toInt(), t[4].toInt(), t[5].toInt()));
        };
        // A running clock: set one hour ahead, it stays about one hour ahead.
        const QDateTime ahead = QDateTime::currentDateTime().addSecs(3600);
        const QJsonArray aheadArray{ahead.date().year(), ahead.date().month(), ahead.date().day(),
                                    ahead.time().hour(), ahead.time().minute(), ahead.time().second()};
        QCOMPARE(replyObject(client.post(url, envelope(1, 1, QJsonObject{{"Time", aheadArray}})))
                     .value("Result").toInt(-1), 0);
        QVERIFY(qAbs(QDateTime::currentDateTime().secsTo(deviceTime()) - 3600) <= 2);
        QCOMPARE(sim.store("frmDeviceTimeCtrl").value("LastSetTime").toArray(), aheadArray);

        // A clock that stands still, as tests with a fake clock want it.
        const QJsonArray fixed{2024, 3, 5, 14, 7, 9};
        QVERIFY(sim.setStore("frmDeviceTimeCtrl", QJsonObject{{"FixedTime", fixed}}));
        QCOMPARE(deviceTime(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        client.post(url, envelope(1, 1, QJsonObject{{"Time", QJsonArray{2024, 3, 5, 14, 8, 0}}}));
        QCOMPARE(deviceTime(), QDateTime(QDate(2024, 3, 5), QTime(14, 8, 0)));

        // A time that is no date is refused and changes nothing.
        QVERIFY(replyObject(client.post(url, envelope(1, 1, QJsonObject{{"Time", QJsonArray{2024, 2, 30, 0, 0, 0}}})))
                    .value("Result").toInt(0) != 0);
        QVERIFY(replyObject(client.post(url, envelope(1, 1, QJsonObject{{"Time", QJsonArray{2024, 2, 3, 0, 0}}})))
                    .value("Result").toInt(0) != 0);
        QCOMPARE(deviceTime(), QDateTime(QDate(2024, 3, 5), QTime(14, 8, 0)));
    }

    void cameraFirmwareUpgrade()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Large enough that libcurl asks for "100 Continue" before it sends the body.
        QByteArray firmware(2 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (int i = 0; i < firmware.size(); ++i)
            firmware[i] = char((i * 131) ^ (i >> 9));
        QFile file(dir.filePath("ipc_fw_v5.3.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(firmware);
        file.close();

        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        client.post(formUrl(sim, "frmChangeFileName"), envelope(1, 1, QJsonObject{{"fileName", "ipc_fw_v5.3.bin"}}));
        QCOMPARE(sim.store("frmChangeFileName").value("fileName").toString(), QString("ipc_fw_v5.3.bin"));

        CurlClient uploader("", "");
        const auto reply = uploader.upload(QStringLiteral("http://%1:%2/digest/upload").arg(sim.address()).arg(sim.httpPort()),
                                           "selfile", file.fileName());
        QCOMPARE(reply.code, CURLE_OK);
        QCOMPARE(reply.status, 200L);
        QCOMPARE(replyObject(reply).value("Result").toInt(-1), 0);

        const QJsonObject received = sim.store("upload");
        QCOMPARE(received.value("Kind").toString(), QString("firmware"));
        QCOMPARE(received.value("FileName").toString(), QString("ipc_fw_v5.3.bin"));
        QCOMPARE(received.value("Size").toInt(), firmware.size());
        QCOMPARE(received.value("Md5").toString().toLatin1(), md5Hex(firmware));
        const QJsonObject logged = sim.requestsFor("upload").last().toObject();
        QCOMPARE(logged.value("uploads").toArray().at(0).toObject().value("name").toString(), QString("selfile"));
        QCOMPARE(logged.value("uploads").toArray().at(0).toObject().value("size").toInt(), firmware.size());
        QVERIFY(!logged.contains("body"));

        QList<int> progress;
        for (int i = 0; i < 5; ++i)
            progress << replyObject(client.post(formUrl(sim, "GetProgress"), envelope(0, 1))).value("Data").toObject()
                            .value("Progress").toInt(-1);
        QCOMPARE(progress, (QList<int>{25, 50, 75, 100, 100}));
    }

    void uploadsAndTheirFaults_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("recorder upload") << "/digest/upldForm" << "file" << QJsonObject() << 200 << 0 << true << true;
        QTest::newRow("wrong part name") << "/digest/upldForm" << "selfile" << QJsonObject() << 200 << 1 << false
                                         << false;
        QTest::newRow("device refuses") << "/digest/upldForm" << "file" << QJsonObject{{"result", 6}} << 200 << 6
                                        << false << false;
        // A camera restarts only once its upgrade's progress has reached 100.
        QTest::newRow("server error") << "/digest/upload" << "selfile" << QJsonObject{{"status", 500}} << 500 << 0
                                      << true << false;
    }
    void uploadsAndTheirFaults()
    {
        QFETCH(QString, path);
        QFETCH(QString, part);
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(int, result);
        QFETCH(bool, stored);
        QFETCH(bool, restarts);
        DeviceSim::Options options;
        options.profile = "nvr";
        DeviceSim sim(options);
        QVERIFY(sim.start());
        const QString form = path.mid(QString("/digest/").size());
        if (!fault.isEmpty())
            QVERIFY(sim.setFault(form, fault));
        QTemporaryDir dir;
        QFile file(dir.filePath("nvr.pkg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("firmware bytes");
        file.close();
        CurlClient uploader("", "");
        const auto reply = uploader.upload(QStringLiteral("http://%1:%2%3").arg(sim.address()).arg(sim.httpPort()).arg(path),
                                           part, file.fileName());
        QCOMPARE(int(reply.status), status);
        QCOMPARE(replyObject(reply).value("Result").toInt(-1), result);
        // A recorder restarts 100 ms after taking a firmware file and answers nothing until
        // it is back: its log and its store are read once it is back from that restart.
        if (restarts)
            QTRY_COMPARE_WITH_TIMEOUT(sim.upgradesDone(), 1, 120000);
        QCOMPARE(sim.requestsFor(form).size(), 1);
        QCOMPARE(sim.store(form).value("Size").toInt(), stored ? 14 : 0);
    }

    void configurationImport()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        QTemporaryDir dir;
        QFile file(dir.filePath("saved.cfg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[net]\nip=10.0.0.5\n");
        file.close();
        CurlClient uploader("", "");
        const auto reply = uploader.upload(QStringLiteral("http://%1:%2/digest/upload").arg(sim.address()).arg(sim.httpPort()),
                                           "selfile", file.fileName(), {{"param", json("{'uploadType':'Config'}")}});
        QCOMPARE(replyObject(reply).value("Result").toInt(-1), 0);
        QCOMPARE(sim.store("upload").value("Kind").toString(), QString("config"));
        QCOMPARE(sim.store("upload").value("FileName").toString(), QString("saved.cfg"));
        // A configuration is no firmware: no upgrade starts.
        QCOMPARE(sim.store("GetProgress").value("Active").toBool(), false);
        const QJsonArray parts = sim.requestsFor("upload").last().toObject().value("uploads").toArray();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[1].toObject().value("value").toString(), QString(json("{'uploadType':'Config'}")));
    }

    // The import goes through Qt's multipart writer rather than libcurl's.
    void configurationImportFromQtMultipart()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        QTemporaryDir dir;
        auto *file = new QFile(dir.filePath("backup.cfg"));
        QVERIFY(file->open(QIODevice::WriteOnly));
        file->write("[video]\nfps=25\n");
        file->close();
        QVERIFY(file->open(QIODevice::ReadOnly));

        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart filePart;
        filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QVariant(QStringLiteral("form-data; name=\"selfile\"; filename=\"backup.cfg\"")));
        filePart.setBodyDevice(file);
        file->setParent(form);
        form->append(filePart);
        QHttpPart paramPart;
        paramPart.setHeader(QNetworkRequest::ContentDispositionHeader, QVariant(QStringLiteral("form-data; name=\"param\";")));
        paramPart.setBody(json("{'uploadType':'Config'}"));
        form->append(paramPart);

        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/digest/upload").arg(sim.address()).arg(sim.httpPort())));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + form->boundary());
        QNetworkReply *reply = manager.post(request, form);
        form->setParent(reply);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value("Result").toInt(-1), 0);
        delete reply;

        QCOMPARE(sim.store("upload").value("Kind").toString(), QString("config"));
        QCOMPARE(sim.store("upload").value("FileName").toString(), QString("backup.cfg"));
        QCOMPARE(sim.store("upload").value("Size").toInt(), 15);
    }

    // A new form needs a profile entry and no code.
    void profileFromAFile()
    {
        QTemporaryDir dir;
        QFile profile(dir.filePath("custom.json"));
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write(json("{'name':'custom','device':{'realm':'lab'},"
                           "'forms':{'frmUserLogin':{'data':{'ChanNum':2}},"
                           "'frmAudioPara':{'perChannel':true,'data':{'Volume':50,'Codec':'G711U'},"
                           "'channels':{'2':{'Volume':80}}}}}"));
        profile.close();
        DeviceSim::Options options;
        options.profile = profile.fileName();
        DeviceSim sim(options);
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        const QString url = formUrl(sim, "frmAudioPara");
        QCOMPARE(replyObject(client.post(url, envelope(0, 2))).value("Data").toObject(),
                 obj("{'Volume':80,'Codec':'G711U'}"));
        client.post(url, envelope(1, 1, obj("{'Volume':10}")));
        QCOMPARE(replyObject(client.post(url, envelope(0, 1))).value("Data").toObject(),
                 obj("{'Volume':10,'Codec':'G711U'}"));
        QCOMPARE(replyObject(client.post(url, envelope(0, 2))).value("Data").toObject().value("Volume").toInt(), 80);
        CurlClient fresh("admin", "admin123");
        const QByteArray challenge = fresh.post(formUrl(sim, "frmUserLogin"), envelope(0, 1)).headerLines.join('\n');
        QVERIFY(challenge.contains("realm=\"lab\""));
    }

    // A slot chosen by a "Data" member, and a write copied to the channels it marks: the
    // recorder's stream settings, one slot per stream, as the channel pages send them.
    void slotsAndCopiedWrites()
    {
        DeviceSim sim(withProfile("nvr"));
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        const QString url = formUrl(sim, "frmVideoCompressPara");
        auto para = [&](int ch, int slot) {
            return replyObject(client.post(url, envelope(0, ch, QJsonObject{{"AbilityType", slot}})))
                .value("Data").toObject().value("CompressPara").toObject();
        };
        const QJsonObject main3 = para(3, 0);
        const QJsonObject sub3 = para(3, 1);
        QCOMPARE(main3.value("Resolution").toInt(), 8);
        QCOMPARE(sub3.value("Resolution").toInt(), 1);
        QCOMPARE(para(2, 0).value("Resolution").toInt(), 5); // a channel of its own
        QList<QJsonObject> mains;
        for (int ch = 1; ch <= 8; ++ch)
            mains.append(para(ch, 0));

        // Ch 3 and the channels marked 1 (5, 8) get the write; marks past the eighth
        // channel and marks other than 1 name nothing; neither member is stored.
        QJsonObject changed = sub3;
        changed["VideoBitrate"] = 768;
        const QJsonObject write{{"AbilityType", 1},
                                {"CompressPara", changed},
                                {"CopyChannels", QJsonArray{0, 0, 0, 0, 1, 2, 0, 1, 1}}};
        QCOMPARE(replyObject(client.post(url, envelope(1, 3, write))).value("Result").toInt(-1), 0);
        for (int ch = 1; ch <= 8; ++ch) {
            const bool written = ch == 3 || ch == 5 || ch == 8;
            QCOMPARE(para(ch, 1).value("VideoBitrate").toInt(), written ? 768 : 512);
            QCOMPARE(para(ch, 0), mains.at(ch - 1)); // the other slot
        }
        QCOMPARE(sim.store("frmVideoCompressPara", 5).value("1").toObject(), (QJsonObject{{"CompressPara", changed}}));

        // A refused write leaves every channel as it was.
        const QJsonObject before = sim.store("frmVideoCompressPara", 6);
        QVERIFY(sim.setFault("frmVideoCompressPara", QJsonObject{{"result", 1}, {"count", 1}}));
        QJsonObject again = write;
        again["CopyChannels"] = QJsonArray{0, 0, 0, 0, 0, 1, 0, 0};
        QCOMPARE(replyObject(client.post(url, envelope(1, 3, again))).value("Result").toInt(), 1);
        QCOMPARE(sim.store("frmVideoCompressPara", 6), before);

        // A slot the form does not have, and the member missing.
        for (const QJsonObject &data : {QJsonObject{{"AbilityType", 2}}, QJsonObject()}) {
            QCOMPARE(replyObject(client.post(url, envelope(0, 1, data))), (QJsonObject{{"Result", 2}}));
            QVERIFY(!sim.requestsFor("frmVideoCompressPara").last().toObject().value("refused").toString().isEmpty());
        }

        // With a "settings" shape both members stand beside the settings, which are
        // checked against the chosen slot.
        QTemporaryDir dir;
        QFile profile(dir.filePath("slots.json"));
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write(json("{'answers':{'badRequest':{'body':{'Result':2}}},'forms':{'frmUserLogin':{'data':{'ChanNum':4}},"
                           "'frmLens':{'perChannel':true,'selector':'Lens','copyChannels':'Copy',"
                           "'accepts':{'types':{'0':{'data':{'Lens':'int'}},'1':'settings'}},"
                           "'data':{'0':{'Zoom':1},'1':{'Focus':5}}}}}"));
        profile.close();
        DeviceSim custom(withProfile(profile.fileName()));
        QVERIFY(custom.start());
        CurlClient other("admin", "admin123");
        const QString lens = formUrl(custom, "frmLens");
        auto answer = [&](const char *data) {
            return replyObject(other.post(lens, envelope(1, 1, obj(data)))).value("Result").toInt(-1);
        };
        QCOMPARE(answer("{'Lens':1,'Focus':7,'Copy':[0,1,0,0]}"), 0);
        QCOMPARE(answer("{'Lens':1,'Zoom':7}"), 2);      // a setting of the other slot
        QCOMPARE(answer("{'Lens':1,'Focus':7,'Copy':['x']}"), 2);
        QCOMPARE(answer("{'Lens':3,'Focus':7}"), 2);
        QCOMPARE(answer("{'Lens':1}"), 2);                // nothing to set
        QCOMPARE(custom.store("frmLens", 2), obj("{'0':{'Zoom':1},'1':{'Focus':7}}"));
        QCOMPARE(replyObject(other.post(lens, envelope(0, 2, obj("{'Lens':1}")))).value("Data").toObject(),
                 obj("{'Focus':7}"));
    }

    void startFailsCleanly_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("address");
        QTest::newRow("no such profile") << "nosuch" << "127.0.0.1";
        QTest::newRow("profile file missing") << "/nonexistent/p.json" << "127.0.0.1";
        QTest::newRow("not an address") << "ipc" << "localhost.invalid";
        for (const auto &profile : m_badProfiles)
            QTest::newRow(qPrintable(profile.first)) << profile.second << "127.0.0.1";
    }
    void startFailsCleanly()
    {
        QFETCH(QString, profile);
        QFETCH(QString, address);
        DeviceSim::Options options;
        options.profile = profile;
        options.address = address;
        // The failed start is noticed, not waited out: the start's own limit is far
        // beyond the wait, so only noticing the failure ends it in time.
        const auto started = callEnds([options] {
            DeviceSim sim(options);
            const bool ok = sim.start(60 * 60 * 1000);
            return ok || sim.isRunning() || sim.httpPort() != 0;
        });
        QCOMPARE(started, std::optional<bool>(false));
    }

    void restartKeepsAddressAndPortButNotState()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        const quint16 port = sim.httpPort();
        QVERIFY(sim.setStore("frmDevicePara", QJsonObject{{"SoftwareVersion", "patched"}}));
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1));
        QVERIFY(sim.restart());
        QCOMPARE(sim.httpPort(), port);
        QVERIFY(sim.requestLog().isEmpty());
        CurlClient again("admin", "admin123");
        QCOMPARE(logIn(again, sim), 200L);
        const auto reply = again.post(formUrl(sim, "frmDevicePara"), envelope(0, 1));
        QCOMPARE(replyObject(reply).value("Data").toObject().value("SoftwareVersion").toString(),
                 QString("V5.2.1 build 240115"));
    }

    void configurationExportAndDownload()
    {
        DeviceSim::Options options;
        options.extraArgs = QStringList{"--download-port", "0"};
        DeviceSim sim(options);
        QVERIFY(sim.start());
        QVERIFY(sim.downloadPort() != 0);
        QVERIFY(sim.downloadPort() != sim.httpPort());
        const QByteArray content("\x01\x02 binary\0 config", 17);
        QVERIFY(sim.setStore("frmExportConfig", QJsonObject{{"FileName", "cfg.bin"},
                                                            {"ContentBase64", QString::fromLatin1(content.toBase64())}}));
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        const QJsonObject data = replyObject(client.post(formUrl(sim, "frmExportConfig"), envelope(0, 1)))
                                     .value("Data").toObject();
        QCOMPARE(data.value("FileName").toString(), QString("cfg.bin"));
        QCOMPARE(data.value("FileSize").toInt(), content.size());
        QCOMPARE(data.value("Md5sum").toString().toLatin1(), md5Hex(content));

        // Served on the download port only: a client fetching it from the command port
        // gets nothing.
        CurlClient downloader("", "");
        const auto reply = downloader.get(QStringLiteral("http://%1:%2/cfg.bin").arg(sim.address()).arg(sim.downloadPort()));
        QCOMPARE(reply.status, 200L);
        QCOMPARE(reply.body, content);
        QCOMPARE(downloader.get(QStringLiteral("http://%1:%2/cfg.bin").arg(sim.address()).arg(sim.httpPort())).status,
                 404L);
        QCOMPARE(downloader.get(QStringLiteral("http://%1:%2/other.bin").arg(sim.address()).arg(sim.downloadPort())).status,
                 404L);
        QCOMPARE(sim.requestsFor("download").size(), 2);

        QVERIFY(sim.setFault("download", QJsonObject{{"truncate", true}}));
        QCOMPARE(downloader.get(QStringLiteral("http://%1:%2/cfg.bin").arg(sim.address()).arg(sim.downloadPort())).code,
                 CURLE_PARTIAL_FILE);

        // A test may ask for it on the command port as well.
        DeviceSim::Options both;
        both.extraArgs = QStringList{"--download-on-http-port"};
        DeviceSim single(both);
        QVERIFY(single.start());
        QVERIFY(single.setStore("frmExportConfig", QJsonObject{{"FileName", "cfg.bin"}, {"Content", "x"}}));
        const auto onHttp = downloader.get(QStringLiteral("http://%1:%2/cfg.bin").arg(single.address()).arg(single.httpPort()));
        QCOMPARE(onHttp.status, 200L);
        QCOMPARE(onHttp.body, QByteArray("x"));
    }

private:
    // One running simulator per profile, started on first use.
    DeviceSim *sharedSim(const QString &profile)
    {
        std::unique_ptr<DeviceSim> &sim = m_sharedSims[profile];
        if (!sim) {
            sim = std::make_unique<DeviceSim>(withProfile(profile));
            if (!sim->start()) {
                sim.reset();
                return nullptr;
            }
        }
        return sim.get();
    }

    QTemporaryDir m_dir;
    QList<QPair<QString, QString>> m_badProfiles;   // what is wrong, file
    std::map<QString, std::unique_ptr<DeviceSim>> m_sharedSims;
};

QTEST_GUILESS_MAIN(TestDeviceSimForms)
#include "tst_devicesim_forms.moc"
