// The service client's core against the fake catalogue service over real HTTPS: the account
// origin, routing to the hosted service, the repeat rule, error reasons, redirects, TLS and the
// image proxy's addresses.
#include "CompanionProbe.h"
#include "FakeService.h"
#include "ImageProxy.h"
#include "TestCertificates.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

// Exercises the service client over real HTTPS by sending requests through CompanionProbe to a
// FakeService on loopback, then checking both the reply or error and the server's request log. Qt
// Test runs initTestCase first and then the slots in declaration order, calling a slot once per
// row of its matching _data slot. Origin, timeout, trust and image address checks work on values
// alone and need no server. All slots share one process, so the environment variable, the account
// cookie jar and the ArtworkCache proxy configuration outlive a single test and have to be reset
// where a later test could see them.
class TestServiceCore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void originParser_data();
    void originParser();
    void originPrecedence_data();
    void originPrecedence();
    void environmentOrigin();
    void loopbackSeam_data();
    void loopbackSeam();

    void hostedRequestCarriesMethodBodyAndQuery();
    void requestTimeoutsByPath_data();
    void requestTimeoutsByPath();
    void unsuccessfulStatusReason_data();
    void unsuccessfulStatusReason();
    void replyBodyCaps_data();
    void replyBodyCaps();
    void redirectIsNotFollowed();
    void transportRepeat_data();
    void transportRepeat();
    void refusedConnectionReachesCaller_data();
    void refusedConnectionReachesCaller();
    void unusablePathSendsNothing();
    void cancelledBeforeSending();
    void abandonedRequestDoesNotHoldBackTheNext();
    void accountCookiesAreProcessWide();
    void untrustedCertificateFails_data();
    void untrustedCertificateFails();
    void trustKeepsSystemRoots();
    void sessionsAsConfigured();

    void clientConfiguresProxy();
    void proxyURL_data();
    void proxyURL();
    void proxyConfigurationClears();
};

// The test CA has to be trusted before the first HTTPS request, and Qt Test runs this slot once
// ahead of the rest. Without it the fake service's certificate would be refused and the ordinary
// request tests would fail in the handshake.
void TestServiceCore::initTestCase() { TestCertificates::installTrust(); }

// ---------------------------------------------------------------------------------------------
// The account origin

void TestServiceCore::originParser_data()
{
    // An accepted candidate must also come back from the parser character for character, so each
    // true row doubles as its own expected output.
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("bare origin") << "https://catalogue.example.org" << true;
    QTest::newRow("subdomain") << "https://a.b.example.org" << true;
    QTest::newRow("trailing slash") << "https://catalogue.example.org/" << false;
    QTest::newRow("path") << "https://catalogue.example.org/api" << false;
    // A written port is refused even when it is the default for https. The empty port in the next
    // row shows why the port number alone is not enough to go by: QUrl reports no port for it,
    // just as for the bare origin.
    QTest::newRow("port") << "https://catalogue.example.org:443" << false;
    QTest::newRow("empty port") << "https://catalogue.example.org:" << false;
    QTest::newRow("http") << "http://catalogue.example.org" << false;
    // QUrl lower-cases the scheme while parsing, so this is told apart from the accepted form by
    // the text as given, not by the parsed scheme.
    QTest::newRow("scheme in capitals") << "HTTPS://catalogue.example.org" << false;
    QTest::newRow("query") << "https://catalogue.example.org?x=1" << false;
    // A bare question mark gives a query that is present but empty. Testing only whether the query
    // text is empty would let it through.
    QTest::newRow("empty query") << "https://catalogue.example.org?" << false;
    QTest::newRow("fragment") << "https://catalogue.example.org#top" << false;
    QTest::newRow("user") << "https://me@catalogue.example.org" << false;
    QTest::newRow("user and password") << "https://me:pw@catalogue.example.org" << false;
    QTest::newRow("no host") << "https://" << false;
    QTest::newRow("space in host") << "https://cata logue.example.org" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("not a URL") << "catalogue.example.org" << false;
    // Address literals are accepted in their canonical form: four decimal parts from 0 to 255
    // without leading zeros, or IPv6 in brackets.
    QTest::newRow("IPv4") << "https://127.0.0.1" << true;
    QTest::newRow("IPv4 zeros") << "https://10.0.0.0" << true;
    QTest::newRow("IPv6") << "https://[::1]" << true;
    QTest::newRow("IPv6 with IPv4 tail") << "https://[::ffff:192.0.2.1]" << true;
    QTest::newRow("hyphen and digits") << "https://cdn-2.example.org" << true;
    QTest::newRow("one number") << "https://6" << false;
    QTest::newRow("decimal address") << "https://2130706433" << false;
    QTest::newRow("hexadecimal parts") << "https://0x7f.1" << false;
    QTest::newRow("octal part") << "https://0177.0.0.1" << false;
    QTest::newRow("leading zero") << "https://127.0.0.01" << false;
    QTest::newRow("part over 255") << "https://256.0.0.1" << false;
    QTest::newRow("three parts") << "https://127.0.1" << false;
    // A name whose last label is a number, decimal or hexadecimal, is treated as a malformed IPv4
    // address under the URL standard, so it is refused although it looks like an ordinary name.
    QTest::newRow("numeric last label") << "https://example.1" << false;
    QTest::newRow("hexadecimal last label") << "https://example.0x7f" << false;
    QTest::newRow("empty label") << "https://catalogue..example.org" << false;
    QTest::newRow("trailing dot") << "https://catalogue.example.org." << false;
    QTest::newRow("label starting with hyphen") << "https://-catalogue.example.org" << false;
    // Host name mapping can turn the next rows into a plain ASCII name: the soft hyphen is
    // dropped, U+FF43 becomes c and U+3002 becomes a dot. The result would look valid but differ
    // from what was configured, so the raw text has to be refused.
    QTest::newRow("zero-width space") << QString::fromUtf8("https://cata\u200Blogue.example.org") << false;
    QTest::newRow("zero-width non-joiner") << QString::fromUtf8("https://cata\u200Clogue.example.org") << false;
    QTest::newRow("soft hyphen") << QString::fromUtf8("https://cata\u00ADlogue.example.org") << false;
    QTest::newRow("full-width letters") << QString::fromUtf8("https://\uFF43atalogue.example.org") << false;
    QTest::newRow("ideographic full stop") << QString::fromUtf8("https://catalogue\u3002example.org") << false;
    // %2E decodes to a dot, so a check made after decoding would see the accepted bare origin.
    QTest::newRow("percent-encoded host") << "https://catalogue%2Eexample.org" << false;
    QTest::newRow("zone id") << "https://[fe80::1%25eth0]" << false;
    QTest::newRow("raw zone id") << "https://[fe80::1%eth0]" << false;
    QTest::newRow("unclosed bracket") << "https://[::1" << false;
    // Brackets are reserved for IPv6 literals; the same IPv4 address is accepted above without
    // them.
    QTest::newRow("IPv4 in brackets") << "https://[127.0.0.1]" << false;
}

