// The HTTP client against a scripted loopback server: echo tokens, status handling,
// address checks, time-outs and the file transfers.
#include "CallEnds.h"
#include "DeviceHttpClient.h"
#include "ScriptedHttpServer.h"
#include "TestData.h"

#include <QDir>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSsl>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using Response = ScriptedHttpServer::Response;

// Drives the DeviceHttpClient singleton against a ScriptedHttpServer on the loopback address and
// checks both ends of an exchange: what the client returned and what the server recorded. A
// typical test queues answers or sets a default one, makes a blocking call, then compares the
// result, the reply buffer and server.requests(). Functions ending in _data supply the rows that
// the test of the same name fetches column by column. The client's time-outs are global state, so
// init and cleanup save and restore them around each run, which lets a test shorten them freely.
// Calls that might hang go through callEnds, which puts a bound on the wait.
class TestDeviceHttpClient : public QObject
{
    Q_OBJECT

private:
    // The time-outs in force before the current test or data row. Filled by init and put back by
    // cleanup, so limits of 300 ms set in one row cannot leak into the next.
    DeviceHttpClient::Timeouts m_saved;
    // One directory for the whole run, shared by the tests and their rows. A file left by one row
    // is still there for the next, so names must differ or the file be removed first.
    QTemporaryDir m_dir;

    // Leaves the user name, password and echo tokens at their defaults; tests that need them set
    // them on the returned copy. The port is text because the context carries it as a string,
    // which refusedBeforeSending uses to pass malformed ones.
    RequestContext contextFor(const ScriptedHttpServer &server)
    {
        RequestContext context;
        context.ip = QStringLiteral("127.0.0.1");
        context.port = QString::number(server.port());
        return context;
    }

    // The default body is an empty JSON object, enough for a post that only has to succeed. Header
    // entries are complete "Name: value" lines, so a test can script odd spelling or control
    // characters exactly.
    static Response answer(int status, const QByteArray &body = "{}", const QList<QByteArray> &headers = {})
    {
        Response r;
        r.status = status;
        r.body = body;
        r.headers = headers;
        return r;
    }

    // A TLS server with a certificate of tests/device/data: "test-server" (signed by the
    // test authority) or "selfsigned".
    static ScriptedHttpServer::Tls tlsOptions(int protocol, const QString &certificate = QStringLiteral("test-server"))
    {
        ScriptedHttpServer::Tls options;
        options.certificatePem = readTestData(certificate + "-cert.pem");
        options.keyPem = readTestData(certificate + "-key.pem");
        options.protocol = protocol;
        return options;
    }

    // The secure post's options that trust the test authority.
    static DeviceHttpClient::SecurePostOptions trustingTestAuthority()
    {
        DeviceHttpClient::SecurePostOptions options;
        options.extraCaCertificates = QSslCertificate::fromData(readTestData("test-ca-cert.pem"));
        return options;
    }

    // Makes calls to a silent server fail within a fraction of a second. The whole structure is
    // replaced, so fields not named here, such as transferMs, take their struct defaults rather
    // than the values in force before. Use it only where the call is meant to fail: a good answer
    // on a slow machine could miss 300 ms.
    void shortTimeouts()
    {
        DeviceHttpClient::Timeouts t;
        t.connectMs = 1000;
        t.totalMs = 300;
        t.stallMs = 300;
        t.answerMs = 300;
        t.requestMs = 300;
        DeviceHttpClient::setTimeouts(t);
    }

private slots:
    // Qt Test runs this before each test function and, for data-driven tests, before each row.
    void init() { m_saved = DeviceHttpClient::timeouts(); }
    // Runs after a failed row as well, so a QCOMPARE that returns early from a test still leaves
    // the old time-outs restored.
    void cleanup() { DeviceHttpClient::setTimeouts(m_saved); }

