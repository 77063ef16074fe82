// The offline library on disk: importing local files, finding a version's copy, deleting,
// revealing and playing, with stored names that try to leave the offline folder.
#include "LibraryFixture.h"
#include "LibraryTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

// Runs the store against real files: a list of entries is put into the settings, or files are
// offered for import, and each test then compares the entries in memory, the stored list, the
// files on disk and the notice shown. Entries stored by a test must be written before makeLibrary,
// because the store reads them when it is made. Source files lie in a temporary folder that is
// emptied before each test. An entry's video is found by its id and extension, and its poster and
// subtitles by the names kept in the entry.
class TestLibraryOffline : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture.setUpProcess(); }
    void init()
    {
        fixture.reset();
        QVERIFY(picked.isValid());
        // The temporary folder lives as long as the test object, so it is deleted and made again
        // at the same path to start each test empty.
        QDir(picked.path()).removeRecursively();
        QVERIFY(QDir().mkpath(picked.path()));
    }

    void importKeepsNameAndLowerCaseExtension();
    void importOutcomes_data();
    void importOutcomes();
    void completedOfflineFile_data();
    void completedOfflineFile();
    void removeDeletesOnlyItsOwnFiles();
    void removeOfMissingVideoStillRemovesEntry();
    void removeFailureKeepsEverything();
    void revealAndPlay();
    void hostileStoredNames_data();
    void hostileStoredNames();

private:
    // Makes a file as a user would have picked it and returns its address. The bytes matter only
    // where the size is checked; elsewhere the default text is enough, since the import is judged
    // by the name and by whether the file can be read.
    QUrl pick(const QString &name, const QByteArray &bytes = QByteArrayLiteral("video bytes"))
    {
        const QString path = QDir(picked.path()).filePath(name);
        writeFile(path, bytes);
        return QUrl::fromLocalFile(path);
    }
    // Paths in the default offline folder. hostileStoredNames moves the folder on its store and so
    // builds its paths from library->offlineFolder() instead.
    static QString inOffline(const QString &name) { return QDir(offlineFolderPath()).filePath(name); }
    // The video is named by the entry's id in lower case without braces, then a dot and the
    // extension; the display name plays no part, so entries that share a name do not share a file.
    // The extension goes in as stored, which lets hostileStoredNames put a path there.
    static QString videoName(const OfflineFile &f) { return f.id.toString(QUuid::WithoutBraces).toLower() + '.' + f.fileExtension; }

    LibraryFixture fixture;
    QTemporaryDir picked;
};

void TestLibraryOffline::importKeepsNameAndLowerCaseExtension()
{
    QDir(offlineFolderPath()).removeRecursively(); // the import makes the folder
    auto library = fixture.makeLibrary();
    library->importFiles({pick(QStringLiteral("Film.MKV"), QByteArray(4096, 'x'))});
    // The copy ends some time after importFiles returns. The notice marks its end, so it is
    // awaited before the entry is read.
    QTRY_COMPARE(library->notice(), std::optional<QString>(LibraryTexts::kImportedAll));

    QCOMPARE(library->offline().size(), 1);
    const OfflineFile entry = library->offline().first();
    QCOMPARE(entry.name, QStringLiteral("Film"));
    QCOMPARE(entry.title, std::optional<QString>(QStringLiteral("Film")));
    QCOMPARE(entry.fileExtension, QStringLiteral("mkv"));
    QCOMPARE(entry.fileSize, std::optional<qint64>(4096));
    // An imported file belongs to no catalogue title, so it carries a name but no title id.
    QVERIFY(!entry.titleId);
    QVERIFY(QFileInfo::exists(inOffline(videoName(entry))));
    // The list must reach the settings too, or the entry would be gone the next time a store is
    // made.
    QCOMPARE(decodeList<OfflineFile>(LibraryFixture::stored(Library::kOfflineKey).toByteArray()),
             QList<OfflineFile>{entry});
}

