// The service client's offline-download operations against the fake service over real HTTPS.
#include "ChunkedDownloadTransport.h"
#include "Companion.h"
#include "FakeService.h"
#include "TestCertificates.h"
#include "TestWait.h"

#include <QCryptographicHash>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// Scripts replies on a local server, lets one long-lived client act on them, then checks both the
// client's result and the server's request log. Probe results, errors included, are flattened to
// one line of text so that tables can compare them. The server, the client and the process-wide
// cookie jar are set up once. The request log is emptied before every test row, but routes stay
// until replaced or removed, so a test must set the routes its outcome depends on. Time limits
// double as assertions: a client that reads too much of a slow body misses them.
Q_DECLARE_METATYPE(mirvelta::test::FakeService::Response)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)

using namespace mirvelta;
using mirvelta::test::awaitTask;
using mirvelta::test::FakeService;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Rate limiting and the undeclared-length flag keep their defaults here; a test that needs them
// changes the returned value before routing it. Status 0 is used by the probe table as a marker
// for "no reply", never routed.
FakeService::Response answer(int status, const Headers &headers = {}, const QByteArray &body = {})
{
    FakeService::Response r;
    r.status = status;
    r.headers = headers;
    r.body = body;
    return r;
}

// The dash stands for an absent value, so a header wrongly kept as an empty string would print as
// nothing and fail the comparison.
QString optionalText(const std::optional<QString> &v) { return v ? *v : QStringLiteral("-"); }

// One line for whatever a probe gave, so a table can name the outcome.
QString outcomeOf(Companion &client, const QString &clipId, int timeoutMs = 10'000)
{
    try {
        // An exception from the probe comes out of awaitTask here, and so does TaskTimedOut when
        // the limit passes, which is why the handlers below cover both.
        const DownloadProbe p = awaitTask(client.probeOfflineDownload(clipId), timeoutMs);
        return QStringLiteral("total=%1 ranges=%2 etag=%3 lm=%4 type=%5")
            .arg(p.totalBytes ? QString::number(*p.totalBytes) : QStringLiteral("-"))
            .arg(p.acceptRanges ? 1 : 0)
            .arg(optionalText(p.etag), optionalText(p.lastModified), optionalText(p.contentType));
    } catch (const MirveltaError &e) {
        // Only the api kind is printed with a status and a reason. Other kinds give their bare
        // number, which the refused-id test rebuilds from Kind::response.
        if (e.kind() == MirveltaError::Kind::api)
            return QStringLiteral("api %1 %2").arg(e.status()).arg(e.reason());
        return QStringLiteral("error %1").arg(int(e.kind()));
    } catch (const DownloadHTTPError &e) {
        // The wait is printed as the client holds it, after clamping: a Retry-After of 120 shows
        // as "retry 429 60", and a missing or unreadable one as "none".
        return QStringLiteral("retry %1 %2").arg(e.status()).arg(e.retryAfter() ? QString::number(*e.retryAfter()) : QStringLiteral("none"));
    } catch (const test::TaskTimedOut &) {
        return QStringLiteral("timed out");
    }
}

// A proxy that records the CONNECT targets it is asked for and refuses them all, so a request that
// would leave the machine is seen without going anywhere.
class RefusingProxy : public QTcpServer {
public:
    // Kept in order of arrival and never cleared, so a test that fetches twice must expect the
    // sum.
    QStringList targets;
    RefusingProxy()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, hence the loop until
            // none is left.
            while (QTcpSocket *socket = nextPendingConnection()) {
                // The socket is the context object, so the connection ends with it and the lambda
                // cannot run on a deleted socket.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->readAll();
                    const QList<QByteArray> words = head.split(' ');
                    // "CONNECT image.tmdb.org:443 HTTP/1.1" splits at the spaces and leaves
                    // "image.tmdb.org:443" as the second word. The size check guards that index
                    // against a shorter head.
                    if (words.size() > 1 && words[0] == "CONNECT")
                        targets << QString::fromLatin1(words[1]);
                    // A complete reply with no body makes the client's tunnel fail at once instead
                    // of waiting for a timeout.
                    socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    // This closes only after the written reply has gone out; abort() would drop
                    // what is still buffered.
                    socket->disconnectFromHost();
                });
                // Pending sockets are children of the server and would otherwise pile up until the
                // proxy itself is destroyed.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

} // namespace