    // Pins the exact form of a command on the wire: path, body bytes and headers.
    void postSendsCommandAsJson()
    {
        ScriptedHttpServer server;
        server.enqueue(answer(200, "{\"Result\":0}"));
        RequestContext context = contextFor(server);
        QByteArray reply;
        // The keys are given in another order than the one expected below. QJsonObject keeps its
        // keys sorted, so Type, Dev, Ch, Data goes out as Ch, Data, Dev, Type, and the byte
        // comparison of the body is stable.
        const QJsonObject body{{"Type", 0}, {"Dev", 1}, {"Ch", 1}, {"Data", QJsonObject()}};
        QVERIFY(DeviceHttpClient::instance()->post(context, "POST", "frmUserLogin", body, reply));
        QCOMPARE(reply, QByteArray("{\"Result\":0}"));

        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1);
        const auto &r = requests.first();
        QCOMPARE(r.method, QByteArray("POST"));
        // The command name is appended to the fixed prefix /digest/, which is why a name holding a
        // path is refused in refusedBeforeSending.
        QCOMPARE(r.path, QByteArray("/digest/frmUserLogin"));
        QCOMPARE(r.body, QByteArray("{\"Ch\":1,\"Data\":{},\"Dev\":1,\"Type\":0}"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(r.header("User-Agent"), QByteArray("curl/4.7.2"));
        // No user name: no credentials and no empty echo headers.
        QVERIFY(r.header("Authorization").isEmpty());
        QVERIFY(r.header("S-HASH").isEmpty() && r.header("C-HASH").isEmpty() && r.header("X-HASH").isEmpty());
    }

    // The lists before and after hold the tokens in the order S, C, X. Rows starting from old
    // values show that a token is kept when the answer brings no usable replacement; rows starting
    // from none show what is stored at first.
    void echoTokens_data()
    {
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        const QStringList none{"", "", ""};
        const QStringList old{"s0", "c0", "x0"};
        QTest::newRow("s stored") << QList<QByteArray>{"S-HASH: abc"} << none << QStringList{"abc", "", ""};
        QTest::newRow("all three") << QList<QByteArray>{"S-HASH: s1", "C-HASH: c1", "X-HASH: x1"} << old
                                   << QStringList{"s1", "c1", "x1"};
        QTest::newRow("empty value keeps old") << QList<QByteArray>{"S-HASH: "} << old << old;
        // Header names are matched with their case here, although HTTP itself treats them as
        // case-insensitive: "s-hash" leaves s0 in place.
        QTest::newRow("lower-case name ignored") << QList<QByteArray>{"s-hash: abc"} << old << old;
        // Lines are applied in order, so X-HASH first becomes a and then b.
        QTest::newRow("later line wins") << QList<QByteArray>{"X-HASH: a", "X-HASH: b"} << none
                                         << QStringList{"", "", "b"};
        QTest::newRow("no token headers") << QList<QByteArray>{"Server: x"} << old << old;
        // A token is echoed into the next request's headers: a CR or another control
        // character in it would forge header lines there.
        QTest::newRow("bare CR refused") << QList<QByteArray>{"S-HASH: abc\rInjected: 1"} << old << old;
        // A hex escape in C++ takes as many hex digits as follow, so the b belongs to it and the
        // C-HASH value is the letter a followed by the single byte 0x1B. The X-HASH value ends in
        // 0x7F, the delete character. Both count as control characters and leave c0 and x0
        // unchanged.
        QTest::newRow("control character refused") << QList<QByteArray>{"C-HASH: a\x01b", "X-HASH: x\x7f"} << old << old;
        QTest::newRow("refused line keeps an earlier good one")
            << QList<QByteArray>{"S-HASH: good", "S-HASH: bad\rX: y"} << none << QStringList{"good", "", ""};
    }

    // Makes two posts with one context: the first shows what is taken from the answer, the second
    // what is sent back.
    void echoTokens()
    {
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        ScriptedHttpServer server;
        // Only the first post has a scripted answer. The second one gets the server's default,
        // which must be a success without token headers for the checks below to hold.
        server.enqueue(answer(200, "{}", headers));
        RequestContext context = contextFor(server);
        context.sHash = before[0];
        context.cHash = before[1];
        context.xHash = before[2];
        QByteArray reply;
        QVERIFY(DeviceHttpClient::instance()->post(context, "POST", "frmDevicePara", QJsonObject(), reply));
        // The extra parentheses keep the commas of the braced list from being read as further
        // macro arguments.
        QCOMPARE((QStringList{context.sHash, context.cHash, context.xHash}), after);

        // The next request sends back what the context now holds.
        QVERIFY(DeviceHttpClient::instance()->post(context, "POST", "frmDevicePara", QJsonObject(), reply));
        const auto second = server.requests().at(1);
        // A token that is empty in the context compares equal to an absent header here, since both
        // read as an empty string. In the row "s stored" that is the case for C-HASH and X-HASH.
        QCOMPARE(QString::fromUtf8(second.header("S-HASH")), after[0]);
        QCOMPARE(QString::fromUtf8(second.header("C-HASH")), after[1]);
        QCOMPARE(QString::fromUtf8(second.header("X-HASH")), after[2]);
    }

    // A device may hand its tokens out already in the digest challenge that precedes the
    // authenticated retry; those count like the ones of the final answer.
    void echoTokensOfChallenge_data()
    {
        QTest::addColumn<QList<QByteArray>>("challenge");
        QTest::addColumn<QList<QByteArray>>("final");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("only in the challenge") << QList<QByteArray>{"S-HASH: s401", "C-HASH: c401"}
                                               << QList<QByteArray>{"X-HASH: x200"}
                                               << QStringList{"s401", "c401", "x200"};
        QTest::newRow("the answer's wins") << QList<QByteArray>{"S-HASH: s401"} << QList<QByteArray>{"S-HASH: s200"}
                                           << QStringList{"s200", "", ""};
    }

    // Runs one post that takes two requests: the first is answered with 401 and a digest
    // challenge, the second carries the credentials and gets the 200.
    void echoTokensOfChallenge()
    {
        QFETCH(QList<QByteArray>, challenge);
        QFETCH(QList<QByteArray>, final);
        QFETCH(QStringList, after);
        ScriptedHttpServer server;
        QList<QByteArray> challengeHeaders = challenge;
        // The challenge is added here rather than in the rows, so these list the token headers
        // alone. The raw string avoids escaping the quotes of the digest parameters.
        challengeHeaders << R"(WWW-Authenticate: Digest realm="dev", nonce="n0nce", qop="auth", algorithm=MD5)";
        server.enqueue(answer(401, "", challengeHeaders));
        server.enqueue(answer(200, "{}", final));
        RequestContext context = contextFor(server);
        context.userName = "admin";
        context.password = "secret";
        QByteArray reply;
        QVERIFY(DeviceHttpClient::instance()->post(context, "POST", "frmUserLogin", QJsonObject(), reply));
        // Exactly two requests prove that the challenge was answered once within a single call of
        // post, so the tokens of both answers belong to the same command.
        QCOMPARE(server.requests().size(), 2);
        QVERIFY(server.requests().at(1).header("Authorization").startsWith("Digest "));
        QCOMPARE((QStringList{context.sHash, context.cHash, context.xHash}), after);

        // Credentials rejected: the challenge's tokens are not taken.
        server.clear();
        // The first 401 asks for credentials and the second turns them down. The tokens of a
        // challenge must therefore be held back until the final answer is known, not written to
        // the context on arrival.
        server.enqueue(answer(401, "", challengeHeaders));
        server.enqueue(answer(401, "", challengeHeaders));
        // A fresh context, so that empty tokens at the end mean that none were taken, not that old
        // ones were overwritten.
        RequestContext rejected = contextFor(server);
        rejected.userName = "admin";
        rejected.password = "wrong";
        QVERIFY(!DeviceHttpClient::instance()->post(rejected, "POST", "frmUserLogin", QJsonObject(), reply));
        QVERIFY(rejected.sHash.isEmpty() && rejected.cHash.isEmpty() && rejected.xHash.isEmpty());
    }

    // A device that declares every nonce stale would be asked again without end; one
    // command retries at most twice after its first authenticated attempt.
    void endlessStaleChallenges_data()
    {
        QTest::addColumn<bool>("stale");
        QTest::newRow("stale") << true;
        QTest::newRow("fresh") << false;
    }

    // The server never stops challenging, so the bound on the number of requests must come from
    // the client.
    void endlessStaleChallenges()
    {
        QFETCH(bool, stale);
        ScriptedHttpServer server;
        QByteArray challenge = R"(WWW-Authenticate: Digest realm="dev", nonce="n0nce", qop="auth", algorithm=MD5)";
        if (stale)
            challenge += ", stale=true";
        // A default answer, unlike a queued one, is not used up: however often the client asks, it
        // gets the same 401.
        server.setDefault(answer(401, "", {challenge}));
        RequestContext context = contextFor(server);
        context.userName = "admin";
        context.password = "secret";
        QByteArray reply;
        QVERIFY(!DeviceHttpClient::instance()->post(context, "POST", "frmUserLogin", QJsonObject(), reply));
        QVERIFY(reply.isEmpty());
        const int sent = server.requests().size();
        // The 2 stands for the first request without credentials and the first one with them; the
        // retries come on top. With two retries that allows four requests in all.
        QVERIFY2(sent <= 2 + DeviceHttpClient::kMaxChallengeRetries, qPrintable(QString::number(sent)));
        int authenticated = 0;
        for (const auto &r : server.requests())
            authenticated += r.header("Authorization").startsWith("Digest ") ? 1 : 0;
        // Without this a client that gave up at the first challenge would also keep within the
        // bound and pass.
        QVERIFY(authenticated >= 1);
    }

    // 201 and 204 are successes in HTTP but failures for a device command. The 401 row comes
    // without a challenge header, so there is nothing to answer with credentials.
    void onlyStatus200Succeeds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("201") << 201 << false;
        QTest::newRow("204") << 204 << false;
        QTest::newRow("401") << 401 << false;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("500") << 500 << false;
    }

