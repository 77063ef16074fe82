// New-episode badges: which followed series show one, what is recorded as seen, and when.
#include "LibraryFixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// QCOMPARE matches lists position by position, so the ids are sorted here and a data row may name
// its badged series in any order, as long as idList() comes back sorted too.
QStringList seriesIds(const QStringList &names)
{
    QStringList out;
    for (const QString &n : names)
        out.append(series(n).id());
    out.sort();
    return out;
}

// Keys the record by series id, taken from series(name). The marker is a QVariant rather than text
// so that a row can plant a wrong type, such as the 5 in the last data row. A repeated name would
// keep its later marker.
QVariantMap seenRecord(const QList<QPair<QString, QVariant>> &entries)
{
    QVariantMap map;
    for (const auto &[name, marker] : entries)
        map.insert(series(name).id(), marker);
    return map;
}

// Reads the storage directly instead of asking the library, so it proves what was written. An
// absent value converts to an empty map, which is why rows expecting no record can compare with
// QVariantMap{}.
QVariantMap storedSeen()
{
    return LibraryFixture::stored(Library::kSeenUpdatesKey).toMap();
}

} // namespace

// The tests write catalogue, history, watchlist and seen record to storage first and create the
// library afterwards, because the badges are already in place when makeLibrary() returns. Badges
// are read from the shared EpisodeBadgeStore, which is not owned by the library under test.
class TestLibraryBadges : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture.setUpProcess(); }
    // Qt Test calls this before every test function and again before every data row, so no row
    // starts from the previous row's storage.
    void init() { fixture.reset(); }

    void badges_data();
    void badges();
    void openingAPageAcknowledges();
    void watchingAndSavingAcknowledge();
    void unlistedSeriesRecordsItsOwnMarker();
    void seenRecordKeepsAtMost200();
    void capKeepsFollowedSeries();
    void badgeStoreNotifiesOnlyOnChange();

private:
    LibraryFixture fixture;
};

// The first four columns are what storage holds before the library starts; badged and seenAfter
// are the expected outcome. badged holds plain names, which badges() turns into ids.
void TestLibraryBadges::badges_data()
{
    QTest::addColumn<QList<Title>>("catalogue"); // the series list of the cached catalogue
    QTest::addColumn<QList<Title>>("history");
    QTest::addColumn<QList<Title>>("watchlist");
    QTest::addColumn<QVariant>("seenBefore");
    QTest::addColumn<QStringList>("badged");
    QTest::addColumn<QVariantMap>("seenAfter");

    // An invalid QVariant; badges() then leaves the seen key unwritten, which differs from storing
    // an empty map.
    const QVariant none;
    const QString m1 = QStringLiteral("2024-01-01"), m2 = QStringLiteral("2024-02-01");
    QTest::newRow("saved copy agrees: recorded, no badge")
        << QList<Title>{series("A", m1)} << QList<Title>{} << QList<Title>{series("A", m1)} << none << QStringList{}
        << seenRecord({{"A", m1}});
    // The saved copy offers nothing to compare with, so the catalogue's m1 becomes the starting
    // point for later updates instead of raising a badge.
    QTest::newRow("saved copy has no marker: recorded, no badge")
        << QList<Title>{series("A", m1)} << QList<Title>{} << QList<Title>{series("A")} << none << QStringList{}
        << seenRecord({{"A", m1}});
    QTest::newRow("watched copy older: badge, nothing recorded")
        << QList<Title>{series("A", m2)} << QList<Title>{series("A", m1)} << QList<Title>{} << none
        << QStringList{"A"} << QVariantMap{};
    // The saved copy already carries m2, yet the badge shows: an existing record of m1 outweighs
    // the copy. Showing the badge leaves the record at m1; it takes an acknowledgement to move it.
    QTest::newRow("acknowledged, then updated")
        << QList<Title>{series("A", m2)} << QList<Title>{} << QList<Title>{series("A", m2)}
        << QVariant(seenRecord({{"A", m1}})) << QStringList{"A"} << seenRecord({{"A", m1}});
    // The reverse case: the watched copy still says m1, but the record equals the catalogue's m2,
    // so there is no badge.
    QTest::newRow("acknowledged and current")
        << QList<Title>{series("A", m2)} << QList<Title>{series("A", m1)} << QList<Title>{}
        << QVariant(seenRecord({{"A", m2}})) << QStringList{} << seenRecord({{"A", m2}});
    // The film is placed in the catalogue's series list, so it is the title's own type that must
    // keep it out, not the list it came from.
    QTest::newRow("a film never shows one")
        << QList<Title>{film("A", m2)} << QList<Title>{film("A", m1)} << QList<Title>{film("A", m1)} << none
        << QStringList{} << QVariantMap{};
    // Three spaces trim to nothing. Without that, the blank marker would differ from the watched
    // m1 and raise a badge.
    QTest::newRow("blank catalogue marker counts as none")
        << QList<Title>{series("A", "   ")} << QList<Title>{series("A", m1)} << QList<Title>{} << none
        << QStringList{} << QVariantMap{};
    QTest::newRow("markers are trimmed")
        << QList<Title>{series("A", " " + m2 + "\n")} << QList<Title>{} << QList<Title>{series("A", m2 + "  ")} << none
        << QStringList{} << seenRecord({{"A", m2}});
    // A is both watched and saved, B only saved. The whole list is compared, so a second entry for
    // A would fail the row.
    QTest::newRow("watched and saved: one badge")
        << QList<Title>{series("A", m2), series("B", m2)} << QList<Title>{series("A", m1)}
        << QList<Title>{series("A", m1), series("B", m1)} << none << QStringList{"A", "B"} << QVariantMap{};
    // The watched copy agrees with the catalogue and the saved copy does not. The result follows
    // the watched one: m2 is recorded and the saved m1 raises nothing.
    QTest::newRow("the first candidate decides for its series")
        << QList<Title>{series("A", m2)} << QList<Title>{series("A", m2)} << QList<Title>{series("A", m1)} << none
        << QStringList{} << seenRecord({{"A", m2}});
    QTest::newRow("followed but not listed: nothing")
        << QList<Title>{series("A", m2)} << QList<Title>{} << QList<Title>{series("B", m1)} << none << QStringList{}
        << QVariantMap{};
    // The 5 under B costs A its valid entry as well. Were only B dropped, A's m1 against m2 would
    // give a badge, as in the "acknowledged, then updated" row; instead A is treated as having no
    // record and the agreeing copy records m2.
    QTest::newRow("a value that is not text discards the record")
        << QList<Title>{series("A", m2)} << QList<Title>{} << QList<Title>{series("A", m2)}
        << QVariant(seenRecord({{"A", m1}, {"B", 5}})) << QStringList{} << seenRecord({{"A", m2}});
}