// The notice tells all, some or none apart: with a.avi and b.mp4 only the second is taken, so it
// is "some"; a.avi alone gives "none". A source that does not exist counts as not imported, like a
// refused format.
void TestLibraryOffline::importOutcomes_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected"); // names in `offline`, front first
    QTest::addColumn<QString>("notice");
    QTest::newRow("avi and mp4") << QStringList{"a.avi", "b.mp4"} << QStringList{"b"} << LibraryTexts::kImportedSome;
    QTest::newRow("only avi") << QStringList{"a.avi"} << QStringList{} << LibraryTexts::kImportedNone;
    QTest::newRow("several, last picked in front")
        << QStringList{"one.mp4", "two.webm", "three.m4v"} << QStringList{"three", "two", "one"} << LibraryTexts::kImportedAll;
    QTest::newRow("missing source") << QStringList{"gone.mov"} << QStringList{} << LibraryTexts::kImportedNone;
}

void TestLibraryOffline::importOutcomes()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    QFETCH(QString, notice);
    QList<QUrl> urls;
    // Names that start with "gone" get an address but no file, so the import meets a source it
    // cannot read.
    for (const QString &name : names)
        urls.append(name.startsWith(QLatin1String("gone")) ? QUrl::fromLocalFile(QDir(picked.path()).filePath(name))
                                                           : pick(name));
    auto library = fixture.makeLibrary();
    library->importFiles(urls);
    QTRY_COMPARE(library->notice(), std::optional<QString>(notice));

    QStringList got;
    for (const auto &entry : library->offline())
        got.append(entry.name);
    // Each finished file goes in front of the ones before it: one, then two and one, then three,
    // two and one.
    QCOMPARE(got, expected);
    // Nothing but the imported videos lies in the folder: failed copies leave nothing behind.
    QCOMPARE(QDir(offlineFolderPath()).entryList(QDir::Files | QDir::Hidden).size(), expected.size());
}

// Each row lists stored entries and the index of the one that should be taken for the variant
// built in completedOfflineFile. Most rows differ from that variant in a single respect, so a
// wrong match points at the rule that was broken.
void TestLibraryOffline::completedOfflineFile_data()
{
    QTest::addColumn<QList<OfflineFile>>("entries");
    QTest::addColumn<int>("expected"); // index into entries, -1 for none

    // Starts from an entry that fits the variant's title tt42, season 1 and episode 5. Quality and
    // edition stay absent unless given, which leaves provider and label as the only way to match.
    auto downloaded = [](const QString &provider, const QString &label, std::optional<QString> quality = std::nullopt,
                         std::optional<bool> dubbed = std::nullopt) {
        OfflineFile f = makeOffline(QStringLiteral("x"));
        f.titleId = QStringLiteral("tt42");
        f.season = 1;
        f.episode = 5;
        f.provider = provider;
        f.variantLabel = label;
        f.quality = std::move(quality);
        f.dubbed = dubbed;
        return f;
    };
    OfflineFile otherEpisode = downloaded(QStringLiteral("p1"), QStringLiteral("Show.S01E05.720p"));
    otherEpisode.episode = 6;
    OfflineFile noSeason = downloaded(QStringLiteral("p1"), QStringLiteral("Show.S01E05.720p"));
    noSeason.season = std::nullopt;
    OfflineFile otherTitle = downloaded(QStringLiteral("p1"), QStringLiteral("Show.S01E05.720p"));
    otherTitle.titleId = QStringLiteral("tt43");
    // This entry gets no title id or provider here. What ties it to the variant is its name, which
    // joins title, season, episode and label with dots between them.
    OfflineFile legacy = makeOffline(QStringLiteral("Show · S01 · E05 · Show.S01E05.720p"));
    OfflineFile importedSameName = legacy;
    // A new id is needed because the result is compared by id: with the same one, taking this
    // entry instead of the legacy one would go unnoticed.
    importedSameName.id = QUuid::createUuid();
    OfflineFile importedOtherName = makeOffline(QStringLiteral("Show"));

    QTest::newRow("provider and label") << QList<OfflineFile>{downloaded("p1", "Show.S01E05.720p")} << 0;
    QTest::newRow("other label, same quality and edition")
        << QList<OfflineFile>{downloaded("p1", "Other.720p", QStringLiteral("720p"), false)} << 0;
    // The quality agrees at 720p, but the entry is dubbed and the variant is not, so the second
    // way to match must fail as well.
    QTest::newRow("other label, other edition")
        << QList<OfflineFile>{downloaded("p1", "Other.720p", QStringLiteral("720p"), true)} << -1;
    // An absent quality is not taken as equal to 720p; with the label differing too, nothing is
    // left to match on.
    QTest::newRow("other label, no quality") << QList<OfflineFile>{downloaded("p1", "Other.720p")} << -1;
    QTest::newRow("other episode") << QList<OfflineFile>{otherEpisode} << -1;
    QTest::newRow("one season absent") << QList<OfflineFile>{noSeason} << -1;
    QTest::newRow("other title") << QList<OfflineFile>{otherTitle} << -1;
    // Entries 1 and 2 fit equally well and entry 0 does not fit, so the answer is the first that
    // fits, not simply the first.
    QTest::newRow("nearer the front wins")
        << QList<OfflineFile>{importedOtherName, downloaded("p1", "Show.S01E05.720p"), downloaded("p1", "Show.S01E05.720p")}
        << 1;
    QTest::newRow("legacy name") << QList<OfflineFile>{importedOtherName, legacy, importedSameName} << 1;
}

