/*
 * Runs an in-process HTTPS service against real Qt clients and checks its queued and routed
 * answers, request log, certificates, byte ranges, injected faults and generated file content.
 * Apart from the content test, each test starts its own service, listens, registers answers by
 * method and path, and then sends requests through one blocking helper. Trust in the test
 * certificates has to be installed before the first handshake. File bodies are computed from a
 * seed and an offset, so a test can work out the expected bytes of a range without keeping a copy
 * of the file.
 */
#include "FakeService.h"
#include "Net.h"
#include "TestCertificates.h"
#include "TestWait.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {
// Blocks until the task made by send() finishes. An HTTP error status such as 404 or 503 comes
// back as an ordinary reply, while a failed transfer throws URLError, so callers must check both
// ways. The fault tests pass a short idleMs to make a stall end after 300 ms instead of 10
// seconds.
HttpReply fetch(QNetworkAccessManager &nam, const QUrl &url, QList<QPair<QByteArray, QByteArray>> headers = {},
                QByteArray method = "GET", QByteArray body = {}, int idleMs = 10000)
{
    QNetworkRequest request = makeRequest(url, idleMs);
    // setRawHeader replaces an earlier value of the same name, so a name given twice in the list
    // keeps its last value.
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    SendOptions options;
    options.method = method;
    options.body = body;
    return awaitTask(send(&nam, request, options));
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot it is named after, which then runs once per row.
class TestFakeService : public QObject {
    Q_OBJECT
private slots:
    // Runs before the other slots. Without it the client has no reason to accept the service's own
    // CA, and fetches would fail as the "another CA" row does.
    void initTestCase() { TestCertificates::installTrust(); }
    void queueThenRouteThenNotFound();
    void logRecordsWhatWasSent();
    void certificateKinds_data();
    void certificateKinds();
    void offersOnlyHttp11();
    void ranges_data();
    void ranges();
    void validatorChangeMidFile();
    void faults();
    void contentIsDeterministic();
};

// Checks the order of precedence: queued answers are used up first, then the standing route
// answers, and a path with neither gets a 404.
void TestFakeService::queueThenRouteThenNotFound()
{
    FakeService service;
    QVERIFY(service.listen());
    QNetworkAccessManager nam;
    // The value of n tells the sources apart: 0 is the replaced route, 1 the queued answer and 3
    // the route that stands.
    service.route("GET", "/api/x", [](const FakeService::Request &) { return FakeService::Response::json(R"({"n":0})"); });
    service.route("GET", "/api/x", [](const FakeService::Request &) { return FakeService::Response::json(R"({"n":3})"); });
    service.enqueue("GET", "/api/x", FakeService::Response::json(R"({"n":1})"));
    // The "*" entry matches any method but keeps its place in the queue, so the GET entry above it
    // is served first and this one second.
    service.enqueue("*", "/api/x", FakeService::Response::error(503, "busy").header("Retry-After", "7"));

    HttpReply a = fetch(nam, service.url("/api/x"));
    QCOMPARE(a.status, 200);
    QCOMPARE(a.body, QByteArray(R"({"n":1})"));
    // Matching ignores the query string: this request takes the next answer queued for /api/x and
    // is included in the count of 3 below.
    HttpReply b = fetch(nam, service.url("/api/x?q=1"));
    QCOMPARE(b.status, 503);
    // The header was set as Retry-After and is read in lower case, so the lookup must ignore case.
    QCOMPARE(b.header("retry-after"), QByteArray("7"));
    QCOMPARE(b.body, QByteArray(R"({"error":"busy"})"));
    HttpReply c = fetch(nam, service.url("/api/x"));
    QCOMPARE(c.body, QByteArray(R"({"n":3})")); // the later route replaced the earlier
    HttpReply d = fetch(nam, service.url("/api/elsewhere"));
    QCOMPARE(d.status, 404);
    QCOMPARE(QJsonDocument::fromJson(d.body).object().value("error").toString(), QStringLiteral("not_found"));

    QCOMPARE(service.count("GET", "/api/x"), 3);
    // Requests that end in a 404 are logged and counted too.
    QCOMPARE(service.count("*", "/api/elsewhere"), 1);
    // One kept-alive connection carried every request.
    const auto log = service.requests();
    QCOMPARE(log.size(), 4);
    // This depends on the four fetches sharing one QNetworkAccessManager and running one after
    // another; a new manager for each would open new connections.
    QCOMPARE(log.first().connection, log.last().connection);
}

// Checks that the log keeps the query exactly as sent, next to a decoded form, and that handler,
// log and signal see the same request.
void TestFakeService::logRecordsWhatWasSent()
{
    FakeService service;
    QVERIFY(service.listen());
    QNetworkAccessManager nam;
    // The spy must exist before the request is sent, because it records nothing emitted earlier.
    QSignalSpy spy(&service, &FakeService::requestReceived);
    service.route("POST", "/api/play", [](const FakeService::Request &r) {
        return FakeService::Response::json(QJsonObject{{"echo", QString::fromUtf8(r.body)}});
    });
    // The escapes matter: if a%26b%3Dc were decoded before the query is split, name would hold
    // just "a" and a separate item b=c would appear.
    const QByteArray rawQuery = "q=C%2B%2B&name=a%26b%3Dc&wait=1";
    // The URL is joined from the origin and the raw query so the escapes go in as written.
    // StrictMode makes QUrl reject malformed text where the tolerant mode would correct it.
    const HttpReply reply = fetch(nam, QUrl(service.origin() + "/api/play?" + rawQuery, QUrl::StrictMode),
                                  {{"X-Mirvelta-Desktop", "token"}, {"Content-Type", "application/json"}}, "POST",
                                  R"({"id":"v1"})");
    QCOMPARE(reply.status, 200);
    QCOMPARE(QJsonDocument::fromJson(reply.body).object().value("echo").toString(), QStringLiteral(R"({"id":"v1"})"));
    // wait() reacts to a signal emitted after it starts. If the signal already came during fetch,
    // it runs to its 2 second limit and returns false, and the size check then accepts the one
    // recorded.
    QVERIFY(spy.wait(2000) || spy.size() == 1);
    const FakeService::Request r = spy.first().first().value<FakeService::Request>();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QStringLiteral("/api/play"));
    QCOMPARE(r.rawQuery, rawQuery);
    QCOMPARE(r.target, "/api/play?" + rawQuery);
    QCOMPARE(r.query.queryItemValue("q", QUrl::FullyDecoded), QStringLiteral("C++"));
    QCOMPARE(r.query.queryItemValue("name", QUrl::FullyDecoded), QStringLiteral("a&b=c"));
    QCOMPARE(r.header("x-mirvelta-desktop"), QByteArray("token"));
    QCOMPARE(r.body, QByteArray(R"({"id":"v1"})"));
}

