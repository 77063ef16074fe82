// The five connection slots against the fake service over real HTTPS on loopback.
#include "ChunkedDownloadTransport.h"
#include "FakeService.h"
#include "Net.h"
#include "TestCertificates.h"
#include "TestWait.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

using namespace mirvelta;
using mirvelta::test::Background;
using mirvelta::test::FakeService;

namespace {

constexpr qint64 MiB = 1024 * 1024;

QNetworkRequest get(const QUrl &url)
{
    return makeRequest(url, 30'000);
}

// Reads the whole body, acknowledging each chunk, and returns its SHA-256.
QCoro::Task<QByteArray> drainHash(ChunkedStreamHandle handle, qint64 *total = nullptr)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 n = 0;
    while (auto chunk = co_await handle.next()) {
        hash.addData(*chunk);
        n += chunk->size();
        handle.ackBytes(chunk->size());
    }
    if (total)
        *total = n;
    co_return hash.result();
}

template<typename T>
QCoro::Task<void> awaitInto(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error, QEventLoop *loop,
                            bool *done)
{
    try {
        value->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

// Waits for the task in a nested event loop and rethrows its failure (QCoro's own waitFor never
// returns from a task that throws).
template<typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    QEventLoop loop;
    bool done = false;
    awaitInto(std::move(task), &value, &error, &loop, &done);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

template<typename E>
bool failsWith(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

class TestTransport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void slotInstanceWrapsEveryInteger_data();
    void slotInstanceWrapsEveryInteger();
    void streamsBodyWithOnlyTheBuildersHeaders();
    void backPressureHoldsNearFourMiB();
    void acknowledgementEdges();
    void redirectIsReturnedNotFollowed();
    void cancellationBeforeAndWhileWaitingForHead();
    void cancellingTheBody();
    void bodyFailingAfterHead_data();
    void bodyFailingAfterHead();
    void failuresBeforeHead_data();
    void failuresBeforeHead();
    void fiveSlotsStreamInParallel();
    void atMostTwoConnectionsPerHostPerSlot();
    void headSizeCap_data();
    void headSizeCap();
    void cancelRacingTheLastChunk();
    void idleLimitOnTheClock();

private:
    FakeService m_server;
    ChunkedDownloadTransport &transport() { return ChunkedDownloadTransport::shared(); }
};

void TestTransport::initTestCase()
{
    test::TestCertificates::installTrust();
    QVERIFY(m_server.listen());
    FakeService::FileSpec big;
    big.size = 16 * MiB;
    big.seed = 7;
    big.etag = "\"big-1\"";
    m_server.serveFile("/files/big", big);
    FakeService::FileSpec small;
    small.size = 3 * MiB + 17;
    small.seed = 3;
    m_server.serveFile("/files/small", small);
}

void TestTransport::slotInstanceWrapsEveryInteger_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("slot");
    QTest::newRow("-1") << -1 << 4;
    QTest::newRow("5") << 5 << 0;
    QTest::newRow("12") << 12 << 2;
    QTest::newRow("-10") << -10 << 0;
    QTest::newRow("min") << std::numeric_limits<int>::min() << 2;
}

void TestTransport::slotInstanceWrapsEveryInteger()
{
    QFETCH(int, index);
    QFETCH(int, slot);
    QCOMPARE(transport().slotInstance(index), transport().slotList()[slot]);
    for (int i = 0; i < ChunkedDownloadTransport::kSlotCount; ++i) {
        QCOMPARE(transport().slotList()[i]->slotIndex(), i);
        QCOMPARE(transport().slotList()[i]->queueName(), QStringLiteral("mirvelta.download.slot.%1").arg(i));
    }
}

void TestTransport::streamsBodyWithOnlyTheBuildersHeaders()
{
    m_server.clearRequests();
    QNetworkRequest request = get(m_server.url("/files/small"));
    request.setRawHeader("Cookie", "session=abc");
    auto handle = await(transport().slotList()[1]->open(request));
    QCOMPARE(handle.response().status, 200);
    QCOMPARE(handle.response().expectedContentLength, 3 * MiB + 17);
    qint64 total = 0;
    QCOMPARE(await(drainHash(handle, &total)), FakeService::sha256Of(3, 3 * MiB + 17));
    QCOMPARE(total, 3 * MiB + 17);

    // A second request on the same slot: the cookie of the first is not remembered.
    const auto head = await(transport().performHead(
        [&] {
            auto r = get(m_server.url("/files/small"));
            setRequestMethod(r, "HEAD");
            return r;
        }(),
        6));
    QCOMPARE(head.status, 200);
    const auto requests = m_server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].method, QByteArray("GET"));
    QCOMPARE(requests[0].header("Cookie"), QByteArray("session=abc"));
    QCOMPARE(requests[1].method, QByteArray("HEAD"));
    QVERIFY(!requests[1].hasHeader("Cookie"));
    QVERIFY(!requests[0].hasHeader("Authorization") && !requests[1].hasHeader("Authorization"));
}