void TestLibraryBadges::badges()
{
    QFETCH(QList<Title>, catalogue);
    QFETCH(QList<Title>, history);
    QFETCH(QList<Title>, watchlist);
    QFETCH(QVariant, seenBefore);
    QFETCH(QStringList, badged);
    QFETCH(QVariantMap, seenAfter);

    LibraryFixture::store(Library::kRecentCatalogKey, makeCatalog({film("Some film", "x")}, catalogue).encode());
    QList<Resume> watched;
    for (const Title &t : history)
        watched.append(makeResume(t, 1, 1, 100, 3000));
    LibraryFixture::store(Library::kHistoryKey, encodeList(watched));
    LibraryFixture::store(Library::kWatchlistKey, encodeList(watchlist));
    if (seenBefore.isValid())
        LibraryFixture::store(Library::kSeenUpdatesKey, seenBefore);

    // Has to follow all the writes above, since the badges and the record checked below result
    // from this start.
    auto library = fixture.makeLibrary();
    QStringList shown = EpisodeBadgeStore::shared().idList();
    QCOMPARE(shown, seriesIds(badged));
    QCOMPARE(storedSeen(), seenAfter);
    // A map of text to text, not JSON.
    if (!seenAfter.isEmpty())
        QCOMPARE(LibraryFixture::stored(Library::kSeenUpdatesKey).typeId(), QMetaType::QVariantMap);
    for (const QVariant &v : storedSeen())
        QCOMPARE(v.typeId(), QMetaType::QString);
}

void TestLibraryBadges::openingAPageAcknowledges()
{
    const Title current = series(QStringLiteral("Dark"), QStringLiteral("v2"));
    LibraryFixture::store(Library::kRecentCatalogKey, makeCatalog({}, {current}).encode());
    LibraryFixture::store(Library::kHistoryKey,
                          encodeList(QList<Resume>{makeResume(series("Dark", "v1"), 1, 1, 100, 3000)}));
    auto library = fixture.makeLibrary();
    QVERIFY(EpisodeBadgeStore::shared().contains(current.id()));

    // Attached after the library has started, so the count covers the change made by open() and
    // not the initial badge.
    QSignalSpy changed(&EpisodeBadgeStore::shared(), &EpisodeBadgeStore::idsChanged);
    // The page may be opened from a stale copy; the catalogue's marker is the one recorded.
    library->open(series(QStringLiteral("Dark"), QStringLiteral("v1")), std::nullopt);
    QVERIFY(!EpisodeBadgeStore::shared().contains(current.id()));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(storedSeen(), seenRecord({{"Dark", "v2"}}));

    // Acknowledging again writes nothing and changes nothing.
    LibraryFixture::store(Library::kSeenUpdatesKey, QVariant());
    // The stored record was just blanked behind the library's back. A repeated write of v2 would
    // make the key valid again, so the next check would catch it.
    library->open(current, std::nullopt);
    QVERIFY(!LibraryFixture::stored(Library::kSeenUpdatesKey).isValid());
    QCOMPARE(changed.count(), 1);
}