// The enum travels through the table as an int and is cast back in the test.
void TestFakeService::certificateKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("test CA, right host") << int(CertificateKind::valid) << true;
    QTest::newRow("another CA") << int(CertificateKind::otherCa) << false;
    QTest::newRow("another host name") << int(CertificateKind::wrongHost) << false;
}

void TestFakeService::certificateKinds()
{
    QFETCH(int, kind);
    QFETCH(bool, accepted);
    FakeService service({CertificateKind(kind)});
    QVERIFY(service.listen());
    service.route("GET", "/ok", FakeService::Response::text("fine"));
    QNetworkAccessManager nam;
    for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        QUrl url = service.url("/ok");
        // setHost leaves the port alone, so both URLs reach the same service.
        url.setHost(host);
        bool refused = false;
        try {
            // A refused handshake makes fetch throw before the comparison is reached, so refusal
            // is recognised by the exception and not by an empty body.
            QCOMPARE(fetch(nam, url).body, QByteArray("fine"));
        } catch (const URLError &) {
            refused = true;
        }
        QCOMPARE(refused, !accepted);
    }
}

// Uses a bare QSslSocket because it exposes the protocol agreed in the handshake, then repeats the
// check through the ordinary client.
void TestFakeService::offersOnlyHttp11()
{
    FakeService service;
    QVERIFY(service.listen());
    QSslSocket socket;
    QSslConfiguration config = Trust::configuration();
    // The client lists h2 first, so ending up with http/1.1 shows that the service itself does not
    // accept h2.
    config.setAllowedNextProtocols({QByteArray("h2"), QByteArray("http/1.1")});
    socket.setSslConfiguration(config);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), service.port());
    // waitForEncrypted does not run this thread's event loop, so the service has to make progress
    // without it for the handshake to finish.
    QVERIFY(socket.waitForEncrypted(5000));
    QCOMPARE(socket.sslConfiguration().nextNegotiatedProtocol(), QByteArray("http/1.1"));

    // A client that offers h2 by default still gets its answer over HTTP/1.1.
    service.route("GET", "/ok", FakeService::Response::text("fine"));
    QNetworkAccessManager nam;
    QCOMPARE(fetch(nam, service.url("/ok")).body, QByteArray("fine"));
}