// Qt Test calls the private slots in declaration order and runs a slot once per row of its _data
// partner, with init() before each row. All rows therefore share the members below.
class TestOfflineClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void probeStatusTable_data();
    void probeStatusTable();
    void probesCarryTheAccountCookiesOnSlotZero();
    void fallbackReadsOnlyAFewKiB();
    void rangeRequestHeaderForms_data();
    void rangeRequestHeaderForms();
    void rangeRequestStreamsTheRange();
    void endpointPathEscapesTheClipId();
    void hostileClipIdsAreRefusedBeforeSending_data();
    void hostileClipIdsAreRefusedBeforeSending();
    void subtitleAcceptance_data();
    void subtitleAcceptance();
    void posterAcceptance_data();
    void posterAcceptance();
    void posterProxyFirstThenDirect();
    void oversizeBodiesAbortEarly();

private:
    // Declared before the client so that it is destroyed after it; members go in reverse order.
    FakeService m_server;
    // A pointer because the client needs the server's origin, which is read only after listen()
    // has succeeded.
    std::unique_ptr<Companion> m_client;
    const QString clipPath = QStringLiteral("/api/offline-download/clip-1");
};

// The order matters: the test certificate must be trusted before the first TLS handshake, and the
// server must be listening before its origin is used for the client and the cookies.
void TestOfflineClient::initTestCase()
{
    test::TestCertificates::installTrust();
    QVERIFY(m_server.listen());
    m_client = std::make_unique<Companion>(AccountClient::loopback(QUrl(m_server.origin())));
    // The cookies name no domain or path, so the jar takes both from the URL: this host only, and
    // "/" for every endpoint. Tests compare the whole Cookie header, so the order session, then
    // lang matters too.
    AccountClient::sharedCookieJar()->setCookiesFromUrl({QNetworkCookie("session", "s3cret"), QNetworkCookie("lang", "fa")},
                                                        QUrl(m_server.origin() + "/"));
}

// Runs before every data row as well, which lets each row count its own requests from zero. Routes
// are left alone.
void TestOfflineClient::init() { m_server.clearRequests(); }

void TestOfflineClient::probeStatusTable_data()
{
    QTest::addColumn<FakeService::Response>("head");
    QTest::addColumn<FakeService::Response>("fallback"); // status 0: no fallback expected
    QTest::addColumn<QString>("expected");
    const FakeService::Response none = answer(0);
    const QByteArray date = "Tue, 04 Mar 2025 10:00:00 GMT";

    // Surrounding spaces are trimmed from the length and the ETag, the ETag keeps its quotes, and
    // the Accept-Ranges unit is matched without regard to case.
    QTest::newRow("200 spaced length, capital B")
        << answer(200, {{"Content-Length", " 1048576 "}, {"Accept-Ranges", "Bytes"}, {"ETag", " \"v1\" "},
                        {"Last-Modified", date}, {"Content-Type", "video/mp4; q=1"}})
        << none << "total=1048576 ranges=1 etag=\"v1\" lm=Tue, 04 Mar 2025 10:00:00 GMT type=video/mp4; q=1";
    // A length of zero counts as unknown, not as an empty file.
    QTest::newRow("200 zero length") << answer(200, {{"Content-Length", "0"}}) << none
                                     << "total=- ranges=0 etag=- lm=- type=-";
    // An ETag that is blank after trimming must come out absent, not as an empty validator.
    QTest::newRow("200 blank etag") << answer(200, {{"Content-Length", "10"}, {"ETag", "   "}, {"Accept-Ranges", "none"}})
                                    << none << "total=10 ranges=0 etag=- lm=- type=-";
    // A 405 to HEAD makes the client ask again with a one-byte GET. The total is the 1000 after
    // the slash in Content-Range, not the length of the body, and the 206 itself proves range
    // support without an Accept-Ranges header.
    QTest::newRow("405 then 206") << answer(405)
                                  << answer(206, {{"Content-Range", "bytes 0-0/1000"}, {"ETag", "\"v2\""}, {"Content-Type", "video/x-matroska"}}, "x")
                                  << "total=1000 ranges=1 etag=\"v2\" lm=- type=video/x-matroska";
    // An asterisk hides the total but does not take away the proof that ranges work.
    QTest::newRow("405 then 206 unknown total") << answer(405) << answer(206, {{"Content-Range", "bytes 0-0/*"}}, "x")
                                                << "total=- ranges=1 etag=- lm=- type=-";
    // A 200 to a ranged GET means the range was ignored, so ranges is 0 even though the header
    // claims "bytes". The total is then the length of the full body, 5000.
    QTest::newRow("405 then 200") << answer(405) << answer(200, {{"Accept-Ranges", "bytes"}}, QByteArray(5000, 'z'))
                                  << "total=5000 ranges=0 etag=- lm=- type=-";
    // The fallback is tried once; a second 405 is an ordinary failure, so the probe cannot loop.
    QTest::newRow("405 twice") << answer(405) << answer(405) << "api 405 download_failed";
    QTest::newRow("405 then 410") << answer(405) << answer(410) << "api 410 refresh_versions";
    // The fallback's status goes through the same mapping as the HEAD's: 410 asks for refreshed
    // versions, and 503 becomes a retryable error with its wait.
    QTest::newRow("405 then 503") << answer(405) << answer(503, {{"Retry-After", "5"}}) << "retry 503 5";
    QTest::newRow("410") << answer(410) << none << "api 410 refresh_versions";
    QTest::newRow("401") << answer(401) << none << "api 401 unauthorized";
    // The redirect is reported as a failure and not followed.
    QTest::newRow("302") << answer(302, {{"Location", "/elsewhere"}}) << none << "api 302 download_failed";
    // Partial content is a valid answer only to the ranged GET, so here it is an error and brings
    // no fallback.
    QTest::newRow("206 to a HEAD") << answer(206) << none << "api 206 download_failed";
    QTest::newRow("500") << answer(500) << none << "api 500 download_failed";
    // Waits are held between 1 and 60 seconds: 120 becomes 60, and 0.2 in the next row becomes 1.
    QTest::newRow("429 after 120 s") << answer(429, {{"Retry-After", "120"}}) << none << "retry 429 60";
    QTest::newRow("429 after a fraction") << answer(429, {{"Retry-After", "0.2"}}) << none << "retry 429 1";
    QTest::newRow("503 without Retry-After") << answer(503) << none << "retry 503 none";
    QTest::newRow("429 unreadable Retry-After") << answer(429, {{"Retry-After", "later"}}) << none << "retry 429 none";
}