void TestServiceCore::originParser()
{
    QFETCH(QString, candidate);
    QFETCH(bool, accepted);
    const auto origin = AccountClient::parseOrigin(candidate);
    QCOMPARE(origin.has_value(), accepted);
    // The parser must not normalise: whatever it accepts is returned exactly as written. A refused
    // candidate has no value to compare, hence the condition.
    if (accepted)
        QCOMPARE(origin->toString(), candidate);
}

void TestServiceCore::originPrecedence_data()
{
    // Optional columns keep an unset variable apart from one set to an empty string, and the rows
    // below expect different outcomes for the two.
    QTest::addColumn<std::optional<QString>>("environment");
    QTest::addColumn<std::optional<QString>>("configured");
    QTest::addColumn<QString>("expected");
    const QString builtin = AccountClient::builtinOrigin().toString();
    const std::optional<QString> none;
    QTest::newRow("environment wins") << std::optional<QString>("https://env.example.org")
                                      << std::optional<QString>("https://conf.example.org") << "https://env.example.org";
    // The trailing slash makes the environment value invalid. Because it is present it still
    // decides alone: the valid configured origin is skipped and the built-in one is returned, so a
    // mistyped override does not quietly lead to another live service.
    QTest::newRow("rejected environment does not fall back to the build's origin")
        << std::optional<QString>("https://env.example.org/") << std::optional<QString>("https://conf.example.org") << builtin;
    QTest::newRow("empty environment counts as present") << std::optional<QString>("")
                                                         << std::optional<QString>("https://conf.example.org") << builtin;
    QTest::newRow("build's origin") << none << std::optional<QString>("https://conf.example.org") << "https://conf.example.org";
    // An explicit port is refused here as in the parser, and with no environment value the
    // built-in origin is what remains.
    QTest::newRow("rejected build's origin") << none << std::optional<QString>("https://conf.example.org:8443") << builtin;
    QTest::newRow("nothing") << none << none << builtin;
}

void TestServiceCore::originPrecedence()
{
    QFETCH(std::optional<QString>, environment);
    QFETCH(std::optional<QString>, configured);
    QFETCH(QString, expected);
    // Both sources are passed as arguments, so the rows can cover their combinations without
    // touching the process environment.
    QCOMPARE(AccountClient::chooseOrigin(environment, configured).toString(), expected);
}

void TestServiceCore::environmentOrigin()
{
    // The built-in origin is itself a bare https origin on a reserved name.
    QVERIFY(AccountClient::parseOrigin(AccountClient::builtinOrigin().toString()));
    // The .invalid top-level domain is reserved and does not resolve in public DNS, so a client
    // that falls back to the built-in origin cannot reach somebody's real host.
    QVERIFY(AccountClient::builtinOrigin().host().endsWith(QLatin1String(".invalid")));

    // The variable is changed twice within one process and each call to configured() must follow
    // it, so a value cached from the first call would fail the second comparison.
    qputenv("MIRVELTA_ACCOUNT_ORIGIN", "https://env.example.org");
    QCOMPARE(AccountClient::configured().base().toString(), QStringLiteral("https://env.example.org"));
    qputenv("MIRVELTA_ACCOUNT_ORIGIN", "https://env.example.org/");
    QCOMPARE(AccountClient::configured().base(), AccountClient::builtinOrigin());
    // Later tests share this process, so the variable is removed rather than left holding the
    // rejected value.
    qunsetenv("MIRVELTA_ACCOUNT_ORIGIN");
}

