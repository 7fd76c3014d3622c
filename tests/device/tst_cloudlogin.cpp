// The cloud account login against a scripted OAuth endpoint on loopback and the fake
// cloud platform: the signed request, the reply's outcomes, the region and session step,
// and a login that cannot reach any platform.
#include "CallEnds.h"
#include "CloudLogin.h"
#include "DeviceHttpClient.h"
#include "FakeIotBackend.h"
#include "ScriptedHttpServer.h"
#include "TempProgramDir.h"

#include <QJsonDocument>
#include <QUrlQuery>
#include <QtTest>

using Response = ScriptedHttpServer::Response;
// QFETCH copies a column value out of a QVariant-like store, so Response has to be a known meta
// type before refusedReplies_data can use it as a column.
Q_DECLARE_METATYPE(Response)

namespace {

const char *const kClientSecret = "4a17f4a53f1e03534daa81fb98c28742";
const char *const kSignFirst = "7bjfzvvz422qfprh";
const char *const kSignSecond = "hxvvnpryzodrvufu";

// Builds a scripted answer with the object as compact JSON. The status is kept apart from the
// body, so a test can pair a body that reads as success with an HTTP error.
Response reply(const QJsonObject &body, int status = 200)
{
    Response r;
    r.status = status;
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    r.headers = {"Content-Type: application/json"};
    return r;
}

// The answer of a successful code request. With the defaults the location is present but empty,
// which makes the login fall back to the site, so "CN" serves as both.
Response granted(const QString &serverSite = QStringLiteral("CN"), const QString &location = QString())
{
    return reply({{"resultCode", 0}, {"authCode", "code-42"}, {"serverSite", serverSite}, {"location", location}});
}

// Writes a complete configuration that points the login at the scripted server, then applies the
// changes. The server has to exist first, because its port goes into the text.
QByteArray aliIotIni(quint16 port, const QMap<QString, QString> &changes = {})
{
    QMap<QString, QString> values{{"app_key", "key-1"},
                                  {"app_secret", "secret-1"},
                                  {"app_company_id", "vendor-9"},
                                  {"oauth_host", "127.0.0.1"},
                                  {"oauth_port", QString::number(port)},
                                  {"oauth_client_secret", kClientSecret},
                                  {"oauth_sign_first", kSignFirst},
                                  {"oauth_sign_second", kSignSecond}};
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // A null value drops the key, while an empty one keeps it with nothing after the equals
        // sign. {"app_key", QString()} leaves no app_key line, and {"app_secret", ""} gives
        // "app_secret=".
        if (it.value().isNull())
            values.remove(it.key());
        else
            values.insert(it.key(), it.value());
    }
    QByteArray text = "[iotconfig]\n";
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        text += it.key().toUtf8() + '=' + it.value().toUtf8() + '\n';
    return text;
}

// Arguments of the latest recorded call of an SDK function. If it was not called the result is an
// empty array, so a comparison with expected arguments fails cleanly instead of calling last() on
// an empty list.
QJsonArray argsOf(const FakeIotBackend &fake, const char *function)
{
    const QJsonArray calls = fake.calls(QLatin1String(function));
    return calls.isEmpty() ? QJsonArray() : calls.last().toObject().value("args").toArray();
}

} // namespace

using Changes = QMap<QString, QString>;

// Each test builds its own server, program directory and fake backend as locals, so nothing is
// carried over between rows except the HTTP time-outs, which are static and therefore saved and
// restored around every test.
class TestCloudLogin : public QObject
{
    Q_OBJECT

    DeviceHttpClient::Timeouts m_saved;

private slots:
    // QtTest calls init and cleanup around every data row, and cleanup also runs after a failed
    // check, so the shortened time-out of silentEndpointEndsInTime cannot leak into later tests.
    void init() { m_saved = DeviceHttpClient::timeouts(); }
    void cleanup() { DeviceHttpClient::setTimeouts(m_saved); }