    // A failed command must leave no trace: the error body is not handed out as a reply, and the
    // token the answer carried does not replace the old one.
    void onlyStatus200Succeeds()
    {
        QFETCH(int, status);
        QFETCH(bool, ok);
        ScriptedHttpServer server;
        server.enqueue(answer(status, "{\"Result\":0}", {"S-HASH: new"}));
        RequestContext context = contextFor(server);
        context.sHash = "old";
        QByteArray reply;
        QCOMPARE(DeviceHttpClient::instance()->post(context, "POST", "frmDevicePara", QJsonObject(), reply), ok);
        QCOMPARE(reply.isEmpty(), !ok);
        QCOMPARE(context.sHash, ok ? QString("new") : QString("old"));
    }

    // Each row has one bad argument while the others are valid, so the refusal can be put down to
    // that one. An empty port column means the port of the running server, not an empty port.
    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("command");
        QTest::newRow("method GET") << "GET" << "127.0.0.1" << "" << "frmX";
        QTest::newRow("host name") << "POST" << "localhost" << "" << "frmX";
        QTest::newRow("octet too big") << "POST" << "127.0.0.256" << "" << "frmX";
        QTest::newRow("ip with path") << "POST" << "127.0.0.1/x?" << "" << "frmX";
        QTest::newRow("port 0") << "POST" << "127.0.0.1" << "0" << "frmX";
        QTest::newRow("port 65536") << "POST" << "127.0.0.1" << "65536" << "frmX";
        QTest::newRow("port not a number") << "POST" << "127.0.0.1" << "80a" << "frmX";
        QTest::newRow("command with path") << "POST" << "127.0.0.1" << "" << "../frmX";
        QTest::newRow("empty command") << "POST" << "127.0.0.1" << "" << "";
    }

    // The server is live during these calls. A row such as "host name" or "method GET" that
    // slipped through the checks would reach it and show up in its list of requests.
    void refusedBeforeSending()
    {
        QFETCH(QString, method);
        QFETCH(QString, ip);
        QFETCH(QString, port);
        QFETCH(QString, command);
        ScriptedHttpServer server;
        RequestContext context = contextFor(server);
        context.ip = ip;
        if (!port.isEmpty())
            context.port = port;
        QByteArray reply;
        QVERIFY(!DeviceHttpClient::instance()->post(context, method, command, QJsonObject(), reply));
        QVERIFY(server.requests().isEmpty());
    }

    // Covers a device that accepts the connection and then stays silent, as opposed to
    // refusedConnectionFails, where nobody listens.
    void stalledDeviceTimesOut()
    {
        shortTimeouts();
        ScriptedHttpServer server;
        Response stall;
        stall.stallBeforeHeaders = true;
        // Set as the default so that a second request, should the client make one, would stall as
        // well instead of getting a normal answer.
        server.setDefault(stall);
        RequestContext context = contextFor(server);
        // The server never lets go: only the client's time-out ends the call.
        const auto ended = callEnds([context]() mutable {
            QByteArray reply;
            const bool ok = DeviceHttpClient::instance()->post(context, "POST", "frmDevicePara", QJsonObject(), reply);
            return ok || !reply.isEmpty();
        });
        // Compared with an optional that holds false: an empty optional is a different value and
        // would fail the test.
        QCOMPARE(ended, std::optional<bool>(false));
    }

    // The port is known to have been free a moment ago, and the server that held it is destroyed
    // at the end of the inner block, so connecting to it is refused.
    void refusedConnectionFails()
    {
        quint16 port = 0;
        {
            ScriptedHttpServer server; // take a free port, then let it go
            port = server.port();
        }
        RequestContext context;
        context.ip = "127.0.0.1";
        context.port = QString::number(port);
        QByteArray reply;
        QVERIFY(!DeviceHttpClient::instance()->post(context, "POST", "frmDevicePara", QJsonObject(), reply));
    }

    // A download must bring a complete, non-empty body with status 200. The 4096-byte bodies are
    // long enough to be interrupted; none of the failing rows may leave a file behind.
    void download_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("fault"); // 0 none, 1 cut, 2 stall, 3 trickle past the cap
        QTest::addColumn<bool>("ok");
        QTest::newRow("complete") << 200 << QByteArray("config-bytes") << 0 << true;
        QTest::newRow("error page") << 404 << QByteArray("<html>not found</html>") << 0 << false;
        QTest::newRow("empty body") << 200 << QByteArray() << 0 << false;
        QTest::newRow("cut short") << 200 << QByteArray(4096, 'a') << 1 << false;
        QTest::newRow("stalled") << 200 << QByteArray(4096, 'b') << 2 << false;
        QTest::newRow("trickling") << 200 << QByteArray(4096, 'c') << 3 << false;
    }

    // Turns the fault number of the row into the server's behaviour and the matching time-outs,
    // then checks both the result and the file.
    void download()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, fault);
        QFETCH(bool, ok);
        if (fault != 0)
            shortTimeouts();   // only where the transfer is to fail (see plainRequest)
        ScriptedHttpServer server;
        Response r = answer(status, body);
        r.cutBody = fault == 1;
        r.stallAfterHeaders = fault == 2;
        r.trickleMs = fault == 3 ? 50 : 0;
        server.enqueue(r);
        // Separates the two limits. The server sends something every 50 ms, well inside the idle
        // limit of 2000 ms, so only the cap of 600 ms on the whole transfer can end it. This must
        // come after shortTimeouts, whose 300 ms for a stall it raises.
        if (fault == 3) {
            auto t = DeviceHttpClient::timeouts();
            t.stallMs = 2000;   // never idle that long ...
            t.transferMs = 600; // ... but far from done when the cap runs out
            DeviceHttpClient::setTimeouts(t);
        }
        // The row's name is part of the file name, so a file from the "complete" row cannot make a
        // later row's check for existence go wrong.
        const QString path = m_dir.filePath(QStringLiteral("dl-%1").arg(QTest::currentDataTag()));
        QCOMPARE(DeviceHttpClient::instance()->download(
                     QStringLiteral("http://127.0.0.1:%1/cfg.bin").arg(server.port()), path),
                 ok);
        QCOMPARE(QFile::exists(path), ok);
        if (ok) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), body);
        }
        // value(0) yields an empty request if none was recorded, so a missing one fails the
        // comparison instead of reading past the end of the list.
        QCOMPARE(server.requests().value(0).path, QByteArray("/cfg.bin"));
    }

    // The download replaces what is at the target only once the new body is complete,
    // and replaces a link there instead of writing through it.
    void downloadReplacesOnlyWhenComplete_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("plain file") << false;
        QTest::newRow("link at the target") << true;
    }

    // Makes three downloads to the same path: one cut short, one answered with an error, one good.
    // The first two must leave the directory as it was, and the third must swap the content.
    void downloadReplacesOnlyWhenComplete()
    {
        QFETCH(bool, link);
        // A directory of its own instead of m_dir, because its complete listing is compared before
        // and after.
        QTemporaryDir dir;
        const QString path = dir.filePath("existing");
        const QString linked = dir.filePath("elsewhere");
        auto write = [](const QString &file, const QByteArray &content) {
            QFile f(file);
            return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
        };
        // A file that cannot be opened reads as a marker text, which tells it apart from one that
        // exists but is empty.
        auto read = [](const QString &file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
        };
        if (link) {
            QVERIFY(write(linked, "old"));
            QVERIFY(QFile::link(linked, path));
        } else {
            QVERIFY(write(path, "old"));
        }
        // Hidden entries are included so that a temporary file with a leading dot would be noticed
        // too.
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        ScriptedHttpServer server;
        Response cut = answer(200, QByteArray(4096, 'n'));
        cut.cutBody = true;
        // The queued answers are served in this order, one to each download below; reordering them
        // would change which failure is being tested.
        server.enqueue(cut);
        server.enqueue(answer(500, "error page"));
        server.enqueue(answer(200, "new"));
        const QString url = QStringLiteral("http://127.0.0.1:%1/x").arg(server.port());
        QVERIFY(!DeviceHttpClient::instance()->download(url, path));
        QVERIFY(!DeviceHttpClient::instance()->download(url, path));
        QCOMPARE(read(path), QByteArray("old"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);

        QVERIFY(DeviceHttpClient::instance()->download(url, path));
        QCOMPARE(read(path), QByteArray("new"));
        // QFileInfo looks at the entry itself here, while read follows a link. Without this check,
        // writing "new" through the link would look the same from the path alone.
        QVERIFY(!QFileInfo(path).isSymLink());
        if (link)
            QCOMPARE(read(linked), QByteArray("old"));
        // The names must match even after the success: the new body took over the existing name
        // and no temporary file stayed next to it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }

    // Every transfer stops reading at its cap: an answer that announces too much, and
    // one that never ends, fail cleanly after little more than the cap went over the
    // wire.
    void transferCaps_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<qint64>("size"); // streamed bytes when not endless
        QTest::addColumn<bool>("ok");
        const qint64 reply = DeviceHttpClient::kMaxReplyBytes;
        const qint64 file = DeviceHttpClient::kMaxConfigFileBytes;
        for (const char *op : {"post", "upload", "download", "request", "multipart", "secure"}) {
            const qint64 cap = QByteArray(op) == "download" ? file : reply;
            // The size is written as qint64(0) because Qt Test requires the type of a cell to
            // match its column exactly; a plain 0 would be an int.
            QTest::newRow(qPrintable(QStringLiteral("%1 endless").arg(op))) << op << true << qint64(0) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1 oversize").arg(op))) << op << false << cap + 1 << false;
        }
        QTest::newRow("post at the cap") << "post" << false << reply << true;
        QTest::newRow("request at the cap") << "request" << false << reply << true;
    }

    // One body for all the operations: it sets up the server, branches on the operation's name for
    // the call, and applies the common checks at the end.
    void transferCaps()
    {
        QFETCH(QString, operation);
        QFETCH(bool, endless);
        QFETCH(qint64, size);
        QFETCH(bool, ok);
        const bool tls = operation == "secure";
        std::unique_ptr<ScriptedHttpServer> server =
            tls ? std::make_unique<ScriptedHttpServer>(tlsOptions(int(QSsl::TlsV1_2))) : std::make_unique<ScriptedHttpServer>();
        Response r = answer(200);
        r.endless = endless;
        // A size of 0 goes with the endless rows, where the length is not limited by it.
        r.streamBytes = size;
        server->setDefault(r);
        const QString base = QStringLiteral("%1://127.0.0.1:%2").arg(tls ? "https" : "http").arg(server->port());
        const QString upload = m_dir.filePath("cap-upload.bin");
        {
            QFile f(upload);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("payload");
        }
        const QString target = m_dir.filePath("cap-download.bin");
        // The download rows share this name and expect no file afterwards, so one left from an
        // earlier row would be mistaken for a partial download.
        QFile::remove(target);

        QByteArray reply;
        bool result = false;
        if (operation == "post") {
            RequestContext context = contextFor(*server);
            result = DeviceHttpClient::instance()->post(context, "POST", "frmDevicePara", QJsonObject(), reply);
        } else if (operation == "upload") {
            result = DeviceHttpClient::instance()->uploadFile(base + "/digest/upload", "selfile", upload, reply);
        } else if (operation == "download") {
            result = DeviceHttpClient::instance()->download(base + "/cfg.bin", target);
            QCOMPARE(QFile::exists(target), ok);
        } else if (operation == "request") {
            QNetworkRequest request{QUrl(base + "/oauth")};
            result = DeviceHttpClient::instance()->sendRequest(request, "GET", QByteArray(), reply);
        } else if (operation == "multipart") {
            auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            QHttpPart part;
            part.setRawHeader("Content-Disposition", "form-data; name=\"param\";");
            part.setBody("{}");
            form->append(part);
            QNetworkRequest request{QUrl(base + "/digest/upload")};
            result = DeviceHttpClient::instance()->uploadMultipart(request, "POST", form, reply);
        } else {
            result = DeviceHttpClient::instance()->postJsonSecure(base + "/heartbeat", "POST", "{}", reply,
                                                                  trustingTestAuthority());
        }
        QCOMPARE(result, ok);
        if (operation != "download")
            QCOMPARE(reply.size(), ok ? int(size) : 0);
        // What went out is bounded by the cap plus what sockets buffer on the way.
        const qint64 cap = operation == "download" ? DeviceHttpClient::kMaxConfigFileBytes : DeviceHttpClient::kMaxReplyBytes;
        // The server may have written more than the client read, since the sockets on both sides
        // hold data in flight. The allowance of 16 MiB covers that and still catches a client that
        // goes on reading without end.
        QVERIFY2(server->streamedBytes() <= cap + 16 * 1024 * 1024, qPrintable(QString::number(server->streamedBytes())));
    }

    void uploadFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::newRow("accepted") << 200 << true;
        QTest::newRow("server error") << 500 << false;
    }

    // Checks the multipart form the client builds: the field name comes from the caller, the file
    // name is the last part of the path, without the directory.
    void uploadFile()
    {
        QFETCH(int, status);
        QFETCH(bool, ok);
        ScriptedHttpServer server;
        server.enqueue(answer(status, "{\"Result\":0}"));
        // The block closes the file before the upload starts, which writes buffered bytes to disk;
        // otherwise the client could read an empty file.
        const QString path = m_dir.filePath("fw.bin");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("FIRMWARE-IMAGE");
        }
        QByteArray reply;
        QCOMPARE(DeviceHttpClient::instance()->uploadFile(
                     QStringLiteral("http://127.0.0.1:%1/digest/upload").arg(server.port()), "selfile", path, reply),
                 ok);
        QCOMPARE(reply, ok ? QByteArray("{\"Result\":0}") : QByteArray());
        const auto r = server.requests().value(0);
        QCOMPARE(r.path, QByteArray("/digest/upload"));
        QVERIFY(r.header("Content-Type").startsWith("multipart/form-data"));
        QVERIFY(r.body.contains("name=\"selfile\"; filename=\"fw.bin\""));
        QVERIFY(r.body.contains("FIRMWARE-IMAGE"));
    }

    // The file has to be found readable before any request goes out, so a wrong path costs the
    // device nothing, not even an empty form.
    void uploadOfMissingFileSendsNothing()
    {
        ScriptedHttpServer server;
        QByteArray reply;
        QVERIFY(!DeviceHttpClient::instance()->uploadFile(QStringLiteral("http://127.0.0.1:%1/digest/upload").arg(server.port()),
                                                          "selfile", m_dir.filePath("missing.bin"), reply));
        QVERIFY(server.requests().isEmpty());
    }

    // The small file is sent at once, so what is tested is the wait for an answer, bounded here to
    // 300 ms by answerMs.
    void stalledUploadEnds()
    {
        shortTimeouts();
        ScriptedHttpServer server;
        Response stall;
        stall.stallBeforeHeaders = true;
        server.setDefault(stall);
        const QString path = m_dir.filePath("fw2.bin");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        const QString url = QStringLiteral("http://127.0.0.1:%1/up").arg(server.port());
        const auto ended = callEnds([url, path] {
            QByteArray reply;
            return DeviceHttpClient::instance()->uploadFile(url, "selfile", path, reply);
        });
        QCOMPARE(ended, std::optional<bool>(false));
    }

    // A device may check and store a firmware file before it answers: that silence is
    // allowed longer than a stall while data flows, and is still bounded.
    void uploadWaitsForSlowAnswer_data()
    {
        QTest::addColumn<int>("answerDelayMs");
        QTest::addColumn<bool>("ok");
        QTest::newRow("answer after the stall limit") << 900 << true;
        QTest::newRow("answer past the answer limit") << 2500 << false;
    }

    // Fails if the stall limit were also applied after the body has gone out, because the first
    // row would then be cut off at 300 ms.
    void uploadWaitsForSlowAnswer()
    {
        QFETCH(int, answerDelayMs);
        QFETCH(bool, ok);
        // Starts from the struct's own defaults and sets three limits; unlike shortTimeouts it
        // leaves totalMs alone, so no short overall limit cuts off the 900 ms answer.
        DeviceHttpClient::Timeouts t;
        t.connectMs = 1000;
        t.stallMs = 300;
        t.answerMs = 1500;
        DeviceHttpClient::setTimeouts(t);
        ScriptedHttpServer server;
        Response slow = answer(200, "{\"Result\":0}");
        slow.answerDelayMs = answerDelayMs;
        server.setDefault(slow);
        const QString path = m_dir.filePath("fw-slow.bin");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(64 * 1024, 'f'));
        }
        QByteArray reply;
        QCOMPARE(DeviceHttpClient::instance()->uploadFile(QStringLiteral("http://127.0.0.1:%1/up").arg(server.port()),
                                                          "selfile", path, reply),
                 ok);
        if (ok)
            QCOMPARE(reply, QByteArray("{\"Result\":0}"));
    }

    // sendRequest reports whether the server answered at all, not whether it was content: a 404
    // counts as true but its body is dropped. That differs from post and uploadMultipart, which
    // return false for an error status.
    void plainRequest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stall");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("answered") << 200 << false << true << QByteArray("{\"a\":1}");
        QTest::newRow("not found") << 404 << false << true << QByteArray();
        QTest::newRow("no answer") << 200 << true << false << QByteArray();
    }

    // The reply buffer is compared in every row, because after a 404 the empty reply is the only
    // sign that the request was not fulfilled.
    void plainRequest()
    {
        QFETCH(int, status);
        QFETCH(bool, stall);
        QFETCH(bool, ok);
        QFETCH(QByteArray, reply);
        // Short limits only where the device is to stall: an answer on a loaded machine
        // may take longer than they allow.
        if (stall)
            shortTimeouts();
        ScriptedHttpServer server;
        Response r = answer(status, "{\"a\":1}");
        r.stallBeforeHeaders = stall;
        server.enqueue(r);
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/oauth").arg(server.port())));
        QByteArray got;
        QCOMPARE(DeviceHttpClient::instance()->sendRequest(request, "GET", QByteArray(), got), ok);
        QCOMPARE(got, reply);
    }

    void multipartUpload_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stall");
        QTest::addColumn<bool>("ok");
        QTest::newRow("accepted") << 200 << false << true;
        QTest::newRow("server error") << 500 << false << false;
        QTest::newRow("no answer") << 200 << true << false;
    }

    // Takes a form built by the caller, where uploadFile builds its own. A status of 500 is a
    // failure here although the server answered.
    void multipartUpload()
    {
        QFETCH(int, status);
        QFETCH(bool, stall);
        QFETCH(bool, ok);
        if (stall)
            shortTimeouts();   // only where the device is to stall (see plainRequest)
        ScriptedHttpServer server;
        Response r = answer(status, "{\"Result\":0}");
        r.stallBeforeHeaders = stall;
        server.enqueue(r);
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"param\";");
        part.setBody("{}");
        form->append(part);
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/digest/upload").arg(server.port())));
        QByteArray reply;
        QCOMPARE(DeviceHttpClient::instance()->uploadMultipart(request, "POST", form, reply), ok);
        QCOMPARE(reply.isEmpty(), !ok);
    }

    void securePost_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trustTestCa");
        QTest::addColumn<bool>("ok");
        const QString server = QStringLiteral("test-server");
        QTest::newRow("verified TLS 1.2") << true << server << int(QSsl::TlsV1_2) << "127.0.0.1" << true << true;
        QTest::newRow("verified, by name") << true << server << int(QSsl::TlsV1_2) << "localhost" << true << true;
        QTest::newRow("unknown authority") << true << server << int(QSsl::TlsV1_2) << "127.0.0.1" << false << false;
        QTest::newRow("self-signed") << true << "selfsigned" << int(QSsl::TlsV1_2) << "127.0.0.1" << true << false;
        QTest::newRow("TLS 1.3 only") << true << server << int(QSsl::TlsV1_3) << "127.0.0.1" << true << false;
        QTest::newRow("no TLS") << false << server << 0 << "127.0.0.1" << true << false;
    }

    void securePost()
    {
        QFETCH(bool, tls);
        QFETCH(QString, certificate);
        QFETCH(int, protocol);
        QFETCH(QString, host);
        QFETCH(bool, trustTestCa);
        QFETCH(bool, ok);
        shortTimeouts();
        const ScriptedHttpServer::Tls options = tlsOptions(protocol, certificate);
        // Missing key files would make the handshake fail, and the rows that expect a failure
        // would then pass for the wrong reason.
        QVERIFY(!options.certificatePem.isEmpty() && !options.keyPem.isEmpty());
        std::unique_ptr<ScriptedHttpServer> server =
            tls ? std::make_unique<ScriptedHttpServer>(options) : std::make_unique<ScriptedHttpServer>();
        server->enqueue(answer(200, "{\"ok\":1}"));
        DeviceHttpClient::SecurePostOptions post = trustTestCa ? trustingTestAuthority() : DeviceHttpClient::SecurePostOptions();
        // This call's own limit travels in its options. Five seconds leave room for a handshake,
        // which the 300 ms of shortTimeouts would not on a busy machine.
        post.timeoutMs = 5000;
        QByteArray reply;
        QCOMPARE(DeviceHttpClient::instance()->postJsonSecure(
                     QStringLiteral("https://%1:%2/heartbeat").arg(host).arg(server->port()), "POST", "{\"a\":1}",
                     reply, post),
                 ok);
        // In the failing rows the server must not have seen any request: the body may go out only
        // after the certificate and the protocol version have been accepted.
        QCOMPARE(server->requests().isEmpty(), !ok);
        if (ok) {
            QCOMPARE(reply, QByteArray("{\"ok\":1}"));
            const auto r = server->requests().value(0);
            QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(r.body, QByteArray("{\"a\":1}"));
        }
    }

    // A server that takes the request and never answers holds the caller only for the
    // time given, or until the caller gives up.
    void securePostIsBounded_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("time-out") << false;
        QTest::newRow("abandoned") << true;
    }

    // Checks that the call ends and returns false in both rows; they differ in what ends it, the
    // time limit or the cancel flag.
    void securePostIsBounded()
    {
        QFETCH(bool, cancel);
        Response stall;
        stall.stallBeforeHeaders = true;
        // The time-out bounds the whole exchange, the connection and the handshake included,
        // which on a busy machine under the sanitizers may take longer than a short one: the
        // call is made again with twice the time until the request reached the server
        // before its time ran out (each call to a server of its own, which a request sent
        // late cannot reach). Abandoned: a time-out far beyond any wait here, so only giving
        // up ends the call.
        std::unique_ptr<ScriptedHttpServer> server;
        // The limit runs 400, 800, 1600 and so on up to 51200 ms, eight attempts at most. The loop
        // has no condition of its own and is left by the break at its end.
        for (int timeoutMs = 400;; timeoutMs *= 2) {
            server = std::make_unique<ScriptedHttpServer>(tlsOptions(int(QSsl::TlsV1_2)));
            server->setDefault(stall);
            const QString url = QStringLiteral("https://127.0.0.1:%1/heartbeat").arg(server->port());
            // The options hold only a raw pointer to this flag. The lambda below captures the
            // shared pointer as well, which keeps the flag alive for as long as the call can still
            // look at it, even if the test returns early.
            auto abandon = std::make_shared<std::atomic<bool>>(false);
            DeviceHttpClient::SecurePostOptions post = trustingTestAuthority();
            // An hour for the abandoned row, against a wait of 120 s in callEnds: if the flag were
            // ignored, the wait would run out first and the comparison would fail.
            post.timeoutMs = cancel ? 60 * 60 * 1000 : timeoutMs;
            post.cancel = abandon.get();
            // Given up once the server holds the request and the client waits for the answer.
            QTimer giveUp;
            // In the time-out row the expression is false at every tick, so the flag is never
            // raised. The timer is declared after the objects its lambda refers to and is thus
            // destroyed before them.
            QObject::connect(&giveUp, &QTimer::timeout, [&] { *abandon = cancel && !server->requests().isEmpty(); });
            giveUp.start(20);
            const auto ended = callEnds(
                [url, post, abandon] {
                    QByteArray reply;
                    return DeviceHttpClient::instance()->postJsonSecure(url, "POST", "{}", reply, post);
                },
                cancel ? 120000 : 2 * timeoutMs + 60000);
            QCOMPARE(ended, std::optional<bool>(false));
            // A time-out that struck before the request arrived proves nothing about waiting for
            // an answer, so the attempt is repeated. At 51200 ms the loop stops regardless, and
            // the check below then reports the missing request.
            if (cancel || !server->requests().isEmpty() || timeoutMs >= 51200)
                break;
        }
        // Exactly one: the client must not send the request again after it timed out or was
        // abandoned.
        QCOMPARE(server->requests().size(), 1);
    }

    void addressChecks_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("valid");
        QTest::newRow("dotted") << "192.168.1.20" << true;
        QTest::newRow("zeros") << "0.0.0.0" << true;
        QTest::newRow("leading zero") << "192.168.01.1" << false;
        QTest::newRow("three parts") << "192.168.1" << false;
        QTest::newRow("spaces") << " 192.168.1.1" << false;
        QTest::newRow("ipv6") << "::1" << false;
    }

    // Calls the static check directly, without a server; refusedBeforeSending covers its effect on
    // post.
    void addressChecks()
    {
        QFETCH(QString, ip);
        QFETCH(bool, valid);
        QCOMPARE(DeviceHttpClient::isValidIpv4(ip), valid);
    }
};

// Supplies a main that creates the application object and runs the private slots as tests. The
// .moc include after it is needed because the class with Q_OBJECT is declared in a source file, so
// its generated code has to be compiled in here.
QTEST_MAIN(TestDeviceHttpClient)
#include "tst_devicehttpclient.moc"