void TestServiceCore::loopbackSeam_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("accepted");
    // Unlike parseOrigin, this entry point accepts a port, which a local test server needs. In
    // exchange the host must be loopback, while the refusals of http, a path and user information
    // stay the same.
    QTest::newRow("127.0.0.1 with port") << "https://127.0.0.1:8443" << true;
    QTest::newRow("localhost with port") << "https://localhost:9000" << true;
    QTest::newRow("::1 with port") << "https://[::1]:9000" << true;
    QTest::newRow("loopback without port") << "https://127.0.0.1" << true;
    QTest::newRow("outside host") << "https://catalogue.example.org:8443" << false;
    QTest::newRow("other address") << "https://10.0.0.1:8443" << false;
    // The host has to match as a whole; a test for names that merely begin with localhost would
    // accept this one.
    QTest::newRow("look-alike name") << "https://localhost.example.org:8443" << false;
    QTest::newRow("http") << "http://127.0.0.1:8443" << false;
    QTest::newRow("path") << "https://127.0.0.1:8443/api" << false;
    QTest::newRow("user") << "https://me@127.0.0.1:8443" << false;
}

void TestServiceCore::loopbackSeam()
{
    QFETCH(QString, origin);
    QFETCH(bool, accepted);
    // Refusal is signalled by std::invalid_argument, so the exception is turned into a flag and
    // compared with the row. An exception of another type is not caught here and would escape the
    // test.
    bool threw = false;
    try {
        const AccountClient account = AccountClient::loopback(QUrl(origin));
        QCOMPARE(account.base().toString(), origin);
    } catch (const std::invalid_argument &) {
        threw = true;
    }
    QCOMPARE(!threw, accepted);
}

// ---------------------------------------------------------------------------------------------
// Requests to the hosted service

void TestServiceCore::hostedRequestCarriesMethodBodyAndQuery()
{
    FakeService service;
    QVERIFY(service.listen());
    // The route names the path without a query, and the GET below, which has one, still lands on
    // it. Status 202 is used instead of 200 so that a client testing for exactly 200 would fail.
    service.route("*", "/api/thing", FakeService::Response::json(QByteArray("{\"ok\":true}"), 202));
    Companion client(AccountClient::loopback(QUrl(service.origin())));

    // The plus signs are sent percent-encoded and must arrive that way. If the client decoded
    // C%2B%2B to C++, a server reading form-style queries would take the pluses for spaces.
    const HttpReply get = await(CompanionProbe::response(client, "/api/thing?fresh=1&q=C%2B%2B"));
    QCOMPARE(get.status, 202); // any 2xx is a success
    QCOMPARE(get.body, QByteArray("{\"ok\":true}"));
    const HttpReply post = await(CompanionProbe::response(client, "/api/thing", "POST", QByteArray("{\"id\":\"v1\"}")));
    QCOMPARE(post.status, 202);
    await(CompanionProbe::response(client, "/api/thing", "DELETE"));

    // Each request was awaited before the next was started, so the log order is fixed and can be
    // checked by index: GET, POST, DELETE.
    const auto log = service.requests();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[0].method, QByteArray("GET"));
    QCOMPARE(log[0].target, QByteArray("/api/thing?fresh=1&q=C%2B%2B"));
    QVERIFY(!log[0].hasHeader("Content-Type"));
    QCOMPARE(log[1].method, QByteArray("POST"));
    QCOMPARE(log[1].body, QByteArray("{\"id\":\"v1\"}"));
    // The content type goes with the body: the POST has one and is labelled as JSON, while the GET
    // and the DELETE are sent without a body and must carry no such header.
    QCOMPARE(log[1].header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(log[2].method, QByteArray("DELETE"));
    QVERIFY(!log[2].hasHeader("Content-Type"));
}

void TestServiceCore::requestTimeoutsByPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("toCompanion");
    QTest::addColumn<int>("timeoutMs");
    // The longer limit of 90 seconds belongs to this exact path string. Adding ?fresh=1 or one
    // more character drops the request back to 60 seconds, as the next two rows show.
    QTest::newRow("versions") << "/api/versions" << false << 90'000;
    QTest::newRow("versions with a query") << "/api/versions?fresh=1" << false << 60'000;
    QTest::newRow("versions-like path") << "/api/versions2" << false << 60'000;
    QTest::newRow("search") << "/api/search?q=x&page=1" << false << 60'000;
    QTest::newRow("companion job") << "/api/play/abc?wait=1" << true << 60'000;
}

void TestServiceCore::requestTimeoutsByPath()
{
    QFETCH(QString, path);
    QFETCH(bool, toCompanion);
    QFETCH(int, timeoutMs);
    const QUrl url = QUrl("https://127.0.0.1:1").resolved(QUrl(path));
    const QNetworkRequest request = CompanionProbe::buildRequest(url, path, toCompanion, false);
    QCOMPARE(request.transferTimeout(), timeoutMs);
    QCOMPARE(request.url(), url);
    // The hosted route hands 3xx back; the companion route follows.
    QCOMPARE(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
             int(toCompanion ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy));
}

