// The frame of the configuration pages: the request routine's failure ladder under each
// message policy, the command envelope, forms that are read and written back, the
// first-show load, the recorder's channel choice, and a run against the simulator.
#include "BusyWindowWatch.h"
#include "ChannelSelector.h"
#include "ConfigDevices.h"
#include "ConfigPage.h"
#include "ControlBaseline.h"
#include "DeviceSim.h"
#include "FakeDevice.h"
#include "HintSeam.h"
#include "LabelTranslation.h"
#include "LanguageConfig.h"
#include "TempProgramDir.h"
#include "Translate.h"

#include <QCheckBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QJsonArray>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

Q_DECLARE_METATYPE(HintPolicy)
Q_DECLARE_METATYPE(QueryData)
Q_DECLARE_METATYPE(KeptAs)

namespace {

const QString kSerial = QStringLiteral("IPC0001");
const QString kForm = QStringLiteral("frmAutoReboot");
const QString kReadFailed = QStringLiteral("DeviceConfig.GetAutoRebootFailed");
const QString kWriteFailed = QStringLiteral("DeviceConfig.SetAutoRebootFailed");

QString text(const char *key)
{
    return key ? translate(QString::fromLatin1(key)) : QString();
}

QStringList trList(std::initializer_list<const char *> keys)
{
    QStringList out;
    for (const char *k : keys)
        out << translate(QString::fromLatin1(k));
    return out;
}

// How the fake device answers in a row of the ladder.
enum class Reply { Registered, Missing, Transport, NotJson, NotObject, ResultFailed, ResultOk, NoResult, ResultText };

void arrange(ConfigDevices &devices, const std::shared_ptr<FakeDevice> &device, Reply reply)
{
    switch (reply) {
    case Reply::Registered:
        break;
    case Reply::Missing:
        return; // not registered
    case Reply::Transport:
        device->answerFailure(QStringLiteral("*"));
        break;
    case Reply::NotJson:
        device->answerText(QStringLiteral("*"), "<html>busy</html>");
        break;
    case Reply::NotObject:
        device->answerText(QStringLiteral("*"), "[0, 1]");
        break;
    case Reply::ResultFailed:
        device->answerText(QStringLiteral("*"), R"({"Result": 1, "Data": {"Enable": 1}})");
        break;
    case Reply::ResultOk:
        device->answerText(QStringLiteral("*"), R"({"Result": 0, "Data": {"Enable": 1}})");
        break;
    case Reply::NoResult:
        device->answerText(QStringLiteral("*"), R"({"Data": {"Enable": 1}})");
        break;
    case Reply::ResultText:
        device->answerText(QStringLiteral("*"), R"({"Result": "busy", "Data": {"Enable": 1}})");
        break;
    }
    devices.add(kSerial, device);
}

// A fake device under kSerial, registered and answering as a row says, and a widget to
// own frames and messages.
struct Bench {
    explicit Bench(Reply reply = Reply::Registered, int channels = 1, int deviceType = 3)
        : device(std::make_shared<FakeDevice>(kSerial, channels, deviceType))
    {
        arrange(devices, device, reply);
    }
    ConfigDevices devices;
    std::shared_ptr<FakeDevice> device;
    QWidget owner;
};

// A channel page's widgets with the channel choice built over them, as a page's
// constructor builds it.
struct ChannelBench {
    ChannelBench()
        : frame(&page, kSerial, 2), combo(new QComboBox(&page)), copy(new QPushButton(&page)), selector(frame)
    {
        selector.init(combo, copy);
    }
    QWidget page;
    PageFrame frame;
    QComboBox *combo;
    QPushButton *copy;
    ChannelSelector selector;
};

// A page whose load reads one form and makes a connection, counting both.
class CountingPage : public ConfigPage
{
public:
    CountingPage(QWidget *parent, const QString &deviceId)
        : ConfigPage(parent, deviceId, 3)
    {
        FormBinding binding;
        binding.form = kForm;
        binding.queryData = QueryData::Object;
        binding.readFailedKey = kReadFailed;
        addForm(binding);
        m_button = new QPushButton(this);
    }

    int loads = 0;
    int clicks = 0;
    QPushButton *button() const { return m_button; }
    QTimer *firstLoadTimer() const { return findChild<QTimer *>(QStringLiteral("timer_first_load")); }

protected:
    void load() override
    {
        ++loads;
        connect(m_button, &QPushButton::clicked, this, [this] { ++clicks; });
        readForm(kForm);
    }

private:
    QPushButton *m_button;
};

// Answers the copy dialog the way a test says.
class CopyDialogStandIn
{
public:
    static int created;
    static int answer;
    static QJsonArray choice;
    static int channels;
    static QJsonArray preset;

