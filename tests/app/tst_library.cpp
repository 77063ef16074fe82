// The store's state: stored lists, history and watchlist rules, preferences, navigation, notices,
// the download queue's callbacks and the start of playback.
#include "LibraryFixture.h"
#include "LibraryTexts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace mirvelta;
using namespace mirvelta::test;

// One fixture serves every test, and init() resets it before each function and each data row.
// Where persistence matters, a test reads the stored bytes or builds a second store over the same
// settings, which stands for a restart of the program.
class TestLibrary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture.setUpProcess(); }
    void init() { fixture.reset(); }

    void productionStore();
    void storedListsRoundTrip();
    void undecodableListIsKeptAside_data();
    void undecodableListIsKeptAside();
    void unreadableAsideIsNeverOverwritten();
    void unencodableValueKeepsStoredBytes_data();
    void unencodableValueKeepsStoredBytes();
    void record_data();
    void record();
    void historyKeepsThirtyNewestFirst();
    void watchlistToggle();
    void preferredEdition_data();
    void preferredEdition();
    void equalAssignmentsAreSilent();
    void navigation();
    void openReplacesResumeAndClosesMenu();
    void noticesClearAfterThreeSeconds();
    void completionCallbackStoresBeforeReturning();
    void sideFileCallbacks();
    void playVersion_data();
    void playVersion();
    void viewsReachTheStoreByName();

private:
    LibraryFixture fixture;
};

// Builds the store with its default constructor instead of through the fixture, to check what it
// sets up by itself: an API object shared with the download queue, the home destination and the
// real folder layout.
void TestLibrary::productionStore()
{
    Library library;
    QVERIFY(library.api());
    QCOMPARE(library.downloads()->api(), library.api());
    QCOMPARE(library.destination(), Destination::home);
    QVERIFY(!library.catalog() && !library.browse() && !library.player() && !library.notice());
    // The shared offline folder, which the test mode keeps apart from the user's own.
    QCOMPARE(library.offlineFolder(),
             QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Mirvelta/Offline"));
    // Qt's test mode puts ".qttest" into the standard locations on Unix, so this fails if the test
    // would touch the user's real data.
    QVERIFY(library.offlineFolder().contains(QLatin1String(".qttest")));
}

void TestLibrary::storedListsRoundTrip()
{
    const Title saved = makeTitle(QStringLiteral("Heat"), Kind::movie, std::nullopt, QStringLiteral("tt0113277"));
    const Resume watched = makeResume(series(QStringLiteral("Dark")), 1, 2, 120.5, 3000);
    OfflineFile file = makeOffline(QStringLiteral("Clip"));
    file.titleId = QStringLiteral("tt1");
    {
        // The scope destroys the first store before the values are read, so the second store below
        // can know the lists through the settings alone.
        auto library = fixture.makeLibrary();
        library->toggle(saved);
        library->record(watched);
        QVERIFY(library->downloads()->onComplete(file));
    }
    // JSON arrays as byte values.
    for (const char *key : {Library::kWatchlistKey, Library::kHistoryKey, Library::kOfflineKey}) {
        const QVariant value = LibraryFixture::stored(key);
        QCOMPARE(value.typeId(), QMetaType::QByteArray);
        QVERIFY(value.toByteArray().startsWith('['));
    }
    auto again = fixture.makeLibrary();
    QCOMPARE(again->saved(), QList<Title>{saved});
    QCOMPARE(ids(again->history()), QStringList{watched.id()});
    // The line above compares ids, which leave out the position, so the position is checked by
    // itself.
    QCOMPARE(again->history().first().position, 120.5);
    QCOMPARE(again->offline(), QList<OfflineFile>{file});

    // A cached catalogue that does not decode is no catalogue; the store still starts.
    LibraryFixture::store(Library::kRecentCatalogKey, QByteArray("{\"movies\": [ not json"));
    QVERIFY(!fixture.makeLibrary()->catalog());
}

// Each row damages one list in its own way: a valid array with one entry lacking its id, bytes
// that are not JSON, and a title without its required name.
void TestLibrary::undecodableListIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray goodFile = R"({"id":"0B1D2E3F-0000-4000-8000-000000000001","name":"A","fileExtension":"mp4","added":1})";
    const QByteArray badFile = R"({"name":"B","fileExtension":"mp4","added":1})"; // no id
    // The good entry next to the bad one shows that a list is decoded whole or not at all: the
    // test expects no offline files, not one.
    QTest::newRow("offline with one bad entry") << QByteArray(Library::kOfflineKey) << ("[" + goodFile + "," + badFile + "]");
    QTest::newRow("history not JSON") << QByteArray(Library::kHistoryKey) << QByteArray("[{not json");
    QTest::newRow("watchlist title without a name") << QByteArray(Library::kWatchlistKey)
                                                    << QByteArray(R"([{"title":"X"},{"type":"series"}])");
}