void TestServiceCore::unsuccessfulStatusReason_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");
    QTest::newRow("401 with reason") << 401 << QByteArray(R"({"error":"unauthorized"})") << "unauthorized";
    QTest::newRow("410 with reason and other text") << 410 << QByteArray(R"({"error":"gone","detail":"x"})") << "gone";
    // The reason is read only when the object's values are all text. With "detail":"x" beside it
    // the reason survives, but the number 7 here makes the whole object unusable and the reason
    // comes back empty.
    QTest::newRow("a number beside the reason") << 500 << QByteArray(R"({"error":"boom","code":7})") << "";
    QTest::newRow("reason not text") << 500 << QByteArray(R"({"error":7})") << "";
    QTest::newRow("no error key") << 404 << QByteArray(R"({"message":"nope"})") << "";
    // Valid JSON is not enough: the top level must be an object, and the word error inside an
    // array is no reason.
    QTest::newRow("array") << 500 << QByteArray(R"(["error"])") << "";
    QTest::newRow("plain text") << 503 << QByteArray("Service Unavailable") << "";
    QTest::newRow("empty body") << 500 << QByteArray() << "";
}

void TestServiceCore::unsuccessfulStatusReason()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);
    FakeService service;
    QVERIFY(service.listen());
    service.route("GET", "/api/collections", FakeService::Response::text(body, status));
    Companion client(AccountClient::loopback(QUrl(service.origin())));

    // failureOf hands the error back as a value instead of letting it propagate, and gives an
    // empty one when the request succeeds; other tests rely on that with !error.
    const auto error = failureOf(CompanionProbe::response(client, "/api/collections"));
    MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::api);
    const auto e = errorAs<MirveltaError>(error);
    // The status must survive even when the body yields no reason, since for rows such as the
    // plain text 503 it is all the caller learns.
    QCOMPARE(e->status(), status);
    QCOMPARE(e->reason(), reason);
    // A hosted failure, 401 included, is never repeated.
    QCOMPARE(service.count("GET", "/api/collections"), 1);
}

void TestServiceCore::replyBodyCaps_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    constexpr qint64 MiB = 1024 * 1024;
    // This size, 4194305 bytes, is one byte too many for versions two rows down but fine for
    // collections, which shows that the cap depends on the path.
    QTest::newRow("collections at 4 MiB and one") << "/api/collections" << 200 << 4 * MiB + 1 << true;
    QTest::newRow("collections past 32 MiB") << "/api/collections" << 200 << 32 * MiB + 1 << false;
    QTest::newRow("versions past 4 MiB") << "/api/versions" << 200 << 4 * MiB + 1 << false;
    // The cap is inclusive: exactly 4194304 bytes pass, one more is refused.
    QTest::newRow("versions at 4 MiB") << "/api/versions" << 200 << 4 * MiB << true;
    // The play path keeps its own cap of 1 MiB although a query follows it, unlike the versions
    // timeout, which depends on the exact string.
    QTest::newRow("play job past 1 MiB") << "/api/play?wait=1" << 200 << MiB + 1 << false;
    // Unsuccessful replies have a much smaller cap, 65536 bytes, even on a path that may return
    // several MiB on success.
    QTest::newRow("error at 64 KiB") << "/api/collections" << 500 << qint64(64 * 1024) << true;
    QTest::newRow("error past 64 KiB") << "/api/collections" << 500 << qint64(64 * 1024 + 1) << false;
}

void TestServiceCore::replyBodyCaps()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    FakeService service;
    QVERIFY(service.listen());
    // For a path without a query indexOf gives -1, and left() with a negative length returns the
    // whole string, so both kinds of row yield the bare path for the route.
    const QString endpoint = path.left(path.indexOf(u'?'));
    // The filler is not JSON, yet the 200 rows are expected to succeed: at this level the body is
    // handed over as bytes and only its size matters.
    service.route("*", endpoint, FakeService::Response::text(QByteArray(size, 'x'), status));
    Companion client(AccountClient::loopback(QUrl(service.origin())));

    const auto error = failureOf(CompanionProbe::response(client, path));
    // Accepted refers to the size, not to the outcome. A 500 reply within its cap is still an
    // error, but of kind api; one byte more turns it into kind response, as for an oversized
    // success.
    if (!accepted) {
        MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::response);
    } else if (status == 200) {
        QVERIFY(!error);
    } else {
        MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::api);
    }
}

void TestServiceCore::redirectIsNotFollowed()
{
    FakeService service;
    QVERIFY(service.listen());
    // The redirect target is a working route, so a client that followed it would end in success
    // and leave a request in the log. Both would break the checks below.
    service.route("GET", "/api/discover", FakeService::Response::empty(302).header("Location", "/api/elsewhere"));
    service.route("GET", "/api/elsewhere", FakeService::Response::json(QByteArray("{}")));
    Companion client(AccountClient::loopback(QUrl(service.origin())));

    const auto error = failureOf(CompanionProbe::response(client, "/api/discover?fresh=1"));
    MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::api);
    // The redirect is reported like any other unsuccessful status, with 302 kept for the caller.
    // The reason is empty because the reply has no body to read one from.
    QCOMPARE(errorAs<MirveltaError>(error)->status(), 302);
    QCOMPARE(errorAs<MirveltaError>(error)->reason(), QString());
    QCOMPARE(service.count("*", "/api/elsewhere"), 0);
}

void TestServiceCore::transportRepeat_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("brokenAnswers");
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("GET lost once is sent again") << QByteArray("GET") << 1 << 2 << true;
    // Two broken answers are queued and the third would be good, so a client with one attempt too
    // many would succeed here instead of failing after two requests.
    QTest::newRow("GET lost twice reaches the caller") << QByteArray("GET") << 2 << 2 << false;
    QTest::newRow("POST is never repeated") << QByteArray("POST") << 1 << 1 << false;
    QTest::newRow("DELETE is never repeated") << QByteArray("DELETE") << 1 << 1 << false;
}