void TestLibraryOffline::completedOfflineFile()
{
    QFETCH(QList<OfflineFile>, entries);
    QFETCH(int, expected);
    LibraryFixture::store(Library::kOfflineKey, encodeList(entries));
    auto library = fixture.makeLibrary();
    // Guards the rows that expect no match: if entries were lost on loading, those rows would pass
    // without testing the search.
    QCOMPARE(library->offline().size(), entries.size());

    const Title show = makeTitle(QStringLiteral("Show"), Kind::series, std::nullopt, QStringLiteral("tt42"));
    Variant variant;
    variant.id = QStringLiteral("v");
    variant.provider = QStringLiteral("p1");
    variant.quality = QStringLiteral("720p");
    variant.format = QStringLiteral("mkv");
    variant.label = QStringLiteral("Show.S01E05.720p");
    variant.season = 1;
    variant.episode = 5;
    variant.dubbed = false;
    const auto found = library->completedOfflineFile(show, variant);
    // An index of -1 stands for no match and must not be used to read the list.
    if (expected < 0)
        QVERIFY(!found);
    else
        QCOMPARE(found->id, entries.at(expected).id);
}

// Both entries name shared.vtt as their subtitles. Removing one may delete its video and gone.jpg,
// but the subtitle file has to stay for as long as the other entry uses it.
void TestLibraryOffline::removeDeletesOnlyItsOwnFiles()
{
    OfflineFile gone = makeOffline(QStringLiteral("Gone"));
    gone.posterFileName = QStringLiteral("gone.jpg");
    gone.subtitleFileName = QStringLiteral("shared.vtt");
    OfflineFile kept = makeOffline(QStringLiteral("Kept"), QStringLiteral("mkv"));
    kept.posterFileName = QStringLiteral("kept.jpg");
    kept.subtitleFileName = QStringLiteral("shared.vtt");
    // unrelated.part belongs to no entry; it shows that a removal does not tidy up files it does
    // not know.
    for (const QString &name : {videoName(gone), videoName(kept), QStringLiteral("gone.jpg"), QStringLiteral("kept.jpg"),
                                QStringLiteral("shared.vtt"), QStringLiteral("unrelated.part")})
        QVERIFY(writeFile(inOffline(name)));
    LibraryFixture::store(Library::kOfflineKey, encodeList(QList<OfflineFile>{gone, kept}));

    auto library = fixture.makeLibrary();
    library->remove(gone);
    QCOMPARE(library->notice(), std::optional<QString>(LibraryTexts::kOfflineDeleted));
    QCOMPARE(library->offline(), QList<OfflineFile>{kept});
    QStringList left = QDir(offlineFolderPath()).entryList(QDir::Files);
    // Video names begin with ids made at run time, so their place among the other names varies;
    // both lists are sorted before they are compared.
    left.sort();
    QStringList expected{videoName(kept), QStringLiteral("kept.jpg"), QStringLiteral("shared.vtt"),
                         QStringLiteral("unrelated.part")};
    expected.sort();
    QCOMPARE(left, expected);
}

