// The recorder's network page against the simulated recorder: the cards, the boxes that
// enable each other, the checks before a save, the object a save sends, the failures of
// each request, and the client's own record following a changed address.
#include "../database/RawDb.h"
#include "../device/RegistryFixture.h"
#include "DeviceLookup.h"
#include "LanguageConfig.h"
#include "NvrNetwork.h"
#include "NvrPageBench.h"
#include "StepClock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace nvrbench;

namespace {

// Both a read and a write of a card go out under kCard and differ only in Type: 0 reads, 1 writes.
// A fault set on kCard can therefore hit either one, so the tests choose the moment they set it.
const QString kCards = QStringLiteral("frmNetWorkCap");
const QString kCard = QStringLiteral("frmNetSetting_multi");

// The page pointer stays null until openPage() has run, and the widget accessors below search
// under it, so openPage() comes first. card() and setCard() need only the simulator and can
// prepare its store before the page makes its first read.
struct NetworkBench : Bench {
    NvrNetwork *page = nullptr;

    bool openPage()
    {
        page = open<NvrNetwork>("NETWORK", "NETWORK");
        return page;
    }
    QLineEdit *edit(const char *name) const { return child<QLineEdit>(page, name); }
    QCheckBox *box(const char *name) const { return child<QCheckBox>(page, name); }
    QComboBox *combo(const char *name) const { return child<QComboBox>(page, name); }
    QPushButton *save() const { return child<QPushButton>(page, "btn_save"); }
    // Real key events are sent because QLineEdit::setText() would bypass a validator. The old text
    // is deleted first, so an empty value leaves the field empty. A disabled widget ignores key
    // events, so a field that depends on a box can be typed into only after that box is set.
    void type(const char *field, const QString &value) const
    {
        edit(field)->selectAll();
        QTest::keyClick(edit(field), Qt::Key_Delete);
        QTest::keyClicks(edit(field), value);
    }
    // Keeps the order of requests(), which callers rely on when they take last() as the newest
    // request. A request without a Type would count as a read, because toInt() gives 0 for a
    // missing value.
    QList<QJsonObject> cardRequests(int type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : requests(kCard))
            if (r.value("Type").toInt() == type)
                out << r;
        return out;
    }
    // The card's settings as stored, without what a read never shows.
    QJsonObject card(const char *index) const
    {
        // This is a copy, so removing the password leaves the simulator's store as it was. An
        // unknown index gives an empty object.
        QJsonObject c = sim->store(kCard).value(QString::fromLatin1(index)).toObject();
        c.remove("PPPoEPassword");
        return c;
    }
    bool setCard(const char *index, const QJsonObject &changes)
    {
        // The store is written back whole, so the other cards must be read first and carried
        // along. Members of this card that are not named in the changes keep their stored values.
        QJsonObject all = sim->store(kCard);
        all[QString::fromLatin1(index)] = PageFrame::merged(all.value(QString::fromLatin1(index)).toObject(), changes);
        return sim->setStore(kCard, all);
    }
};

} // namespace

