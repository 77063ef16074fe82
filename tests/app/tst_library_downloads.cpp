// The store with the real download queue: journals on disk come back when the store is made,
// newest first and paused, before any network report, and nothing starts.
#include "LibraryFixture.h"

#include "DownloadJournal.h"

using namespace mirvelta;
using namespace mirvelta::test;

// Builds the store over download journals written to disk beforehand and checks the order, state
// and activity of the queue's items. Records go through the shared journal store, so each must be
// written before makeLibrary, whose queue already holds them when the test first looks.
class TestLibraryDownloads : public QObject {
    Q_OBJECT
    LibraryFixture fixture;

private slots:
    void initTestCase() { fixture.setUpProcess(); }
    void init() { fixture.reset(); }

    void restoresJournalsWhenMade()
    {
        QList<QUuid> ids;
        // January, March, February: neither the writing order nor its reverse is newest first,
        // which comes out as ids 1, 2, 0.
        for (const char *when : {"2025-01-01T00:00:00Z", "2025-03-01T00:00:00Z", "2025-02-01T00:00:00Z"}) {
            DownloadRecord r;
            r.id = QUuid::createUuid();
            r.titleId = QStringLiteral("tt%1").arg(ids.size());
            r.title = QStringLiteral("Title");
            r.variant.format = QStringLiteral("mkv");
            // Written as downloading, so the paused state checked below can only come from the
            // restore.
            r.state = DownloadState::downloading;
            r.createdAt = r.updatedAt = *journalDateFromText(QString::fromLatin1(when));
            DownloadJournalStore::shared().writeSync(r);
            ids.append(r.id);
        }
        auto library = fixture.makeLibrary();
        const auto &items = library->downloads()->items();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].id(), ids[1]);
        QCOMPARE(items[1].id(), ids[2]);
        QCOMPARE(items[2].id(), ids[0]);
        for (const auto &item : items)
            QCOMPARE(item.record.state, DownloadState::paused);
        QCOMPARE(library->downloads()->property("activeCount").toInt(), 0);
        // Running the event loop for 50 ms gives a start that was queued for later time to show.
        QTest::qWait(50);
        QCOMPARE(library->downloads()->runningCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLibraryDownloads)
#include "tst_library_downloads.moc"