// The video is never written, so there is nothing to delete under its name. That counts as deleted
// and not as a failure: the poster and the entry still go, and the user is not left with an entry
// that cannot be removed.
void TestLibraryOffline::removeOfMissingVideoStillRemovesEntry()
{
    OfflineFile file = makeOffline(QStringLiteral("A"));
    file.posterFileName = QStringLiteral("a.jpg");
    QVERIFY(writeFile(inOffline(QStringLiteral("a.jpg"))));
    LibraryFixture::store(Library::kOfflineKey, encodeList(QList<OfflineFile>{file}));
    auto library = fixture.makeLibrary();
    library->remove(file);
    QVERIFY(library->offline().isEmpty());
    QVERIFY(!QFileInfo::exists(inOffline(QStringLiteral("a.jpg"))));
    QCOMPARE(library->notice(), std::optional<QString>(LibraryTexts::kOfflineDeleted));
    // Removing the last entry writes an empty list rather than leaving the old one in the
    // settings.
    QCOMPARE(LibraryFixture::stored(Library::kOfflineKey).toByteArray(), QByteArray("[]"));
}

void TestLibraryOffline::removeFailureKeepsEverything()
{
    OfflineFile file = makeOffline(QStringLiteral("A"));
    file.posterFileName = QStringLiteral("a.jpg");
    // A non-empty folder where the video should be cannot be deleted as a file.
    QVERIFY(QDir().mkpath(inOffline(videoName(file))));
    QVERIFY(writeFile(QDir(inOffline(videoName(file))).filePath(QStringLiteral("inside"))));
    QVERIFY(writeFile(inOffline(QStringLiteral("a.jpg"))));
    LibraryFixture::store(Library::kOfflineKey, encodeList(QList<OfflineFile>{file}));
    auto library = fixture.makeLibrary();
    library->remove(file);
    QCOMPARE(library->notice(), std::optional<QString>(LibraryTexts::kOfflineDeleteFailed));
    QCOMPARE(library->offline(), QList<OfflineFile>{file});
    // The poster may go only once the video has gone. Deleted earlier, it would be missing from an
    // entry that stays in the list after the failure.
    QVERIFY(QFileInfo::exists(inOffline(QStringLiteral("a.jpg"))));
}

void TestLibraryOffline::revealAndPlay()
{
    const OfflineFile present = makeOffline(QStringLiteral("Here"), QStringLiteral("mkv"));
    const OfflineFile missing = makeOffline(QStringLiteral("Gone"));
    QVERIFY(writeFile(inOffline(videoName(present))));
    auto library = fixture.makeLibrary();

    QStringList shown, opened;
    bool managerAnswers = true;
    // The first function gets the file to show and a callback for when that fails; the second
    // opens a folder. managerAnswers is captured by reference, so changing it below changes how
    // the same function behaves.
    library->setFileReveal(FileReveal{[&](const QString &file, std::function<void()> failed) {
                                          shown.append(file);
                                          if (!managerAnswers)
                                              failed();
                                      },
                                      [&](const QString &folder) { opened.append(folder); }});
    library->revealInFileManager(present);
    QCOMPARE(shown, QStringList{inOffline(videoName(present))});
    QVERIFY(opened.isEmpty());
    managerAnswers = false;
    // This time the first function reports failure, and the store falls back to opening the
    // offline folder. The file is added to shown again, which makes two.
    library->revealInFileManager(present);
    QCOMPARE(opened.size(), 1);
    // Compared as QDir, so a difference in how the same folder is spelled does not matter.
    QCOMPARE(QDir(opened.first()), QDir(offlineFolderPath()));
    library->revealInFileManager(missing);
    // Still two: a missing file is caught before either function is called.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(library->notice(), std::optional<QString>(LibraryTexts::kOfflineMissing));
    // A folder under the video's name is no video.
    const OfflineFile folder = makeOffline(QStringLiteral("Folder"));
    QVERIFY(QDir().mkpath(inOffline(videoName(folder))));
    // The previous step left the same text as the notice, so it is cleared to prove that the next
    // call sets it again.
    library->notify(QString());
    library->revealInFileManager(folder);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(library->notice(), std::optional<QString>(LibraryTexts::kOfflineMissing));

    QSignalSpy player(library.get(), &Library::playerChanged);
    // Neither a missing file nor a folder may produce a player, not even for a moment: the spy
    // would count a player that was set and then taken away.
    library->play(missing);
    library->play(folder);
    QVERIFY(!library->player());
    QCOMPARE(player.count(), 0);
    library->play(present);
    QVERIFY(library->player());
    QCOMPARE(library->player()->file(), std::optional<OfflineFile>(present));
    QVERIFY(!library->player()->title() && !library->player()->variant() && library->player()->variants().isEmpty());
    // An mkv goes through a job of the companion program, which this store has none of.
    QCOMPARE(library->player()->position(), 0.0);
    QCOMPARE(library->player()->error(), std::optional<QString>(MirveltaError::startup().errorDescription()));
    // The wish to start playing is kept although preparing the file ended in an error.
    QVERIFY(library->player()->requestedAutoplay());
}