// Follows damaged bytes through a start, which shows empty lists and writes nothing, and then
// through the first change of that list, which moves the bytes to the key with the suffix and
// stores a new list.
void TestLibrary::undecodableListIsKeptAside()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, bytes);
    LibraryFixture::store(key.constData(), bytes);

    auto library = fixture.makeLibrary();
    QVERIFY(library->saved().isEmpty());
    QVERIFY(library->history().isEmpty());
    QVERIFY(library->offline().isEmpty());
    // Reading alone writes nothing.
    QVERIFY(!LibraryFixture::stored((key + Library::kUnreadableSuffix).constData()).isValid());

    // The next change of that list replaces it, after keeping the old bytes aside.
    if (key == Library::kOfflineKey)
        QVERIFY(library->downloads()->onComplete(makeOffline(QStringLiteral("New"))));
    else if (key == Library::kHistoryKey)
        library->record(makeResume(film(QStringLiteral("F")), std::nullopt, std::nullopt, 30, 100));
    else
        library->toggle(film(QStringLiteral("F")));
    // The old bytes must be kept exactly as they were, not decoded and written again, so whatever
    // they held can still be recovered.
    QCOMPARE(LibraryFixture::stored((key + Library::kUnreadableSuffix).constData()).toByteArray(), bytes);
    const QByteArray now = LibraryFixture::stored(key.constData()).toByteArray();
    QVERIFY(now != bytes);
    // The new list holds the one added entry. Even the readable offline file of the first row is
    // not merged in; it survives in the bytes kept aside.
    QCOMPARE(QJsonDocument::fromJson(now).array().size(), 1);
}

// Damages the history twice. The first bytes go to the aside key; when the second damage is met
// that key is taken, so the earlier bytes stay and the later ones are given up.
void TestLibrary::unreadableAsideIsNeverOverwritten()
{
    LibraryFixture::store(Library::kHistoryKey, QByteArray("first bad"));
    // The temporary store is gone at the end of this statement, so the next one starts afresh and
    // reads the second damage.
    fixture.makeLibrary()->record(makeResume(film(QStringLiteral("F")), std::nullopt, std::nullopt, 30, 100));
    LibraryFixture::store(Library::kHistoryKey, QByteArray("second bad"));
    fixture.makeLibrary()->record(makeResume(film(QStringLiteral("G")), std::nullopt, std::nullopt, 30, 100));
    // The key is written out here rather than built from the constants, so renaming either part,
    // which would lose sight of data already stored, fails the test.
    QCOMPARE(LibraryFixture::stored("history.unreadable").toByteArray(), QByteArray("first bad"));
}

// JSON has no form for infinity. The rows reach the encoder with an infinite value in either
// field, none of them being dropped first as too short or as finished.
void TestLibrary::unencodableValueKeepsStoredBytes_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("infinite length") << 50.0 << inf;
    QTest::newRow("length minus infinity") << 50.0 << -inf;
    // A length of 0 means unknown, so no share watched can be worked out and the infinite position
    // itself goes on to be written.
    QTest::newRow("infinite position, unknown length") << inf << 0.0;
}

