// The trust every session uses: a request to the loopback seam is answered without the system's
// root store being read at all (nothing on the first page's path pays for its parse), the seam
// trusts its own CA alone, and a host outside the seam gets the system roots and the added CA.
#include "FakeService.h"
#include "Net.h"
#include "TestCertificates.h"
#include "TestWait.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

#include <atomic>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {
std::atomic<int> storeReads = 0;
}

class TestTrust : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Any certificate stands for the system's roots; the other test CA is one nobody trusts.
        Trust::setSystemRootReader([] {
            ++storeReads;
            return QList<QSslCertificate>{TestCertificates::shared().otherCa()};
        });
        TestCertificates::installTrust();
    }

    void seamNeverReadsTheStore();
    void outsideHostsGetTheSystemRoots();
};

void TestTrust::seamNeverReadsTheStore()
{
    FakeService service;
    QVERIFY(service.listen());
    service.route("GET", "/api/discover", FakeService::Response::json(QJsonObject{{"movies", QJsonArray{}}}));
    QNetworkAccessManager nam;
    const HttpReply reply = awaitTask(send(&nam, makeRequest(service.url("/api/discover"), 10000)), 10000);
    QCOMPARE(reply.status, 200);
    QCOMPARE(storeReads.load(), 0);

    for (const char *seam : {"https://localhost:4443/", "https://127.0.0.1:8443/", "https://[::1]:8443/"})
        QCOMPARE(Trust::configurationFor(QUrl(QLatin1String(seam))).caCertificates(),
                 QList<QSslCertificate>{TestCertificates::shared().ca()});
    QCOMPARE(storeReads.load(), 0);
}

void TestTrust::outsideHostsGetTheSystemRoots()
{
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