void TestServiceCore::transportRepeat()
{
    QFETCH(QByteArray, method);
    QFETCH(int, brokenAnswers);
    QFETCH(int, expectedRequests);
    QFETCH(bool, succeeds);
    FakeService service;
    QVERIFY(service.listen());
    // Queued answers are served before the standing route. With one broken answer a GET uses it
    // up, tries again and gets the good reply from the route: two requests and success. A POST
    // stops after the broken one: one request and failure.
    for (int i = 0; i < brokenAnswers; ++i) {
        auto broken = FakeService::Response::json(QByteArray(R"({"movies":[],"series":[]})"));
        broken.resetAfterBytes = 0; // the head, then the connection drops
        service.enqueue("*", "/api/browse", broken);
    }
    service.route("*", "/api/browse", FakeService::Response::json(QByteArray(R"({"movies":[],"series":[]})")));
    Companion client(AccountClient::loopback(QUrl(service.origin())));

    // Only the POST carries a body; for GET and DELETE the optional stays empty, which is how the
    // client is told that there is none.
    std::optional<QByteArray> body;
    if (method == "POST")
        body = QByteArray("{}");
    const auto error = failureOf(CompanionProbe::response(client, "/api/browse", method, body));
    QCOMPARE(service.count("*", "/api/browse"), expectedRequests);
    if (succeeds) {
        QVERIFY2(!error, qPrintable(describe(error)));
    } else {
        const auto e = errorAs<URLError>(error);
        // The client has already received a success head when the connection drops, yet the
        // outcome must be a lost connection and not a reply with a short or empty body.
        QVERIFY2(e && e->code() == URLError::Code::networkConnectionLost, qPrintable(describe(error)));
    }
}

void TestServiceCore::refusedConnectionReachesCaller_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("attempts");
    QTest::newRow("GET is tried twice") << QByteArray("GET") << 2;
    QTest::newRow("POST is tried once") << QByteArray("POST") << 1;
    QTest::newRow("DELETE is tried once") << QByteArray("DELETE") << 1;
}

void TestServiceCore::refusedConnectionReachesCaller()
{
    // A port where nothing listens: the refusal reaches the caller after the attempts its method allows.
    QFETCH(QByteArray, method);
    QFETCH(int, attempts);
    // Listening briefly lets the system pick a free port, and closing makes it refuse connections.
    // The number has to be read before close(), because a server that is not listening reports
    // port 0.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    Companion client(AccountClient::loopback(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port))));
    // Refused connections reach no server, so the session counts the attempts.
    QSignalSpy sent(client.account().session(), &QNetworkAccessManager::finished);
    std::optional<QByteArray> body;
    if (method == "POST")
        body = QByteArray("{}");
    const auto error = failureOf(CompanionProbe::response(client, "/api/collections", method, body));
    const auto e = errorAs<URLError>(error);
    // A refusal has its own code, distinct from the lost connection above, although a GET is tried
    // a second time in both cases.
    QVERIFY2(e && e->code() == URLError::Code::cannotConnectToHost, qPrintable(describe(error)));
    // QNetworkAccessManager emits finished for failed replies too, so the spy holds one entry per
    // attempt. It was attached before the request started and so misses none.
    QCOMPARE(sent.size(), attempts);
}

void TestServiceCore::unusablePathSendsNothing()
{
    FakeService service;
    QVERIFY(service.listen());
    // A path that names another host must reach neither: the other is a live loopback server too,
    // so a request that went out would show in its log.
    FakeService elsewhere;
    QVERIFY(elsewhere.listen());
    // The authority includes the port, so the paths built from it point exactly at the second
    // server.
    const QString authority = QUrl(elsewhere.origin()).authority();
    Companion client(AccountClient::loopback(QUrl(service.origin())));
    // The four paths are unusable in different ways: an unencoded space, a full URL, a reference
    // starting with two slashes, which would replace the host when resolved against the origin,
    // and an empty string.
    for (const QString &path : {QStringLiteral("/api/search?q=a b"), QStringLiteral("https://") + authority + "/api/x",
                                QStringLiteral("//") + authority + "/api/x", QString()}) {
        // The error is of kind response and not a URLError, since the path is turned down before
        // any network work begins.
        MIRVELTA_EXPECT_ERROR(failureOf(CompanionProbe::response(client, path)), MirveltaError::Kind::response);
    }
    QCOMPARE(service.requests().size(), 0);
    QCOMPARE(elsewhere.requests().size(), 0);
}

void TestServiceCore::cancelledBeforeSending()
{
    FakeService service;
    QVERIFY(service.listen());
    Companion client(AccountClient::loopback(QUrl(service.origin())));
    CancelToken token;
    // The token is already cancelled when the request is made, so the client has to look at it
    // before sending and not only while waiting for a reply.
    token.cancel();
    const auto error = failureOf(CompanionProbe::response(client, "/api/collections", "GET", std::nullopt, true, token));
    QVERIFY2(errorAs<Cancelled>(error).has_value(), qPrintable(describe(error)));
    // The error alone would not show that the request stayed at home; the empty log does.
    QCOMPARE(service.requests().size(), 0);
}