void TestLibrary::unencodableValueKeepsStoredBytes()
{
    QFETCH(double, position);
    QFETCH(double, duration);
    auto library = fixture.makeLibrary();
    // Stores one good entry first, so there are bytes that a failed write could damage.
    library->record(makeResume(film(QStringLiteral("Heat")), std::nullopt, std::nullopt, 40, 100));
    const QByteArray before = LibraryFixture::stored(Library::kHistoryKey).toByteArray();
    QVERIFY(!before.isEmpty());

    // A value without a JSON form is not written as some other number: the stored list stays.
    library->record(makeResume(series(QStringLiteral("Dark")), 1, 1, position, duration));
    QCOMPARE(LibraryFixture::stored(Library::kHistoryKey).toByteArray(), before);
    // A restart finds the one good entry. What the running store holds in memory after the failed
    // write is not checked here.
    QCOMPARE(fixture.makeLibrary()->history().size(), 1);
}

// The rows sit on both sides of the two limits. A position must be above 5 s to count at all, and
// 96 of 100 is finished while 95.9 is not.
void TestLibrary::record_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration");
    QTest::addColumn<bool>("kept"); // whether the episode is in the history afterwards

    QTest::newRow("exactly 5 s changes nothing") << 5.0 << 100.0 << true; // the old entry stays
    QTest::newRow("not a number changes nothing") << qQNaN() << 100.0 << true;
    QTest::newRow("5.5 s records") << 5.5 << 100.0 << true;
    QTest::newRow("95.9 of 100 records") << 95.9 << 100.0 << true;
    QTest::newRow("96 of 100 is finished") << 96.0 << 100.0 << false;
    // A length of 0 is taken as unknown, not as already passed, so the entry is kept.
    QTest::newRow("unknown length records") << 50.0 << 0.0 << true;
    QTest::newRow("length not a number is finished") << 50.0 << qQNaN() << false;
}

// Reports progress on an episode that is already in the history, behind a newer film, so that the
// three outcomes can be told apart: nothing changes, the episode moves to the front, or it leaves
// the list.
void TestLibrary::record()
{
    QFETCH(double, position);
    QFETCH(double, duration);
    QFETCH(bool, kept);

    const Title dark = series(QStringLiteral("Dark"));
    const Resume earlier = makeResume(dark, 1, 1, 40, 100);
    const Resume other = makeResume(film(QStringLiteral("Heat")), std::nullopt, std::nullopt, 40, 100);
    auto library = fixture.makeLibrary();
    library->record(earlier);
    library->record(other);
    // The newest comes first, so the episode recorded earlier stands at index 1. The check in the
    // unchanged case below relies on that.
    QCOMPARE(ids(library->history()), (QStringList{other.id(), earlier.id()}));

    // Created after the two records above, so it counts the report under test and not the
    // preparation.
    QSignalSpy changed(library.get(), &Library::historyChanged);
    const Resume report = makeResume(dark, 1, 1, position, duration);
    library->record(report);

    const QStringList after = ids(library->history());
    // Written as a negation because every comparison with NaN is false: NaN takes this branch
    // together with 5.0, while "position <= 5" would let it through.
    if (!(position > 5)) {
        QCOMPARE(changed.count(), 0);
        // The old entry keeps its 40 s, so an ignored report does not reset progress.
        QCOMPARE(library->history().at(1).position, 40.0);
        return;
    }
    // The old entry's removal and the new one's insert are one change.
    QCOMPARE(changed.count(), 1);
    if (kept) {
        // The report has the same id as the old entry and takes its place at the front, so the
        // list still has two entries.
        QCOMPARE(after, (QStringList{report.id(), other.id()}));
        QCOMPARE(library->history().first().position, position);
    } else {
        // Finishing an episode removes its old entry as well, so it is no longer offered for
        // resuming.
        QCOMPARE(after, QStringList{other.id()});
    }
    // What is stored must agree with memory in both content and order.
    QCOMPARE(ids(decodeList<Resume>(LibraryFixture::stored(Library::kHistoryKey).toByteArray())), after);
}

