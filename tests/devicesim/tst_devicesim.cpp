/*
 * Drives a simulated device over HTTP and checks its digest login, hash headers, stored settings,
 * injected faults and connection handling. Tests that talk to a device start their own DeviceSim,
 * so faults, stores and logs do not carry over from one test to the next. Requests go through
 * CurlClient or, where exact bytes or timing matter, through a raw QTcpSocket, and many tests then
 * compare the answer with the simulator's own request log. The default profile requires the hash
 * headers, so a client normally logs in before it uses another form, while raw requests write the
 * three lines out.
 */
#include "CurlClient.h"
#include "DeviceSim.h"
#include "SimTestUtil.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>


using namespace simtest;

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name, which then runs once per row, with a new
// simulator for that row.
class TestDeviceSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Global setup has to come before the first easy handle. The clients are locals of the
        // test functions, so they are gone when cleanupTestCase() tears libcurl down.
        curl_global_init(CURL_GLOBAL_ALL);
    }
    void cleanupTestCase()
    {
        curl_global_cleanup();
    }

    void digestLoginIsAcceptedAndHandsOutHashes()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        // One post() makes two exchanges here: libcurl first asks without credentials, receives a
        // 401 with a nonce, and repeats the request with the digest answer. The status is that of
        // the second response, while headerLines holds the lines of both.
        const auto reply = client.post(formUrl(sim, "frmUserLogin"), envelope(0, 1));
        QCOMPARE(reply.code, CURLE_OK);
        QCOMPARE(reply.status, 200L);
        const QJsonObject answer = replyObject(reply);
        // The default of -1 matters: a missing or non-numeric "Result" would otherwise read as 0,
        // which is the success value.
        QCOMPARE(answer.value("Result").toInt(-1), 0);
        QCOMPARE(answer.value("Data").toObject().value("ChanNum").toInt(), 1);
        QCOMPARE(answer.value("Data").toObject().value("DVRType").toInt(), 3);
        QVERIFY(!answer.value("Data").toObject().value("SerialNumber").toString().isEmpty());
        // Written exactly as the client matches them: upper case, "NAME: value".
        QVERIFY(reply.headerLines.contains("S-HASH: s7f3a9c21"));
        QVERIFY(reply.headerLines.contains("C-HASH: c40b1e88d"));
        QVERIFY(reply.headerLines.contains("X-HASH: x9d2e7a14"));

        const QJsonArray log = sim.requestLog();
        QCOMPARE(log.size(), 2);   // the challenge, then the authenticated request
        QCOMPARE(log[0].toObject().value("status").toInt(), 401);
        QCOMPARE(log[0].toObject().value("auth").toString(), QString("challenge"));
        QCOMPARE(log[1].toObject().value("auth").toString(), QString("ok"));
        // requestsFor() leaves the challenge out, although requestLog() has it. Tests can
        // therefore count the requests a form really handled without allowing for digest round
        // trips.
        QCOMPARE(sim.requestsFor("frmUserLogin").size(), 1);
    }

    void badCredentialsAreRefused_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // The first two rows change one half of the default login admin/admin123; "admin124"
        // differs in its last character alone. The empty password still makes libcurl send a
        // digest answer, built from an empty string.
        QTest::newRow("wrong password") << "admin" << "admin124";
        QTest::newRow("wrong user") << "root" << "admin123";
        QTest::newRow("empty password") << "admin" << "";
    }
    void badCredentialsAreRefused()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        DeviceSim sim;
        QVERIFY(sim.start());
        CurlClient client(user, password);
        const auto reply = client.post(formUrl(sim, "frmUserLogin"), envelope(0, 1));
        // An HTTP refusal is still a completed transfer for libcurl, so the code is CURLE_OK and
        // the refusal shows in the status alone.
        QCOMPARE(reply.code, CURLE_OK);
        QCOMPARE(reply.status, 401L);
        // A request with a wrong digest does not reach the form, so it has to be looked for in the
        // full log, where its last entry is marked "rejected".
        QVERIFY(sim.requestsFor("frmUserLogin").isEmpty());
        const QJsonArray log = sim.requestLog();
        QVERIFY(!log.isEmpty());
        QCOMPARE(log.last().toObject().value("auth").toString(), QString("rejected"));
    }

    void credentialsComeFromTheCommandLine()
    {
        DeviceSim::Options options;
        options.user = "operator";
        // The colon and the space are part of the case. libcurl cuts "operator:s3cret:with colon"
        // at the first colon, so the rest, with its own colon, arrives whole as the password.
        options.password = "s3cret:with colon";
        DeviceSim sim(options);
        QVERIFY(sim.start());
        CurlClient good("operator", "s3cret:with colon");
        QCOMPARE(good.post(formUrl(sim, "frmUserLogin"), envelope(0, 1)).status, 200L);
        // Setting other credentials replaces the default account, so the default login no longer
        // gets in.
        CurlClient old("admin", "admin123");
        QCOMPARE(old.post(formUrl(sim, "frmUserLogin"), envelope(0, 1)).status, 401L);
    }

    void staleNonceIsRenewedWithoutAskingAgain()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        QCOMPARE(client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1)).status, 200L);
        // The handle now answers the next request with the nonce it holds, count 2.
        QCOMPARE(client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1)).status, 200L);
        // From here the nonce held by the client's handle is no longer accepted. The log is then
        // cleared so that the two entries counted below belong to the next post alone.
        QVERIFY(sim.expireNonces());
        sim.clearLog();
        // libcurl sends the old nonce, gets a 401 with a new one, and repeats the request inside
        // the same call. The "stale=true" mark is what tells it that the password was right and
        // another try is worthwhile; the caller sees just the final 200.
        const auto reply = client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1));
        QCOMPARE(reply.status, 200L);
        bool sawStaleChallenge = false;
        // The challenge belongs to the first of two responses, so all header lines are searched;
        // Reply::header() would look at the last response and miss it.
        for (const QByteArray &line : reply.headerLines) {
            if (line.startsWith("WWW-Authenticate:") && line.contains("stale=true"))
                sawStaleChallenge = true;
        }
        QVERIFY(sawStaleChallenge);
        const QJsonArray log = sim.requestLog();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].toObject().value("auth").toString(), QString("stale"));
        QCOMPARE(log[1].toObject().value("auth").toString(), QString("ok"));
    }

    void replayedNonceCountIsRefused()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        QCOMPARE(client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1)).status, 200L);
        // The log supplies the exact Authorization header of a request that was accepted, with its
        // nonce, count and digest response.
        const QJsonObject accepted = sim.requestsFor("frmDevicePara").last().toObject();
        const QByteArray authorization =
            accepted.value("headers").toObject().value("Authorization").toString().toUtf8();
        const QByteArray body = accepted.value("body").toString().toUtf8();
        // The digest covers the method and the path, so both must match the logged request for the
        // response value to stay valid. Host is not covered and may differ. What remains to refuse
        // is the reused nonce count, as the reason in the log confirms.
        const QByteArray replay = "POST /digest/frmDevicePara HTTP/1.1\r\nHost: x\r\nAuthorization: " + authorization
                                  + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        QCOMPARE(rawStatus(sim, replay), 401);
        QCOMPARE(sim.requestLog().last().toObject().value("authReason").toString(), QString("nonce count replayed"));
    }

    void setThenQueryPerChannel()
    {
        DeviceSim::Options options;
        // The recorder profile has eight channels, which the test needs to tell one channel's
        // settings from another's.
        options.profile = "nvr";
        DeviceSim sim(options);
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        const QJsonObject rename{{"DeviceChannel", QJsonObject{{"DeviceChanName", "Gate"}, {"Enable", 1}}}};
        // The first argument of envelope() is the "Type": 1 changes settings and 0 reads them
        // back. The second is the channel, counted from 1 for this form.
        auto reply = client.post(formUrl(sim, "frmDeviceChannelName"), envelope(1, 3, rename));
        QCOMPARE(replyObject(reply).value("Result").toInt(-1), 0);

        reply = client.post(formUrl(sim, "frmDeviceChannelName"), envelope(0, 3));
        QCOMPARE(replyObject(reply).value("Data").toObject().value("DeviceChannel").toObject()
                     .value("DeviceChanName").toString(), QString("Gate"));
        // Channel 2 still has its empty name, so the rename went to channel 3 alone.
        reply = client.post(formUrl(sim, "frmDeviceChannelName"), envelope(0, 2));
        QCOMPARE(replyObject(reply).value("Data").toObject().value("DeviceChannel").toObject()
                     .value("DeviceChanName").toString(), QString(""));
        // A channel the recorder does not have is refused.
        reply = client.post(formUrl(sim, "frmDeviceChannelName"), envelope(0, 9));
        // Here the default is 0, not -1, so an answer without "Result" fails the test instead of
        // passing as a refusal. Channel 9 is the first one past the recorder's eight.
        QVERIFY(replyObject(reply).value("Result").toInt(0) != 0);

        // The control side sees the same settings, per channel.
        QCOMPARE(sim.store("frmDeviceChannelName", 3).value("DeviceChannel").toObject()
                     .value("DeviceChanName").toString(), QString("Gate"));
        // And the rename shows in the channel list of the preview information.
        reply = client.post(formUrl(sim, "frmGetPreviewInfo"),
                            QJsonDocument(QJsonObject{{"Type", 0}, {"Ch", 0}, {"Data", QJsonObject()}}).toJson());
        const QJsonArray channels = replyObject(reply).value("Data").toObject().value("Channels").toArray();
        QCOMPARE(channels.size(), 8);
        // The list counts from 0, so channel 3 is entry 2. Entry 1 is channel 2, whose stored name
        // is empty, and the list shows "Channel 2" for it.
        QCOMPARE(channels[2].toArray().at(0).toString(), QString("Gate"));
        QCOMPARE(channels[1].toArray().at(0).toString(), QString("Channel 2"));
    }

    void storeCanBeReplacedByTheTest()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        // setStore() replaces the whole object: the login answer below holds exactly these two
        // keys, and defaults such as "DVRType" are gone.
        QVERIFY(sim.setStore("frmUserLogin", QJsonObject{{"ChanNum", 4}, {"SerialNumber", "abc"}}));
        CurlClient client("admin", "admin123");
        const QJsonObject data = replyObject(client.post(formUrl(sim, "frmUserLogin"), envelope(0, 1)))
                                     .value("Data").toObject();
        // The inner parentheses are needed because the preprocessor would split the braced list at
        // its commas into extra macro arguments. The same holds for the comparison further down.
        QCOMPARE(data, (QJsonObject{{"ChanNum", 4}, {"SerialNumber", "abc"}}));
        // A set merges key by key and keeps what it does not name.
        QVERIFY(sim.setStore("frmDevicePara", QJsonObject{{"DeviceName", "old"}, {"Nested", QJsonObject{{"A", 1}, {"B", 2}}}}));
        // The merge goes into nested objects: {"Nested": {"B": 3}} on top of {"A": 1, "B": 2}
        // gives {"A": 1, "B": 3}, and "DeviceName" stays "old". The login above matters too, since
        // it gave this client the hashes for the post.
        client.post(formUrl(sim, "frmDevicePara"), envelope(1, 1, QJsonObject{{"Nested", QJsonObject{{"B", 3}}}}));
        QCOMPARE(sim.store("frmDevicePara"),
                 (QJsonObject{{"DeviceName", "old"}, {"Nested", QJsonObject{{"A", 1}, {"B", 3}}}}));
    }

    void logKeepsOrderHeadersAndBodiesButNotControlCalls()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        client.post(formUrl(sim, "frmUserLogin"), envelope(0, 1));
        // Naming S-HASH stops the client from adding the values it learned at login, so this
        // request goes out with one hash of three. It is logged under its form all the same.
        client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1), {"S-HASH: s7f3a9c21"});
        sim.store("frmDevicePara");   // a control call, not device traffic
        const QJsonArray para = sim.requestsFor("frmDevicePara");
        QCOMPARE(para.size(), 1);
        const QJsonObject entry = para[0].toObject();
        QCOMPARE(entry.value("method").toString(), QString("POST"));
        QCOMPARE(entry.value("path").toString(), QString("/digest/frmDevicePara"));
        QCOMPARE(entry.value("headers").toObject().value("S-HASH").toString(), QString("s7f3a9c21"));
        QCOMPARE(entry.value("json").toObject().value("Type").toInt(-1), 0);
        // QJsonObject keeps its keys sorted, so a second call of envelope() yields the same bytes
        // and the logged body can be compared exactly.
        QCOMPARE(entry.value("body").toString().toUtf8(), envelope(0, 1));
        QCOMPARE(entry.value("hashCheck").toString(), QString("missing"));   // C-HASH and X-HASH were not sent

        // The challenge and the login, then the second request, which the handle
        // authenticates at once with the nonce it already holds.
        const QJsonArray log = sim.requestLog();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log[0].toObject().value("auth").toString(), QString("challenge"));
        QCOMPARE(log[2].toObject().value("form").toString(), QString("frmDevicePara"));
        // Starts at 1 because each entry is compared with the one before it. A missing "seq" reads
        // as 0 and cannot be greater, so it fails as well.
        for (int i = 1; i < log.size(); ++i)
            QVERIFY(log[i].toObject().value("seq").toInt() > log[i - 1].toObject().value("seq").toInt());
        for (const QJsonValue &v : log)
            QVERIFY(!v.toObject().value("path").toString().startsWith("/__sim/"));
        sim.clearLog();
        QVERIFY(sim.requestLog().isEmpty());
    }

    // "require" is the profiles' own policy.
    void requiredHashesAreChecked()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        CurlClient client("admin", "admin123");
        // The client still learns the hashes but does not send them, so the requests below carry
        // exactly the hash lines passed to post().
        client.setEchoHashes(false);
        // The login itself is sent without hashes.
        QCOMPARE(client.post(formUrl(sim, "frmUserLogin"), envelope(0, 1)).status, 200L);
        QCOMPARE(client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1)).status, 403L);
        // Two right values do not make up for a wrong third: this is refused with the same 403 as
        // sending none.
        QCOMPARE(client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1),
                             {"S-HASH: s7f3a9c21", "C-HASH: c40b1e88d", "X-HASH: wrong"}).status, 403L);
        QCOMPARE(client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1),
                             {"S-HASH: s7f3a9c21", "C-HASH: c40b1e88d", "X-HASH: x9d2e7a14"}).status, 200L);
        // New values handed out after a change are the ones required from then on.
        QVERIFY(sim.setProfileValue("hashes.S-HASH", "fresh"));
        const auto relogin = client.post(formUrl(sim, "frmUserLogin"), envelope(0, 1));
        QVERIFY(relogin.headerLines.contains("S-HASH: fresh"));
        // C-HASH and X-HASH are still current here; the outdated S-HASH is enough for the 403.
        QCOMPARE(client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1),
                             {"S-HASH: s7f3a9c21", "C-HASH: c40b1e88d", "X-HASH: x9d2e7a14"}).status, 403L);
        // A device that only records the echo answers without it, and says so in its log.
        QVERIFY(sim.setProfileValue("hashPolicy", "record"));
        QCOMPARE(client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1)).status, 200L);
        QCOMPARE(sim.requestsFor("frmDevicePara").last().toObject().value("hashCheck").toString(), QString("missing"));
    }

    void faults_data()
    {
        // A row gives the fault to set, then what the client should see: libcurl's result code,
        // the HTTP status, an exact body, and the "Result" in the JSON answer.
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("curlCode");
        QTest::addColumn<int>("status");          // -1: no answer to compare
        QTest::addColumn<QByteArray>("body");   // expected body; empty: do not compare
        QTest::addColumn<QJsonValue>("result"); // expected "Result"; undefined: none expected

        // The fault changes the status line and nothing else: the body is still the normal answer
        // with "Result" 0.
        QTest::newRow("status") << QJsonObject{{"status", 500}} << int(CURLE_OK) << 500 << QByteArray()
                                << QJsonValue(0);
        QTest::newRow("body") << QJsonObject{{"body", "<html>oops"}} << int(CURLE_OK) << 200
                              << QByteArray("<html>oops") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("result") << QJsonObject{{"result", 5}} << int(CURLE_OK) << 200 << QByteArray()
                                << QJsonValue(5);
        // An undefined QJsonValue is what value() returns for a missing key, so this row passes if
        // "Result" is absent and not if it is 0 or null.
        QTest::newRow("dropResult") << QJsonObject{{"dropResult", true}} << int(CURLE_OK) << 200 << QByteArray()
                                    << QJsonValue(QJsonValue::Undefined);
        // The connection closes without a byte, so there is no status to compare. The fault has no
        // count and therefore also hits the repeat libcurl may make when a reused connection
        // closes unanswered.
        QTest::newRow("drop") << QJsonObject{{"drop", true}} << int(CURLE_GOT_NOTHING) << -1 << QByteArray()
                              << QJsonValue(QJsonValue::Undefined);
        // The headers arrive in full, hence the 200, but the body ends before its announced
        // length, which libcurl reports as CURLE_PARTIAL_FILE.
        QTest::newRow("truncate") << QJsonObject{{"truncate", true}} << int(CURLE_PARTIAL_FILE) << 200
                                  << QByteArray() << QJsonValue(QJsonValue::Undefined);
        // The named keys go into the "Data" of the normal answer. The line feed and the negative
        // number must come through the JSON unchanged.
        QTest::newRow("data") << QJsonObject{{"data", QJsonObject{{"SoftwareVersion", "V\n9"}, {"Extra", -5}}}}
                              << int(CURLE_OK) << 200 << QByteArray() << QJsonValue(0);
    }
    void faults()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, curlCode);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QJsonValue, result);
        DeviceSim sim;
        QVERIFY(sim.start());
        // The fault is set before the login and has no effect on it, because the login uses
        // another form.
        QVERIFY(sim.setFault("frmDevicePara", fault));
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        const auto reply = client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1));
        QCOMPARE(int(reply.code), curlCode);
        if (status >= 0)
            QCOMPARE(int(reply.status), status);
        if (!body.isEmpty())
            QCOMPARE(reply.body, body);
        // The JSON checks need a whole answer of the normal shape, so the "drop" and "truncate"
        // rows skip them by their code and the "body" row by its fixed text.
        if (reply.code == CURLE_OK && body.isEmpty()) {
            const QJsonObject answer = replyObject(reply);
            // Comparing the JSON values keeps a missing "Result" apart from 0, which toInt() would
            // blur.
            QCOMPARE(answer.value("Result"), result);
            QVERIFY(answer.contains("Data"));   // the rest of the answer is intact
            // A lie goes into the answer the device gives; the rest of its "Data" stays.
            const QJsonObject lie = fault.value("data").toObject();
            const QJsonObject data = answer.value("Data").toObject();
            // For rows without a "data" fault the object is empty and the loop does nothing.
            for (auto it = lie.begin(); it != lie.end(); ++it)
                QCOMPARE(data.value(it.key()), it.value());
            QVERIFY(data.contains("SerialNumber"));
        }
        // Other forms are not affected, and the form answers normally once cleared.
        CurlClient again("admin", "admin123");
        // This runs while the fault is still set. The new client has no connection or digest state
        // left from the faulty exchange, and its login also gives it the hashes for the post after
        // clearFaults().
        QCOMPARE(replyObject(again.post(formUrl(sim, "frmUserLogin"), envelope(0, 1))).value("Result").toInt(-1), 0);
        QVERIFY(sim.clearFaults());
        const auto next = again.post(formUrl(sim, "frmDevicePara"), envelope(0, 1));
        QCOMPARE(next.status, 200L);
        QCOMPARE(replyObject(next).value("Result").toInt(-1), 0);
    }

    void faultHeadersComeLastAndEmptyStatusesStayEmpty()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        // With a count of 1 the fault is used up by the next post, so the requests after it meet
        // the normal form again.
        QVERIFY(sim.setFault("frmDevicePara", QJsonObject{{"headers", QJsonObject{{"s-hash", "lower"}}}, {"count", 1}}));
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        auto reply = client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1));
        const int device = reply.headerLines.indexOf("S-HASH: s7f3a9c21");
        const int extra = reply.headerLines.indexOf("s-hash: lower");
        // indexOf() gives -1 for a missing line. Without this check, a lost "S-HASH" line would
        // make the order test below pass for any position of the other one.
        QVERIFY(device >= 0);
        QVERIFY(extra > device);

        // A 204 carries no body; the connection stays usable for the next request.
        QVERIFY(sim.setFault("frmDevicePara", QJsonObject{{"status", 204}, {"count", 1}}));
        reply = client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1));
        QCOMPARE(reply.code, CURLE_OK);
        QCOMPARE(reply.status, 204L);
        QVERIFY(reply.body.isEmpty());
        // The client keeps its connection open, so stray body bytes after the 204 would be read as
        // the beginning of this answer. A clean 200 with "Result" 0 shows there were none.
        reply = client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1));
        QCOMPARE(reply.status, 200L);
        QCOMPARE(replyObject(reply).value("Result").toInt(-1), 0);
    }

    void countedFaultHitsOnlyTheNextRequests()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        // A count of 2 gives 500, 500, then 200 for the three posts below.
        QVERIFY(sim.setFault("frmDevicePara", QJsonObject{{"status", 500}, {"count", 2}}));
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        QCOMPARE(client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1)).status, 500L);
        QCOMPARE(client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1)).status, 500L);
        QCOMPARE(client.post(formUrl(sim, "frmDevicePara"), envelope(0, 1)).status, 200L);
        // The digest challenges do not use up a counted fault.
        QCOMPARE(sim.requestsFor("frmDevicePara").size(), 3);
    }

    void failedSetLeavesSettingsAlone()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        QVERIFY(sim.setFault("frmDeviceChannelName", QJsonObject{{"result", 7}}));
        CurlClient client("admin", "admin123");
        QCOMPARE(logIn(client, sim), 200L);
        const QJsonObject rename{{"DeviceChannel", QJsonObject{{"DeviceChanName", "Yard"}, {"Enable", 1}}}};
        const auto reply = client.post(formUrl(sim, "frmDeviceChannelName"), envelope(1, 1, rename));
        QCOMPARE(replyObject(reply).value("Result").toInt(), 7);
        // The setting is read through the control side because the fault also applies to queries
        // of this form. The name is still empty, so a change answered with an error was not
        // stored.
        QCOMPARE(sim.store("frmDeviceChannelName", 1).value("DeviceChannel").toObject()
                     .value("DeviceChanName").toString(), QString(""));
        // Without a count the fault stays until cleared.
        QCOMPARE(replyObject(client.post(formUrl(sim, "frmDeviceChannelName"), envelope(0, 1)))
                     .value("Result").toInt(), 7);
        QVERIFY(sim.clearFaults());
        QCOMPARE(replyObject(client.post(formUrl(sim, "frmDeviceChannelName"), envelope(0, 1)))
                     .value("Result").toInt(-1), 0);
    }

    void delayedAnswerArrivesLate()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        // With authentication off, one raw request is enough; otherwise its first answer would be
        // a 401 challenge.
        QVERIFY(sim.setProfileValue("authRequired", false));
        // The form "*" makes the fault apply to frmDevicePara without naming it.
        QVERIFY(sim.setFault("*", QJsonObject{{"delayMs", 3000}}));
        const QByteArray body = envelope(0, 1);
        QTcpSocket socket;
        socket.connectToHost(sim.address(), sim.httpPort());
        QVERIFY(socket.waitForConnected(5000));
        // No login happens on this socket, so the three default hash values are written out.
        // "Connection: close" lets the read loop at the end stop when the answer is complete.
        socket.write("POST /digest/frmDevicePara HTTP/1.1\r\nConnection: close\r\n"
                     "S-HASH: s7f3a9c21\r\nC-HASH: c40b1e88d\r\nX-HASH: x9d2e7a14\r\n"
                     "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QVERIFY(socket.waitForBytesWritten(5000));
        // Taken in and answered in the same turn were there no delay: once the request
        // is in the log, no answer has come.
        QTRY_VERIFY_WITH_TIMEOUT(!sim.requestsFor("frmDevicePara").isEmpty(), 30000);
        QVERIFY(!socket.waitForReadyRead(100));
        // waitForReadyRead() reports new data only. Bytes that came in while the log was being
        // polled would already sit in the buffer, and this check catches them.
        QVERIFY(socket.bytesAvailable() == 0);
        // It comes later, whole.
        QByteArray raw;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(60000))
            raw += socket.readAll();
        // Picks up what arrived together with the close, after the loop condition had already
        // turned false.
        raw += socket.readAll();
        QVERIFY2(raw.startsWith("HTTP/1.1 200"), raw.constData());
    }

    void badFaultsAreRefused()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        // The misspelled key is the point of this case: an unknown key must be refused, or a
        // typing error in a test would silently set no fault.
        QVERIFY(!sim.setFault("frmDevicePara", QJsonObject{{"stauts", 500}}));
        QVERIFY(!sim.setFault("", QJsonObject{{"status", 500}}));
        // A count of 0 is refused; a fault without a limit is set by leaving "count" out.
        QVERIFY(!sim.setFault("frmDevicePara", QJsonObject{{"status", 500}, {"count", 0}}));
        QVERIFY(!sim.setFault("frmDevicePara", QJsonObject{{"data", "SoftwareVersion"}}));
    }

    void httpFraming_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QList<int>>("statuses");
        const QByteArray file = "/config_IPC20240305A1B2.bin";
        // Both requests arrive in one piece, so the bytes after the first blank line must be kept
        // and read as the second request. Its "Connection: close" ends the exchange before the
        // five-second limit of rawExchange().
        QTest::newRow("keep-alive, two requests in one write")
            << QByteArray("GET " + file + " HTTP/1.1\r\nHost: d\r\n\r\n"
                          "GET /missing HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n")
            << QList<int>{200, 404};
        // The second request is valid but must get no answer, since an HTTP/1.0 connection without
        // keep-alive ends after the first.
        QTest::newRow("HTTP/1.0 closes after one answer")
            << QByteArray("GET " + file + " HTTP/1.0\r\n\r\nGET " + file + " HTTP/1.0\r\n\r\n") << QList<int>{200};
        // The interim 100 and the final 200 both count as statuses. The body is sent along without
        // waiting for the 100.
        QTest::newRow("expect 100-continue")
            << QByteArray("POST /__sim/expire-nonces HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n"
                          "Connection: close\r\n\r\n{}")
            << QList<int>{100, 200};
        // A single 501 is expected: the chunk lines that follow the head must not be taken for
        // another request and answered with a second status.
        QTest::newRow("chunked body refused")
            << QByteArray("POST /digest/frmUserLogin HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n")
            << QList<int>{501};
        QTest::newRow("bad content length")
            << QByteArray("POST /digest/frmUserLogin HTTP/1.1\r\nContent-Length: -4\r\n\r\n") << QList<int>{400};
        QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << QList<int>{400};
        // There is no blank line at the end, so the size limit has to act while the head is still
        // incomplete; waiting for its end would never give an answer.
        QTest::newRow("header too large")
            << QByteArray("GET / HTTP/1.1\r\nX-Big: " + QByteArray(70000, 'a')) << QList<int>{431};
        // Refused from the head, before any of the body is read.
        QTest::newRow("command body too large")
            << QByteArray("POST /digest/frmDevicePara HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n") << QList<int>{413};
        // This length is 256 MiB plus one byte (256 * 1024 * 1024 = 268435456), and the command
        // row above is 8 MiB plus one byte. No body follows either head.
        QTest::newRow("upload too large")
            << QByteArray("POST /digest/upload HTTP/1.1\r\nContent-Length: 268435457\r\n\r\n") << QList<int>{413};
    }
    void httpFraming()
    {
        QFETCH(QByteArray, request);
        QFETCH(QList<int>, statuses);
        // The file download is the simplest GET a device answers.
        DeviceSim::Options options;
        options.extraArgs = QStringList{"--download-on-http-port"};
        DeviceSim sim(options);
        QVERIFY(sim.start());
        const QByteArray raw = rawExchange(sim, request);
        QList<int> seen;
        for (int at = raw.indexOf("HTTP/1.1 "); at >= 0; at = raw.indexOf("HTTP/1.1 ", at + 1)) {
            // A status counts at the very start or right after a line feed, so the same text in
            // the middle of a body line is ignored. A second answer is therefore seen only if the
            // body before it ends in a line feed. In "HTTP/1.1 404" the code starts at offset 9.
            if (at == 0 || raw[at - 1] == '\n')
                seen.append(raw.mid(at + 9, 3).toInt());
        }
        QCOMPARE(seen, statuses);
    }

    // A peer that goes quiet loses its connection, between requests or inside one; a
    // connection waiting for a late answer is not idle.
    void idleConnectionsAreClosed()
    {
        DeviceSim::Options options;
        options.extraArgs = QStringList{"--idle-timeout-ms", "300"};
        DeviceSim sim(options);
        QVERIFY(sim.start());
        // Returns true if the simulator closes the connection within ms. A failed connect returns
        // false, so it cannot pass for a close. The short waits also let the socket notice the
        // close, since no event loop runs here.
        auto closesWithin = [&](const QByteArray &sent, int ms) {
            QTcpSocket socket;
            socket.connectToHost(sim.address(), sim.httpPort());
            if (!socket.waitForConnected(5000))
                return false;
            socket.write(sent);
            QElapsedTimer timer;
            timer.start();
            while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < ms)
                socket.waitForReadyRead(50);
            return socket.state() != QAbstractSocket::ConnectedState;
        };
        // Three kinds of silence: nothing sent at all, a head cut off inside a header name, and a
        // body that stops after 4 of its 1000 bytes. The 5000 ms limit leaves ample room over the
        // 300 ms timeout.
        QVERIFY(closesWithin(QByteArray(), 5000));
        QVERIFY(closesWithin("POST /digest/frmUserLogin HTTP/1.1\r\nContent-Len", 5000));
        QVERIFY(closesWithin("POST /digest/upload HTTP/1.1\r\nContent-Length: 1000\r\n\r\nhalf", 5000));

        // The delay is three times the idle timeout, so a connection wrongly counted as idle would
        // be closed before its answer.
        QVERIFY(sim.setFault("frmDevicePara", QJsonObject{{"delayMs", 900}}));
        QVERIFY(sim.setProfileValue("authRequired", false));
        const QByteArray body = envelope(0, 1);
        const QByteArray raw = rawExchange(sim, "POST /digest/frmDevicePara HTTP/1.1\r\nConnection: close\r\n"
                                                "S-HASH: s7f3a9c21\r\nC-HASH: c40b1e88d\r\nX-HASH: x9d2e7a14\r\n"
                                                "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QVERIFY2(raw.startsWith("HTTP/1.1 200"), raw.constData());
    }

    // Each upload body waits in memory until it is whole, so only so many come at once.
    void concurrentUploadsAreBounded()
    {
        DeviceSim::Options options;
        options.extraArgs = QStringList{"--max-uploads", "1"};
        DeviceSim sim(options);
        QVERIFY(sim.start());
        const QByteArray head = "POST /digest/upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                "Content-Length: 100\r\n\r\n";
        QTcpSocket first;
        first.connectToHost(sim.address(), sim.httpPort());
        QVERIFY(first.waitForConnected(5000));
        // The five bytes "--b\r\n" start a body announced as 100 bytes, so this upload stays open
        // and holds the single place.
        first.write(head + "--b\r\n");
        QVERIFY(first.waitForBytesWritten(5000));
        // Written bytes need not have been read by the simulator yet, so the second upload is
        // tried until it is refused. It sends its head alone, which shows that the body plays no
        // part in the refusal.
        QTRY_VERIFY_WITH_TIMEOUT(rawStatus(sim, head) == 503, 5000);   // refused from its head

        // Once the first upload has its answer, the next one is taken.
        first.write(QByteArray(95, 'x'));
        QByteArray answer;
        while (!answer.contains("\r\n\r\n") && first.waitForReadyRead(5000))
            answer += first.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
        // This time the whole body is sent, because an accepted upload is answered once its body
        // is complete. The 200 shows that the place was given back.
        QCOMPARE(rawStatus(sim, head + QByteArray(100, 'x')), 200);
    }

    void helpShowsTheDefaults()
    {
        QProcess help;
        help.start(DeviceSim::program(), {"--help"});
        QVERIFY(help.waitForFinished(10000));
        // The help text may be wrapped and padded into columns. simplified() turns each run of
        // white space into one space, so the phrases below match wherever a line breaks.
        const QString text = QString::fromUtf8(help.readAllStandardOutput()).simplified();
        for (const char *shown : {"--address <ip>", "Default: 127.0.0.1.", "--http-port <port>", "Default: profile.",
                                  "Default: admin.", "Default: admin123.", "Default: ipc.", "Default: 30000."})
            QVERIFY2(text.contains(QLatin1String(shown)), shown);
    }

    void twoDevicesOnTwoAddresses()
    {
        DeviceSim::Options first;
        first.address = "127.0.0.2";
        DeviceSim::Options second;
        second.address = "127.0.0.3";
        second.profile = "nvr";
        second.password = "other";
        DeviceSim camera(first);
        DeviceSim recorder(second);
        QVERIFY(camera.start());
        QVERIFY(recorder.start());

        CurlClient toCamera("admin", "admin123");
        // The recorder has its own password, so each login also shows that the two devices do not
        // share credentials.
        CurlClient toRecorder("admin", "other");
        const auto a = toCamera.post(formUrl(camera, "frmUserLogin"), envelope(0, 1));
        const auto b = toRecorder.post(formUrl(recorder, "frmUserLogin"), envelope(0, 1));
        // The two profiles differ in their answers: "DVRType" 3 for the default camera, and 2 with
        // eight channels for the recorder.
        QCOMPARE(replyObject(a).value("Data").toObject().value("DVRType").toInt(), 3);
        QCOMPARE(replyObject(b).value("Data").toObject().value("DVRType").toInt(), 2);
        QCOMPARE(replyObject(b).value("Data").toObject().value("ChanNum").toInt(), 8);
        QCOMPARE(camera.requestsFor("frmUserLogin").size(), 1);
        QCOMPARE(recorder.requestsFor("frmUserLogin").size(), 1);
        // Each device only knows its own traffic.
        QVERIFY(camera.requestsFor("frmUserLogin")[0].toObject().value("headers").toObject()
                    .value("Host").toString().startsWith("127.0.0.2:"));
        QVERIFY(recorder.requestsFor("frmUserLogin")[0].toObject().value("headers").toObject()
                    .value("Host").toString().startsWith("127.0.0.3:"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The include below must follow
// the class: Q_OBJECT in a .cpp file needs its generated moc code compiled here.
QTEST_GUILESS_MAIN(TestDeviceSim)
#include "tst_devicesim.moc"