void TestTransport::backPressureHoldsNearFourMiB()
{
    auto handle = await(transport().slotList()[0]->open(get(m_server.url("/files/big"))));
    QCOMPARE(handle.response().status, 200);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    qint64 largestChunk = 0;
    qint64 allocated = 0;
    std::vector<QByteArray> kept; // held as a consumer that falls behind holds them
    // Read without acknowledging: the chunk that crosses 4 MiB still arrives, then nothing more.
    while (received < ChunkedDownloadSlot::kSuspendAt) {
        auto chunk = await(handle.next());
        QVERIFY(chunk);
        hash.addData(*chunk);
        received += chunk->size();
        allocated += chunk->capacity();
        largestChunk = std::max<qint64>(largestChunk, chunk->size());
        kept.push_back(std::move(*chunk));
    }
    QVERIFY(handle.isSuspended());
    QTest::qWait(300);
    QCOMPARE(handle.bufferedBytes(), received);
    QVERIFY2(received < ChunkedDownloadSlot::kSuspendAt + largestChunk + 1,
             qPrintable(QString::number(received)));
    // What the count bounds is what the chunks occupy, not a fraction of it.
    QVERIFY2(allocated <= received + received / 16, qPrintable(QStringLiteral("%1 for %2").arg(allocated).arg(received)));
    kept.clear();

    // Leaving 1 MiB + 1 byte unacknowledged keeps it held.
    handle.ackBytes(received - MiB - 1);
    QCOMPARE(handle.bufferedBytes(), MiB + 1);
    QVERIFY(handle.isSuspended());
    QTest::qWait(200);
    QCOMPARE(handle.bufferedBytes(), MiB + 1);

    // Exactly 1 MiB resumes it. Nothing was queued, so the next chunk is the resumed transfer's;
    // the flag itself is no proof, since a slot that resumes can refill 3 MiB and hold again
    // before this thread looks.
    handle.ackBytes(1);
    auto chunk = await(handle.next());
    QVERIFY(chunk && !chunk->isEmpty());
    QVERIFY(handle.bufferedBytes() >= MiB + chunk->size());
    hash.addData(*chunk);
    received += chunk->size();
    handle.ackBytes(MiB + chunk->size());

    qint64 rest = 0;
    // drainHash would restart the hash; finish by hand.
    while (auto more = await(handle.next())) {
        hash.addData(*more);
        rest += more->size();
        handle.ackBytes(more->size());
    }
    QCOMPARE(received + rest, 16 * MiB);
    QCOMPARE(hash.result(), FakeService::sha256Of(7, 16 * MiB));
}

void TestTransport::acknowledgementEdges()
{
    auto handle = await(transport().slotList()[2]->open(get(m_server.url("/files/big"))));
    auto chunk = await(handle.next());
    QVERIFY(chunk);
    const qint64 before = handle.bufferedBytes();
    QVERIFY(before >= chunk->size());
    handle.ackBytes(0);
    handle.ackBytes(-5);
    QCOMPARE(handle.bufferedBytes(), before);
    handle.ackBytes(before + 12345); // more than is buffered
    QCOMPARE(handle.bufferedBytes(), 0);
    handle.cancel();

    // After completion acknowledgements and cancels change nothing, and the end stays the end.
    auto small = await(transport().slotList()[2]->open(get(m_server.url("/files/small"))));
    qint64 received = 0;
    while (auto c = await(small.next()))
        received += c->size();
    QCOMPARE(small.bufferedBytes(), received);
    small.ackBytes(100);
    QCOMPARE(small.bufferedBytes(), received);
    small.cancel();
    QVERIFY(!await(small.next()));
}