void TestLibrary::historyKeepsThirtyNewestFirst()
{
    auto library = fixture.makeLibrary();
    const Title show = series(QStringLiteral("Long"));
    // Records one entry more than the limit. Episode 31 ends up first, and episode 1, the oldest,
    // is pushed out, which leaves 31 down to 2.
    for (int episode = 1; episode <= 31; ++episode)
        library->record(makeResume(show, 1, episode, 30, 100));
    QCOMPARE(library->history().size(), 30);
    QCOMPARE(library->history().first().episode, std::optional<int>(31));
    QCOMPARE(library->history().last().episode, std::optional<int>(2)); // the oldest left

    // Recording an episode again moves it to the front instead of adding a second entry.
    library->record(makeResume(show, 1, 10, 60, 100));
    QCOMPARE(library->history().size(), 30);
    QCOMPARE(library->history().first().episode, std::optional<int>(10));
    QCOMPARE(library->history().first().position, 60.0);
    // The id is made here with position and length 0 and still finds the entry at 60 s, so an id
    // does not depend on progress.
    QCOMPARE(ids(library->history()).count(makeResume(show, 1, 10, 0, 0).id()), 1);
    QCOMPARE(decodeList<Resume>(LibraryFixture::stored(Library::kHistoryKey).toByteArray()).size(), 30);

    // Removal also goes by id: the argument's position differs from the stored one.
    library->removeHistory(makeResume(show, 1, 10, 0, 0));
    QCOMPARE(library->history().size(), 29);
    QCOMPARE(library->notice(), std::optional<QString>(LibraryTexts::kRemovedFromHistory));
    QCOMPARE(decodeList<Resume>(LibraryFixture::stored(Library::kHistoryKey).toByteArray()).size(), 29);

    // Removing what is not there tells nobody, yet the list is written as after every removal.
    QSignalSpy changed(library.get(), &Library::historyChanged);
    // Changes the stored list behind the store's back. Finding 29 entries there afterwards proves
    // that the removal below wrote the list, although nothing in memory changed.
    LibraryFixture::store(Library::kHistoryKey, QByteArray("[]"));
    library->removeHistory(makeResume(film(QStringLiteral("Never watched")), std::nullopt, std::nullopt, 0, 0));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(library->history().size(), 29);
    QCOMPARE(decodeList<Resume>(LibraryFixture::stored(Library::kHistoryKey).toByteArray()).size(), 29);
}

// Saving puts a title at the front, and toggling it again takes it out. Both directions set a
// notice and store the list.
void TestLibrary::watchlistToggle()
{
    auto library = fixture.makeLibrary();
    QSignalSpy changed(library.get(), &Library::savedChanged);
    const Title first = makeTitle(QStringLiteral("Heat"), Kind::movie, std::nullopt, QStringLiteral("tt0113277"));
    const Title second = film(QStringLiteral("Ronin"));

    library->toggle(first);
    library->toggle(second);
    QCOMPARE(library->saved(), (QList<Title>{second, first}));
    QCOMPARE(library->notice(), std::optional<QString>(LibraryTexts::kAddedToWatchlist));
    QCOMPARE(changed.count(), 2);

    // The same IMDb id under another name is the same title.
    const Title renamed = makeTitle(QStringLiteral("Heat (1995)"), Kind::movie, std::nullopt, QStringLiteral("tt0113277"));
    QVERIFY(library->isSaved(renamed));
    // Toggling under the other name removes the saved entry. A comparison by name would have added
    // a second one.
    library->toggle(renamed);
    QCOMPARE(library->saved(), QList<Title>{second});
    QCOMPARE(library->notice(), std::optional<QString>(LibraryTexts::kRemovedFromWatchlist));
    QCOMPARE(decodeList<Title>(LibraryFixture::stored(Library::kWatchlistKey).toByteArray()), QList<Title>{second});
}