// Each name leads to the canary, to a folder above, or to the offline folder itself. With the
// folder at a/b/c, "../../../canary" climbs c, b and a and ends beside a. The extension needs a
// fourth "..", because the first one only leaves the part named after the id.
void TestLibraryOffline::hostileStoredNames_data()
{
    // The offline folder is three levels below the folder that holds the canary.
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("side");
    QTest::newRow("extension climbs out") << QStringLiteral("mp4/../../../../canary") << QStringLiteral("p.jpg");
    QTest::newRow("side file climbs out") << QStringLiteral("mp4") << QStringLiteral("../../../canary");
    // The canary's full path is known only at run time, so this marker is replaced in
    // hostileStoredNames.
    QTest::newRow("absolute side file") << QStringLiteral("mp4") << QStringLiteral("<canary>");
    QTest::newRow("side file is the parent") << QStringLiteral("mp4") << QStringLiteral("..");
    QTest::newRow("empty extension, side file is the folder") << QString() << QStringLiteral(".");
}

void TestLibraryOffline::hostileStoredNames()
{
    QFETCH(QString, extension);
    QFETCH(QString, side);
    const QString canary = QDir(picked.path()).filePath(QStringLiteral("canary"));
    QVERIFY(writeFile(canary));
    if (side == QLatin1String("<canary>"))
        side = canary;
    // The same side name serves as poster and subtitles, so one row covers both fields.
    OfflineFile hostile = makeOffline(QStringLiteral("H"), extension);
    hostile.posterFileName = side;
    hostile.subtitleFileName = side;
    LibraryFixture::store(Library::kOfflineKey, encodeList(QList<OfflineFile>{hostile}));

    auto library = fixture.makeLibrary();
    // Moves the folder three levels below picked, the depth that the climbing names are written
    // for.
    library->setOfflineFolder(QDir(picked.path()).filePath(QStringLiteral("a/b/c")));
    // Let the climbing names resolve on disk as far as they can.
    QVERIFY(QDir().mkpath(library->offlineFolder()));
    // A path through a folder that does not exist need not resolve. This makes the part before the
    // first slash, the id followed by ".mp4", so that the ".." after it has something to leave.
    if (extension.contains(QLatin1Char('/')))
        QVERIFY(QDir().mkpath(QDir(library->offlineFolder()).filePath(videoName(hostile).section('/', 0, 0))));
    QStringList touched;
    // Both functions note whatever they are given, so an empty list proves that no path was handed
    // out, neither the file nor a folder in its place.
    library->setFileReveal(FileReveal{[&](const QString &f, std::function<void()>) { touched.append(f); },
                                      [&](const QString &f) { touched.append(f); }});

    library->play(hostile);
    QVERIFY(!library->player());
    QCOMPARE(library->notice(), std::optional<QString>(LibraryTexts::kOfflineMissing));
    library->revealInFileManager(hostile);
    QVERIFY(touched.isEmpty());
    // The entry itself must still be removable. Only the files its names lead to outside the
    // folder are left alone, as is the folder itself, which "." would name.
    library->remove(hostile);
    QVERIFY(library->offline().isEmpty());
    QVERIFY(QFileInfo::exists(canary));
    QVERIFY(QFileInfo(library->offlineFolder()).isDir());
}

QTEST_GUILESS_MAIN(TestLibraryOffline)
#include "tst_library_offline.moc"
