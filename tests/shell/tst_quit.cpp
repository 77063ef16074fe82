// SIGTERM, SIGINT and SIGHUP end the event loop normally, so that `aboutToQuit` runs before the
// process goes; and a process that has fetched artwork over TLS ends without complaint.
#include "ArtworkCache.h"
#include "FakeService.h"
#include "Net.h"
#include "QuitSignals.h"
#include "TestCertificates.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstring>

using namespace mirvelta;
using namespace mirvelta::test;

class QuitTest : public QObject {
    Q_OBJECT

private slots:
    void signalQuitsThroughTheEventLoop_data();
    void signalQuitsThroughTheEventLoop();
    void artworkSessionsEndBeforeTheApplication();
};

void QuitTest::signalQuitsThroughTheEventLoop_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void QuitTest::signalQuitsThroughTheEventLoop()
{
    QFETCH(int, signal);
    QuitSignals quit;
    QSignalSpy received(&quit, &QuitSignals::received);
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);

    // Raised from inside the running loop; a loop the signal never reaches ends with 1 instead.
    QTimer::singleShot(0, [signal] { ::raise(signal); });
    QTimer fallback;
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    fallback.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(aboutToQuit.count(), 1);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toInt(), signal);
}

namespace {

const char artworkChildFlag[] = "--fetch-artwork-and-finish";

// The child process: one artwork fetch over TLS from the fake service, then the application
// object's end.
int fetchArtworkAndFinish(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    TestCertificates::installTrust();
    int status = 0;
    {
        FakeService server;
        if (!server.listen())
            return 2;
        server.route("GET", QStringLiteral("/poster.jpg"), FakeService::Response::text("not really a picture"));
        QNetworkReply *reply =
            ArtworkCache::session()->get(makeRequest(QUrl(server.origin() + QStringLiteral("/poster.jpg")), 10000));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        status = reply->error() == QNetworkReply::NoError ? 0 : 3;
    }
    return status;
}

} // namespace

void QuitTest::artworkSessionsEndBeforeTheApplication()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(artworkChildFlag)});
    QVERIFY(child.waitForFinished(30000));
    const QByteArray errors = child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, errors.constData());
    // What Qt says when the artwork sessions' network thread closes its TLS connections after the
    // application object has gone.
    QVERIFY2(!errors.contains("invalid nullptr parameter"), errors.constData());
}

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], artworkChildFlag) == 0)
        return fetchArtworkAndFinish(argc, argv);
    QCoreApplication application(argc, argv);
    QuitTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_quit.moc"