void TestLibrary::preferredEdition_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("expected");
    // An invalid variant stands for a key that was never written; the test then stores nothing.
    QTest::newRow("missing") << QVariant() << QStringLiteral("original");
    QTest::newRow("dubbed") << QVariant(QStringLiteral("dubbed")) << QStringLiteral("dubbed");
    // The stored text is compared with its case, and a text that is not recognised falls back to
    // the original edition.
    QTest::newRow("other case") << QVariant(QStringLiteral("Dubbed")) << QStringLiteral("original");
    QTest::newRow("original") << QVariant(QStringLiteral("original")) << QStringLiteral("original");
}

void TestLibrary::preferredEdition()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    if (stored.isValid())
        LibraryFixture::store(Library::kPreferredEditionKey, stored);
    auto library = fixture.makeLibrary();
    QCOMPARE(library->preferredEditionText(), expected);

    // Written on every assignment, announced only on a change.
    QSignalSpy changed(library.get(), &Library::preferredEditionChanged);
    // Assigns the value it already has. In the "missing" row this writes the key for the first
    // time, and in the "other case" row it replaces the unrecognised text.
    library->setPreferredEdition(library->preferredEdition());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(LibraryFixture::stored(Library::kPreferredEditionKey).toString(), expected);
    // Picks whichever edition is not current, so the assignment is a real change in every row.
    library->setPreferredEdition(expected == QLatin1String("dubbed") ? ReleaseAudio::original : ReleaseAudio::dubbed);
    QCOMPARE(changed.count(), 1);
    QVERIFY(LibraryFixture::stored(Library::kPreferredEditionKey).toString() != expected);
}

// Covers the setters that compare before they notify, and the player's setter, which does not.
// Without the comparison, views bound to these properties would update for nothing.
void TestLibrary::equalAssignmentsAreSilent()
{
    auto library = fixture.makeLibrary();
    QSignalSpy menu(library.get(), &Library::navigationOpenChanged);
    QSignalSpy focus(library.get(), &Library::searchFocusRequestedChanged);
    QSignalSpy intent(library.get(), &Library::pendingSearchIntentChanged);
    QSignalSpy selection(library.get(), &Library::selectionChanged);
    QSignalSpy player(library.get(), &Library::playerChanged);

    library->setNavigationOpen(false);
    library->setSearchFocusRequested(false);
    library->setPendingSearchIntent(std::nullopt);
    library->setSelection(std::nullopt);
    // One sum covers four spies, since any notification makes it nonzero. The player's spy is left
    // out because it follows another rule, checked at the end.
    QCOMPARE(menu.count() + focus.count() + intent.count() + selection.count(), 0);

    // The same intent object is assigned twice. Building it anew would give it another token and
    // make it unequal.
    const auto genre = SearchFilterIntent::forGenre(QStringLiteral("Drama"));
    library->setPendingSearchIntent(genre);
    library->setPendingSearchIntent(genre);
    QCOMPARE(intent.count(), 1);
    // A fresh token makes a second request for the same genre a change.
    library->setPendingSearchIntent(SearchFilterIntent::forGenre(QStringLiteral("Drama")));
    QCOMPARE(intent.count(), 2);
    // Views write plain maps or null.
    library->setPendingSearchIntentValue(QVariantMap{{QStringLiteral("personName"), QStringLiteral("Ali")},
                                                     {QStringLiteral("personRole"), QStringLiteral("actor")}});
    QCOMPARE(library->pendingSearchIntent()->personRole, std::optional<QString>(QStringLiteral("actor")));
    library->setPendingSearchIntentValue(QVariant());
    QVERIFY(!library->pendingSearchIntent());

    library->setSelection(film(QStringLiteral("A")));
    // Two separately built titles with equal content count as the same selection, unlike two
    // separately built intents.
    library->setSelection(film(QStringLiteral("A")));
    QCOMPARE(selection.count(), 1);

    // The player notifies on every assignment, also an equal one.
    library->setPlayer(nullptr);
    library->setPlayer(nullptr);
    // Both assignments are of null to a store that has no player, and each is still announced.
    QCOMPARE(player.count(), 2);
}