void TestOfflineClient::probeStatusTable()
{
    QFETCH(FakeService::Response, head);
    QFETCH(FakeService::Response, fallback);
    QFETCH(QString, expected);
    m_server.route("HEAD", clipPath, head);
    // Routes outlive a row, so a GET reply left by an earlier one has to be removed, or an
    // unexpected fallback could be answered with it.
    if (fallback.status)
        m_server.route("GET", clipPath, fallback);
    else
        m_server.removeRoute("GET", clipPath);
    QCOMPARE(outcomeOf(*m_client, "clip-1"), expected);
    // Exactly one HEAD, also for 429 and 503: the probe reports the wait and leaves any retry to
    // its caller.
    QCOMPARE(m_server.count("HEAD", clipPath), 1);
    QCOMPARE(m_server.count("GET", clipPath), fallback.status ? 1 : 0);
}

// The 405 forces both requests, so one probe shows the headers of each: cookies on both, Range on
// the GET alone.
void TestOfflineClient::probesCarryTheAccountCookiesOnSlotZero()
{
    m_server.route("HEAD", clipPath, answer(405));
    m_server.route("GET", clipPath, answer(206, {{"Content-Range", "bytes 0-0/9"}}, "x"));
    QCOMPARE(outcomeOf(*m_client, "clip-1"), QStringLiteral("total=9 ranges=1 etag=- lm=- type=-"));
    const auto log = m_server.requests();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].method, QByteArray("HEAD"));
    QCOMPARE(log[1].method, QByteArray("GET"));
    for (const auto &request : log)
        QCOMPARE(request.header("Cookie"), QByteArray("session=s3cret; lang=fa"));
    QCOMPARE(log[1].header("Range"), QByteArray("bytes=0-0"));
    QVERIFY(!log[0].hasHeader("Range"));
}