// The columns first and length describe the expected body. They are 0 in the 416 and 405 rows,
// where the test does not look at the body.
void TestFakeService::ranges_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QByteArray>("ifRange");
    QTest::addColumn<bool>("acceptRanges");
    QTest::addColumn<bool>("allowHead");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("contentRange");

    // Byte positions run from 0 to 100002. The size must equal spec.size in ranges(), as the
    // expected Content-Range values are written out in full.
    const qint64 size = 100'003;
    QTest::newRow("whole") << QByteArray("GET") << QByteArray() << QByteArray() << true << true << 200 << 0LL << size << QByteArray();
    // Both ends of a range are inclusive: 2000 - 1001 + 1 = 1000 bytes.
    QTest::newRow("closed") << QByteArray("GET") << QByteArray("bytes=1001-2000") << QByteArray() << true << true << 206
                            << 1001LL << 1000LL << QByteArray("bytes 1001-2000/100003");
    QTest::newRow("open") << QByteArray("GET") << QByteArray("bytes=100000-") << QByteArray() << true << true << 206
                          << 100000LL << 3LL << QByteArray("bytes 100000-100002/100003");
    QTest::newRow("one byte") << QByteArray("GET") << QByteArray("bytes=0-0") << QByteArray() << true << true << 206 << 0LL
                              << 1LL << QByteArray("bytes 0-0/100003");
    // An end beyond the file is cut to the last byte, 100002, which leaves 100002 - 99999 + 1 = 4
    // bytes.
    QTest::newRow("end past size") << QByteArray("GET") << QByteArray("bytes=99999-200000") << QByteArray() << true << true
                                   << 206 << 99999LL << 4LL << QByteArray("bytes 99999-100002/100003");
    // A suffix counts back from the end: 100003 - 5 = 99998 is the first byte sent.
    QTest::newRow("suffix") << QByteArray("GET") << QByteArray("bytes=-5") << QByteArray() << true << true << 206 << 99998LL
                            << 5LL << QByteArray("bytes 99998-100002/100003");
    // A start equal to the size is already one past the last byte, so the answer is 416 and
    // carries just the total size.
    QTest::newRow("past the end") << QByteArray("GET") << QByteArray("bytes=100003-") << QByteArray() << true << true << 416
                                  << 0LL << 0LL << QByteArray("bytes */100003");
    QTest::newRow("if-range tag matches") << QByteArray("GET") << QByteArray("bytes=10-19") << QByteArray("\"v1\"") << true
                                          << true << 206 << 10LL << 10LL << QByteArray("bytes 10-19/100003");
    QTest::newRow("if-range date matches") << QByteArray("GET") << QByteArray("bytes=10-19")
                                           << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << true << true << 206 << 10LL
                                           << 10LL << QByteArray("bytes 10-19/100003");
    QTest::newRow("if-range stale") << QByteArray("GET") << QByteArray("bytes=10-19") << QByteArray("\"v0\"") << true << true
                                    << 200 << 0LL << size << QByteArray();
    // If-Range needs a strong match. A weak tag fails even though its text is the same, and the
    // whole file is sent as for a stale tag.
    QTest::newRow("if-range weak") << QByteArray("GET") << QByteArray("bytes=10-19") << QByteArray("W/\"v1\"") << true << true
                                   << 200 << 0LL << size << QByteArray();
    QTest::newRow("no range support") << QByteArray("GET") << QByteArray("bytes=10-19") << QByteArray() << false << true << 200
                                      << 0LL << size << QByteArray();
    // HEAD has an empty body, hence length 0, but must still announce the full size in
    // Content-Length.
    QTest::newRow("head") << QByteArray("HEAD") << QByteArray() << QByteArray() << true << true << 200 << 0LL << 0LL
                          << QByteArray();
    QTest::newRow("head refused") << QByteArray("HEAD") << QByteArray() << QByteArray() << true << false << 405 << 0LL << 0LL
                                  << QByteArray();
}

