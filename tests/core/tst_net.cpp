// The one HTTP exchange: its limits on the injectable clock, its body cap, and a session that goes
// away while a request is in flight.
#include "FakeService.h"
#include "Net.h"
#include "TestCertificates.h"
#include "TestWait.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <memory>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {
// Held through a shared_ptr by both the test and the coroutine, so a test that returns early on a
// failed check leaves no dangling target.
struct Outcome {
    bool done = false;
    std::optional<HttpReply> reply;
    std::exception_ptr error;
};

// Runs the exchange with nobody awaiting it, so every exception is caught and stored here for the
// test to inspect.
QCoro::Task<void> drive(QCoro::Task<HttpReply> task, std::shared_ptr<Outcome> out)
{
    try {
        out->reply = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    // Set last on both paths: a test that polls done finds the reply or the error already in
    // place.
    out->done = true;
}

// The URL-loading code the exchange failed with; -1 when it did not fail so.
int urlErrorOf(const Outcome &out)
{
    if (!out.error)
        return -1;
    try {
        std::rethrow_exception(out.error);
    } catch (const URLError &e) {
        return int(e.code());
    } catch (...) {
        // Kept apart from -1 so that a failed comparison tells an exception of another type from
        // no exception at all.
        return -2;
    }
}
} // namespace

class TestNet : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestCertificates::installTrust(); }
    void limitsRunOnTheClock_data();
    void limitsRunOnTheClock();
    void bodyCapWithoutDeclaredLength();
    void sessionGoneMidFlight();
};

void TestNet::limitsRunOnTheClock_data()
{
    // Each row gives one of the three limits a nonzero value, and the last column repeats it as
    // the time at which the exchange must end.
    QTest::addColumn<qint64>("idleOption");
    QTest::addColumn<int>("requestIdle");
    QTest::addColumn<qint64>("resourceMs");
    QTest::addColumn<bool>("stall");
    QTest::addColumn<qint64>("limit");

    // A server that never answers: only the idle limit can end the wait.
    QTest::newRow("idle limit of the options") << qint64(5000) << 0 << qint64(0) << true << qint64(5000);
    QTest::newRow("idle limit of the request") << qint64(0) << 7000 << qint64(0) << true << qint64(7000);
    // A body that keeps trickling in: it is never idle, but the whole exchange has a limit.
    QTest::newRow("whole-exchange limit") << qint64(0) << 0 << qint64(3000) << false << qint64(3000);
}

void TestNet::limitsRunOnTheClock()
{
    QFETCH(qint64, idleOption);
    QFETCH(int, requestIdle);
    QFETCH(qint64, resourceMs);
    QFETCH(bool, stall);
    QFETCH(qint64, limit);

    FakeService service;
    QVERIFY(service.listen());
    FakeService::Response response = FakeService::Response::text(QByteArray(200'000, 'x'));
    response.stall = stall;
    // At 2000 bytes a second the 200,000 bytes would take 100 s, so the body cannot complete while
    // the test runs.
    response.rateBytesPerSecond = stall ? 0 : 2000;
    service.route("GET", "/slow", response);

    ManualClock clock;
    QNetworkAccessManager nam;
    SendOptions options;
    options.clock = &clock;
    options.idleTimeoutMs = idleOption;
    options.resourceTimeoutMs = resourceMs;
    auto out = std::make_shared<Outcome>();
    drive(send(&nam, makeRequest(service.url("/slow"), requestIdle), options), out);

    // The request must have arrived and the exchange must be sleeping on the clock before time
    // moves. A sleep begun after the advance would count from the later time, and its deadline
    // would not be reached below.
    QTRY_COMPARE(service.count("GET", "/slow"), 1);
    QVERIFY(clock.waitForSleepers(1));
    clock.advance(limit - 1);
    // With the clock at 4999 of 5000, say, this real pause gives a timeout that fires too early
    // the chance to show; the next single millisecond must then end the exchange.
    QTest::qWait(50);
    QVERIFY(!out->done);
    clock.advance(1);
    QTRY_VERIFY(out->done);
    QCOMPARE(urlErrorOf(*out), int(URLError::Code::timedOut));
}

void TestNet::bodyCapWithoutDeclaredLength()
{
    FakeService service;
    QVERIFY(service.listen());
    FakeService::Response response = FakeService::Response::text(QByteArray(4096, 'x'));
    // With no length announced, the cap can be enforced only by counting the bytes as they arrive.
    response.undeclaredLength = true;
    service.route("GET", "/big", response);

    QNetworkAccessManager nam;
    SendOptions options;
    options.maxBody = 1000;
    QVERIFY_THROWS_EXCEPTION(BodyTooLarge, awaitTask(send(&nam, makeRequest(service.url("/big"), 10000), options)));
    // The cap is inclusive: a body of exactly 4096 bytes passes a cap of 4096.
    options.maxBody = 4096;
    QCOMPARE(awaitTask(send(&nam, makeRequest(service.url("/big"), 10000), options)).body.size(), 4096);
}

void TestNet::sessionGoneMidFlight()
{
    FakeService service;
    QVERIFY(service.listen());
    FakeService::Response response = FakeService::Response::text("never");
    response.stall = true;
    service.route("GET", "/stall", response);

    // On the heap, so that the test can destroy it while the request is pending.
    auto *nam = new QNetworkAccessManager;
    auto out = std::make_shared<Outcome>();
    drive(send(nam, makeRequest(service.url("/stall"), 0)), out);
    QTRY_COMPARE(service.count("GET", "/stall"), 1);
    // The manager takes its unfinished replies with it, so the waiting coroutine has to be ended
    // with Cancelled; the stalled service would never wake it.
    delete nam;
    QTRY_VERIFY(out->done);
    // Checked first because rethrowing a null exception_ptr is undefined behaviour.
    QVERIFY(out->error);
    QVERIFY_THROWS_EXCEPTION(Cancelled, std::rethrow_exception(out->error));
}

QTEST_GUILESS_MAIN(TestNet)
#include "tst_net.moc"