void TestOfflineClient::fallbackReadsOnlyAFewKiB()
{
    // A 206 whose body would take minutes: the probe stops after about 4 KiB and cancels.
    FakeService::Response slow = answer(206, {{"Content-Range", "bytes 0-0/77"}}, QByteArray(4 * 1024 * 1024, 'q'));
    // At 32 KiB/s the 4 MiB body needs 128 seconds while about 4 KiB needs an eighth of one. With
    // a limit of 5 seconds, reading it all would give "timed out" instead of the expected line.
    slow.rateBytesPerSecond = 32 * 1024;
    m_server.route("HEAD", clipPath, answer(405));
    m_server.route("GET", clipPath, slow);
    QCOMPARE(outcomeOf(*m_client, "clip-1", 5000), QStringLiteral("total=77 ranges=1 etag=- lm=- type=-"));

    // And a 200 is cancelled without reading.
    FakeService::Response whole = answer(200, {{"Accept-Ranges", "bytes"}}, QByteArray(4 * 1024 * 1024, 'w'));
    whole.rateBytesPerSecond = 32 * 1024;
    m_server.route("GET", clipPath, whole);
    // 4194304 is the declared length, 4 × 1024 × 1024; in 5 seconds no more than a small part of
    // the body could have arrived.
    QCOMPARE(outcomeOf(*m_client, "clip-1", 5000), QStringLiteral("total=4194304 ranges=0 etag=- lm=- type=-"));
    // A cancelled transfer may take a few turns of the event loop to wind down, so the count is
    // polled rather than read once.
    QTRY_COMPARE(ChunkedDownloadTransport::shared().slotList()[0]->activeCount(), 0);
}

void TestOfflineClient::rangeRequestHeaderForms_data()
{
    QTest::addColumn<std::optional<qint64>>("start");
    QTest::addColumn<std::optional<qint64>>("end");
    QTest::addColumn<std::optional<QString>>("ifRange");
    QTest::addColumn<QByteArray>("range");   // empty: none
    QTest::addColumn<QByteArray>("ifRangeHeader");
    using I = std::optional<qint64>;
    using S = std::optional<QString>;
    QTest::newRow("open from 0") << I(0) << I() << S() << QByteArray("bytes=0-") << QByteArray();
    // An end below the start is dropped and the range stays open. This is the case of a caller
    // whose end is computed as start - 1.
    QTest::newRow("end before start") << I(100) << I(99) << S("\"t\"") << QByteArray("bytes=100-") << QByteArray("\"t\"");
    // Both ends are inclusive. An empty validator counts as none, so no If-Range is sent.
    QTest::newRow("closed, empty validator") << I(100) << I(200) << S("") << QByteArray("bytes=100-200") << QByteArray();
    QTest::newRow("single byte") << I(7) << I(7) << S() << QByteArray("bytes=7-7") << QByteArray();
    // Offsets past 32 bits must survive unchanged, and a date serves as validator just as an ETag
    // does.
    QTest::newRow("large") << I(5'000'000'000) << I(5'999'999'999) << S("Tue, 04 Mar 2025 10:00:00 GMT")
                           << QByteArray("bytes=5000000000-5999999999") << QByteArray("Tue, 04 Mar 2025 10:00:00 GMT");
    // Without a start there is no Range, and If-Range has no meaning without one, so the end and
    // the validator are both ignored.
    QTest::newRow("no start but a validator") << I() << I(10) << S("\"t\"") << QByteArray() << QByteArray();
}

void TestOfflineClient::rangeRequestHeaderForms()
{
    QFETCH(std::optional<qint64>, start);
    QFETCH(std::optional<qint64>, end);
    QFETCH(std::optional<QString>, ifRange);
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, ifRangeHeader);
    const OfflineDownloadRequest built = m_client->makeOfflineDownloadRequest("clip-1", start, end, ifRange);
    const QNetworkRequest &r = built.request;
    QCOMPARE(r.url(), m_server.url(clipPath));
    // rawHeader() returns an empty array for a missing header and for an empty one alike, so
    // presence is checked separately.
    QCOMPARE(r.hasRawHeader("Range"), !range.isEmpty());
    QCOMPARE(r.rawHeader("Range"), range);
    QCOMPARE(r.hasRawHeader("If-Range"), !ifRangeHeader.isEmpty());
    QCOMPARE(r.rawHeader("If-Range"), ifRangeHeader);
    // Offsets refer to the file's own bytes, which a compressed reply would not match. Setting
    // this header by hand also turns off Qt's automatic decompression.
    QCOMPARE(r.rawHeader("Accept-Encoding"), QByteArray("identity"));
    QCOMPARE(r.rawHeader("Cookie"), QByteArray("session=s3cret; lang=fa"));
    // In milliseconds. Qt measures it as time without progress, so it does not limit the length of
    // a whole download.
    QCOMPARE(r.transferTimeout(), 30'000);
    QCOMPARE(requestMethod(r), QByteArray("GET"));
    // The request travels with the session it is to be opened on, the transport's first slot; the
    // streaming test below opens it there.
    QCOMPARE(built.session, ChunkedDownloadTransport::shared().slotList()[0]);
    QVERIFY(built.isHosted);
    QCOMPARE(m_server.requests().size(), 0); // building sends nothing
}