void TestServiceCore::abandonedRequestDoesNotHoldBackTheNext()
{
    // A suggestion overtaken by the next keystroke gives up while the session is still connecting
    // to the service; the next request to the same host must go out at once, not after a time-out.
    FakeService service;
    QVERIFY(service.listen());
    service.route("GET", "/api/suggest", FakeService::Response::json(QByteArray("{\"items\":[]}")));
    Companion client(AccountClient::loopback(QUrl(service.origin())));

    CancelToken abandoned;
    // Both requests are started before the cancel and nothing is awaited in between, so the first
    // one is given up before its reply can be handled.
    auto first = CompanionProbe::response(client, "/api/suggest?q=a", "GET", std::nullopt, true, abandoned);
    auto second = CompanionProbe::response(client, "/api/suggest?q=ab");
    abandoned.cancel();

    // A time-out leaves the optional empty, so the check below fails with its own message instead
    // of an exception. Five seconds is far less than the account session's idle limit of 45
    // seconds, so a request that waits for that limit is caught.
    std::optional<HttpReply> reply;
    try {
        reply = awaitTask(std::move(second), 5000);
    } catch (const TaskTimedOut &) {
    }
    QVERIFY2(reply, "the next request waited behind the abandoned one");
    QCOMPARE(reply->status, 200);
    // The abandoned task is still awaited, after the second one, to prove that it ends as
    // cancelled and not with a network error or a reply.
    const auto error = failureOf(std::move(first));
    QVERIFY2(errorAs<Cancelled>(error).has_value(), qPrintable(describe(error)));
    // Only the last entry is checked, because the test does not depend on whether the abandoned
    // request got as far as the server.
    QCOMPARE(service.requests().last().target, QByteArray("/api/suggest?q=ab"));
}

void TestServiceCore::accountCookiesAreProcessWide()
{
    FakeService service;
    QVERIFY(service.listen());
    // A cookie marked Secure is returned over https only, which the fake service offers. The path
    // / makes it apply to /api/collections as well as to the login path that set it.
    service.route("GET", "/api/login", FakeService::Response::json(QByteArray("{}")).header("Set-Cookie", "session=abc; Path=/; Secure; HttpOnly"));
    service.route("GET", "/api/collections", FakeService::Response::json(QByteArray(R"({"collections":[]})")));
    {
        // The inner scope destroys the first client before the second is created, so the cookie
        // has to live in something that outlasts a client.
        Companion first(AccountClient::loopback(QUrl(service.origin())));
        await(CompanionProbe::response(first, "/api/login"));
    }
    // A second client of the same process carries the account's cookie.
    Companion second(AccountClient::loopback(QUrl(service.origin())));
    await(CompanionProbe::response(second, "/api/collections"));
    const auto sent = service.requests("GET", "/api/collections");
    QCOMPARE(sent.size(), 1);
    // Only the name and value travel back; Path, Secure and HttpOnly are instructions to the store
    // and do not appear in the request.
    QCOMPARE(sent[0].header("Cookie"), QByteArray("session=abc"));
    // Leave no cookie behind for the other tests.
    for (const auto &cookie : AccountClient::sharedCookieJar()->cookiesForUrl(service.url("/")))
        AccountClient::sharedCookieJar()->deleteCookie(cookie);
}

void TestServiceCore::untrustedCertificateFails_data()
{
    QTest::addColumn<CertificateKind>("certificate");
    // One row is about who issued the certificate, the other about the host it was issued for.
    // Both must end in the same error code, so callers need not tell them apart.
    QTest::newRow("another CA") << CertificateKind::otherCa;
    QTest::newRow("another host") << CertificateKind::wrongHost;
}

void TestServiceCore::untrustedCertificateFails()
{
    QFETCH(CertificateKind, certificate);
    FakeService service(FakeService::Options{certificate});
    QVERIFY(service.listen());
    // The route would answer with a valid reply, so a client that let the handshake pass would
    // return success and fail the test.
    service.route("GET", "/api/collections", FakeService::Response::json(QByteArray(R"({"collections":[]})")));
    Companion client(AccountClient::loopback(QUrl(service.origin())));
    const auto error = failureOf(CompanionProbe::response(client, "/api/collections"));
    const auto e = errorAs<URLError>(error);
    QVERIFY2(e && e->code() == URLError::Code::secureConnectionFailed, qPrintable(describe(error)));
    // Verification happens in the handshake, before any HTTP is sent, so the server must not have
    // seen the request at all.
    QCOMPARE(service.requests().size(), 0);
}

void TestServiceCore::trustKeepsSystemRoots()
{
    // The test CA joins the system roots; it never replaces them, and peers are always verified.
    const QSslConfiguration trusted = Trust::configuration();
    QCOMPARE(trusted.peerVerifyMode(), QSslSocket::VerifyPeer);
    const QList<QSslCertificate> roots = trusted.caCertificates();
    QVERIFY(roots.contains(TestCertificates::shared().ca()));
    // The second CA has to stay out of the trusted list, or the row of untrustedCertificateFails
    // that uses it would lose its meaning.
    QVERIFY(!roots.contains(TestCertificates::shared().otherCa()));
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate &root : system)
        QVERIFY2(roots.contains(root), qPrintable(root.subjectDisplayName()));
    // With each system root already found by the loop, the count leaves room for one addition, the
    // test CA.
    QCOMPARE(roots.size(), system.size() + 1);

    // A request of the client to the loopback seam trusts the seam's own CA alone, verified.
    const QNetworkRequest request = CompanionProbe::buildRequest(QUrl("https://127.0.0.1:1/api/x"), "/api/x", false, false);
    // The whole list is compared, so one system root beside the test CA would fail. A loopback
    // request therefore does not accept a certificate merely because a public authority issued it.
    QCOMPARE(request.sslConfiguration().caCertificates(), QList<QSslCertificate>{TestCertificates::shared().ca()});
    QCOMPARE(request.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
}