void TestTransport::redirectIsReturnedNotFollowed()
{
    m_server.clearRequests();
    m_server.route("GET", "/moved", FakeService::Response::empty(302).header("Location", "/files/small"));
    auto handle = await(transport().slotList()[3]->open(get(m_server.url("/moved"))));
    QCOMPARE(handle.response().status, 302);
    QCOMPARE(handle.response().header("location"), QByteArray("/files/small"));
    QVERIFY(!await(handle.next()));
    QCOMPARE(m_server.count("*", "/files/small"), 0);
}

void TestTransport::cancellationBeforeAndWhileWaitingForHead()
{
    m_server.clearRequests();
    m_server.route("GET", "/stall", [](const FakeService::Request &) {
        FakeService::Response r;
        r.stall = true;
        return r;
    });
    ChunkedDownloadSlot *slot = transport().slotList()[4];

    CancelToken already;
    already.cancel();
    QVERIFY_THROWS_EXCEPTION(Cancelled, await(slot->open(get(m_server.url("/stall")), already)));

    CancelToken token;
    Background<ChunkedStreamHandle> waiting;
    waiting.run(slot->open(get(m_server.url("/stall")), token));
    QTRY_COMPARE(m_server.count("GET", "/stall"), 1);
    QVERIFY(!waiting.done);
    token.cancel();
    QTRY_VERIFY(waiting.done);
    QVERIFY(failsWith<Cancelled>(waiting.error));
    QTRY_COMPARE(slot->activeCount(), 0);
    // Only the second request was ever sent.
    QCOMPARE(m_server.count("GET", "/stall"), 1);
}

void TestTransport::cancellingTheBody()
{
    ChunkedDownloadSlot *slot = transport().slotList()[1];
    auto handle = await(slot->open(get(m_server.url("/files/big"))));
    QVERIFY(await(handle.next()));
    handle.cancel();
    QVERIFY_THROWS_EXCEPTION(Cancelled, await(handle.next()));
    QTRY_COMPARE(slot->activeCount(), 0);

    // A token given to next() cancels the transfer it waits on.
    auto second = await(slot->open(get(m_server.url("/files/big"))));
    CancelToken token;
    token.cancel();
    QVERIFY_THROWS_EXCEPTION(Cancelled, await(second.next(token)));
    QVERIFY_THROWS_EXCEPTION(Cancelled, await(second.next()));

    // Dropping every copy of a handle cancels its transfer.
    {
        auto third = await(slot->open(get(m_server.url("/files/big"))));
        QCOMPARE(slot->activeCount(), 1);
    }
    QTRY_COMPARE(slot->activeCount(), 0);
}

void TestTransport::bodyFailingAfterHead_data()
{
    QTest::addColumn<bool>("stall");
    QTest::newRow("connection reset") << false;
    QTest::newRow("stalled past the idle time-out") << true;
}