// The spec's tag and date are the same for each row; the If-Range values in the table match or
// miss against these two.
void TestFakeService::ranges()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, ifRange);
    QFETCH(bool, acceptRanges);
    QFETCH(bool, allowHead);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, length);
    QFETCH(QByteArray, contentRange);

    FakeService service;
    QVERIFY(service.listen());
    FakeService::FileSpec spec;
    spec.size = 100'003;
    spec.seed = 7;
    spec.etag = "\"v1\"";
    spec.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    spec.acceptRanges = acceptRanges;
    spec.allowHead = allowHead;
    service.serveFile("/api/offline-download/clip", spec);

    // Naming an encoding by hand also stops Qt from asking for compression and unpacking the body
    // itself, which would upset the length checks.
    QList<QPair<QByteArray, QByteArray>> headers{{"Accept-Encoding", "identity"}};
    // An empty cell means that the header is not sent at all.
    if (!range.isEmpty())
        headers.append({"Range", range});
    if (!ifRange.isEmpty())
        headers.append({"If-Range", ifRange});
    QNetworkAccessManager nam;
    const HttpReply reply = fetch(nam, service.url("/api/offline-download/clip"), headers, method);
    QCOMPARE(reply.status, status);
    // A missing header reads as an empty array, so the rows without a range also check that no
    // Content-Range was sent.
    QCOMPARE(reply.header("Content-Range"), contentRange);
    if (status == 200 || status == 206) {
        QCOMPARE(reply.header("ETag"), QByteArray("\"v1\""));
        QCOMPARE(reply.header("Accept-Ranges"), acceptRanges ? QByteArray("bytes") : QByteArray());
        QCOMPARE(reply.header("Content-Length"), QByteArray::number(method == "HEAD" ? spec.size : length));
        QCOMPARE(reply.body.size(), length);
        // Comparing with bytes computed at the same offset catches a body of the right length that
        // starts in the wrong place.
        QVERIFY(reply.body == FakeService::contentRange(spec.seed, first, length));
    }
}

// Plays a resumed download: the first part is fetched under one tag, then the file changes before
// the client asks for the next part.
void TestFakeService::validatorChangeMidFile()
{
    FakeService service;
    QVERIFY(service.listen());
    FakeService::FileSpec spec;
    spec.size = 4096;
    spec.seed = 2;
    spec.etag = "\"a\"";
    service.serveFile("/f", spec);
    QNetworkAccessManager nam;
    QCOMPARE(fetch(nam, service.url("/f"), {{"Range", "bytes=0-99"}, {"If-Range", "\"a\""}}).status, 206);
    // No seed is given here, so the bytes stay those of seed 2. The old tag no longer matches, and
    // the client gets all 4096 bytes from 0 instead of bytes 100-199, so parts of two versions are
    // not joined.
    service.changeValidators("/f", "\"b\"", "Thu, 22 Oct 2015 07:28:00 GMT");
    const HttpReply after = fetch(nam, service.url("/f"), {{"Range", "bytes=100-199"}, {"If-Range", "\"a\""}});
    QCOMPARE(after.status, 200);
    QCOMPARE(after.header("ETag"), QByteArray("\"b\""));
    QCOMPARE(after.body.size(), 4096);
    QCOMPARE(after.body, FakeService::contentRange(2, 0, 4096));

    // A replaced file: new validators and new bytes.
    service.changeValidators("/f", "\"c\"", {}, 5);
    // Without If-Range the range is honoured whatever the tag, so this returns bytes 100-199 of
    // the new content from seed 5.
    const HttpReply replaced = fetch(nam, service.url("/f"), {{"Range", "bytes=100-199"}});
    QCOMPARE(replaced.status, 206);
    QCOMPARE(replaced.header("ETag"), QByteArray("\"c\""));
    // The empty date passed above removes the header instead of sending it without a value.
    QVERIFY(!replaced.hasHeader("Last-Modified"));
    QCOMPARE(replaced.body, FakeService::contentRange(5, 100, 100));

    // fileSpec gives access to the live entry, so the change applies from the next request on.
    service.fileSpec("/f").acceptRanges = false;
    QCOMPARE(fetch(nam, service.url("/f"), {{"Range", "bytes=0-9"}}).status, 200);
}

