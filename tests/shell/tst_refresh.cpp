// The main view's catalogue refresh loop over a real store and the fake service, on a clock the
// test moves: a refresh at once, every 12 s until the first success and every 150 s after it, a
// window in the background skipping once the catalogue is fresh, and nothing after the loop stops.
#include "ServiceFixture.h"

#include "RefreshLoop.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

FakeService::Response catalogue()
{
    return FakeService::Response::json(QJsonObject{{"movies", QJsonArray{}}, {"series", QJsonArray{}}});
}

} // namespace

class RefreshTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture.setUpProcess(); }
    void init()
    {
        fixture.reset();
        fixture.server->route("GET", "/api/collections", FakeService::Response::json(QJsonObject{{"collections", QJsonArray{}}}));
        library = fixture.makeLibrary();
        clockOwner = std::make_unique<ManualClock>();
        loop = std::make_unique<RefreshLoop>();
        loop->setClock(clockOwner.get());
        loop->setLibrary(library.get());
    }
    void cleanup()
    {
        loop.reset();
        library.reset();
        fixture.server.reset();
    }

    void intervalsFollowTheFirstSuccess();
    void backgroundWindowSkips_data();
    void backgroundWindowSkips();
    void stopEndsTheLoop();

private:
    ManualClock &clock() { return *clockOwner; }
    int refreshes() const { return fixture.server->count("GET", "/api/discover"); }
    // Lets the loop run until it sleeps again.
    bool settle(int sleeps) { return QTest::qWaitFor([&] { return clock().sleeps().size() == sleeps && clock().pendingSleeps() == 1; }); }
    // Right after an advance: the clock wakes what is due before it returns, so a loop that still
    // sleeps its `sleeps`-th sleep has started nothing.
    bool stillAsleep(int sleeps) { return clock().sleeps().size() == sleeps && clock().pendingSleeps() == 1; }

    ServiceFixture fixture;
    // The loop's own, apart from the store's (whose sleeps would mingle with the loop's).
    std::unique_ptr<ManualClock> clockOwner;
    std::unique_ptr<Library> library;
    std::unique_ptr<RefreshLoop> loop;
};

void RefreshTest::intervalsFollowTheFirstSuccess()
{
    fixture.server->enqueue("GET", "/api/discover", FakeService::Response::error(500, "broken"));
    fixture.server->enqueue("GET", "/api/discover", FakeService::Response::error(503, "busy"));
    fixture.server->route("GET", "/api/discover", catalogue());

    loop->start();
    QVERIFY(loop->isRunning());
    QTRY_COMPARE(refreshes(), 1);
    QVERIFY(settle(1));
    QVERIFY(!library->catalogRefreshed());

    // Every 12 s while the refreshes fail: a millisecond short, the loop still sleeps.
    clock().advance(11'999);
    QVERIFY(stillAsleep(1));
    QCOMPARE(refreshes(), 1);
    clock().advance(1);
    QTRY_COMPARE(refreshes(), 2);
    QVERIFY(settle(2));
    clock().advance(12'000);
    QTRY_COMPARE(refreshes(), 3);
    QVERIFY(settle(3));
    QVERIFY(library->catalogRefreshed());

    // Every 150 s after the first success, also when a later refresh fails.
    fixture.server->enqueue("GET", "/api/discover", FakeService::Response::error(500, "broken"));
    clock().advance(149'999);
    QVERIFY(stillAsleep(3));
    QCOMPARE(refreshes(), 3);
    clock().advance(1);
    QTRY_COMPARE(refreshes(), 4);
    QVERIFY(settle(4));
    QVERIFY(library->catalogError());
    clock().advance(150'000);
    QTRY_COMPARE(refreshes(), 5);
    QVERIFY(settle(5));
    QCOMPARE(clock().sleeps(), (QList<qint64>{12'000, 12'000, 150'000, 150'000, 150'000}));
}

void RefreshTest::backgroundWindowSkips_data()
{
    QTest::addColumn<RefreshLoop::ControlState>("state");
    QTest::addColumn<bool>("firstSucceeds");
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<bool>("refreshes");
    QTest::newRow("key, refreshed") << RefreshLoop::ControlState::Key << true << qint64(150'000) << true;
    QTest::newRow("active, refreshed") << RefreshLoop::ControlState::Active << true << qint64(150'000) << true;
    QTest::newRow("inactive, refreshed") << RefreshLoop::ControlState::Inactive << true << qint64(150'000) << false;
    QTest::newRow("inactive, never refreshed") << RefreshLoop::ControlState::Inactive << false << qint64(12'000) << true;
}

void RefreshTest::backgroundWindowSkips()
{
    QFETCH(RefreshLoop::ControlState, state);
    QFETCH(bool, firstSucceeds);
    QFETCH(qint64, interval);
    QFETCH(bool, refreshes);
    fixture.server->route("GET", "/api/discover", firstSucceeds ? catalogue() : FakeService::Response::error(500, "broken"));

    loop->start();
    QTRY_COMPARE(this->refreshes(), 1);
    QVERIFY(settle(1));
    loop->setControlState(state);
    clock().advance(interval);
    if (refreshes) {
        QTRY_COMPARE(this->refreshes(), 2);
        QVERIFY(settle(2));
    } else {
        // It sleeps again without asking.
        QVERIFY(settle(2));
        QCOMPARE(this->refreshes(), 1);
    }
    QCOMPARE(clock().sleeps().last(), interval);

    // Back in front, the next interval refreshes.
    loop->setControlState(RefreshLoop::ControlState::Key);
    const int before = this->refreshes();
    clock().advance(interval);
    QTRY_COMPARE(this->refreshes(), before + 1);
}

void RefreshTest::stopEndsTheLoop()
{
    fixture.server->route("GET", "/api/discover", catalogue());
    loop->start();
    QTRY_COMPARE(refreshes(), 1);
    QVERIFY(settle(1));

    loop->stop();
    QVERIFY(!loop->isRunning());
    QTRY_COMPARE(clock().pendingSleeps(), 0);
    // Nothing sleeps, so nothing wakes: no sleep is asked for again and no refresh goes out.
    clock().advance(600'000);
    QCOMPARE(clock().sleeps().size(), 1);
    QCOMPARE(clock().pendingSleeps(), 0);
    QCOMPARE(refreshes(), 1);

    // Started again, it refreshes at once.
    loop->start();
    QTRY_COMPARE(refreshes(), 2);
}

QTEST_GUILESS_MAIN(RefreshTest)
#include "tst_refresh.moc"