    // The expected results are fixed texts rather than recomputed ones, so a change in ordering,
    // separator or hash shows up here. In both rows the state is the first signing string followed
    // by "7".
    void signature_data()
    {
        QTest::addColumn<QStringList>("params");
        // The two signing strings play different parts: second is sorted in among the parameters,
        // while first is appended after the sorted list. In the second row "m" lands between
        // "alpha" and the emoji, and "s1" comes last.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("signature");

        // Signed text: "4a1a...40cf&A1C4...C3E5&CN&Secret 1+2&code&hxvv...ufu&viewer@example.com&7bjf...prh"
        QTest::newRow("the six parameters of the code request")
            << QStringList{"code", kOAuthClientId, "viewer@example.com", "Secret 1+2", "CN", kClientSecret}
            << kSignFirst << kSignSecond << "7bjfzvvz422qfprh7" << "bdd9d050244e7953960c3ff925a1f8c88dfc7db6";
        // Signed text: "9lives&Zeta&_under&alpha&m&<U+1F600>smile&<U+FF21>wide&s1": digits and upper case
        // before lower case, and a character outside the BMP (a surrogate pair, 0xD83D...)
        // before U+FF21, as UTF-16 code units order them (code points would not).
        QTest::newRow("ordering by UTF-16 code unit")
            << QStringList{"alpha", "Zeta", "9lives", "_under", QString::fromUtf8("\xEF\xBC\xA1wide"),
                           QString::fromUtf8("\xF0\x9F\x98\x80smile")}
            << "s1" << "m" << "s17" << "fcf73536665030b0ddab0bb0802901fda722f4b6";
    }

    void signature()
    {
        QFETCH(QStringList, params);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, state);
        QFETCH(QString, signature);
        // signOAuthParams returns two entries, the state and then the signature.
        // requestCarriesSignedParameters relies on the same order when it reads entries 0 and 1.
        QCOMPARE(signOAuthParams(params, first, second), (QStringList{state, signature}));