void TestLibrary::navigation()
{
    auto library = fixture.makeLibrary();
    QSignalSpy destination(library.get(), &Library::destinationChanged);
    // An open menu and a selection are set up first, so the checks below show that navigating
    // clears them.
    library->setNavigationOpen(true);
    library->setSelection(film(QStringLiteral("A")));

    library->navigate(Destination::search, false);
    QCOMPARE(library->destination(), Destination::search);
    QVERIFY(!library->searchFocusRequested());
    QVERIFY(!library->navigationOpen());
    QVERIFY(!library->selection());

    library->navigate(Destination::home, true);
    // The request for search focus was made with another destination, where it has no effect; it
    // counts for the search page alone.
    QVERIFY(!library->searchFocusRequested());
    library->navigate(Destination::home, false);
    // The two changes are home to search and search to home.
    QCOMPARE(destination.count(), 2); // the same destination again is silent

    library->setPendingSearchIntent(SearchFilterIntent::forGenre(QStringLiteral("Drama")));
    library->navigateTo(QStringLiteral("search"), true);
    QVERIFY(library->searchFocusRequested());
    QVERIFY(library->pendingSearchIntent()); // left for the search page
    library->navigateTo(QStringLiteral("Search"), false); // not a case name
    // An unknown name leaves the destination where it was instead of falling back to home.
    QCOMPARE(library->destinationName(), QStringLiteral("search"));

    QCOMPARE(allDestinations().size(), 7);
    // Each destination's text must lead back to the same destination, because views and navigateTo
    // pass destinations as text.
    for (Destination d : allDestinations())
        QCOMPARE(destinationFromRawValue(rawValue(d)), std::optional<Destination>(d));
    QVERIFY(!destinationFromRawValue(QStringLiteral("downloads")));
}

// Opening a title that is already selected must still hand over the new resume point, so the two
// properties notify independently.
void TestLibrary::openReplacesResumeAndClosesMenu()
{
    auto library = fixture.makeLibrary();
    const Title title = film(QStringLiteral("A"));
    // Done before the spies exist, so the title is already selected when they start to count.
    library->open(title, std::nullopt);
    QSignalSpy resume(library.get(), &Library::requestedResumeChanged);
    QSignalSpy selection(library.get(), &Library::selectionChanged);
    library->setNavigationOpen(true);

    const Resume at = makeResume(title, std::nullopt, std::nullopt, 50, 100);
    library->open(title, at);
    QCOMPARE(resume.count(), 1);
    // The title equals the current selection, so that property stays silent while the resume point
    // is announced.
    QCOMPARE(selection.count(), 0);
    QCOMPARE(library->requestedResume()->position, 50.0);
    QVERIFY(!library->navigationOpen());
    // A null variant, as a view would pass, clears the earlier resume point, so playback would not
    // pick up the old position.
    library->open(title, QVariant());
    QCOMPARE(resume.count(), 2); // notifies even when unchanged
    QVERIFY(!library->requestedResume());
}

// Times on the fake clock: "one" at 0 is due at 3000 ms, "two" at 1000 is due at 4000. At 3500 the
// first wait has ended but must not clear the second notice; at 4000 that one goes.
void TestLibrary::noticesClearAfterThreeSeconds()
{
    auto library = fixture.makeLibrary();
    QSignalSpy changed(library.get(), &Library::noticeChanged);
    library->notify(QStringLiteral("one"));
    QCOMPARE(fixture.clock.sleeps().last(), qint64(3000));
    fixture.clock.advance(1000);
    library->notify(QStringLiteral("two"));
    QCOMPARE(library->notice(), std::optional<QString>(QStringLiteral("two")));
    fixture.clock.advance(2500); // the first notice's three seconds are over
    QCOMPARE(library->notice(), std::optional<QString>(QStringLiteral("two")));
    fixture.clock.advance(500);
    QVERIFY(!library->notice());
    // The three are "one", "two" and the clearing. The first wait, already overtaken, adds none.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(fixture.clock.pendingSleeps(), 0);
}