void TestOfflineClient::rangeRequestStreamsTheRange()
{
    FakeService::FileSpec spec;
    spec.size = 2'000'000;
    spec.seed = 9;
    spec.etag = "\"f9\"";
    m_server.serveFile("/api/offline-download/clip-2", spec);
    // Bytes 1000 to 600999 inclusive are 600,000 bytes. The validator equals the served ETag, so
    // If-Range lets the range stand and the reply is a 206 rather than the whole file.
    const auto built = m_client->makeOfflineDownloadRequest("clip-2", 1000, 600'999, QString("\"f9\""));
    auto handle = awaitTask(built.session->open(built.request));
    QCOMPARE(handle.response().status, 206);
    QCOMPARE(handle.response().header("Content-Range"), QByteArray("bytes 1000-600999/2000000"));
    QByteArray body;
    // The end of the body is a chunk without a value. Each chunk is copied first and then
    // acknowledged with its exact size.
    while (auto chunk = awaitTask(handle.next())) {
        body += *chunk;
        handle.ackBytes(chunk->size());
    }
    // The expected bytes are generated again from the same seed, 9, and offset, so a shifted or
    // repeated chunk would show even when the length is right.
    QCOMPARE(body, FakeService::contentRange(9, 1000, 600'000));
    m_server.removeFile("/api/offline-download/clip-2");
}

void TestOfflineClient::endpointPathEscapesTheClipId()
{
    // The route is registered in decoded form, while the log keeps the target as sent. Slashes
    // stay as separators, but "?", "#" and "%" must be escaped, or they would begin a query, a
    // fragment or an escape sequence.
    m_server.route("HEAD", "/api/offline-download/season 1/ep?2#x%", answer(200, {{"Content-Length", "3"}}));
    QCOMPARE(outcomeOf(*m_client, "season 1/ep?2#x%"), QStringLiteral("total=3 ranges=0 etag=- lm=- type=-"));
    const auto log = m_server.requests();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log[0].target, QByteArray("/api/offline-download/season%201/ep%3F2%23x%25"));
}

// Split at its slashes, every id here has a segment that is empty, "." or "..". Such segments can
// be folded away when a URL is resolved: "../../api/versions" below /api/offline-download/ would
// end at /api/versions, another endpoint, with the account's cookies attached.
void TestOfflineClient::hostileClipIdsAreRefusedBeforeSending_data()
{
    QTest::addColumn<QString>("clipId");
    QTest::newRow("empty") << "";
    QTest::newRow("slash") << "/";
    QTest::newRow("leading slash") << "/api/versions";
    QTest::newRow("double slash") << "a//b";
    QTest::newRow("trailing slash") << "a/";
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("climbing") << "../../api/versions";
    QTest::newRow("inner dot dot") << "a/../b";
    QTest::newRow("trailing dot") << "a/.";
}

// The same refusal takes three forms: the probe's task fails with the response kind, the request
// builder throws directly, and the subtitle fetch gives no value.
void TestOfflineClient::hostileClipIdsAreRefusedBeforeSending()
{
    QFETCH(QString, clipId);
    QCOMPARE(outcomeOf(*m_client, clipId), QStringLiteral("error %1").arg(int(MirveltaError::Kind::response)));
    QVERIFY_THROWS_EXCEPTION(MirveltaError, m_client->makeOfflineDownloadRequest(clipId, 0, std::nullopt, std::nullopt));
    QVERIFY(!awaitTask(m_client->fetchOfflineSubtitle(clipId)));
    QCOMPARE(m_server.requests().size(), 0);
}

void TestOfflineClient::subtitleAcceptance_data()
{
    QTest::addColumn<FakeService::Response>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("200") << answer(200, {{"Content-Type", "text/vtt"}}, "WEBVTT\n") << true;
    // The subtitle cap is inclusive: 8,388,608 bytes (8 MiB) pass and one more is refused. The
    // content type plays no part, as this reply has none.
    QTest::newRow("200 at the cap") << answer(200, {}, QByteArray(8'388'608, 's')) << true;
    QTest::newRow("200 one byte over") << answer(200, {}, QByteArray(8'388'609, 's')) << false;
    FakeService::Response undeclared = answer(200, {}, QByteArray(300'000, 'v'));
    undeclared.undeclaredLength = true;
    QTest::newRow("200 without a declared length") << undeclared << true;
    // An empty body is refused even with status 200, so a returned subtitle has at least one byte.
    QTest::newRow("200 empty") << answer(200) << false;
    QTest::newRow("404") << answer(404, {}, "{\"error\":\"not_found\"}") << false;
    QTest::newRow("204") << answer(204) << false;
    QTest::newRow("302") << answer(302, {{"Location", "/api/offline-subtitle/other"}}, "moved") << false;
}

void TestOfflineClient::subtitleAcceptance()
{
    QFETCH(FakeService::Response, reply);
    QFETCH(bool, accepted);
    m_server.route("GET", "/api/offline-subtitle/clip-1", reply);
    // The redirect target really answers, so a client that followed it would return "followed" and
    // log a second request.
    m_server.route("GET", "/api/offline-subtitle/other", answer(200, {}, "followed"));
    const auto body = awaitTask(m_client->fetchOfflineSubtitle("clip-1"));
    QCOMPARE(body.has_value(), accepted);
    if (accepted)
        QCOMPARE(*body, reply.body);
    const auto log = m_server.requests();
    QCOMPARE(log.size(), 1); // a redirect is never followed
    QCOMPARE(log[0].header("Cookie"), QByteArray("session=s3cret; lang=fa"));
}

void TestOfflineClient::posterAcceptance_data()
{
    QTest::addColumn<FakeService::Response>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("jpeg") << answer(200, {{"Content-Type", "image/jpeg"}}, "JFIF") << true;
    QTest::newRow("upper-case type with parameter") << answer(200, {{"Content-Type", "IMAGE/PNG; x=1"}}, "PNG") << true;
    // Unlike the subtitle cap, this one is exclusive: 16,777,215 bytes pass and 16,777,216 (16
    // MiB) do not.
    QTest::newRow("just under the cap") << answer(200, {{"Content-Type", "image/webp"}}, QByteArray(16'777'215, 'p')) << true;
    QTest::newRow("at the cap") << answer(200, {{"Content-Type", "image/webp"}}, QByteArray(16'777'216, 'p')) << false;
    // The type must be present and be an image, but SVG is refused although it begins with
    // "image/".
    QTest::newRow("svg") << answer(200, {{"Content-Type", "image/svg+xml"}}, "<svg/>") << false;
    QTest::newRow("html") << answer(200, {{"Content-Type", "text/html"}}, "<html>") << false;
    QTest::newRow("no type") << answer(200, {}, "JFIF") << false;
    QTest::newRow("empty") << answer(200, {{"Content-Type", "image/jpeg"}}) << false;
    QTest::newRow("404") << answer(404, {{"Content-Type", "image/jpeg"}}, "JFIF") << false;
}

void TestOfflineClient::posterAcceptance()
{
    // A loopback URL is no proxied host: this is the direct fetch, without the account's cookies.
    QFETCH(FakeService::Response, reply);
    QFETCH(bool, accepted);
    m_server.route("GET", "/poster", reply);
    const auto body = awaitTask(m_client->fetchOfflinePoster(m_server.url("/poster")));
    QCOMPARE(body.has_value(), accepted);
    if (accepted)
        QCOMPARE(body->size(), reply.body.size());
    const auto log = m_server.requests();
    QCOMPARE(log.size(), 1);
    QVERIFY(!log[0].hasHeader("Cookie"));
}

void TestOfflineClient::posterProxyFirstThenDirect()
{
    RefusingProxy proxy;
    QVERIFY(proxy.listen(QHostAddress::LocalHost));
    // The image host is reached through this session, so its CONNECT ends at the local proxy. The
    // service request does not pass through it, as the empty target list below shows.
    m_client->downloadSession()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.serverPort()));
    const QUrl poster("https://image.tmdb.org/t/p/w500/abc.jpg");

    // A good proxy answer is taken and the image host is never asked.
    m_server.route("GET", "/api/image", answer(200, {{"Content-Type", "image/jpeg"}}, "JFIF"));
    QCOMPARE(awaitTask(m_client->fetchOfflinePoster(poster)), std::optional<QByteArray>("JFIF"));
    auto log = m_server.requests();
    QCOMPARE(log.size(), 1);
    // The poster's address travels percent-encoded inside the query and is decoded fully before
    // the comparison.
    QCOMPARE(log[0].query.queryItemValue("url", QUrl::FullyDecoded), poster.toString());
    QCOMPARE(log[0].header("Cookie"), QByteArray("session=s3cret; lang=fa"));
    QVERIFY(proxy.targets.isEmpty());

    // An SVG, or a failing proxy, sends the client to the image's own host next.
    m_server.route("GET", "/api/image", answer(200, {{"Content-Type", "image/svg+xml"}}, "<svg/>"));
    // No value comes back because both steps fail: the SVG is refused, then the proxy denies the
    // tunnel. The recorded target is the proof that the second step was tried.
    QVERIFY(!awaitTask(m_client->fetchOfflinePoster(poster)));
    QCOMPARE(proxy.targets, QStringList{"image.tmdb.org:443"});
    m_server.route("GET", "/api/image", answer(502));
    QVERIFY(!awaitTask(m_client->fetchOfflinePoster(poster)));
    // One target from the SVG case and one from the 502.
    QCOMPARE(proxy.targets.size(), 2);

    // Plain http with no proxy address: nothing is asked of anyone.
    m_server.clearRequests();
    QVERIFY(!awaitTask(m_client->fetchOfflinePoster(QUrl(m_server.url("/poster").toString().replace("https:", "http:")))));
    QCOMPARE(m_server.requests().size(), 0);
    QCOMPARE(proxy.targets.size(), 2);
    // The session outlives this test and the proxy does not, so later fetches would otherwise be
    // sent to a closed port.
    m_client->downloadSession()->setProxy(QNetworkProxy::DefaultProxy);
}

void TestOfflineClient::oversizeBodiesAbortEarly()
{
    // Bodies that would take half a minute to arrive: a declared length past the cap ends it at once.
    FakeService::Response subtitle = answer(200, {}, QByteArray(8'388'609, 's'));
    // 8,388,609 bytes at 256 KiB/s take 32 seconds, and so does the 16 MiB poster at 512 KiB/s.
    // Both limits are 5 seconds, so only a refusal based on the declared length can meet them.
    subtitle.rateBytesPerSecond = 256 * 1024;
    m_server.route("GET", "/api/offline-subtitle/clip-1", subtitle);
    QVERIFY(!awaitTask(m_client->fetchOfflineSubtitle("clip-1"), 5000));

    FakeService::Response poster = answer(200, {{"Content-Type", "image/png"}}, QByteArray(16'777'216, 'p'));
    poster.rateBytesPerSecond = 512 * 1024;
    m_server.route("GET", "/big-poster", poster);
    QVERIFY(!awaitTask(m_client->fetchOfflinePoster(m_server.url("/big-poster")), 5000));

    // Without a declared length the body itself is counted: 64 MiB would take eight seconds, the
    // cap is passed after about one (subtitles) or two (posters).
    FakeService::FileSpec endless;
    endless.size = 64 * 1024 * 1024;
    // Posters are checked by type, so without an image type this one would be refused before its
    // size counted. Subtitles ignore it, which lets both share the spec.
    endless.contentType = "image/png";
    endless.undeclaredLength = true;
    endless.rateBytesPerSecond = 8 * 1024 * 1024;
    m_server.serveFile("/api/offline-subtitle/clip-3", endless);
    m_server.serveFile("/endless-poster", endless);
    m_server.clearRequests();
    QVERIFY(!awaitTask(m_client->fetchOfflineSubtitle("clip-3"), 5000));
    QVERIFY(!awaitTask(m_client->fetchOfflinePoster(m_server.url("/endless-poster")), 6000));
    // A single request each: passing the cap ends the fetch and does not start another attempt.
    QCOMPARE(m_server.count("GET", "/api/offline-subtitle/clip-3"), 1);
    QCOMPARE(m_server.count("GET", "/endless-poster"), 1);
    m_server.removeFile("/api/offline-subtitle/clip-3");
    m_server.removeFile("/endless-poster");
}

// The transfers need an event loop but no display, so a QCoreApplication is enough. The moc file
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestOfflineClient)
#include "tst_offline_client.moc"