        TempProgramDir dir;
        // The file holds just the two signing strings, so signing must work without the other
        // settings. Called without explicit strings, signOAuthParams has to take them from here
        // and reach the same result as above.
        QVERIFY(dir.writeFile("config/aliIot.ini", "[iotconfig]\noauth_sign_first=" + first.toUtf8()
                                                       + "\noauth_sign_second=" + second.toUtf8() + "\n"));
        QCOMPARE(signOAuthParams(params), (QStringList{state, signature}));
    }

    // The request as the platform sees it: every value arrives intact however it is
    // spelled, the signature covers the raw values, and the headers come in order.
    void requestCarriesSignedParameters()
    {
        ScriptedHttpServer server;
        server.enqueue(granted());
        TempProgramDir dir;
        QVERIFY(dir.writeFile("config/aliIot.ini", aliIotIni(server.port())));
        auto fake = std::make_shared<FakeIotBackend>(QJsonObject());
        ScopedIotBackend installed(fake);

        // Each of these characters has a meaning in a URL: an unescaped & would start a new
        // parameter, = would split name from value, and # would cut off the rest of the query.
        const QString account = QStringLiteral("a&b=c#d");
        // The password adds the cases that encoders often disagree on: a plus sign next to a real
        // space, a bare percent sign, and an e with acute accent that takes two bytes in UTF-8.
        // Its tail "&x=1" would appear as an extra parameter if it were not escaped.
        const QString password = QString::fromUtf8("p+w d%/\xC3\xA9?&x=1");
        QVERIFY(cloudLogin(account, password));

        QCOMPARE(server.requests().size(), 1);
        const ScriptedHttpServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        const QUrl url(QString::fromLatin1(request.path));
        QCOMPARE(url.path(), QStringLiteral("/oauth/v1/getCode"));
        // FullyDecoded undoes every percent sequence, so the comparisons below work on the values
        // a server would see and do not depend on which characters the client chose to escape.
        const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        QStringList names;
        for (const auto &item : items)
            names << item.first;
        // The full list is compared, so a missing, added or reordered parameter fails. The
        // signature travels as "encode", and the client secret as "imei".
        QCOMPARE(names, (QStringList{"response_type", "client_id", "state", "encode", "account", "password",
                                     "isoCode", "imei"}));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue("response_type", QUrl::FullyDecoded), QStringLiteral("code"));
        QCOMPARE(query.queryItemValue("client_id", QUrl::FullyDecoded), QLatin1String(kOAuthClientId));
        QCOMPARE(query.queryItemValue("account", QUrl::FullyDecoded), account);
        QCOMPARE(query.queryItemValue("password", QUrl::FullyDecoded), password);
        QCOMPARE(query.queryItemValue("isoCode", QUrl::FullyDecoded), QStringLiteral("CN"));
        QCOMPARE(query.queryItemValue("imei", QUrl::FullyDecoded), QLatin1String(kClientSecret));
        // The signature is computed from the undecoded account and password. If the login signed
        // the percent-encoded forms instead, "a&b=c#d" would give another text and "encode" would
        // differ.
        const QStringList expected = signOAuthParams(
            {"code", kOAuthClientId, account, password, "CN", kClientSecret}, kSignFirst, kSignSecond);
        QCOMPARE(query.queryItemValue("state", QUrl::FullyDecoded), expected.at(0));
        QCOMPARE(query.queryItemValue("encode", QUrl::FullyDecoded), expected.at(1));

        QStringList ours;
        // The HTTP client adds headers of its own, so the application's five are picked out by
        // name and the rest ignored. Names are matched in lower case, but the line is kept as
        // sent, so the comparison below still checks spelling and order.
        for (const QByteArray &line : request.headers) {
            const QString name = QString::fromLatin1(line.left(line.indexOf(':'))).toLower();
            if (QStringList{"client-type", "client-name", "pack-name", "version", "app-vendor"}.contains(name))
                ours << QString::fromLatin1(line);
        }
        // The last value comes from app_company_id in the configuration, and the other four are
        // the same whatever aliIotIni wrote.
        QCOMPARE(ours, (QStringList{"client-type: CMS", "client-name: windows 6.2 9200", "pack-name: ims",
                                    "version: V2.1.7", "app-vendor: vendor-9"}));

        // The session is opened with the application's identity and the granted code.
        QCOMPARE(argsOf(*fake, "ims_iot_sdk_createSessionByOauth2"),
                 (QJsonArray{"key-1", "secret-1", "code-42", "CN"}));
        cloudLogout();
        // Exactly one uninit shows that the successful login left the SDK initialised and that the
        // logout is what ended it.
        QCOMPARE(fake->calls("ims_iot_sdk_uninit").size(), 1);
    }

    // The site picks the region number: CN gives 0, SG 1, US 3 and DE 4, and anything else falls
    // back to 0. The session location is the reply's location, or the site text unchanged when the
    // location is empty.
    void regionAndLocation_data()
    {
        QTest::addColumn<QString>("serverSite");
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("region");
        QTest::addColumn<QString>("sessionLocation");

        QTest::newRow("CN") << "CN" << "" << 0 << "CN";
        QTest::newRow("SG without location") << "SG" << "" << 1 << "SG";
        QTest::newRow("US") << "US" << "" << 3 << "US";
        QTest::newRow("DE with location") << "DE" << "eu-central" << 4 << "eu-central";
        QTest::newRow("unknown site") << "JP" << "" << 0 << "JP";
        // Site names are matched by case: "sg" is treated as unknown and gets region 0, not the 1
        // of "SG", yet it still goes to the session as the location.
        QTest::newRow("lower case") << "sg" << "" << 0 << "sg";
        QTest::newRow("no site") << "" << "" << 0 << "";
        // 255 characters is the upper limit for a location. The row of 256 in refusedReplies_data
        // is the other side of the same boundary.
        QTest::newRow("longest location") << "DE" << QString(255, 'l') << 4 << QString(255, 'l');
    }

    void regionAndLocation()
    {
        QFETCH(QString, serverSite);
        QFETCH(QString, location);
        QFETCH(int, region);
        QFETCH(QString, sessionLocation);

        ScriptedHttpServer server;
        server.enqueue(granted(serverSite, location));
        TempProgramDir dir;
        QVERIFY(dir.writeFile("config/aliIot.ini", aliIotIni(server.port())));
        auto fake = std::make_shared<FakeIotBackend>(QJsonObject());
        ScopedIotBackend installed(fake);

        QVERIFY(cloudLogin("viewer", "pw"));
        QCOMPARE(argsOf(*fake, "ims_iot_sdk_setRegionType"), QJsonArray{region});
        // Entry 3 is the location, after the application key, its secret and the granted code.
        QCOMPARE(argsOf(*fake, "ims_iot_sdk_createSessionByOauth2").at(3).toString(), sessionLocation);
    }

    // A missing or incomplete configuration ends the login before anything is sent.
    void incompleteConfigurationSendsNothing_data()
    {
        QTest::addColumn<bool>("writeFile");
        // Applied to the complete configuration by aliIotIni, so each row breaks a single setting
        // and the refusal can be traced to it.
        QTest::addColumn<Changes>("changes");
        QTest::newRow("no aliIot.ini") << false << Changes{};
        QTest::newRow("no app_key") << true << Changes{{"app_key", QString()}};
        QTest::newRow("empty app_secret") << true << Changes{{"app_secret", ""}};
        QTest::newRow("no OAuth host") << true << Changes{{"oauth_host", ""}};
        // A host is expected to be a bare name or address. With a slash in it, the text would move
        // into the path of the URL and change which resource is asked for.
        QTest::newRow("host with a path") << true << Changes{{"oauth_host", "127.0.0.1/evil"}};
        // A port has 16 bits, so 65535 is the highest. Cut down to 16 bits, 70000 would quietly
        // become port 4464.
        QTest::newRow("port out of range") << true << Changes{{"oauth_port", "70000"}};
        QTest::newRow("port not a number") << true << Changes{{"oauth_port", "http"}};
        QTest::newRow("no client secret") << true << Changes{{"oauth_client_secret", QString()}};
        QTest::newRow("no first signing string") << true << Changes{{"oauth_sign_first", ""}};
        QTest::newRow("no second signing string") << true << Changes{{"oauth_sign_second", QString()}};
    }

    void incompleteConfigurationSendsNothing()
    {
        QFETCH(bool, writeFile);
        QFETCH(Changes, changes);
        ScriptedHttpServer server;
        // The server would grant a code to any request. If the login did send one, it would be
        // answered with success, and the checks below would fail rather than pass because of a
        // missing answer.
        server.setDefault(granted());
        TempProgramDir dir;
        if (writeFile)
            QVERIFY(dir.writeFile("config/aliIot.ini", aliIotIni(server.port(), changes)));
        auto fake = std::make_shared<FakeIotBackend>(QJsonObject());
        ScopedIotBackend installed(fake);

        QVERIFY(!cloudLogin("viewer", "pw"));
        QVERIFY(server.requests().isEmpty());
        // The SDK is initialised once even though the login then fails, but no session call may
        // follow.
        QCOMPARE(fake->calls("ims_iot_sdk_init").size(), 1);
        QVERIFY(fake->calls("ims_iot_sdk_createSessionByOauth2").isEmpty());
    }

    // Every reply short of a granted code ends the login before the SDK session; only
    // the number 0 is success. failure is the logged result code, empty when none is.
    void refusedReplies_data()
    {
        QTest::addColumn<Response>("response");
        // The logged form is the JSON text of the value, so the number 5 and the text "5" can be
        // told apart by the quotes. An empty entry means that refusedReplies registers no expected
        // message.
        QTest::addColumn<QString>("failure");
        // The platform reports success but grants no code: the site is taken, the login ends.
        QTest::newRow("empty authCode") << reply({{"resultCode", 0}, {"authCode", ""}, {"serverSite", "CN"}})
                                        << "";
        QTest::newRow("no authCode") << reply({{"resultCode", 0}, {"serverSite", "CN"}}) << "";
        // The rows with a bad result code carry an authCode all the same, which proves that the
        // code is not used unless the result is success.
        QTest::newRow("resultCode 5")
            << reply({{"resultCode", 5}, {"errorString", "account locked"}, {"authCode", "x"}}) << "5";
        QTest::newRow("resultCode as text")
            << reply({{"resultCode", "5"}, {"errorString", "account locked"}, {"authCode", "x"}}) << "\"5\"";
        QTest::newRow("resultCode 0 as text") << reply({{"resultCode", "0"}, {"authCode", "x"}}) << "\"0\"";
        QTest::newRow("resultCode missing") << reply({{"authCode", "x"}}) << "(missing)";
        QTest::newRow("resultCode null") << reply({{"resultCode", QJsonValue::Null}, {"authCode", "x"}}) << "null";
        // Converted to an integer, 0.5 would become 0 and pass for success, so the value has to be
        // compared as the number it is.
        QTest::newRow("resultCode fractional") << reply({{"resultCode", 0.5}, {"authCode", "x"}}) << "0.5";
        // 4294967296 is 2 to the power 32. Its low 32 bits are all zero, so narrowing it to an int
        // could also turn this failure into success.
        QTest::newRow("resultCode beyond 32 bits")
            << reply({{"resultCode", 4294967296.0}, {"authCode", "x"}}) << "4294967296";
        QTest::newRow("resultCode false") << reply({{"resultCode", false}, {"authCode", "x"}}) << "false";
        QTest::newRow("authCode with a line feed")
            << reply({{"resultCode", 0}, {"authCode", "code\n42"}}) << "";
        // The NUL is added as a QChar because a string literal would end at it, and the row would
        // then test the plain text "code".
        QTest::newRow("authCode with a NUL") << reply({{"resultCode", 0}, {"authCode", QString("code") + QChar(0)}})
                                             << "";
        // One character more than the 4096 that longestAuthCodeIsTaken accepts.
        QTest::newRow("authCode of 4097 characters")
            << reply({{"resultCode", 0}, {"authCode", QString(4097, 'c')}}) << "";
        // The location goes on to the SDK session; the site stands in for a missing one.
        QTest::newRow("location with CR/LF")
            << reply({{"resultCode", 0}, {"authCode", "x"}, {"serverSite", "DE"}, {"location", "eu\r\nX-Evil: 1"}})
            << "";
        QTest::newRow("location ending in a line feed")
            << reply({{"resultCode", 0}, {"authCode", "x"}, {"serverSite", "DE"}, {"location", "eu-central\n"}}) << "";
        QTest::newRow("location with a NUL")
            << reply({{"resultCode", 0}, {"authCode", "x"}, {"serverSite", "DE"}, {"location", QString("eu") + QChar(0)}})
            << "";
        // U+2028 breaks a line in Unicode terms but lies outside the ASCII control characters, so
        // a check for CR, LF and NUL alone would let it through.
        QTest::newRow("location with a line separator")
            << reply({{"resultCode", 0}, {"authCode", "x"}, {"serverSite", "DE"}, {"location", QString("eu") + QChar(0x2028)}})
            << "";
        QTest::newRow("location of 256 bytes")
            << reply({{"resultCode", 0}, {"authCode", "x"}, {"serverSite", "DE"}, {"location", QString(256, 'l')}})
            << "";
        // There is no location here, so the site takes its place and has to pass the same checks.
        // The site is refused although it begins with a known region name.
        QTest::newRow("site with CR/LF standing in for the location")
            << reply({{"resultCode", 0}, {"authCode", "x"}, {"serverSite", "SG\r\n"}}) << "";
        QTest::newRow("empty object") << reply({}) << "";
        Response notJson;
        notJson.body = "<html>gateway</html>";
        QTest::newRow("not JSON") << notJson << "";
        // The body alone would be a success, so the HTTP status must decide before the body
        // counts.
        QTest::newRow("HTTP error") << reply({{"resultCode", 0}, {"authCode", "x"}}, 500) << "";
    }

    // Sends each reply through two paths: GetOAuthCode directly, to see its outputs, and then the
    // whole login, to see that the SDK steps are not reached.
    void refusedReplies()
    {
        QFETCH(Response, response);
        QFETCH(QString, failure);
        ScriptedHttpServer server;
        server.enqueue(response);
        TempProgramDir dir;
        QVERIFY(dir.writeFile("config/aliIot.ini", aliIotIni(server.port())));
        auto fake = std::make_shared<FakeIotBackend>(QJsonObject());
        ScopedIotBackend installed(fake);

        // ignoreMessage has to be set up before the message is logged, each registration is used
        // up by one message, and one left unused fails the test. That is why this runs again
        // before the second call.
        const auto expectLog = [&] {
            if (failure.isEmpty())
                return;
            const QByteArray line = "GetOAuthCode failed resultCode = " + failure.toUtf8();
            QTest::ignoreMessage(QtDebugMsg, line.constData());
            // The reply's own error text is expected word for word. When it has no errorString,
            // the expected line ends right after the space.
            const QByteArray why = "GetOAuthCode errorString "
                                   + QJsonDocument::fromJson(response.body).object().value("errorString").toString().toUtf8();
            QTest::ignoreMessage(QtDebugMsg, why.constData());
        };
        expectLog();
        // The marker text tells an output that was left alone from one that was overwritten with
        // an empty string.
        QString location = QStringLiteral("untouched");
        QString site = QStringLiteral("untouched");
        QCOMPARE(GetOAuthCode("viewer", "pw", "CN", &location, &site), QString());
        // Holds for the two rows that name the site "CN" but grant no code. There both outputs are
        // filled in, the location from the site, even though the returned code is empty. In the
        // other rows they must keep their marker.
        const bool reportedSuccess = QJsonDocument::fromJson(response.body).object().value("serverSite") == "CN";
        QCOMPARE(location, reportedSuccess ? QStringLiteral("CN") : QStringLiteral("untouched"));
        QCOMPARE(site, reportedSuccess ? QStringLiteral("CN") : QStringLiteral("untouched"));

        // The first call used up the queued reply, so the login needs its own copy.
        server.enqueue(response);
        expectLog();
        QVERIFY(!cloudLogin("viewer", "pw"));
        QVERIFY(fake->calls("ims_iot_sdk_setRegionType").isEmpty());
        QVERIFY(fake->calls("ims_iot_sdk_createSessionByOauth2").isEmpty());
    }

    // The longest code taken is granted as sent.
    void longestAuthCodeIsTaken()
    {
        ScriptedHttpServer server;
        const QString code(4096, 'c');
        server.enqueue(reply({{"resultCode", 0}, {"authCode", code}, {"serverSite", "CN"}}));
        TempProgramDir dir;
        QVERIFY(dir.writeFile("config/aliIot.ini", aliIotIni(server.port())));
        // Null is accepted for both outputs when the caller wants just the code.
        QCOMPARE(GetOAuthCode("viewer", "pw", "CN", nullptr, nullptr), code);
    }

    // Here the code request succeeds and the SDK says no. The order of steps shows in
    // sessionTried: the region is set first, and when it is refused no session is attempted.
    void sdkRefusals_data()
    {
        QTest::addColumn<QJsonObject>("fixture");
        QTest::addColumn<bool>("sessionTried");
        QTest::newRow("region refused") << QJsonObject{{"regionRefused", true}} << false;
        QTest::newRow("session refused") << QJsonObject{{"session", QJsonObject{{"refuse", true}}}} << true;
        // The fake accepts "code-7" while the server grants "code-42", so the session call is made
        // and refused because of the code it carries.
        QTest::newRow("another code expected")
            << QJsonObject{{"session", QJsonObject{{"authCode", "code-7"}}}} << true;
    }

    void sdkRefusals()
    {
        QFETCH(QJsonObject, fixture);
        QFETCH(bool, sessionTried);
        ScriptedHttpServer server;
        server.enqueue(granted());
        TempProgramDir dir;
        QVERIFY(dir.writeFile("config/aliIot.ini", aliIotIni(server.port())));
        auto fake = std::make_shared<FakeIotBackend>(fixture);
        ScopedIotBackend installed(fake);

        QVERIFY(!cloudLogin("viewer", "pw"));
        QCOMPARE(fake->calls("ims_iot_sdk_createSessionByOauth2").size(), sessionTried ? 1 : 0);
    }

    // The endpoint never answers: the login gives up after the request time-out.
    void silentEndpointEndsInTime()
    {
        // Starts from the current values and changes one field, so the other time-outs stay as
        // they were. cleanup puts the original set back.
        DeviceHttpClient::Timeouts t = DeviceHttpClient::timeouts();
        t.requestMs = 300;
        DeviceHttpClient::setTimeouts(t);
        ScriptedHttpServer server;
        Response stall;
        stall.stallBeforeHeaders = true;
        server.enqueue(stall);
        TempProgramDir dir;
        QVERIFY(dir.writeFile("config/aliIot.ini", aliIotIni(server.port())));
        auto fake = std::make_shared<FakeIotBackend>(QJsonObject());
        ScopedIotBackend installed(fake);

        // Ends by the request time-out: the endpoint itself never lets go.
        QCOMPARE(callEnds([] { return cloudLogin("viewer", "pw"); }), std::optional<bool>(false));
        QVERIFY(fake->calls("ims_iot_sdk_createSessionByOauth2").isEmpty());
    }

    // The build's own backend: the code request may succeed, the SDK never does, and the
    // login ends at once. With the shipped aliIot.ini nothing is even sent.
    void defaultBackendFailsPromptly()
    {
        ScriptedHttpServer server;
        server.setDefault(granted());
        TempProgramDir dir;
        QVERIFY(dir.writeFile("config/aliIot.ini", aliIotIni(server.port())));
        ScopedIotBackend installed(nullptr);

        QCOMPARE(callEnds([] { return cloudLogin("viewer", "pw"); }), std::optional<bool>(false));
        // One request means that the login got as far as asking for a code, so the failure came
        // from the SDK step and not from the configuration.
        QCOMPARE(server.requests().size(), 1);

        QFile shipped(sourceResourcesDir() + "/config/aliIot.ini");
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        // Replaces the configuration in place after a login has already used it. The next login
        // must read the file afresh, because with the earlier settings it would send a second
        // request.
        QVERIFY(dir.writeFile("config/aliIot.ini", shipped.readAll()));
        QVERIFY(!cloudLogin("viewer", "pw"));
        // Still the one request from the first login.
        QCOMPARE(server.requests().size(), 1);
        cloudLogout();
    }
};

// Runs the tests with a QCoreApplication, which gives sockets and timers an event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestCloudLogin)
#include "tst_cloudlogin.moc"