void TestServiceCore::sessionsAsConfigured()
{
    // The sessions are only inspected here, so no server has to listen on this port.
    Companion client(AccountClient::loopback(QUrl("https://127.0.0.1:8443")));
    QNetworkAccessManager *companion = client.session();
    QNetworkAccessManager *download = client.downloadSession();
    QNetworkAccessManager *account = client.account().session();

    // Idle limits per session.
    QCOMPARE(companion->transferTimeout(), 90'000);
    // These limits belong to the managers. A request that sets its own transfer timeout, as
    // buildRequest does with 60 or 90 seconds, uses that one instead.
    QCOMPARE(download->transferTimeout(), 30'000);
    QCOMPARE(account->transferTimeout(), 45'000);
    // Redirects: followed for the companion only.
    QCOMPARE(companion->redirectPolicy(), QNetworkRequest::NoLessSafeRedirectPolicy);
    // The manual policy hands a 3xx reply back to the caller, which is how a hosted redirect can
    // surface as an error with its status.
    QCOMPARE(download->redirectPolicy(), QNetworkRequest::ManualRedirectPolicy);
    QCOMPARE(account->redirectPolicy(), QNetworkRequest::ManualRedirectPolicy);
    // No cache anywhere.
    QCOMPARE(companion->cache(), nullptr);
    QCOMPARE(download->cache(), nullptr);
    QCOMPARE(account->cache(), nullptr);

    // Cookies: the account's in the process-wide store, the companion's in a store of its own,
    // the download session's nowhere.
    QCOMPARE(account->cookieJar(), AccountClient::sharedCookieJar());
    QVERIFY(companion->cookieJar() != AccountClient::sharedCookieJar());
    // Domain and path are set by hand because insertCookie has no URL to take them from; without
    // them the cookie would not match the lookup below.
    QNetworkCookie cookie("k", "v");
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    const QUrl url(QStringLiteral("https://127.0.0.1:8443/api/x"));
    QVERIFY(companion->cookieJar()->insertCookie(cookie));
    QCOMPARE(companion->cookieJar()->cookiesForUrl(url).size(), 1);
    // Cookies are matched by host and not by port, so one left behind for this host by an earlier
    // test would show up here. The clean-up at the end of accountCookiesAreProcessWide keeps this
    // check meaningful.
    QVERIFY(AccountClient::sharedCookieJar()->cookiesForUrl(url).isEmpty());
    // Both ways in are tried: insertCookie directly, and setCookiesFromUrl, which Qt calls for a
    // reply's Set-Cookie header. Either one accepting the cookie would make the download session
    // carry state.
    QVERIFY(!download->cookieJar()->insertCookie(cookie));
    QVERIFY(!download->cookieJar()->setCookiesFromUrl({cookie}, url));
    QVERIFY(download->cookieJar()->cookiesForUrl(url).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The image proxy

void TestServiceCore::clientConfiguresProxy()
{
    // The proxy configuration is shared by the process and an earlier test's client may have set
    // it. Clearing it first means that whatever is found below was put there by constructing this
    // client.
    ArtworkCache::configureProxy(QUrl(), nullptr);
    Companion client(AccountClient::loopback(QUrl("https://127.0.0.1:8443")));
    const auto config = ArtworkCache::proxyConfig();
    QVERIFY(config);
    // Base and session must come from the same account client, so that proxied images are
    // requested from the account origin through the session that holds its cookies.
    QCOMPARE(config->base, client.account().base());
    QCOMPARE(config->session, client.account().session());
}

void TestServiceCore::proxyURL_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected"); // empty: refused
    // The hosts are taken from ArtworkCache instead of being repeated, so these rows follow a
    // change of the lists there.
    const QString tmdb = ArtworkCache::tmdbImageHost();
    const QString site = ArtworkCache::filmSiteHosts().at(0);
    const QString tvmaze = QStringLiteral("static.tvmaze.com");
    const QString base = QStringLiteral("https://127.0.0.1:8443/api/image?url=");

    // arg() replaces only the lowest-numbered marker. In the expected text %1 is the host, while
    // %2F, %3A and %26 count as higher markers and stay as they are. A second arg() call on such a
    // string would damage the escapes.
    QTest::newRow("TMDB image") << QString("https://%1/t/p/w500/abc.jpg").arg(tmdb)
                                << base + QString("https%3A%2F%2F%1%2Ft%2Fp%2Fw500%2Fabc.jpg").arg(tmdb);
    QTest::newRow("TVmaze image") << QString("https://%1/a.png").arg(tvmaze) << base + QString("https%3A%2F%2F%1%2Fa.png").arg(tvmaze);
    QTest::newRow("film site with query") << QString("https://%1/up/p.jpg?w=1&h=2").arg(site)
                                          << base + QString("https%3A%2F%2F%1%2Fup%2Fp.jpg%3Fw%3D1%26h%3D2").arg(site);
    QTest::newRow("film site subdomain") << QString("https://cdn.%1/p.jpg").arg(site) << base + QString("https%3A%2F%2Fcdn.%1%2Fp.jpg").arg(site);
    // The address is encoded as a whole, so the percent sign of %20 becomes %25 and the result
    // reads %2520. Decoding the query value once then gives back the original address with its %20
    // intact.
    QTest::newRow("percent sign encoded again") << QString("https://%1/a%20b.jpg").arg(tmdb)
                                                << base + QString("https%3A%2F%2F%1%2Fa%2520b.jpg").arg(tmdb);
    // Here capitals are accepted, unlike in the account origin: QUrl lower-cases scheme and host,
    // and the proxied address carries the lower-case form.
    QTest::newRow("scheme in capitals") << QString("HTTPS://%1/a.jpg").arg(tmdb) << base + QString("https%3A%2F%2F%1%2Fa.jpg").arg(tmdb);
    QTest::newRow("host in capitals") << QString("https://%1/a.jpg").arg(tmdb.toUpper()) << base + QString("https%3A%2F%2F%1%2Fa.jpg").arg(tmdb);
    {
        // Exactly 2048 characters is the longest address proxied.
        const QString head = QString("https://%1/").arg(tmdb);
        // The prefix counts towards the limit, so the filler is 2048 minus its length. The limit
        // applies to the address before encoding: its colon and three slashes each grow from one
        // character to three, which makes the encoded value 2056 characters long and still
        // accepted.
        const QString longest = head + QString(2048 - head.size(), QLatin1Char('a'));
        QTest::newRow("2048 characters") << longest << base + QString::fromLatin1(QUrl::toPercentEncoding(longest));
        QTest::newRow("2049 characters") << longest + "a" << QString();
    }

    QTest::newRow("plain http") << QString("http://%1/a.jpg").arg(tmdb) << QString();
    // As with the account origin, a written port is refused even when it is the default one.
    QTest::newRow("explicit default port") << QString("https://%1:443/a.jpg").arg(tmdb) << QString();
    QTest::newRow("explicit port") << QString("https://%1:8443/a.jpg").arg(tmdb) << QString();
    QTest::newRow("user information") << QString("https://me@%1/a.jpg").arg(tmdb) << QString();
    QTest::newRow("user and password") << QString("https://me:pw@%1/a.jpg").arg(tmdb) << QString();
    // The C++ escape stands for one backslash. Some parsers read it as a slash and see the allowed
    // host; others take everything before the @ as user information and see evil.example. An
    // address with two readings must not be proxied.
    QTest::newRow("backslash in authority") << QString("https://%1\\@evil.example/a.jpg").arg(tmdb) << QString();
    // Matching on a suffix alone would accept this row and the next, since both end in a dot and
    // the film site's name. The labels in front must not be empty.
    QTest::newRow("host begins with a dot") << QString("https://.%1/a.jpg").arg(site) << QString();
    QTest::newRow("host with two dots") << QString("https://cdn..%1/a.jpg").arg(site) << QString();
    // The name does end in the film site's host, but without a dot between them it is a different
    // domain and not a subdomain.
    QTest::newRow("film site without a dot before it") << QString("https://evil%1/a.jpg").arg(site) << QString();
    // Subdomains are allowed for the film sites only; the TMDB image host has to match exactly.
    QTest::newRow("subdomain of TMDB only") << QString("https://cdn.%1/a.jpg").arg(tmdb) << QString();
    QTest::newRow("outside host") << QString("https://images.example.org/a.jpg") << QString();
    QTest::newRow("not absolute") << QString("/a.jpg") << QString();
}

void TestServiceCore::proxyURL()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    // The base's own path and query give way to the proxy's.
    const auto proxied = ArtworkCache::proxyURL(QUrl(url), QUrl("https://127.0.0.1:8443/some/path?x=1"));
    // An empty expectation means that no address may be returned at all, not that an empty one is.
    // If there is one, the failure message prints it.
    if (expected.isEmpty()) {
        QVERIFY2(!proxied, qPrintable(proxied ? proxied->toString() : QString()));
    } else {
        QVERIFY(proxied);
        // The encoded form is compared because toString() may decode some escapes for display,
        // which would hide a difference in what is actually sent.
        QCOMPARE(QString::fromLatin1(proxied->toEncoded()), expected);
    }
}

void TestServiceCore::proxyConfigurationClears()
{
    QNetworkAccessManager session;
    ArtworkCache::configureProxy(QUrl("https://127.0.0.1:8443"), &session);
    QVERIFY(ArtworkCache::proxyConfig());
    // A null session clears the configuration even though the base is valid; the two only count
    // together.
    ArtworkCache::configureProxy(QUrl("https://127.0.0.1:8443"), nullptr);
    QVERIFY(!ArtworkCache::proxyConfig());
    QCOMPARE(ArtworkCache::proxySession(), nullptr);

    // A configuration whose session has gone counts as absent.
    {
        // The block ends the session's life while it is still configured, with no call to clear
        // it. The configuration has to notice the destruction itself, or it would go on offering a
        // pointer to a deleted object.
        QNetworkAccessManager shortLived;
        ArtworkCache::configureProxy(QUrl("https://127.0.0.1:8443"), &shortLived);
    }
    QVERIFY(!ArtworkCache::proxyConfig());
}

// The guiless main sets up a QCoreApplication, enough for the event loop that the network classes
// need, so the tests run without a display. The .moc include below is required because the
// Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestServiceCore)
#include "tst_service_core.moc"