// Each test builds its own NetworkBench, so stored cards, faults and recorded requests do not
// carry over from one test or data row to the next.
class TestNvrNetwork : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<TempProgramDir>(true);
        // The expected messages are looked up by key in the language table. A failure here makes
        // Qt Test skip the test functions, so they do not run without their texts.
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
    }

    // Both lists hold the cards; the first card is read once, with its default route.
    void cardsAndFirstRead()
    {
        NetworkBench b;
        QVERIFY(b.start());
        // The default route points to the second card while the first card is the one shown. A
        // list that merely stayed on its first entry would fail the check of currentData() below.
        QVERIFY(b.setCard("0", {{"DefaultRoute", "1"}}));
        QVERIFY(b.openPage());
        // The two requests have different shapes: the card list uses channel 1 and sends Data as
        // the string "{}", while a card read uses channel -1 and sends an object with the card
        // index as a string.
        QCOMPARE(b.requests(kCards), (QList<QJsonObject>{{{"Type", 0}, {"Ch", 1}, {"Data", "{}"}}}));
        QCOMPARE(b.requests(kCard),
                 (QList<QJsonObject>{{{"Type", 0}, {"Ch", -1}, {"Data", QJsonObject{{"NetworkCardIdx", "0"}}}}}));
        for (const char *list : {"cbx_card_name", "cbx_default_router"}) {
            QCOMPARE(b.combo(list)->count(), 2);
            QCOMPARE(b.combo(list)->itemText(1), QStringLiteral("LAN2"));
            QCOMPARE(b.combo(list)->itemData(1).toString(), QStringLiteral("1"));
        }
        QCOMPARE(b.combo("cbx_default_router")->currentData().toString(), QStringLiteral("1"));
        QCOMPARE(b.edit("edit_ip_address")->text(), QStringLiteral("192.168.1.108"));
        QCOMPARE(b.edit("edit_mac")->text(), QStringLiteral("00:1A:2B:6E:7F:80"));
        QCOMPARE(b.edit("edit_http_inter_port")->text(), QStringLiteral("80"));
        QVERIFY(b.save()->isEnabled());
        QCOMPARE(child<QLabel>(b.page, "label_ip_address")->text(), text("NvrConfig.IPAddress"));
        QCOMPARE(child<QLabel>(b.page, "label_rtmp_ex_port")->text(), text("NvrConfig.RTMPExPort"));

        // Choosing a card reads it at once; the default route list reads nothing.
        b.combo("cbx_default_router")->setCurrentIndex(0);
        // The count is still the one read made while opening the page, so changing the default
        // route caused no second one.
        QCOMPARE(b.cardRequests(0).size(), 1);
        b.combo("cbx_card_name")->setCurrentIndex(1);
        QCOMPARE(b.cardRequests(0).last().value("Data").toObject(), (QJsonObject{{"NetworkCardIdx", "1"}}));
        QCOMPARE(b.edit("edit_ip_address")->text(), QStringLiteral("10.0.0.64"));
        QVERIFY(b.box("chx_dhcp")->isChecked());
        QVERIFY(b.seam.texts().isEmpty());
    }

    // DHCP, automatic DNS and PPPoE enable what depends on them, whoever sets them.
    void boxesEnableTheirFields()
    {
        NetworkBench b;
        QVERIFY(b.start());
        // The stored card has DHCP off but automatic DNS on, a state the boxes cannot be clicked
        // into. The read must show it as stored: the DNS box stays checked but disabled, and its
        // check still locks both DNS fields.
        QVERIFY(b.setCard("0", {{"UseDhcp", 0}, {"AutoGetDnsAddr", 1}}));
        QVERIFY(b.openPage());
        QVERIFY(!b.box("chx_dhcp")->isChecked());
        QVERIFY(b.box("chx_dns")->isChecked());
        QVERIFY(!b.box("chx_dns")->isEnabled());
        QVERIFY(!b.edit("edit_dns_1")->isEnabled());
        QVERIFY(!b.edit("edit_dns_2")->isEnabled());

        // Switching DHCP on only unlocks the DNS box and leaves its check alone. Switching it off
        // clears the check as well, which frees the DNS fields for typing.
        b.box("chx_dhcp")->setChecked(true);
        QVERIFY(b.box("chx_dns")->isEnabled());
        QVERIFY(b.box("chx_dns")->isChecked());
        b.box("chx_dhcp")->setChecked(false);
        QVERIFY(!b.box("chx_dns")->isChecked());
        QVERIFY(!b.box("chx_dns")->isEnabled());
        QVERIFY(b.edit("edit_dns_1")->isEnabled());
        QVERIFY(b.edit("edit_dns_2")->isEnabled());
        // The check that was cleared when DHCP went off is not restored when DHCP comes back on.
        b.box("chx_dhcp")->setChecked(true);
        QVERIFY(!b.box("chx_dns")->isChecked());
        QVERIFY(b.edit("edit_ip_address")->isEnabled()); // DHCP never disables the address

        // The simulated first card starts with PPPoE off, so the four fields are locked until the
        // box is checked.
        for (const char *field : {"edit_username", "edit_dynamic", "edit_password", "edit_confirm"})
            QVERIFY(!b.edit(field)->isEnabled());
        b.box("chx_pppoe")->setChecked(true);
        for (const char *field : {"edit_username", "edit_dynamic", "edit_password", "edit_confirm"})
            QVERIFY(b.edit(field)->isEnabled());
    }

    // The checks before a save, in their order, and what typing may leave: each failing row
    // sends nothing; each passing row sends what was typed.
    void checks_data()
    {
        // The rows start from the simulated first card, which has DHCP, automatic DNS and PPPoE
        // off. Naming a box in edits therefore switches it on.
        QTest::addColumn<QStringList>("edits"); // field=value pairs typed in order; box names toggle
        QTest::addColumn<QString>("message");   // empty: saved
        QTest::addColumn<QJsonObject>("sent");  // members the sent object must hold
        // The caption and the message are joined without a space, except for the external RTMP
        // port, whose expected text has one. The flag keeps that difference in the expected
        // strings.
        auto canNotBeNull = [](const char *caption, bool space) {
            return text(caption) + (space ? " " : "") + text("NvrConfig.CanNotBeNull");
        };
        // The caption of the field replaces the place marker in the InvalidField text.
        auto invalid = [](const char *caption) { return text("NvrConfig.InvalidField").arg(text(caption)); };
        QTest::newRow("address empty") << QStringList{"edit_ip_address="} << text("DeviceConfig.IPIsNull") << QJsonObject();
        QTest::newRow("mask empty") << QStringList{"edit_subnet_mask="} << text("DeviceConfig.NetmaskIsNull") << QJsonObject();
        QTest::newRow("gateway empty") << QStringList{"edit_gateway_address="} << text("DeviceConfig.GatewayIsNull")
                                       << QJsonObject();
        QTest::newRow("MAC empty") << QStringList{"edit_mac="} << text("DeviceConfig.MacIsNull") << QJsonObject();
        QTest::newRow("HTTP port empty") << QStringList{"edit_http_inter_port="}
                                         << canNotBeNull("NvrConfig.HTTPInterPort", false) << QJsonObject();
        QTest::newRow("external HTTP port empty") << QStringList{"edit_http_ex_port="}
                                                  << canNotBeNull("NvrConfig.HTTPExPort", false) << QJsonObject();
        QTest::newRow("RTSP port empty") << QStringList{"edit_rtsp_inter_port="}
                                         << canNotBeNull("NvrConfig.RTSPInterPort", false) << QJsonObject();
        QTest::newRow("external RTSP port empty") << QStringList{"edit_rtsp_ex_port="}
                                                  << canNotBeNull("NvrConfig.RTSPExPort", false) << QJsonObject();
        QTest::newRow("RTMP port empty") << QStringList{"edit_rtmp_inter_port="}
                                         << canNotBeNull("NvrConfig.RTMPInterPort", false) << QJsonObject();
        QTest::newRow("external RTMP port empty") << QStringList{"edit_rtmp_ex_port="}
                                                  << canNotBeNull("NvrConfig.RTMPExPort", true) << QJsonObject();
        QTest::newRow("DNS 1 empty") << QStringList{"edit_dns_1="} << text("DeviceConfig.DNS1IsNull") << QJsonObject();
        QTest::newRow("DNS 2 empty") << QStringList{"edit_dns_2="} << text("DeviceConfig.DNS2IsNull") << QJsonObject();
        // The PPPoE box comes first because the password fields are disabled, and would ignore the
        // keys, until it is checked.
        QTest::newRow("PPPoE confirmation differs")
            << QStringList{"chx_pppoe", "edit_password=Dial1234", "edit_confirm=Dial1235"}
            << text("DeviceConfig.ConfirmIsWrong") << QJsonObject();
        // The DNS field is emptied first, yet the address is reported: the order of the checks
        // decides, not the order of the edits, and only the first failure is shown.
        QTest::newRow("address and DNS empty: the address first")
            << QStringList{"edit_dns_1=", "edit_ip_address="} << text("DeviceConfig.IPIsNull") << QJsonObject();
        // Three of the four parts get past the check for an empty field, so this row and the next
        // reach the format check and its different message.
        QTest::newRow("address half typed") << QStringList{"edit_ip_address=192.168.1"}
                                            << invalid("NvrConfig.IPAddress") << QJsonObject();
        QTest::newRow("mask half typed") << QStringList{"edit_subnet_mask=255.255."}
                                         << invalid("NvrConfig.SubnetMask") << QJsonObject();
        // Port 0 and 70000 lie just outside and well outside the range 1 to 65535. Both must be
        // refused at the save; a field that cut 70000 to 7000 while typing would leave a valid
        // port and fail its row.
        QTest::newRow("port 0") << QStringList{"edit_rtsp_ex_port=0"} << invalid("NvrConfig.RTSPExPort") << QJsonObject();
        QTest::newRow("port above 65535") << QStringList{"edit_http_ex_port=70000"}
                                          << invalid("NvrConfig.HTTPExPort") << QJsonObject();
        // The expected result is a refusal, not a silent change to upper case.
        QTest::newRow("MAC in lower case cannot be typed")
            << QStringList{"edit_mac=00:1a:2b:3c:4d:5e"} << invalid("NvrConfig.MAC") << QJsonObject();
        // The dashes are sent as typed and are not turned into colons.
        QTest::newRow("MAC with dashes") << QStringList{"edit_mac=00-1A-2B-3C-4D-5E"} << QString()
                                         << QJsonObject{{"MACAddr", "00-1A-2B-3C-4D-5E"}};
        QTest::newRow("new address and DNS")
            << QStringList{"edit_ip_address=192.168.1.120", "edit_dns_1=1.1.1.1"} << QString()
            << QJsonObject{{"DVRIP", "192.168.1.120"}, {"DnsServer1IpAddr", "1.1.1.1"}};
        // The emptied fields are sent as empty strings, not left out of the object. They can still
        // be typed into after DHCP is on because DHCP does not disable them.
        QTest::newRow("DHCP on: address, mask and gateway not asked for")
            << QStringList{"chx_dhcp", "edit_gateway_address=", "edit_ip_address="} << QString()
            << QJsonObject{{"UseDhcp", 1}, {"GatewayIpAddr", ""}, {"DVRIP", ""}};
        // DNS 2 is emptied first because automatic DNS locks the field. DHCP is then switched on
        // before automatic DNS, whose box is enabled only with it.
        QTest::newRow("automatic DNS on: DNS not asked for")
            << QStringList{"edit_dns_2=", "chx_dhcp", "chx_dns"} << QString()
            << QJsonObject{{"UseDhcp", 1}, {"AutoGetDnsAddr", 1}, {"DnsServer2IpAddr", ""}};
        QTest::newRow("PPPoE with a password")
            << QStringList{"chx_pppoe", "edit_username=dsl-user", "edit_password=Dial1234", "edit_confirm=Dial1234"}
            << QString()
            << QJsonObject{{"EnablePPPOE", 1}, {"PPPoEUser", "dsl-user"}, {"PPPoEPassword", "Dial1234"}};
    }

    void checks()
    {
        QFETCH(QStringList, edits);
        QFETCH(QString, message);
        QFETCH(QJsonObject, sent);

        NetworkBench b;
        QVERIFY(b.start());
        QVERIFY(b.openPage());
        for (const QString &e : edits) {
            // The first '=' splits field and value, so "edit_mac=" gives an empty value and clears
            // the field. An entry without '=' is a box, which is toggled from its present state.
            const int eq = e.indexOf('=');
            if (eq < 0)
                b.box(e.toLatin1().constData())->toggle();
            else
                b.type(e.left(eq).toLatin1().constData(), e.mid(eq + 1));
        }
        LogCapture log;
        b.save()->click();
        if (!message.isEmpty()) {
            // The whole list is compared, so a second message after the first failed check would
            // fail the row too.
            QCOMPARE(b.seam.texts(), QStringList{message});
            QVERIFY(b.cardRequests(1).isEmpty());
            return;
        }
        QCOMPARE(b.seam.texts(), texts({"DeviceConfig.ModifySuccess"}));
        QCOMPARE(b.cardRequests(1).size(), 1);
        const QJsonObject request = b.cardRequests(1).first();
        QCOMPARE(request.value("Type").toInt(), 1);
        QCOMPARE(request.value("Ch").toInt(), -1);
        QVERIFY(!request.contains("Dev"));
        QJsonObject expected = b.card("0"); // as read, with the edits over it
        expected = PageFrame::merged(QJsonDocument::fromJson(QJsonDocument(expected).toJson()).object(), sent);
        // The whole object is compared, so a lost or added member fails as well as a wrong value.
        // card() drops PPPoEPassword and only the PPPoE row puts it back through sent, so in the
        // other rows the request must not contain that member at all.
        QCOMPARE(request.value("Data").toObject(), expected);
        QVERIFY(b.refusals(kCard).isEmpty());
        // The password must not reach the log on its way to the recorder. Only the PPPoE row types
        // it and saves, so the check has weight there.
        QVERIFY(!log.contains("Dial1234"));
    }

    // Nothing edited: the card goes back as read, with the member the page does not know
    // and without a PPPoE password; the form keeps what was saved.
    void saveKeepsWhatWasRead()
    {
        NetworkBench b;
        QVERIFY(b.start());
        // These values would not come out of the form itself: a MAC address that typing could not
        // pass, UPnP set to 2, and automatic DNS without DHCP. With nothing edited they must
        // neither block the save nor be normalised, for example 2 to 1.
        QVERIFY(b.setCard("0", {{"UseDhcp", 0}, {"AutoGetDnsAddr", 1}, {"EnableUPNP", 2}, {"MACAddr", "00.1a.2b"}}));
        QVERIFY(b.openPage());
        // Taken before the save, so the comparison is with what the page read and not with what it
        // wrote.
        const QJsonObject read = b.card("0");
        // MTU stands for a member the page does not know. Without it in the store, the comparison
        // below could not show that such members survive.
        QVERIFY(read.contains("MTU"));
        b.save()->click();
        QCOMPARE(b.cardRequests(1), (QList<QJsonObject>{{{"Type", 1}, {"Ch", -1}, {"Data", read}}}));
        // Saved twice: the second save starts from the first.
        b.type("edit_rtsp_ex_port", "8554");
        b.save()->click();
        QJsonObject second = read;
        // The port goes out as a number, although it was typed as text; a JSON string "8554" would
        // not compare equal.
        second["ExRtspPort"] = 8554;
        QCOMPARE(b.cardRequests(1).last().value("Data").toObject(), second);
        QCOMPARE(b.card("0"), second);
    }

    // A card whose read failed shows nothing and cannot be saved until a read succeeds.
    void failedCardReadEmptiesTheForm()
    {
        NetworkBench b;
        QVERIFY(b.start());
        QVERIFY(b.openPage());
        // The fault is set only after the first card has filled the form, so the test shows that
        // old values are cleared and not just that nothing was loaded.
        QVERIFY(b.sim->setFault(kCard, fault("Result 3")));
        b.combo("cbx_card_name")->setCurrentIndex(1);
        QCOMPARE(b.seam.texts(), texts({"DeviceConfig.GetNetworkFailed"}));
        for (QLineEdit *e : b.page->findChildren<QLineEdit *>())
            QVERIFY2(e->text().isEmpty(), qPrintable(e->objectName()));
        QVERIFY(!b.save()->isEnabled());
        // The slot is invoked by name because click() does nothing on a disabled button. The
        // emptied form must stop the save by itself. The message about the address also shows that
        // DHCP is no longer checked, since with DHCP on an empty address is accepted.
        QMetaObject::invokeMethod(b.page, "slot_save");
        QCOMPARE(b.seam.texts().last(), text("DeviceConfig.IPIsNull"));
        QVERIFY(b.cardRequests(1).isEmpty());
        // The fault is not cleared here: the failed read has used it up, and choosing the first
        // card makes a new read that succeeds.
        b.combo("cbx_card_name")->setCurrentIndex(0);
        QVERIFY(b.save()->isEnabled());
        QCOMPARE(b.edit("edit_ip_address")->text(), QStringLiteral("192.168.1.108"));
    }

    // Each request of the page under each fault.
    void failures_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("fault");
        // Three requests under six faults give 18 rows, named for example "card list, not JSON".
        for (const char *request : {"card list", "card read", "card write"})
            for (const char *f : {"http error", "not JSON", "not an object", "dropped", "Result 3", "no Result"})
                QTest::addRow("%s, %s", request, f) << QString::fromLatin1(request) << QString::fromLatin1(f);
    }

    void failures()
    {
        QFETCH(QString, request);
        QFETCH(QString, fault);

        NetworkBench b;
        QVERIFY(b.start());
        // A reply without a Result member counts as success, so these rows expect the normal
        // outcome. The other five faults are failures.
        const bool ok = fault == QLatin1String("no Result");
        // Where this text is not empty it is expected in place of the page's own failure message;
        // otherwise the text for the failed read or write applies.
        const QString transport = transportText(fault);
        if (request == QLatin1String("card list")) {
            // The local variable fault from QFETCH hides the function of the same name, hence the
            // qualified call. The fault has to be in place before the page opens, because the list
            // is requested then.
            QVERIFY(b.sim->setFault(kCards, nvrbench::fault(fault)));
            QVERIFY(b.openPage());
            // Silent: without the list the page shows no card.
            QVERIFY(b.seam.texts().isEmpty());
            QCOMPARE(b.combo("cbx_card_name")->count(), ok ? 2 : 0);
            QCOMPARE(b.cardRequests(0).size(), ok ? 1 : 0);
            QCOMPARE(b.save()->isEnabled(), ok);
            return;
        }
        if (request == QLatin1String("card read")) {
            QVERIFY(b.sim->setFault(kCard, nvrbench::fault(fault)));
            QVERIFY(b.openPage());
            const QString expected = ok ? QString() : !transport.isEmpty() ? transport : text("DeviceConfig.GetNetworkFailed");
            QCOMPARE(b.seam.texts(), expected.isEmpty() ? QStringList() : QStringList{expected});
            QCOMPARE(b.save()->isEnabled(), ok);
            QCOMPARE(b.edit("edit_ip_address")->text(), ok ? QStringLiteral("192.168.1.108") : QString());
            return;
        }
        QVERIFY(b.openPage());
        // Set after the page is open. Any earlier, the fault would strike the card read, which
        // uses the same request name as the write.
        QVERIFY(b.sim->setFault(kCard, nvrbench::fault(fault)));
        b.save()->click();
        const QString expected = ok ? text("DeviceConfig.ModifySuccess")
                                    : !transport.isEmpty() ? transport : text("DeviceConfig.SetNetworkFailed");
        QCOMPARE(b.seam.texts(), QStringList{expected});
    }

    // After a confirmed save the client's record follows the card it reaches the recorder
    // through: in memory, in the groups and in the database.
    void recordMoves_data()
    {
        QTest::addColumn<QString>("recordName"); // "@": named by its address
        QTest::addColumn<QString>("card");
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QString>("failure"); // "result": the write fails; "database": the update does
        QTest::addColumn<QString>("address"); // the record's address afterwards; "@": unchanged
        QTest::addColumn<int>("port");        // the record's port afterwards; 0: unchanged
        QTest::addColumn<QString>("name");    // the record's name afterwards; "@": its new address
        QTest::addColumn<QStringList>("texts");
        const QStringList saved = texts({"DeviceConfig.ModifySuccess"});
        QTest::newRow("same address") << "Hall NVR" << "0" << QStringList{"edit_rtsp_ex_port=8554"} << ""
                                      << "@" << 0 << "Hall NVR" << saved;
        QTest::newRow("address changed") << "Hall NVR" << "0" << QStringList{"edit_ip_address=127.0.0.77"} << ""
                                         << "127.0.0.77" << 0 << "Hall NVR" << saved;
        QTest::newRow("named by the old address") << "@" << "0" << QStringList{"edit_ip_address=127.0.0.77"} << ""
                                                  << "127.0.0.77" << 0 << "@" << saved;
        // The typed address belongs to a card the client does not use to reach the recorder, so
        // the save succeeds but the record stays.
        QTest::newRow("second card") << "Hall NVR" << "1" << QStringList{"edit_ip_address=127.0.0.77"} << ""
                                     << "@" << 0 << "Hall NVR" << saved;
        // With DHCP on, the typed address is sent but the record does not take it over.
        QTest::newRow("DHCP on") << "Hall NVR" << "0" << QStringList{"chx_dhcp", "edit_ip_address=127.0.0.77"} << ""
                                 << "@" << 0 << "Hall NVR" << saved;
        // The record's port follows the internal HTTP port: 8080 is expected afterwards while the
        // address stays the same.
        QTest::newRow("port only") << "Hall NVR" << "0" << QStringList{"edit_http_inter_port=8080"} << ""
                                   << "@" << 8080 << "Hall NVR" << saved;
        QTest::newRow("write refused") << "Hall NVR" << "0" << QStringList{"edit_ip_address=127.0.0.77"} << "result"
                                       << "@" << 0 << "Hall NVR" << texts({"DeviceConfig.SetNetworkFailed"});
        // The recorder has already accepted the new address, so the record in memory moves
        // although the database row cannot. Both messages are expected, the success first.
        QTest::newRow("database failure") << "Hall NVR" << "0" << QStringList{"edit_ip_address=127.0.0.77"}
                                          << "database" << "127.0.0.77" << 0 << "Hall NVR"
                                          << texts({"DeviceConfig.ModifySuccess", "NvrConfig.RecordUpdateFailed"});
    }

    void recordMoves()
    {
        QFETCH(QString, recordName);
        QFETCH(QString, card);
        QFETCH(QStringList, edits);
        QFETCH(QString, failure);
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, name);
        QFETCH(QStringList, texts);

        ScopedStepClock clock; // the pollers stay asleep
        RegistryFixture fx;
        fx.setUp();
        NetworkBench b;
        // The recorder as it started, without the bench's login: the registry logs in.
        QVERIFY(b.sim->isRunning());
        // The registry's device has not logged in: it learns the echo values as it goes.
        QVERIFY(b.sim->setProfileValue("hashPolicy", "record"));
        const QString oldAddress = b.sim->address();
        DeviceInfo record = RegistryFixture::storedRecord(serial(), b.sim.get());
        // "@" names the record by its address, the case in which a change of address must rename
        // it too.
        record.deviceName = recordName == QLatin1String("@") ? oldAddress : recordName;
        record.deviceType = 2;
        const int hall = RegistryFixture::insertGroup("Hall");
        QVERIFY(ClientDb::insertDevice(hall, record));
        DeviceRegistry *registry = DeviceRegistry::instance();
        setConfigDeviceLookup(&DeviceRegistry::lookUp);
        // Card 0 gets the address and port the simulator is really reached at, which makes it the
        // card behind the record. Card 1 gets the same port but keeps its own address, and its
        // DHCP is off, so in the "second card" row only the differing address keeps the record
        // from moving.
        QVERIFY(b.setCard("0", {{"DVRIP", oldAddress}, {"HttpPortNo", int(b.sim->httpPort())}}));
        QVERIFY(b.setCard("1", {{"UseDhcp", 0}, {"HttpPortNo", int(b.sim->httpPort())}}));

        QVERIFY(b.openPage());
        if (card == QLatin1String("1"))
            b.combo("cbx_card_name")->setCurrentIndex(1);
        for (const QString &e : edits) {
            const int eq = e.indexOf('=');
            if (eq < 0)
                b.box(e.toLatin1().constData())->toggle();
            else
                b.type(e.left(eq).toLatin1().constData(), e.mid(eq + 1));
        }
        std::unique_ptr<RawDb> raw;
        if (failure == QLatin1String("database")) {
            raw = std::make_unique<RawDb>(fx.dir->filePath(QStringLiteral("Client.db")));
            // The trigger aborts any UPDATE of the device table but lets reads through, so the
            // stored row can still be checked afterwards. It is created after the record was
            // inserted, through a separate connection to the same file.
            QVERIFY(raw->exec("CREATE TRIGGER refuse BEFORE UPDATE ON device BEGIN SELECT RAISE(ABORT, 'no'); END"));
        } else if (failure == QLatin1String("result")) {
            QVERIFY(b.sim->setFault(kCard, fault("Result 3")));
        }
        b.save()->click();
        QCOMPARE(b.seam.texts(), texts);

        const QString expectedAddress = address == QLatin1String("@") ? oldAddress : address;
        const int expectedPort = port == 0 ? int(b.sim->httpPort()) : port;
        const QString expectedName = name == QLatin1String("@") ? expectedAddress : name;
        const DeviceInfo held = DeviceRegistry::lookUp(serial())->deviceInfo();
        QCOMPARE(held.ip, expectedAddress);
        QCOMPARE(held.port, expectedPort);
        QCOMPARE(held.deviceName, expectedName);
        QCOMPARE(registry->groupNameOf(serial()), QStringLiteral("Hall"));
        const QList<DeviceInfo> stored = ClientDb::selectDevicesOfGroup(hall);
        QCOMPARE(stored.size(), 1);
        // Only the database failure makes memory and file differ. After a refused write both still
        // hold the old values, which the expected values of that row already are.
        const bool written = failure != QLatin1String("database");
        QCOMPARE(stored.first().ip, written ? expectedAddress : oldAddress);
        QCOMPARE(stored.first().port, written ? expectedPort : int(b.sim->httpPort()));
        QCOMPARE(stored.first().deviceName, written ? expectedName : record.deviceName);
        // Moving the record must leave the stored password as it was inserted.
        QCOMPARE(stored.first().passWord, record.passWord);

        // The dialog goes first, while the lookup and the registry it may use still exist. The
        // lookup is a global setting and is cleared before the fixture goes, so that later rows do
        // not inherit it. The extra database connection is closed before the teardown as well.
        delete b.dialog.data();
        setConfigDeviceLookup(nullptr);
        raw.reset();
        fx.tearDown();
    }

private:
    // A member, so that the directory outlives initTestCase() and lasts for all the tests.
    std::unique_ptr<TempProgramDir> m_dir;
};

// Provides main() with the application object that widgets need. The class is declared in this
// source file, so its moc output has to be included after it.
QTEST_MAIN(TestNvrNetwork)
#include "tst_nvrnetwork.moc"
