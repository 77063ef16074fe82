// The poster and subtitle files of a download, fetched from the fake service over HTTPS and
// reported to a real manager: which answers leave a file, and who keeps it.
#include "Companion.h"
#include "DownloadFixtures.h"
#include "DownloadManager.h"
#include "FakeService.h"
#include "SideFiles.h"
#include "TestCertificates.h"
#include "TestWait.h"

#include <QCoroTimer>
#include <QTest>

#include <chrono>

using namespace mirvelta;
using namespace mirvelta::testing;
using namespace std::chrono_literals;
using mirvelta::test::FakeService;

namespace {

// A run that only waits for its end, so the download stays among the manager's items.
QCoro::Task<void> waitingRun(DownloadRun run)
{
    while (!run.cancel.isCancelled())
        co_await QCoro::sleepFor(2ms);
    auto stopped = DownloadManager::onMain(run.manager, [&run] {
        run.manager->handleRunnerStopped(run.initialRecord.id, run.runToken, run.initialRecord);
    });
    co_await stopped;
}

const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(200, 'j');

} // namespace

class TestSideFiles : public QObject {
    Q_OBJECT

    FakeService server;
    std::unique_ptr<Companion> api;
    std::unique_ptr<DownloadManager> manager;
    QTemporaryDir folder;
    QList<QPair<QUuid, QString>> reported;
    QUuid running; // the id of the download among the manager's items

    QString pathOf(const QString &name) const { return folder.filePath(name); }

private slots:
    void initTestCase()
    {
        isolateHome();
        test::TestCertificates::installTrust();
        QVERIFY(server.listen());
        QVERIFY(folder.isValid());
        api = std::make_unique<Companion>(AccountClient::loopback(QUrl(server.origin())));
    }

    void init()
    {
        server.clearRequests();
        reported.clear();
        manager = std::make_unique<DownloadManager>(nullptr, nullptr, std::make_unique<OnlineNetwork>());
        manager->setPipeline(waitingRun);
        manager->enqueue(sampleFilm(QStringLiteral("Side")), sampleVersion(QStringLiteral("clip-a")), {});
        running = manager->items().first().id();
        manager->onPosterUpdated = [this](const QUuid &id, const QString &name) {
            reported.append({id, name});
            return true;
        };
        manager->onSubtitleUpdated = manager->onPosterUpdated;
    }

    void cleanup()
    {
        manager->cancel(running);
        QVERIFY(manager->joinRunners(5'000));
        manager.reset();
    }

    // Which records ask for a poster, which answers leave a file, and who takes it: the running
    // download's record, the offline library (a download that completed), or nobody (cancelled).
    void poster_data()
    {
        QTest::addColumn<QString>("owner");        // "running", "completed", "cancelled", "no manager"
        QTest::addColumn<bool>("namesOne");        // the record names a poster already
        QTest::addColumn<bool>("hasUrl");
        QTest::addColumn<QByteArray>("body");      // served as image/jpeg; empty: 404
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("stays");
        QTest::newRow("already stored") << "running" << true << true << jpeg << 0 << false;
        QTest::newRow("no URL") << "running" << false << false << jpeg << 0 << false;
        QTest::newRow("fetch failed") << "running" << false << true << QByteArray() << 1 << false;
        QTest::newRow("not an image") << "running" << false << true << QByteArray("<html>") << 1 << false;
        QTest::newRow("during the run") << "running" << false << true << jpeg << 1 << true;
        QTest::newRow("after completion") << "completed" << false << true << jpeg << 1 << true;
        QTest::newRow("cancelled meanwhile") << "cancelled" << false << true << jpeg << 1 << false;
        QTest::newRow("manager gone") << "no manager" << false << true << jpeg << 1 << false;
    }

    void poster()
    {
        QFETCH(QString, owner);
        QFETCH(bool, namesOne);
        QFETCH(bool, hasUrl);
        QFETCH(QByteArray, body);
        QFETCH(int, requests);
        QFETCH(bool, stays);
        const QString path = QStringLiteral("/posters/%1.jpg").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        if (body.isEmpty())
            server.route("GET", path, FakeService::Response::error(404, "missing"));
        else {
            FakeService::Response image;
            image.body = body;
            image.headers = {{"Content-Type", "image/jpeg"}};
            server.route("GET", path, image);
        }

        DownloadRecord record = manager->items().first().record;
        if (owner != QLatin1String("running"))
            record.id = QUuid::createUuid(); // not among the items
        if (owner == QLatin1String("cancelled"))
            manager->onPosterUpdated = nullptr;
        if (hasUrl)
            record.posterUrl = server.url(path);
        if (namesOne)
            record.posterFileName = record.fileStem() + QStringLiteral(".jpg");
        QPointer<DownloadManager> guard(manager.get());
        if (owner == QLatin1String("no manager"))
            guard = nullptr;
        test::awaitTask(runPosterSideTask(guard, api.get(), record, folder.path()));

        const QString name = record.fileStem() + QStringLiteral(".jpg");
        QCOMPARE(server.count("GET", path), requests);
        QCOMPARE(QFile::exists(pathOf(name)), stays);
        if (stays)
            QCOMPARE(readBytes(pathOf(name)), jpeg);
        if (owner == QLatin1String("running") && stays)
            QCOMPARE(manager->items().first().record.posterFileName, name);
        else if (!namesOne)
            QVERIFY(!manager->items().first().record.posterFileName);
        const bool reportedToLibrary = owner == QLatin1String("completed");
        QCOMPARE(reported.size(), reportedToLibrary ? 1 : 0);
        if (reportedToLibrary)
            QCOMPARE(reported.first(), qMakePair(record.id, name));
    }

    // The subtitles are asked for with the clip id the run ended with; an empty answer writes
    // nothing, and a file reaches the offline library by the download's id.
    void subtitles_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("stays");
        QTest::newRow("subtitles") << QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000\nسلام\n") << true;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void subtitles()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, stays);
        server.route("GET", "/api/offline-subtitle/clip-refreshed", FakeService::Response::text(body));
        const QUuid id = QUuid::createUuid(); // the finished download has left the items
        test::awaitTask(runSubtitleSideTask(QPointer<DownloadManager>(manager.get()), api.get(), id,
                                            QStringLiteral("clip-refreshed"), folder.path()));
        QCOMPARE(server.count("GET", "/api/offline-subtitle/clip-refreshed"), 1);
        const QString name = id.toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".vtt");
        QCOMPARE(QFile::exists(pathOf(name)), stays);
        QCOMPARE(reported.size(), stays ? 1 : 0);
        if (stays) {
            QCOMPARE(readBytes(pathOf(name)), body);
            QCOMPARE(reported.first(), qMakePair(id, name));
        }
    }
};

QTEST_GUILESS_MAIN(TestSideFiles)
#include "tst_side_files.moc"