void TestTransport::bodyFailingAfterHead()
{
    QFETCH(bool, stall);
    FakeService::FileSpec spec;
    spec.size = 2 * MiB;
    (stall ? spec.stallAfterBytes : spec.resetAfterBytes) = 300'000;
    m_server.serveFile("/files/broken", spec);
    // The idle limit runs on the program's clock, moved here only once the body has gone quiet: a
    // short real limit also bounded the connect and the wait for the head, so a loaded machine
    // failed the open itself.
    ManualClock clock;
    Clock::setShared(&clock);
    auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    ChunkedDownloadSlot *slot = transport().slotList()[0];

    const QNetworkRequest request = get(m_server.url("/files/broken"));
    auto handle = await(slot->open(request));
    QCOMPARE(handle.response().status, 200);
    qint64 received = 0;
    try {
        while (auto chunk = await(handle.next())) {
            received += chunk->size();
            handle.ackBytes(chunk->size());
            // Every byte before the stall is in: from here on the peer is silent.
            if (stall && received >= 300'000)
                clock.advance(ChunkedDownloadSlot::kRequestTimeoutMs);
        }
        QFAIL("a broken body ended normally");
    } catch (const URLError &error) {
        if (stall)
            QCOMPARE(error.code(), URLError::Code::timedOut);
    }
    QVERIFY(received <= 300'000);
    if (stall)
        QCOMPARE(received, 300'000);

    // performHead still gives the head when the body breaks off. A stalled body ends only when
    // the clock moves, which would race the head's own wait, so the reset body shows it.
    if (!stall) {
        const auto head = await(transport().performHead(request, 0));
        QCOMPARE(head.status, 200);
    }
    QTRY_COMPARE(slot->activeCount(), 0);
}

void TestTransport::failuresBeforeHead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("refused") << "refused";
    QTest::newRow("untrusted certificate") << "otherCa";
    QTest::newRow("wrong host certificate") << "wrongHost";
    QTest::newRow("not http") << "file";
}

void TestTransport::failuresBeforeHead()
{
    QFETCH(QString, kind);
    ChunkedDownloadSlot *slot = transport().slotList()[3];
    std::unique_ptr<FakeService> other;
    QUrl url;
    if (kind == "refused") {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        url = QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(probe.serverPort()));
        probe.close();
    } else if (kind == "file") {
        url = QUrl(QStringLiteral("file:///etc/hostname"));
    } else {
        FakeService::Options options;
        options.certificate = kind == "otherCa" ? test::CertificateKind::otherCa : test::CertificateKind::wrongHost;
        other = std::make_unique<FakeService>(options);
        QVERIFY(other->listen());
        other->route("GET", "/x", FakeService::Response::text("no"));
        url = other->url("/x");
    }
    try {
        await(slot->open(get(url)));
        QFAIL("opened");
    } catch (const URLError &error) {
        QVERIFY(kind != "file");
        if (kind == "refused")
            QCOMPARE(error.code(), URLError::Code::cannotConnectToHost);
    } catch (const MirveltaError &error) {
        QCOMPARE(kind, QStringLiteral("file"));
        QCOMPARE(error.kind(), MirveltaError::Kind::response);
    }
    if (other)
        QCOMPARE(other->count("*", "/x"), 0);
    QTRY_COMPARE(slot->activeCount(), 0);
}

void TestTransport::fiveSlotsStreamInParallel()
{
    // Heads that arrive while every body is held prove five connections at once.
    FakeService::FileSpec held;
    held.size = 4 * MiB;
    held.stallAfterHead = true;
    m_server.serveFile("/files/held", held);
    FakeService::FileSpec paced;
    paced.size = 5 * MiB;
    paced.seed = 11;
    paced.rateBytesPerSecond = 8 * MiB;
    m_server.serveFile("/files/paced", paced);

    std::vector<Background<ChunkedStreamHandle>> heads(5);
    for (int i = 0; i < 5; ++i)
        heads[i].run(transport().slotList()[i]->open(get(m_server.url("/files/held"))));
    QTRY_VERIFY(std::all_of(heads.begin(), heads.end(), [](auto &h) { return h.done; }));
    for (auto &h : heads) {
        QVERIFY(!h.error);
        QCOMPARE(h.value->response().status, 200);
        h.value->cancel();
    }

    // Five ranges on five slots, each one whole and right.
    std::vector<Background<QByteArray>> ranges(5);
    for (int i = 0; i < 5; ++i) {
        QNetworkRequest request = get(m_server.url("/files/paced"));
        request.setRawHeader("Range", "bytes=" + QByteArray::number(i * MiB) + "-" + QByteArray::number((i + 1) * MiB - 1));
        ranges[i].run([](ChunkedDownloadSlot *slot, QNetworkRequest r) -> QCoro::Task<QByteArray> {
            auto handle = co_await slot->open(r);
            if (handle.response().status != 206)
                co_return QByteArray();
            co_return co_await drainHash(handle);
        }(transport().slotList()[i], request));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(ranges.begin(), ranges.end(), [](auto &r) { return r.done; }), 20000);
    for (int i = 0; i < 5; ++i) {
        QVERIFY(!ranges[i].error);
        QCOMPARE(*ranges[i].value,
                 QCryptographicHash::hash(FakeService::contentRange(11, i * MiB, MiB), QCryptographicHash::Sha256));
    }
}

void TestTransport::atMostTwoConnectionsPerHostPerSlot()
{
    FakeService::FileSpec held;
    held.size = 4 * MiB;
    held.stallAfterHead = true;
    m_server.serveFile("/files/held2", held);
    m_server.clearRequests();
    ChunkedDownloadSlot *slot = transport().slotList()[2];

    std::vector<Background<ChunkedStreamHandle>> opens(4);
    std::vector<CancelToken> tokens(4);
    for (int i = 0; i < 4; ++i)
        opens[i].run(slot->open(get(m_server.url("/files/held2")), tokens[i]));
    QTRY_VERIFY(opens[0].done && opens[1].done);
    QTest::qWait(200);
    QCOMPARE(m_server.count("GET", "/files/held2"), 2);
    QVERIFY(!opens[2].done && !opens[3].done);

    // A queued request cancelled before it starts is never sent.
    tokens[3].cancel();
    QTRY_VERIFY(opens[3].done);
    QVERIFY(failsWith<Cancelled>(opens[3].error));

    // Ending one of the two lets the next queued one go.
    opens[0].value->cancel();
    QTRY_VERIFY(opens[2].done);
    QVERIFY(!opens[2].error);
    QCOMPARE(m_server.count("GET", "/files/held2"), 3);
    opens[1].value->cancel();
    opens[2].value->cancel();
    QTRY_COMPARE(slot->activeCount(), 0);
    QCOMPARE(m_server.count("GET", "/files/held2"), 3);
}

void TestTransport::headSizeCap_data()
{
    QTest::addColumn<int>("valueBytes");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("under 64 KiB") << 60 * 1024 << true;
    QTest::newRow("over 64 KiB") << 65 * 1024 << false;
}

void TestTransport::headSizeCap()
{
    QFETCH(int, valueBytes);
    QFETCH(bool, accepted);
    m_server.route("GET", "/bighead", FakeService::Response::text("body").header("X-Padding", QByteArray(valueBytes, 'p')));
    ChunkedDownloadSlot *slot = transport().slotList()[4];
    try {
        auto handle = await(slot->open(get(m_server.url("/bighead"))));
        QVERIFY(accepted);
        QCOMPARE(handle.response().header("X-Padding").size(), valueBytes);
        QCOMPARE(await(handle.next()).value_or(QByteArray()), QByteArray("body"));
    } catch (const URLError &error) {
        QVERIFY(!accepted);
        QCOMPARE(error.code(), URLError::Code::badServerResponse);
    }
    QTRY_COMPARE(slot->activeCount(), 0);
}

// A cancel that meets the transfer's completion on the slot's thread frees the transfer once.
void TestTransport::cancelRacingTheLastChunk()
{
    FakeService::FileSpec tiny;
    tiny.size = 20'000;
    tiny.seed = 5;
    m_server.serveFile("/files/tiny", tiny);
    ChunkedDownloadSlot *slot = transport().slotList()[3];
    for (int i = 0; i < 40; ++i) {
        auto handle = await(slot->open(get(m_server.url("/files/tiny"))));
        if (i % 2) {
            auto chunk = await(handle.next());
            QVERIFY(chunk);
        }
        if (i % 4 >= 2)
            QTest::qWait(1); // let the end arrive first now and then
        handle.cancel();
        handle.ackBytes(1000);
        // Cancelled, or (once the transfer had completed) the rest of the body and its end.
        try {
            while (await(handle.next())) {
            }
        } catch (const Cancelled &) {
        }
    }
    QTRY_COMPARE(slot->activeCount(), 0);
    // The slot still serves.
    auto handle = await(slot->open(get(m_server.url("/files/tiny"))));
    QCOMPARE(await(drainHash(handle)), FakeService::sha256Of(5, 20'000));
}

// The idle limit runs on the program's clock; a transfer held back for its consumer is not idle.
void TestTransport::idleLimitOnTheClock()
{
    FakeService::FileSpec quiet;
    quiet.size = 2 * MiB;
    quiet.stallAfterBytes = 100'000;
    m_server.serveFile("/files/quiet", quiet);
    ManualClock clock;
    Clock::setShared(&clock);
    auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    ChunkedDownloadSlot *slot = transport().slotList()[1];

    auto stalled = await(slot->open(get(m_server.url("/files/quiet"))));
    qint64 received = 0;
    while (received < 100'000) {
        auto chunk = await(stalled.next());
        QVERIFY(chunk);
        received += chunk->size();
        stalled.ackBytes(chunk->size());
    }
    auto held = await(slot->open(get(m_server.url("/files/big"))));
    QTRY_VERIFY(held.isSuspended());

    clock.advance(29'000);
    QTest::qWait(400);
    QCOMPARE(slot->activeCount(), 2);
    clock.advance(1'000);
    try {
        await(stalled.next());
        QFAIL("an idle transfer went on");
    } catch (const URLError &error) {
        QCOMPARE(error.code(), URLError::Code::timedOut);
    }
    clock.advance(60'000);
    QTest::qWait(400);
    QCOMPARE(slot->activeCount(), 1);
    qint64 total = 0;
    while (auto chunk = await(held.next())) {
        total += chunk->size();
        held.ackBytes(chunk->size());
    }
    QCOMPARE(total, 16 * MiB);
}

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
