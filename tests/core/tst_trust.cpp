// The trust every session uses: a request to the loopback seam is answered without the system's
// root store being read at all (nothing on the first page's path pays for its parse), the seam
// trusts its own CA alone, a request to the seam goes ahead while another thread is still reading
// the store, and a host outside the seam gets the system roots and the added CA.
#include "FakeService.h"
#include "Net.h"
#include "TestCertificates.h"
#include "TestWait.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <thread>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {
std::atomic<int> storeReads = 0;

// Any certificate stands for the system's roots; the other test CA is one nobody trusts.
QList<QSslCertificate> countingReader()
{
    ++storeReads;
    return {TestCertificates::shared().otherCa()};
}

HttpReply fetchFromSeam()
{
    FakeService service;
    if (!service.listen())
        return {};
    service.route("GET", "/api/discover", FakeService::Response::json(QJsonObject{{"movies", QJsonArray{}}}));
    QNetworkAccessManager nam;
    return awaitTask(send(&nam, makeRequest(service.url("/api/discover"), 10000)), 10000);
}
} // namespace

class TestTrust : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Any certificate stands for the system's roots; the other test CA is one nobody trusts.
        Trust::setSystemRootReader(countingReader);
        TestCertificates::installTrust();
    }

    void seamNeverReadsTheStore();
    void seamDoesNotWaitOnAHeldStore();
    void outsideHostsGetTheSystemRoots();
};

void TestTrust::seamNeverReadsTheStore()
{
    QCOMPARE(fetchFromSeam().status, 200);
    QCOMPARE(storeReads.load(), 0);

    for (const char *seam : {"https://localhost:4443/", "https://127.0.0.1:8443/", "https://[::1]:8443/"})
        QCOMPARE(Trust::configurationFor(QUrl(QLatin1String(seam))).caCertificates(),
                 QList<QSslCertificate>{TestCertificates::shared().ca()});
    QCOMPARE(storeReads.load(), 0);
}

void TestTrust::seamDoesNotWaitOnAHeldStore()
{
    // An artwork host outside the seam, contacted first on another thread, is still reading the
    // store (held here until the seam's request has its answer, or at most 30 s so that a fault
    // fails the test instead of hanging it)...
    QSemaphore entered;
    QSemaphore release;
    std::atomic<bool> readReturned = false;
    Trust::setSystemRootReader([&] {
        entered.release();
        release.tryAcquire(1, 30000);
        readReturned = true;
        return countingReader();
    });
    std::thread outside([] { Trust::configurationFor(QUrl(QStringLiteral("https://images.example.org/"))); });
    const auto finish = qScopeGuard([&] {
        release.release();
        outside.join();
        Trust::setSystemRootReader(countingReader);
    });
    QVERIFY(entered.tryAcquire(1, 10000));

    // ...while the first page's catalogue request goes to the seam and is answered.
    QCOMPARE(fetchFromSeam().status, 200);
    QVERIFY(!readReturned);
}

void TestTrust::outsideHostsGetTheSystemRoots()
{
    // A fresh store, read once by the first outside host and kept after.
    Trust::setSystemRootReader(countingReader);
    storeReads = 0;
    const QUrl outside(QStringLiteral("https://example.org/"));
    const QSslConfiguration trusted = Trust::configurationFor(outside);
    QVERIFY(trusted.caCertificates().contains(TestCertificates::shared().otherCa()));
    QVERIFY(trusted.caCertificates().contains(TestCertificates::shared().ca()));
    QCOMPARE(trusted.peerVerifyMode(), QSslSocket::VerifyPeer);
    // Read once, kept after.
    Trust::configurationFor(outside);
    Trust::configuration();
    QCOMPARE(storeReads.load(), 1);
}

QTEST_MAIN(TestTrust)
#include "tst_trust.moc"