// At the start the record says v1 and the catalogue v2, but the series is not followed yet, so no
// badge is due. toggle() makes it followed, and without the acknowledgement that same mismatch
// would raise one.
void TestLibraryBadges::watchingAndSavingAcknowledge()
{
    const Title show = series(QStringLiteral("Dark"), QStringLiteral("v2"));
    LibraryFixture::store(Library::kRecentCatalogKey, makeCatalog({}, {show}).encode());
    LibraryFixture::store(Library::kSeenUpdatesKey, seenRecord({{"Dark", "v1"}}));
    auto library = fixture.makeLibrary();

    // Saving acknowledges: the badge never appears.
    library->toggle(series(QStringLiteral("Dark"), QStringLiteral("v1")));
    QVERIFY(!EpisodeBadgeStore::shared().contains(show.id()));
    QCOMPARE(storedSeen(), seenRecord({{"Dark", "v2"}}));

    // Progress past the first seconds acknowledges a later update too; a report in the first
    // five seconds does not.
    const Title newer = series(QStringLiteral("Other"), QStringLiteral("w1"));
    // This series is not in the catalogue, so its own marker w1 is what gets recorded. Position 3
    // falls inside the opening seconds and 30 lies beyond them.
    library->record(makeResume(newer, 1, 1, 3, 3000));
    QVERIFY(!storedSeen().contains(newer.id()));
    library->record(makeResume(newer, 1, 1, 30, 3000));
    QCOMPARE(storedSeen().value(newer.id()).toString(), QStringLiteral("w1"));
}

// No catalogue is stored, so the opened title supplies the marker, trimmed from "  s6 \n" to "s6".
// The blank marker and the film add no entry, which leaves the size at 1.
void TestLibraryBadges::unlistedSeriesRecordsItsOwnMarker()
{
    auto library = fixture.makeLibrary();
    library->open(series(QStringLiteral("Lost"), QStringLiteral("  s6 \n")), std::nullopt);
    QCOMPARE(storedSeen(), seenRecord({{"Lost", "s6"}}));
    library->open(series(QStringLiteral("Blank"), QStringLiteral(" ")), std::nullopt);
    library->open(film(QStringLiteral("Film"), QStringLiteral("f1")), std::nullopt);
    QCOMPARE(storedSeen().size(), 1);
}

// Starts one over the limit: 201 stored entries plus the newly opened series make 202, and the
// next write cuts them to 200. Loading alone does not trim. Which entries go is left to
// capKeepsFollowedSeries().
void TestLibraryBadges::seenRecordKeepsAtMost200()
{
    QVariantMap seen;
    for (int i = 0; i < 201; ++i)
        seen.insert(QStringLiteral("series||k%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("m"));
    LibraryFixture::store(Library::kSeenUpdatesKey, seen);
    auto library = fixture.makeLibrary();
    QCOMPARE(library->seenUpdates().size(), 201); // read as stored
    library->open(series(QStringLiteral("New"), QStringLiteral("n1")), std::nullopt);
    QCOMPARE(library->seenUpdates().size(), 200);
    QCOMPARE(storedSeen().size(), 200);
}

// Opening Zed brings 200 entries to 201, so one must go. A cut that simply kept the first 200 keys
// would drop Zed, and its badge would return at the next start because the watched copy still says
// v1 against the catalogue's v2.
void TestLibraryBadges::capKeepsFollowedSeries()
{
    // Two hundred acknowledged series the user no longer follows, and one followed series whose
    // key sorts after all of them.
    QVariantMap seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(QStringLiteral("series||a%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("m"));
    LibraryFixture::store(Library::kSeenUpdatesKey, seen);
    const Title current = series(QStringLiteral("Zed"), QStringLiteral("v2"));
    LibraryFixture::store(Library::kRecentCatalogKey, makeCatalog({}, {current}).encode());
    LibraryFixture::store(Library::kHistoryKey,
                          encodeList(QList<Resume>{makeResume(series("Zed", "v1"), 1, 1, 100, 3000)}));
    auto library = fixture.makeLibrary();
    QVERIFY(EpisodeBadgeStore::shared().contains(current.id()));

    library->open(current, std::nullopt);
    QVERIFY(!EpisodeBadgeStore::shared().contains(current.id()));
    QCOMPARE(storedSeen().size(), 200);
    QCOMPARE(storedSeen().value(current.id()).toString(), QStringLiteral("v2"));
    // Reopened, the series stays acknowledged.
    auto next = fixture.makeLibrary();
    QVERIFY(!EpisodeBadgeStore::shared().contains(current.id()));
}

// The spy is created after the first setIds(), so whatever the shared store held before does not
// count. The same two ids in another order are no change; dropping b and then adding c are two.
void TestLibraryBadges::badgeStoreNotifiesOnlyOnChange()
{
    auto &store = EpisodeBadgeStore::shared();
    store.setIds({QStringLiteral("a"), QStringLiteral("b")});
    QSignalSpy changed(&store, &EpisodeBadgeStore::idsChanged);
    store.setIds({QStringLiteral("b"), QStringLiteral("a")});
    QCOMPARE(changed.count(), 0);
    store.setIds({QStringLiteral("a")});
    store.setIds({QStringLiteral("a"), QStringLiteral("c")});
    QCOMPARE(changed.count(), 2);
    QCOMPARE(store.idList(), (QStringList{"a", "c"}));
}

QTEST_GUILESS_MAIN(TestLibraryBadges)
#include "tst_library_badges.moc"