// The engine relies on the callback's result: true means that the finished file is on disk. The
// test therefore reads the settings file itself, then makes writing impossible and expects false.
void TestLibrary::completionCallbackStoresBeforeReturning()
{
    // The settings file is named before anything is written: a settings object made later would
    // write out what is pending when it goes, and hide a store that did not.
    const QString settingsPath = QSettings().fileName();
    auto library = fixture.makeLibrary();
    OfflineFile older = makeOffline(QStringLiteral("Older"));
    OfflineFile replaced = makeOffline(QStringLiteral("Old copy"));
    // Stored before the older file, so it stands second in the list and its replacement has to
    // move to the front.
    QVERIFY(library->downloads()->onComplete(replaced));
    QVERIFY(library->downloads()->onComplete(older));

    // The copy keeps the id, which is what makes it a replacement. Name and size differ, so old
    // and new can be told apart.
    OfflineFile finished = replaced;
    finished.name = QStringLiteral("Finished");
    finished.fileSize = 1234;
    QVERIFY(library->downloads()->onComplete(finished));
    QCOMPARE(library->offline(), (QList<OfflineFile>{finished, older}));
    QCOMPARE(library->notice(), std::optional<QString>(LibraryTexts::kReadyOffline));

    // On disk, not only in the settings object's memory.
    QFile file(settingsPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    QVERIFY(onDisk.contains("Finished"));
    // The replaced entry must be gone from the disk too, not merely be followed by the new one.
    QVERIFY(!onDisk.contains("Old copy"));
    file.close();

    // When the list cannot reach the disk the engine hears so and keeps its own record.
    QVERIFY(QFile::remove(file.fileName()));
    // A folder now stands where the settings file was, so it cannot be written. This holds even
    // for root, which ignores permission bits.
    QVERIFY(QDir().mkpath(file.fileName()));
    const OfflineFile unstored = makeOffline(QStringLiteral("Unstored"));
    const bool stored = library->downloads()->onComplete(unstored);
    // Removed before the result is checked, because a failing QVERIFY leaves the function at once
    // and the folder would stay behind for the tests that follow.
    QVERIFY(QDir(file.fileName()).removeRecursively());
    QVERIFY(!stored);
    // The file is still listed in memory, so it can be used in this session although it was not
    // stored.
    QCOMPARE(library->offline().first(), unstored);
}

// The poster and subtitle of a download can arrive after the video, so their callbacks look up an
// existing entry by id. An unknown id gives false and changes nothing.
void TestLibrary::sideFileCallbacks()
{
    auto library = fixture.makeLibrary();
    const OfflineFile file = makeOffline(QStringLiteral("A"));
    QVERIFY(library->downloads()->onComplete(file));

    QVERIFY(!library->downloads()->onPosterUpdated(QUuid::createUuid(), QStringLiteral("x.jpg")));
    QVERIFY(!library->downloads()->onSubtitleUpdated(QUuid::createUuid(), QStringLiteral("x.vtt")));
    QCOMPARE(library->offline(), QList<OfflineFile>{file});

    QVERIFY(library->downloads()->onPosterUpdated(file.id, QStringLiteral("a.jpg")));
    QVERIFY(library->downloads()->onSubtitleUpdated(file.id, QStringLiteral("a.vtt")));
    // Decoded from the settings, not taken from memory, to show that each callback also stores the
    // list.
    const auto stored = decodeList<OfflineFile>(LibraryFixture::stored(Library::kOfflineKey).toByteArray());
    QCOMPARE(stored.first().posterFileName, std::optional<QString>(QStringLiteral("a.jpg")));
    QCOMPARE(stored.first().subtitleFileName, std::optional<QString>(QStringLiteral("a.vtt")));

    library->downloads()->onNotice(QStringLiteral("engine says"));
    QCOMPARE(library->notice(), std::optional<QString>(QStringLiteral("engine says")));

    // Callbacks that outlive the store do nothing.
    auto onPoster = library->downloads()->onPosterUpdated;
    library.reset();
    // The callback has to notice that its store is gone and return false, rather than use a
    // destroyed object.
    QVERIFY(!onPoster(file.id, QStringLiteral("b.jpg")));
}

void TestLibrary::playVersion_data()
{
    QTest::addColumn<double>("offset");
    QTest::newRow("from the beginning") << 0.0;
    QTest::newRow("from a resume point") << 12.5;
}

// Starts a version of an episode and checks the player it creates, then calls the player's report
// functions by hand to show that they are connected to the store.
void TestLibrary::playVersion()
{
    QFETCH(double, offset);
    auto library = fixture.makeLibrary();
    const Title title = series(QStringLiteral("Dark"));
    Variant version;
    version.id = QStringLiteral("v1");
    version.label = QStringLiteral("Dark.S01E01.720p");
    version.season = 1;
    version.episode = 1;
    // The copy shares season and episode and differs in id, like a second release of the same
    // episode.
    Variant other = version;
    other.id = QStringLiteral("v2");

    QSignalSpy changed(library.get(), &Library::playerChanged);
    library->play(title, version, {version, other}, offset);
    Player *player = library->player();
    QVERIFY(player);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(player->title(), std::optional<Title>(title));
    QCOMPARE(player->variant(), std::optional<Variant>(version));
    QCOMPARE(player->variants().size(), 2);
    // A version is being played here, not an offline file.
    QVERIFY(!player->file());
    // The first session has started: loading from the resume point, to play once ready.
    QVERIFY(player->loading());
    QCOMPARE(player->position(), offset);
    QVERIFY(player->requestedAutoplay());

    // The player's reports feed the history and the preferred edition.
    player->onProgress()(makeResume(title, 1, 1, 42, 3000));
    QCOMPARE(library->history().size(), 1);
    player->onEditionChange()(ReleaseAudio::dubbed);
    QCOMPARE(library->preferredEdition(), ReleaseAudio::dubbed);
    // A change of edition inside the player is stored as the preference, so it also holds for the
    // next start.
    QCOMPARE(LibraryFixture::stored(Library::kPreferredEditionKey).toString(), QStringLiteral("dubbed"));
}

// Views find methods and properties by their text names, which the compiler does not check.
// Renaming one in the store would still build but fails here.
void TestLibrary::viewsReachTheStoreByName()
{
    auto library = fixture.makeLibrary();
    QObject *store = library.get();
    const Title title = film(QStringLiteral("Heat"));
    // invokeMethod matches parameter types by their written name, so the namespace has to be
    // spelled out.
    QVERIFY(QMetaObject::invokeMethod(store, "toggle", Q_ARG(mirvelta::Title, title)));
    // The property gives views an item model, while the C++ accessor of the same name gives a
    // plain list.
    auto *saved = store->property("saved").value<QAbstractItemModel *>();
    QVERIFY(saved);
    QCOMPARE(saved->rowCount(), 1);
    QCOMPARE(store->property("notice").toString(), LibraryTexts::kAddedToWatchlist);

    QVERIFY(store->setProperty("selection", QVariant::fromValue(title)));
    QCOMPARE(library->selection(), std::optional<Title>(title));
    QVERIFY(QMetaObject::invokeMethod(store, "navigateTo", Q_ARG(QString, QStringLiteral("offline")), Q_ARG(bool, false)));
    QCOMPARE(store->property("destinationName").toString(), QStringLiteral("offline"));
    // Going to another page by name clears the selection as well, just as navigate() does.
    QVERIFY(store->property("selection").isNull());
    // The lists are compared in order, so moving an extension is a change too.
    QCOMPARE(store->property("mediaExtensions").toStringList(),
             (QStringList{"mkv", "mp4", "mov", "m4v", "webm"}));
    // Without a catalogue a view sees null, which it can test for, rather than an empty catalogue.
    QVERIFY(store->property("catalog").isNull());
    QVERIFY(store->property("downloads").value<QObject *>());
}

QTEST_GUILESS_MAIN(TestLibrary)
#include "tst_library.moc"