// One spec is reused for several files, so each fault must be switched off before the next one is
// set.
void TestFakeService::faults()
{
    FakeService service;
    QVERIFY(service.listen());
    QNetworkAccessManager nam;
    FakeService::FileSpec spec;
    // 1 << 20 is 1,048,576 bytes, well above the 5000 and 70,000 byte cut-offs, so both faults
    // strike in mid-body.
    spec.size = 1 << 20;
    spec.seed = 3;
    spec.resetAfterBytes = 5000;
    service.serveFile("/reset", spec);
    QVERIFY_THROWS_EXCEPTION(URLError, fetch(nam, service.url("/reset")));

    FakeService::Response stall;
    // Nothing is sent, not even the head, so the client's idle limit of 300 ms is what ends the
    // wait.
    stall.stall = true;
    service.enqueue("GET", "/stall", stall);
    try {
        fetch(nam, service.url("/stall"), {}, "GET", {}, 300);
        QFAIL("a stalled answer arrived");
    } catch (const URLError &e) {
        QCOMPARE(e.code(), URLError::Code::timedOut);
    }
    // -1 turns the reset off. Left at 5000, it would cut the later files short before their own
    // fault could show.
    spec.resetAfterBytes = -1;
    spec.stallAfterHead = true;
    service.serveFile("/stall-body", spec);
    QVERIFY_THROWS_EXCEPTION(URLError, fetch(nam, service.url("/stall-body"), {}, "GET", {}, 300));

    // A stall mid-body: the first bytes arrive, then nothing while the connection stays open.
    spec.stallAfterHead = false;
    spec.stallAfterBytes = 70'000;
    service.serveFile("/stall-mid", spec);
    {
        QNetworkRequest request = makeRequest(service.url("/stall-mid"), 300);
        // Goes around fetch, which throws on failure and would not tell how many bytes had arrived
        // before the stall.
        QNetworkReply *reply = nam.get(request);
        qint64 received = 0;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { received += reply->readAll().size(); });
        // No events are processed between get() and this line, so the finished signal cannot be
        // missed.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(received, 70'000);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError); // the idle time-out
        reply->deleteLater();
    }

    // A body without a declared length ends when the connection closes.
    FakeService::Response undeclared = FakeService::Response::text(QByteArray(50'000, 'u'));
    // With no length announced, closing the connection is the sole end mark, so the body is
    // compared in full to show that nothing was lost.
    undeclared.undeclaredLength = true;
    service.enqueue("GET", "/undeclared", undeclared);
    const HttpReply whole = fetch(nam, service.url("/undeclared"));
    QVERIFY(!whole.hasHeader("Content-Length"));
    QCOMPARE(whole.body, QByteArray(50'000, 'u'));

    // The cap is a ceiling: 200 KB at 1 MB/s cannot arrive in much under 0.2 s.
    FakeService::Response capped = FakeService::Response::text(QByteArray(200'000, 'x'));
    capped.rateBytesPerSecond = 1'000'000;
    service.enqueue("GET", "/slow", capped);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(fetch(nam, service.url("/slow")).body.size(), 200'000);
    // The limit of 150 ms leaves slack below the nominal 200 ms. Time spent connecting only
    // lengthens the measurement.
    QVERIFY2(timer.elapsed() >= 150, qPrintable(QString::number(timer.elapsed())));

    // A reset from a route also breaks the body off after the head.
    FakeService::Response broken = FakeService::Response::text(QByteArray(10'000, 'y'));
    broken.resetAfterBytes = 100;
    service.enqueue("GET", "/broken", broken);
    QVERIFY_THROWS_EXCEPTION(URLError, fetch(nam, service.url("/broken")));
    QCOMPARE(fetch(nam, service.url("/nothing")).status, 404); // the service still answers
}

void TestFakeService::contentIsDeterministic()
{
    const QByteArray all = FakeService::contentRange(9, 0, 10'000);
    // The offsets lie on and around a multiple of 8, and 333 bytes from 4093 run across 4096, so a
    // slice must not depend on where generation starts.
    for (qint64 offset : {0LL, 1LL, 7LL, 8LL, 13LL, 4093LL}) {
        QCOMPARE(FakeService::contentRange(9, offset, 333), all.mid(offset, 333));
        QCOMPARE(FakeService::byteAt(9, offset + 5), all.at(offset + 5));
    }
    // Seeds have to give different bytes, or the tests that tell a replaced file by its content
    // would prove nothing.
    QVERIFY(FakeService::contentRange(10, 0, 64) != all.left(64));
    QCOMPARE(FakeService::sha256Of(9, 10'000), QCryptographicHash::hash(all, QCryptographicHash::Sha256));
}

QTEST_GUILESS_MAIN(TestFakeService)
#include "tst_fakeservice.moc"