    explicit CopyDialogStandIn(QWidget *) { ++created; }
    void initChannels(int count) { channels = count; }
    void setCopyChannels(const QJsonArray &array) { preset = array; }
    int exec() { return answer; }
    QJsonArray copyChannels() const { return choice; }
};
int CopyDialogStandIn::created = 0;
int CopyDialogStandIn::answer = 0;
QJsonArray CopyDialogStandIn::choice;
int CopyDialogStandIn::channels = -1;
QJsonArray CopyDialogStandIn::preset;

QJsonArray zeros(int n)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(0);
    return a;
}

} // namespace

Q_DECLARE_METATYPE(Reply)

class TestConfigFrame : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<TempProgramDir>(true);
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
        QVERIFY(text("DeviceConfig.SendFailed") != QLatin1String("SendFailed"));
    }

    // Each way a request can end, under each message policy: what sendRequest returns,
    // what it tells, whether anything was sent, and that the wait window came and went
    // around the command only and was gone before any message.
    void failureLadder_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<HintPolicy>("policy");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");

        struct Rung {
            const char *name;
            Reply reply;
            bool ok;
            const char *key;
        };
        const Rung rungs[] = {
            {"missing device", Reply::Missing, false, "DeviceConfig.DeviceNotExists"},
            {"transport failure", Reply::Transport, false, "DeviceConfig.SendFailed"},
            {"not JSON", Reply::NotJson, false, "DeviceConfig.CorrectFormat"},
            {"JSON, not an object", Reply::NotObject, false, "DeviceConfig.CorrectFormat"},
            {"Result 1", Reply::ResultFailed, true, nullptr},
            {"Result 0", Reply::ResultOk, true, nullptr},
            {"no Result", Reply::NoResult, true, nullptr},
        };
        struct Policy {
            const char *name;
            HintPolicy policy;
            bool flag;
            bool tells;
        };
        const Policy policies[] = {
            {"flag on", HintPolicy::ByFlag, true, true},
            {"flag off", HintPolicy::ByFlag, false, false},
            {"always, flag off", HintPolicy::Always, false, true},
            {"never, flag on", HintPolicy::Never, true, false},
        };
        for (const Rung &r : rungs)
            for (const Policy &p : policies)
                QTest::addRow("%s, %s", r.name, p.name)
                    << r.reply << p.policy << p.flag << r.ok << (p.tells ? text(r.key) : QString());
    }

    void failureLadder()
    {
        QFETCH(Reply, reply);
        QFETCH(HintPolicy, policy);
        QFETCH(bool, flag);
        QFETCH(bool, ok);
        QFETCH(QString, text);

        Bench b(reply);
        HintSeam seam;
        BusyWindowWatch busy;
        PageFrameOptions options;
        options.hints = policy;
        PageFrame frame(&b.owner, kSerial, 3, options);

        QJsonDocument document;
        QCOMPARE(frame.sendRequest(kForm, frame.envelope(0, 1, QJsonObject()), &document, flag), ok);
        QCOMPARE(frame.lastRequestAnswered(), ok); // a refusal is an answer, a lost reply is not

        QCOMPARE(seam.texts(), text.isEmpty() ? QStringList() : QStringList{text});
        const bool sent = reply != Reply::Missing;
        QCOMPARE(b.device->calls().size(), sent ? 1 : 0);
        QCOMPARE(busy.shows(), sent ? 1 : 0);
        if (sent)
            QVERIFY(b.device->calls().first().busyWindowShown);
        QVERIFY(!BusyWindowWatch::busyWindowVisible());
        for (const HintSeam::Shown &s : seam.shown()) {
            QVERIFY(!s.busyWindowShown);
            QVERIFY(!s.buttonsShown);
        }
        if (reply == Reply::NotJson)
            QVERIFY(document.isNull());
        if (ok)
            QVERIFY(document.isObject());
    }

    // "Result" decides the routines above sendRequest: only 0 or an absent "Result" is
    // success; a failure shows the caller's text; a success text never follows a
    // request without a usable reply.
    void resultAndSuccessTexts_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("Result 0") << Reply::ResultOk << true << trList({"DeviceConfig.SaveSuccess"});
        QTest::newRow("no Result") << Reply::NoResult << true << trList({"DeviceConfig.SaveSuccess"});
        QTest::newRow("Result 1") << Reply::ResultFailed << false << trList({"DeviceConfig.SetAutoRebootFailed"});
        QTest::newRow("Result not a number")
            << Reply::ResultText << false << trList({"DeviceConfig.SetAutoRebootFailed"});
        QTest::newRow("transport failure") << Reply::Transport << false << trList({"DeviceConfig.SendFailed"});
        QTest::newRow("not JSON") << Reply::NotJson << false << trList({"DeviceConfig.CorrectFormat"});
        QTest::newRow("not an object") << Reply::NotObject << false << trList({"DeviceConfig.CorrectFormat"});
        QTest::newRow("missing device") << Reply::Missing << false << trList({"DeviceConfig.DeviceNotExists"});
    }

    void resultAndSuccessTexts()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, ok);
        QFETCH(QStringList, texts);

        Bench b(reply);
        HintSeam seam;
        PageFrame frame(&b.owner, kSerial, 3);
        QCOMPARE(frame.command(kForm, frame.envelope(1, 1, QJsonObject{{"Enable", 1}}), kWriteFailed,
                               QStringLiteral("DeviceConfig.SaveSuccess")),
                 ok);
        QCOMPARE(seam.texts(), texts);

        // The same through exchange, which hands back "Data" only on success; without a
        // failure text and with the flag off it tells nothing.
        QJsonObject data{{"stale", true}};
        QCOMPARE(frame.exchange(kForm, frame.envelope(0, 1, QJsonObject()), QString(), &data, false), ok);
        QCOMPARE(data, (ok ? QJsonObject{{"Enable", 1}} : QJsonObject{{"stale", true}}));
        QCOMPARE(seam.texts(), texts);
    }

    // The envelope a page sends: "Dev" by the page's choice or the form's, and a plain
    // query's "Data" as the text "{}" or as an empty object; the text is indented JSON.
    void envelope_data()
    {
        QTest::addColumn<bool>("pageDev");
        QTest::addColumn<QueryData>("pageQuery");
        QTest::addColumn<int>("formDev");   // -1: the page's choice
        QTest::addColumn<int>("formQuery"); // -1: the page's choice, else a QueryData
        QTest::addColumn<bool>("devSent");
        QTest::addColumn<bool>("dataIsText");
        QTest::newRow("camera page") << true << QueryData::Text << -1 << -1 << true << true;
        QTest::newRow("camera page, object form") << true << QueryData::Text << -1 << int(QueryData::Object) << true
                                                  << false;
        QTest::newRow("recorder storage page") << false << QueryData::Object << -1 << -1 << false << false;
        QTest::newRow("recorder page, form with Dev") << false << QueryData::Object << 1 << -1 << true << false;
        QTest::newRow("recorder display page, text form")
            << false << QueryData::Object << -1 << int(QueryData::Text) << false << true;
        QTest::newRow("camera page, form without Dev") << true << QueryData::Text << 0 << -1 << false << true;
    }

    void envelope()
    {
        QFETCH(bool, pageDev);
        QFETCH(QueryData, pageQuery);
        QFETCH(int, formDev);
        QFETCH(int, formQuery);
        QFETCH(bool, devSent);
        QFETCH(bool, dataIsText);

        Bench b(Reply::Registered, 8, 2);
        PageFrameOptions options;
        options.sendDev = pageDev;
        options.queryData = pageQuery;
        PageFrame frame(&b.owner, kSerial, 2, options);
        FormBinding binding;
        binding.form = kForm;
        binding.ch = 3;
        if (formDev >= 0)
            binding.sendDev = formDev == 1;
        if (formQuery >= 0)
            binding.queryData = QueryData(formQuery);
        frame.addForm(binding);

        HintSeam seam;
        QVERIFY(frame.readForm(kForm));
        QVERIFY(frame.writeForm(kForm, QJsonObject{{"Enable", 1}}));
        QCOMPARE(b.device->calls().size(), 2);

        const FakeDevice::Call read = b.device->calls().at(0);
        QCOMPARE(read.form, kForm);
        QCOMPARE(read.request.value("Type").toInt(-1), 0);
        QCOMPARE(read.request.value("Ch").toInt(), 3);
        QCOMPARE(read.request.contains("Dev"), devSent);
        if (devSent)
            QCOMPARE(read.request.value("Dev").toInt(), 1);
        if (dataIsText)
            QCOMPARE(read.request.value("Data"), QJsonValue(QStringLiteral("{}")));
        else
            QCOMPARE(read.request.value("Data"), QJsonValue(QJsonObject()));
        QCOMPARE(read.json, QString::fromUtf8(QJsonDocument(read.request).toJson(QJsonDocument::Indented)));
        QCOMPARE(read.request.size(), devSent ? 4 : 3);

        const FakeDevice::Call write = b.device->calls().at(1);
        QCOMPARE(write.request.value("Type").toInt(), 1);
        QCOMPARE(write.request.value("Ch").toInt(), 3);
        QCOMPARE(write.request.contains("Dev"), devSent);
        QCOMPARE(write.request.value("Data").toObject(), (QJsonObject{{"Enable", 1}}));
    }

    // A form is written back as it was read, with only the operator's changes laid over
    // it; the kept copy sits in the holder's property in the page's chosen form.
    void writeBackKeepsUnknownKeys_data()
    {
        QTest::addColumn<KeptAs>("keptAs");
        QTest::addColumn<int>("variantType");
        QTest::newRow("variant map") << KeptAs::VariantMap << int(QMetaType::QVariantMap);
        QTest::newRow("variant hash") << KeptAs::VariantHash << int(QMetaType::QVariantHash);
        QTest::newRow("JSON object") << KeptAs::JsonObject << int(QMetaType::QJsonObject);
    }

    void writeBackKeepsUnknownKeys()
    {
        QFETCH(KeptAs, keptAs);
        QFETCH(int, variantType);

        Bench b;
        const QJsonObject read = QJsonDocument::fromJson(R"({"Enable": 0, "Day": 3, "Future": "x",
            "Time": {"Hour": 2, "Minute": 30, "Second": 0}})")
                                     .object();
        b.device->answerData(kForm, read);

        HintSeam seam;
        QWidget holder(&b.owner);
        PageFrame frame(&b.owner, kSerial, 3);
        FormBinding binding;
        binding.form = kForm;
        binding.holder = &holder;
        binding.property = "Data";
        binding.keptAs = keptAs;
        binding.writeFailedKey = kWriteFailed;
        frame.addForm(binding);

        QJsonObject data;
        QVERIFY(frame.readForm(kForm, &data));
        QCOMPARE(data, read);
        QVERIFY(frame.isFormRead(kForm));
        QCOMPARE(int(holder.property("Data").userType()), variantType);
        QCOMPARE(frame.keptData(kForm), read);

        b.device->answerData(kForm, QJsonObject());
        QVERIFY(frame.writeForm(kForm, QJsonObject{{"Enable", 1}, {"Time", QJsonObject{{"Hour", 4}}}}));
        QJsonObject expected = read;
        expected["Enable"] = 1;
        expected["Time"] = QJsonObject{{"Hour", 4}, {"Minute", 30}, {"Second", 0}};
        QCOMPARE(b.device->calls().last().request.value("Data").toObject(), expected);
        QCOMPARE(frame.keptData(kForm), expected); // the next save starts from what was sent
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
    }

    // A form whose read failed, or was never made, is not written: the page answers with
    // the form's read failure text and sends nothing. A failed write changes nothing kept.
    void writeRefusedWithoutGoodRead_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("never read") << "none";
        QTest::newRow("read got no answer") << "transport";
        QTest::newRow("read got Result 1") << "result";
        QTest::newRow("good read, then a failed read of another channel") << "reread";
    }

    void writeRefusedWithoutGoodRead()
    {
        QFETCH(QString, before);

        Bench b(Reply::Registered, 4, 2);
        PageFrame frame(&b.owner, kSerial, 2);
        FormBinding binding;
        binding.form = kForm;
        binding.readFailedKey = kReadFailed;
        binding.writeFailedKey = kWriteFailed;
        binding.readHint = false;
        frame.addForm(binding);

        {
            HintSeam quiet;
            if (before == QLatin1String("transport")) {
                b.device->answerFailure(kForm);
                QVERIFY(!frame.readForm(kForm));
            } else if (before == QLatin1String("result")) {
                b.device->answerData(kForm, QJsonObject{{"Enable", 1}}, 1);
                QVERIFY(!frame.readForm(kForm));
            } else if (before == QLatin1String("reread")) {
                b.device->answerData(kForm, QJsonObject{{"Enable", 1}});
                QVERIFY(frame.readForm(kForm, nullptr, 1));
                b.device->answerFailure(kForm);
                QVERIFY(!frame.readForm(kForm, nullptr, 2));
            }
        }
        QVERIFY(!frame.isFormRead(kForm));
        b.device->clearCalls();
        HintSeam seam;
        QVERIFY(!frame.writeForm(kForm, QJsonObject{{"Enable", 0}}));
        QVERIFY(b.device->calls().isEmpty());
        QCOMPARE(seam.texts(), trList({"DeviceConfig.GetAutoRebootFailed"}));
    }

    void failedWriteKeepsCopy()
    {
        Bench b;
        PageFrame frame(&b.owner, kSerial, 3);
        FormBinding binding;
        binding.form = kForm;
        binding.writeFailedKey = kWriteFailed;
        frame.addForm(binding);
        HintSeam seam;
        b.device->answerData(kForm, QJsonObject{{"Enable", 0}});
        QVERIFY(frame.readForm(kForm, nullptr, 1));
        b.device->answerData(kForm, QJsonObject(), 5);
        QVERIFY(!frame.writeForm(kForm, QJsonObject{{"Enable", 1}}));
        QCOMPARE(frame.keptData(kForm), (QJsonObject{{"Enable", 0}}));
        QVERIFY(frame.isFormRead(kForm));
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SetAutoRebootFailed"}));
    }

    // A page may tell an unusable answer in words of its own; a question is answered by
    // the operator's choice.
    void ownNotJsonTextAndQuestions()
    {
        Bench b(Reply::NotObject);
        HintSeam seam;
        PageFrameOptions options;
        options.notJsonKey = QStringLiteral("DeviceConfig.NetStatusCorrectFormat");
        PageFrame frame(&b.owner, kSerial, 3, options);
        QJsonDocument document;
        QVERIFY(!frame.sendRequest(kForm, frame.envelope(0, 1, QJsonObject()), &document));
        QCOMPARE(seam.texts(), trList({"DeviceConfig.NetStatusCorrectFormat"}));

        seam.queueAnswer(1);
        QVERIFY(frame.ask(QStringLiteral("Move?")));
        QVERIFY(!frame.ask(QStringLiteral("Move?")));
        QVERIFY(seam.shown().last().buttonsShown);
        QVERIFY(seam.shown().last().plainText);
        QVERIFY(PageFrame::succeeded(QJsonObject{{"Data", QJsonObject()}}));
        QVERIFY(!PageFrame::succeeded(QJsonObject{{"Result", "0"}}));
    }

    // Two slots of one form, each kept on its own: a slot's members are the "Data" of its
    // read and go beside the kept "Data" in its write, as does a copy selection; neither
    // is kept. A slot that was not read is refused with its unread text before anything
    // of a save is sent.
    void formSlots()
    {
        Bench b(Reply::Registered, 4, 2);
        HintSeam seam;
        PageFrame frame(&b.owner, kSerial, 2);
        QWidget mainHolder(&b.owner), subHolder(&b.owner);
        for (int slot : {0, 1}) {
            FormBinding binding;
            binding.form = QStringLiteral("frmVideoCompressPara");
            binding.id = slot == 0 ? QStringLiteral("main") : QStringLiteral("sub");
            binding.slot = QJsonObject{{"AbilityType", slot}};
            binding.holder = slot == 0 ? &mainHolder : &subHolder;
            binding.unreadKey = QStringLiteral("DeviceConfig.GetVideoEncodeParaFailed");
            binding.readFailedKey = kReadFailed;
            binding.writeSuccessKey.clear();
            frame.addForm(binding);
        }
        const QJsonObject para{{"CompressPara", QJsonObject{{"Resolution", 8}, {"Future", 1}}}};
        b.device->answerData(QStringLiteral("frmVideoCompressPara"), para);
        QVERIFY(frame.readForm(QStringLiteral("main"), nullptr, 3));
        QVERIFY(!frame.checkWritable(QStringLiteral("sub")));
        QCOMPARE(seam.texts(), trList({"DeviceConfig.GetVideoEncodeParaFailed"}));
        QVERIFY(!frame.writeForm(QStringLiteral("sub"), QJsonObject()));
        QCOMPARE(b.device->calls().size(), 1);
        QCOMPARE(b.device->calls().first().request.value("Data").toObject(), (QJsonObject{{"AbilityType", 0}}));
        QCOMPARE(b.device->calls().first().request.value("Ch").toInt(), 3);

        QVERIFY(frame.writeForm(QStringLiteral("main"), QJsonObject{{"CompressPara", QJsonObject{{"Resolution", 5}}}},
                                PageFrame::kFormChannel, QJsonObject{{"CopyChannels", QJsonArray{0, 1, 0, 0}}}));
        const QJsonObject written{{"AbilityType", 0},
                                  {"CompressPara", QJsonObject{{"Resolution", 5}, {"Future", 1}}},
                                  {"CopyChannels", QJsonArray{0, 1, 0, 0}}};
        QCOMPARE(b.device->calls().last().request.value("Data").toObject(), written);
        QCOMPARE(b.device->calls().last().request.value("Ch").toInt(), 3);
        QCOMPARE(frame.keptData(QStringLiteral("main")),
                 (QJsonObject{{"CompressPara", QJsonObject{{"Resolution", 5}, {"Future", 1}}}}));
        QVERIFY(frame.keptData(QStringLiteral("sub")).isEmpty());
        QCOMPARE(seam.count(), 2); // no success text for this slot
    }

    // Texts a device chose are shown as they are, never as markup.
    void messagesArePlainText()
    {
        HintSeam seam;
        QWidget owner;
        PageFrame frame(&owner, kSerial, 3);
        frame.showHint(QStringLiteral("<b>Cam</b><img src=x>"));
        QCOMPARE(seam.count(), 1);
        QCOMPARE(seam.shown().first().text, QStringLiteral("<b>Cam</b><img src=x>"));
        QVERIFY(seam.shown().first().plainText);
    }

    // A question shows Confirm and Cancel and is true only after Confirm.
    void questions()
    {
        HintSeam seam;
        QWidget owner;
        PageFrame frame(&owner, kSerial, 3);
        seam.queueAnswer(1);
        QVERIFY(frame.ask(QStringLiteral("Move <b>it</b>?")));
        seam.queueAnswer(0);
        QVERIFY(!frame.ask(QStringLiteral("Move it?")));
        QCOMPARE(seam.count(), 2);
        QVERIFY(seam.shown().first().buttonsShown);
        QVERIFY(seam.shown().first().plainText);
        QCOMPARE(seam.shown().first().text, QStringLiteral("Move <b>it</b>?"));
    }

    // The first show arms the load; it runs 500 ms later, once.
    void loadsOnceAfterFirstShow()
    {
        Bench b;
        HintSeam seam;
        QWidget dialog;
        auto *page = new CountingPage(&dialog, kSerial);
        QCOMPARE(page->firstLoadTimer()->interval(), 500);
        QVERIFY(page->firstLoadTimer()->isSingleShot());
        QVERIFY(!page->firstLoadTimer()->isActive()); // constructed: nothing armed, nothing sent

        QSignalSpy fired(page->firstLoadTimer(), &QTimer::timeout);
        dialog.show();
        QVERIFY(page->firstLoadTimer()->isActive());
        QCOMPARE(page->loads, 0);
        // The load comes with the timer's firing, not before it.
        QTRY_COMPARE_WITH_TIMEOUT(page->loads, 1, 30000);
        QCOMPARE(fired.count(), 1);
        QVERIFY(page->isLoaded());
        QCOMPARE(b.device->callsFor(kForm).size(), 1);
        QVERIFY(page->isFormRead(kForm));

        page->hide();
        page->show();
        QVERIFY(!page->firstLoadTimer()->isActive());
        QTest::qWait(20);
        QCOMPARE(page->loads, 1);
    }

    // Shown, hidden and shown again before the timer fires: one load, and what the load
    // connected is connected once. A failed load still counts as the one load.
    void showHideShowLoadsOnce()
    {
        Bench b;
        b.device->answerFailure(kForm);
        HintSeam seam;
        QWidget dialog;
        auto *page = new CountingPage(&dialog, kSerial);
        dialog.show();
        page->hide();
        page->show();
        QTimer *timer = page->firstLoadTimer();
        QVERIFY(timer->isActive());
        timer->start(0); // let it fire now
        QTRY_VERIFY(page->isLoaded());
        QTest::qWait(20);
        QCOMPARE(page->loads, 1);
        QCOMPARE(b.device->callsFor(kForm).size(), 1);
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SendFailed"}));
        QVERIFY(!page->isFormRead(kForm));

        page->button()->click();
        QCOMPARE(page->clicks, 1);
        page->hide();
        page->show();
        QVERIFY(!timer->isActive());
    }

    // A page closed before its timer fires never loads, and a page never shown never asks.
    void closedBeforeTimerSendsNothing()
    {
        Bench b;
        HintSeam seam;
        auto *dialog = new QWidget;
        new CountingPage(dialog, kSerial);
        auto *hidden = new CountingPage(nullptr, kSerial);
        dialog->show();
        QTest::qWait(100);
        delete dialog;
        QTest::qWait(600);
        QVERIFY(b.device->calls().isEmpty());
        QCOMPARE(hidden->loads, 0);
        delete hidden;
    }

    // The channel choice of a recorder's channel page.
    void channelSelector_data()
    {
        QTest::addColumn<int>("channels"); // -1: the recorder is not registered
        QTest::newRow("16 channels") << 16;
        QTest::newRow("1 channel") << 1;
        QTest::newRow("no such recorder") << -1;
    }

    void channelSelector()
    {
        QFETCH(int, channels);
        Bench b(channels >= 0 ? Reply::Registered : Reply::Missing, qMax(0, channels), 2);
        ChannelBench c;
        QComboBox *combo = c.combo;
        ChannelSelector &selector = c.selector;

        QCOMPARE(combo->count(), qMax(0, channels));
        for (int i = 0; i < combo->count(); ++i) {
            QCOMPARE(combo->itemText(i), QStringLiteral("CAM%1").arg(i + 1));
            QCOMPARE(combo->itemData(i).toInt(), i + 1);
        }
        QCOMPARE(selector.channel(), channels > 0 ? 1 : 0);
        QCOMPARE(c.copy->property("CopyChannels").isValid(), channels >= 0);
        QCOMPARE(selector.copyChannels(), zeros(qMax(0, channels)));
        if (channels > 1) {
            combo->setCurrentIndex(channels - 1);
            QCOMPARE(selector.channel(), channels);
        }
    }

    // The copy button runs the copy dialog over the kept selection; only a saved choice
    // replaces it, a channel switch resets it, and an unknown recorder opens nothing.
    void copySelection()
    {
        Bench b(Reply::Registered, 4, 2);
        ChannelBench c;
        ChannelSelector &selector = c.selector;
        QWidget *page = &c.page;

        CopyDialogStandIn::created = 0;
        CopyDialogStandIn::answer = 1;
        CopyDialogStandIn::choice = QJsonArray{1, 0, 1, 1};
        selector.editCopyChannels<CopyDialogStandIn>(page);
        QCOMPARE(CopyDialogStandIn::channels, 4);
        QCOMPARE(CopyDialogStandIn::preset, zeros(4));
        QCOMPARE(selector.copyChannels(), (QJsonArray{1, 0, 1, 1}));
        QCOMPARE(c.copy->property("CopyChannels").toList().size(), 4);

        CopyDialogStandIn::answer = 0; // closed without saving
        CopyDialogStandIn::choice = QJsonArray{0, 0, 0, 1};
        selector.editCopyChannels<CopyDialogStandIn>(page);
        QCOMPARE(CopyDialogStandIn::preset, (QJsonArray{1, 0, 1, 1}));
        QCOMPARE(selector.copyChannels(), (QJsonArray{1, 0, 1, 1}));

        selector.resetCopyChannels(); // a channel switch
        QCOMPARE(selector.copyChannels(), zeros(4));
        QCOMPARE(c.combo->count(), 4);

        selector.setCopyChannels(QJsonArray{1, 1, 1, 1});
        b.devices.remove(kSerial);
        selector.resetCopyChannels();
        QCOMPARE(selector.copyChannels(), (QJsonArray{1, 1, 1, 1}));
        selector.editCopyChannels<CopyDialogStandIn>(page);
        QCOMPARE(CopyDialogStandIn::created, 2);
    }

    // The frame against the simulated camera: a form read, written back with one change,
    // and the device's own failures; no request body reaches the log.
    void againstSimulator()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        ConfigDevices devices;
        QVERIFY(devices.addSimulated(kSerial, sim));

        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
            logged << m;
        });

        const QString form = QStringLiteral("frmNetNtpPara");
        const QJsonObject before = sim.store(form);
        QVERIFY(before.contains("NTPServer"));
        QWidget owner;
        PageFrame frame(&owner, kSerial, 3);
        FormBinding binding;
        binding.form = form;
        binding.readFailedKey = QStringLiteral("NvrConfig.GetNtpParamFailed");
        binding.writeFailedKey = QStringLiteral("NvrConfig.SetNtpParamFailed");
        frame.addForm(binding);

        HintSeam seam;
        QJsonObject data;
        QVERIFY(frame.readForm(form, &data));
        QCOMPARE(data, before);
        QVERIFY(frame.writeForm(form, QJsonObject{{"EnableNTP", 1}, {"NTPServer", "secret-pass-7731"}}));
        QJsonObject expected = before;
        expected["EnableNTP"] = 1;
        expected["NTPServer"] = "secret-pass-7731";
        QCOMPARE(sim.store(form), expected);

        QVERIFY(sim.setFault(form, QJsonObject{{"result", 3}, {"count", 1}}));
        QVERIFY(!frame.writeForm(form, QJsonObject{{"EnableNTP", 0}}));
        QCOMPARE(frame.keptData(form), expected);
        QVERIFY(sim.setFault(form, QJsonObject{{"body", "<html>"}, {"count", 1}}));
        QVERIFY(!frame.writeForm(form, QJsonObject{{"EnableNTP", 0}}));
        QVERIFY(sim.setFault(form, QJsonObject{{"body", "[3]"}, {"count", 1}}));
        QVERIFY(!frame.writeForm(form, QJsonObject{{"EnableNTP", 0}}));
        qInstallMessageHandler(previous);
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess", "NvrConfig.SetNtpParamFailed",
                                       "DeviceConfig.SendFailed", "DeviceConfig.CorrectFormat"}));
        for (const QString &line : qAsConst(logged))
            QVERIFY2(!line.contains(QStringLiteral("secret-pass-7731")), qPrintable(line));
    }

    // What the operator changed since the controls were filled: a value put back is no
    // change, a control never remembered always counts as changed.
    void controlBaseline()
    {
        QWidget page;
        auto *combo = new QComboBox(&page);
        combo->addItems({"a", "b"});
        auto *box = new QCheckBox(&page);
        auto *edit = new QLineEdit(QStringLiteral("554"), &page);
        auto *slider = new QSlider(&page);
        slider->setRange(0, 100);
        auto *time = new QTimeEdit(QTime(2, 0), &page);
        auto *never = new QLineEdit(&page);
        combo->setCurrentIndex(-1); // a value the list lacks
        slider->setValue(150);      // clamped to 100
        ControlBaseline shown;
        const QList<QWidget *> controls{combo, box, edit, slider, time};
        shown.remember(controls);
        for (QWidget *w : controls)
            QVERIFY(!shown.changed(w));
        QVERIFY(shown.changed(never));

        combo->setCurrentIndex(1);
        box->setChecked(true);
        edit->setText(QStringLiteral("8554"));
        slider->setValue(99);
        time->setTime(QTime(3, 0));
        for (QWidget *w : controls)
            QVERIFY(shown.changed(w));
        edit->setText(QStringLiteral("554"));
        box->setChecked(false);
        QVERIFY(!shown.changed(edit));
        QVERIFY(!shown.changed(box));
        shown.remember({combo});
        QVERIFY(!shown.changed(combo));
    }

    // Every label of a form is translated exactly once, also one that sits in a grid
    // layout inside a group box; other widgets keep their texts.
    void labelsTranslatedOnce()
    {
        QWidget page;
        auto *box = new QGroupBox(QStringLiteral("Box"), &page);
        auto *grid = new QGridLayout(box);
        auto *inGrid = new QLabel(QStringLiteral("IPAddress"), box);
        grid->addWidget(inGrid, 0, 0);
        auto *loose = new QLabel(QStringLiteral("Subnet.Mask"), &page);
        auto *button = new QPushButton(QStringLiteral("Save"), &page);
        translateLabels(&page);
        QCOMPARE(inGrid->text(), translate(QStringLiteral("NvrConfig.IPAddress")));
        QCOMPARE(loose->text(), QStringLiteral("Mask"));
        QCOMPARE(button->text(), QStringLiteral("Save"));
        QCOMPARE(box->title(), QStringLiteral("Box"));

        // Widgets whose captions are not their keys get the key's translation.
        auto *check = new QCheckBox(&page);
        translateTexts({{inGrid, "NvrConfig.Channel"}, {button, "Public.Save"}, {check, "DeviceConfig.ShowTime"}});
        QCOMPARE(inGrid->text(), translate(QStringLiteral("NvrConfig.Channel")));
        QCOMPARE(button->text(), translate(QStringLiteral("Public.Save")));
        QCOMPARE(check->text(), translate(QStringLiteral("DeviceConfig.ShowTime")));
    }

private:
    std::unique_ptr<TempProgramDir> m_dir;
};

QTEST_MAIN(TestConfigFrame)
#include "tst_configframe.moc"
