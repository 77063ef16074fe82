// Watch progress and offline-file records: identity, strict decoding, stored keys, derived texts,
// the size on disk, and the one gate from stored names to files in the offline folder.
#include "Model.h"
#include "RecordForms.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Text that does not parse, or that holds an array, comes out here as an empty object and not as
// an error. The rows below must therefore be well-formed JSON for their result to say something
// about the decoder.
QJsonValue json(const QByteArray &text) { return QJsonDocument::fromJson(text).object(); }

// Year and IMDb id stay unset unless given, which is not the same as an empty string: the stored
// form leaves an unset field out, and the identity keeps an empty place for it.
Title titleNamed(const QString &name, Kind kind = Kind::movie, std::optional<QString> year = {},
                 std::optional<QString> imdb = {})
{
    Title t;
    t.title = name;
    t.type = kind;
    t.year = year;
    t.imdbId = imdb;
    return t;
}

// The fixed id and the zero date let the tests spell out whole paths and stored bytes. Title,
// season, episode, size and side files stay unset, so a test sets just the fields it is about.
OfflineFile file(const QString &extension = QStringLiteral("mkv"))
{
    OfflineFile f;
    f.id = QUuid(QStringLiteral("6f1a2b3c-4d5e-4f60-8172-839405a6b7c8"));
    f.name = QStringLiteral("name.mkv");
    f.fileExtension = extension;
    f.added = dateFromReferenceSeconds(0);
    return f;
}

// Opening with WriteOnly truncates, so a second call replaces the file and its size;
// resolvedFileSize() relies on this to shrink the video from 10 bytes to 0. A failed QVERIFY
// returns from this helper only, so the calling test goes on but is still marked as failed.
void writeFile(const QString &path, qint64 size)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write(QByteArray(size, 'x')) == size);
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, and Qt Test calls that
// slot once for each row.
class TestModelProgress : public QObject {
    Q_OBJECT
private slots:
    void resumeIdentity_data();
    void resumeIdentity();
    void resumeStoredForm();
    void strictDecoding_data();
    void strictDecoding();
    void offlineFileWithOnlyRequiredFields();
    void displayTitleAndBadge();
    void resolvedFileSize();
    void hostileStoredNames_data();
    void hostileStoredNames();
    void sidePathsStayInFolder_data();
    void sidePathsStayInFolder();
    void episodeKeyOrder();
    void referenceDates();
};

// The identity is the title's own identity followed by a bar and the season, then a bar and the
// episode. "Dark" of 2017 with season 2 and episode 4 gives "series|2017|dark" plus "|2|4", while
// a known IMDb id takes the place of the whole title part.
void TestModelProgress::resumeIdentity_data()
{
    QTest::addColumn<Title>("title");
    QTest::addColumn<std::optional<int>>("season");
    QTest::addColumn<std::optional<int>>("episode");
    QTest::addColumn<QString>("id");
    QTest::newRow("film") << titleNamed("Heat", Kind::movie, "1995", "tt0113277") << std::optional<int>()
                          << std::optional<int>() << "tt0113277||";
    QTest::newRow("episode") << titleNamed("Dark", Kind::series, "2017") << std::optional<int>(2)
                             << std::optional<int>(4) << "series|2017|dark|2|4";
    // Bars stay in place for missing values. Without them, season 3 with no episode and episode 3
    // with no season would share one identity.
    QTest::newRow("season only") << titleNamed("Dark", Kind::series) << std::optional<int>(3) << std::optional<int>()
                                 << "series||dark|3|";
}

void TestModelProgress::resumeIdentity()
{
    QFETCH(Title, title);
    QFETCH(std::optional<int>, season);
    QFETCH(std::optional<int>, episode);
    QFETCH(QString, id);
    // Position, duration and date are left alone, because the expected identity is built from
    // title, season and episode only.
    Resume r;
    r.title = title;
    r.season = season;
    r.episode = episode;
    QCOMPARE(r.id(), id);
}

// Unset optional fields are left out of the bytes and not written as null, so the first form has
// no season, episode or dubbed key. The second half sets all three and sends the record through
// JSON and back.
void TestModelProgress::resumeStoredForm()
{
    Resume film;
    film.title = titleNamed("Heat");
    film.position = 61.5;
    film.duration = 600;
    // A quarter of a second is exact both in binary and in whole milliseconds (250), so the date
    // can come back as the same number.
    film.date = dateFromReferenceSeconds(725846400.25);
    QCOMPARE(stored(film),
             QByteArray(R"({"title":{"title":"Heat","type":"movie","sources":[]},"position":61.5,"duration":600,"date":725846400.25})"));
    film.dubbed = true;
    film.season = 1;
    film.episode = 2;
    const Resume back = Resume::fromJson(film.toJson());
    QCOMPARE(back.id(), film.id());
    QCOMPARE(back.date, film.date);
    QCOMPARE(back.dubbed, true);
    // Comparing the bytes also covers the fields not checked by name above, such as position and
    // duration.
    QCOMPARE(stored(back), stored(film));
}

// Each row expected to fail spoils one field of an otherwise complete record, so a wrong result
// points to that field.
void TestModelProgress::strictDecoding_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("ok");
    const QByteArray t = R"("title":{"title":"A"})";
    QTest::newRow("resume minimal") << "resume" << QByteArray("{" + t + R"(,"position":1,"duration":2,"date":3})") << true;
    QTest::newRow("resume position text") << "resume" << QByteArray("{" + t + R"(,"position":"12","duration":2,"date":3})") << false;
    QTest::newRow("resume date text") << "resume" << QByteArray("{" + t + R"(,"position":1,"duration":2,"date":"2024-01-01"})") << false;
    // 1e300 is a valid JSON number but no date can hold it. The record must fail here and not
    // carry an invalid date onwards.
    QTest::newRow("resume date out of range") << "resume" << QByteArray("{" + t + R"(,"position":1,"duration":2,"date":1e300})") << false;
    QTest::newRow("resume missing duration") << "resume" << QByteArray("{" + t + R"(,"position":1,"date":3})") << false;
    QTest::newRow("resume untitled title") << "resume" << QByteArray(R"({"title":{"type":"movie"},"position":1,"duration":2,"date":3})") << false;
    // Strictness stops at the embedded title: its numeric year is dropped and the record is kept.
    // The row above shows the limit, as a title without its name fails the whole record.
    QTest::newRow("resume lenient title") << "resume" << QByteArray(R"({"title":{"title":"A","year":5},"position":1,"duration":2,"date":3})") << true;
    QTest::newRow("resume season fractional") << "resume" << QByteArray("{" + t + R"(,"season":1.5,"position":1,"duration":2,"date":3})") << false;
    QTest::newRow("resume dubbed number") << "resume" << QByteArray("{" + t + R"(,"position":1,"duration":2,"date":3,"dubbed":1})") << false;
    // For optional fields null counts the same as a missing key, while a value of the wrong type
    // fails, as in the two rows above.
    QTest::newRow("resume null optionals") << "resume" << QByteArray("{" + t + R"(,"season":null,"position":1,"duration":2,"date":3,"dubbed":null})") << true;

    const QByteArray base = R"("name":"n","fileExtension":"mp4","added":0)";
    QTest::newRow("file minimal") << "offline" << QByteArray(R"({"id":"6F1A2B3C-4D5E-4F60-8172-839405A6B7C8",)" + base + "}") << true;
    QTest::newRow("file lower-case id") << "offline" << QByteArray(R"({"id":"6f1a2b3c-4d5e-4f60-8172-839405a6b7c8",)" + base + "}") << true;
    // QUuid can parse an id in braces, so the decoder has to be narrower than Qt's own parser to
    // refuse this one.
    QTest::newRow("file braced id") << "offline" << QByteArray(R"({"id":"{6F1A2B3C-4D5E-4F60-8172-839405A6B7C8}",)" + base + "}") << false;
    QTest::newRow("file bad id") << "offline" << QByteArray(R"({"id":"not-a-uuid",)" + base + "}") << false;
    QTest::newRow("file missing name") << "offline" << QByteArray(R"({"id":"6F1A2B3C-4D5E-4F60-8172-839405A6B7C8","fileExtension":"mp4","added":0})") << false;
    QTest::newRow("file size fractional") << "offline" << QByteArray(R"({"id":"6F1A2B3C-4D5E-4F60-8172-839405A6B7C8",)" + base + R"(,"fileSize":1.5})") << false;
    QTest::newRow("file size text") << "offline" << QByteArray(R"({"id":"6F1A2B3C-4D5E-4F60-8172-839405A6B7C8",)" + base + R"(,"fileSize":"10"})") << false;
    QTest::newRow("file poster number") << "offline" << QByteArray(R"({"id":"6F1A2B3C-4D5E-4F60-8172-839405A6B7C8",)" + base + R"(,"posterFileName":3})") << false;
    // Hostile names still decode, so the stored list survives; they are refused when used.
    QTest::newRow("file hostile names kept") << "offline" << QByteArray(R"({"id":"6F1A2B3C-4D5E-4F60-8172-839405A6B7C8","name":"n","fileExtension":"../x","added":0,"posterFileName":"/etc/passwd"})") << true;
}

// The decoded record is thrown away; only whether decoding went through is compared. A record name
// other than "resume" goes to OfflineFile.
void TestModelProgress::strictDecoding()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, input);
    QFETCH(bool, ok);
    const QJsonValue v = json(input);
    QCOMPARE(decodes([&] {
                 if (record == "resume")
                     Resume::fromJson(v);
                 else
                     OfflineFile::fromJson(v);
             }),
             ok);
}

// The four keys are the required ones, so an added optional field that is written while unset
// would change the count as well as the bytes.
void TestModelProgress::offlineFileWithOnlyRequiredFields()
{
    const OfflineFile f = file();
    QCOMPARE(f.toJson().keys().size(), 4);
    QCOMPARE(stored(f), QByteArray(R"({"id":"6F1A2B3C-4D5E-4F60-8172-839405A6B7C8","name":"name.mkv","fileExtension":"mkv","added":0})"));
    QCOMPARE(OfflineFile::fromJson(f.toJson()), f);
    // An id read in lower case is written back in upper case.
    const QByteArray lower = R"({"id":"6f1a2b3c-4d5e-4f60-8172-839405a6b7c8","name":"name.mkv","fileExtension":"mkv","added":0})";
    QCOMPARE(stored(OfflineFile::fromJson(json(lower))), stored(f));
}

// White space alone counts as no title and falls back to the file name. A title with visible text
// is returned as it is, outer spaces included, so trimming serves the check and not the result.
void TestModelProgress::displayTitleAndBadge()
{
    OfflineFile f = file();
    QCOMPARE(f.displayTitle(), QString("name.mkv"));
    f.title = QStringLiteral(" \t ");
    QCOMPARE(f.displayTitle(), QString("name.mkv"));
    f.title = QStringLiteral("  Dark ");
    QCOMPARE(f.displayTitle(), QString("  Dark "));

    // The badge needs both numbers: with neither, or with the season alone, there is none.
    QCOMPARE(f.episodeBadge(), std::nullopt);
    f.season = 1;
    QCOMPARE(f.episodeBadge(), std::nullopt);
    f.episode = 12;
    QCOMPARE(f.episodeBadge(), QStringLiteral("فصل 1 · قسمت 12"));
}

// A recorded size above zero wins without a look at the disk: 4096 stays 4096 even when the video
// holds 10 bytes. Otherwise the file's own size is used. The steps build on each other, so the
// first check must come before the video is written.
void TestModelProgress::resolvedFileSize()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    OfflineFile f = file();
    // File names carry the id in lower case, although the stored JSON writes it in upper case. On
    // a case-sensitive file system the difference decides whether the video is found.
    const QString video = dir.filePath(QStringLiteral("6f1a2b3c-4d5e-4f60-8172-839405a6b7c8.mkv"));
    QCOMPARE(f.videoPath(dir.path()), video);

    QCOMPARE(f.resolvedFileSize(dir.path()), std::nullopt); // no file yet
    f.fileSize = 4096;
    QCOMPARE(f.resolvedFileSize(dir.path()), 4096); // recorded size, disk untouched
    writeFile(video, 10);
    QCOMPARE(f.resolvedFileSize(dir.path()), 4096);
    // A recorded size of zero or below counts as unknown, so the 10 bytes on disk are reported
    // instead.
    for (qint64 recorded : {qint64(0), qint64(-5)}) {
        f.fileSize = recorded;
        QCOMPARE(f.resolvedFileSize(dir.path()), 10);
    }
    f.fileSize.reset();
    QCOMPARE(f.resolvedFileSize(dir.path()), 10);
    // An empty file gives no size at all, not a size of zero.
    writeFile(video, 0);
    QCOMPARE(f.resolvedFileSize(dir.path()), std::nullopt);

    // The default folder is the offline folder of the data location.
    QCOMPARE(f.videoPath(), QDir(offlineFolderPath()).filePath(QStringLiteral("6f1a2b3c-4d5e-4f60-8172-839405a6b7c8.mkv")));
    // Only the end of the path is fixed, because the data location in front of it depends on the
    // platform and the user.
    QVERIFY(offlineFolderPath().endsWith(QStringLiteral("/Mirvelta/Offline")));
}

// The rows outline two rules over ASCII characters. An extension is 1 to 16 letters or digits. A
// side file name may also hold dots, hyphens and underscores and may be longer, but "." and ".."
// are refused because they name folders.
void TestModelProgress::hostileStoredNames_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("safeExtension");
    QTest::addColumn<bool>("safeSideName");
    QTest::newRow("mkv") << "mkv" << true << true;
    QTest::newRow("upper MP4") << "MP4" << true << true;
    // This row and the next fix the extension limit at 16 characters. The same 17 characters are
    // still accepted as a side file name.
    QTest::newRow("16 characters") << "abcdefghij123456" << true << true;
    QTest::newRow("17 characters") << "abcdefghij1234567" << false << true;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("dot") << "." << false << false;
    QTest::newRow("dot dot") << ".." << false << false;
    QTest::newRow("parent path") << "../../etc/passwd" << false << false;
    QTest::newRow("slash") << "a/b" << false << false;
    QTest::newRow("absolute") << "/etc/passwd" << false << false;
    QTest::newRow("backslash") << "a\\b" << false << false;
    // The value is joined from pieces because a plain C string would end at the NUL, and the row
    // would then test only "mp4".
    QTest::newRow("NUL") << QString("mp4") + QChar(u'\0') + "x" << false << false;
    QTest::newRow("dotted name") << "poster.jpg" << false << true;
    QTest::newRow("leading dot") << ".hidden" << false << true;
    QTest::newRow("download poster") << "6f1a2b3c-4d5e-4f60-8172-839405a6b7c8.jpg" << false << true;
    QTest::newRow("underscore") << "a_b" << false << true;
    QTest::newRow("space") << "m p4" << false << false;
    QTest::newRow("query") << "mp4?x=1" << false << false;
    // Qt treats a path that starts with a colon as an absolute resource path, so joining such a
    // name to the offline folder could lead out of it.
    QTest::newRow("resource") << ":poster.jpg" << false << false;
    QTest::newRow("resource root") << ":" << false << false;
    QTest::newRow("colon inside") << "c:poster.jpg" << false << false;
    QTest::newRow("URL form") << "file:poster.jpg" << false << false;
    QTest::newRow("tilde") << "~poster.jpg" << false << false;
    // Unicode counts this character as a digit and the full-width ones below as letters, so a
    // check with QChar::isDigit() or isLetter() would let them in. The accepted set has to be
    // plain ASCII.
    QTest::newRow("Persian digits") << QString::fromUtf8("mp۴") << false << false;
    QTest::newRow("full-width letters") << QString::fromUtf8("ｍｐ4") << false << false;
    QTest::newRow("zero-width space") << QString::fromUtf8("a\u200Bb") << false << false;
}

// The same value goes through the two free functions and through the path methods of OfflineFile,
// so a method that built its path without the check would be caught.
void TestModelProgress::hostileStoredNames()
{
    QFETCH(QString, value);
    QFETCH(bool, safeExtension);
    QFETCH(bool, safeSideName);
    // The namespace is needed because the fetched column, a local bool of the same name, hides the
    // function.
    QCOMPARE(mirvelta::safeExtension(value).has_value(), safeExtension);
    QCOMPARE(safeSideFileName(value).has_value(), safeSideName);

    OfflineFile f = file(value);
    f.posterFileName = value;
    f.subtitleFileName = value;
    QCOMPARE(f.videoFileName().has_value(), safeExtension);
    QCOMPARE(f.videoPath(QStringLiteral("/offline")).has_value(), safeExtension);
    QCOMPARE(f.posterFile().has_value(), safeSideName);
    QCOMPARE(f.subtitlePath(QStringLiteral("/offline")).has_value(), safeSideName);
    // Accepted names are used unchanged: the path is the folder, a slash and the stored text. A
    // refused name has no path to compare.
    if (safeSideName)
        QCOMPARE(f.posterPath(QStringLiteral("/offline")), QStringLiteral("/offline/") + value);
}

void TestModelProgress::sidePathsStayInFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("resource") << ":poster.jpg";
    QTest::newRow("resource folder") << ":/qt/etc/qt.conf";
    QTest::newRow("resource dot dot") << ":..";
    // Names drawn from an alphabet weighted towards what file systems and Qt's path classes treat
    // specially; a fixed seed keeps every run the same.
    const QList<QChar> alphabet = {u'a', u'Z', u'7', u'.', u'.', u'-', u'_', u':', u':', u'/', u'\\', u' ',
                                   u'?', u'#', u'~', u'%', QChar(u'\0'), QChar(0x200B), QChar(0xFF41),
                                   QChar(0x06F4), QChar(0x3002)};
    QRandomGenerator random(20260101);
    for (int row = 0; row < 400; ++row) {
        QString name;
        // The upper bound is exclusive, so names have 1 to 8 characters.
        const int length = random.bounded(1, 9);
        for (int i = 0; i < length; ++i)
            name += alphabet.at(random.bounded(int(alphabet.size())));
        // The label is the row number because a generated name may hold a NUL or invisible
        // characters. With the fixed seed, the number is enough to find the same name again.
        QTest::newRow(qPrintable(QStringLiteral("generated %1").arg(row))) << name;
    }
}

// A refused name passes by being skipped; the rule tested is that a name which does get a path
// lands directly in the folder. Which names are refused is left to hostileStoredNames().
void TestModelProgress::sidePathsStayInFolder()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The temporary folder may be reached through a symbolic link. Resolving it first is what
    // makes the canonical path of the written file comparable with it further down.
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    OfflineFile f = file(QStringLiteral("mkv"));
    f.posterFileName = name;
    f.subtitleFileName = name;
    // The folder is given with and without a closing slash, since both forms must lead to the same
    // place.
    for (const QString &base : {folder, folder + u'/'}) {
        for (const auto &path : {f.posterPath(base), f.subtitlePath(base)}) {
            if (!path)
                continue;
            // Textually one entry directly under the folder …
            const QString clean = QDir::cleanPath(QFileInfo(*path).absoluteFilePath());
            // The slash belongs to the prefix. Without it, a sibling folder whose name merely
            // begins with this folder's name would pass.
            QVERIFY2(clean.startsWith(folder + u'/'), qPrintable(*path));
            QVERIFY2(!clean.mid(folder.size() + 1).contains(u'/'), qPrintable(*path));
            // … and on disk as well, once the file exists.
            QFile written(*path);
            QVERIFY2(written.open(QIODevice::WriteOnly), qPrintable(*path));
            written.close();
            // canonicalFilePath() is empty for a file that does not exist, so this check has to
            // stand between the writing and the removal.
            QCOMPARE(QFileInfo(QFileInfo(*path).canonicalFilePath()).path(), folder);
            // Poster and subtitle share one name here, so the file is removed to let the next path
            // start without it.
            QVERIFY(QFile::remove(*path));
        }
    }
}

// The season decides first and the episode only within one season, so 1/10 comes before 2/1. A key
// is not less than itself, which ordered containers require. The extra parentheses keep the commas
// inside the braces from splitting the macro's arguments.
void TestModelProgress::episodeKeyOrder()
{
    QVERIFY((EpisodeKey{1, 10} < EpisodeKey{2, 1}));
    QVERIFY((EpisodeKey{2, 1} < EpisodeKey{2, 3}));
    QVERIFY(!(EpisodeKey{2, 3} < EpisodeKey{2, 3}));
    QVERIFY((EpisodeKey{2, 3} == EpisodeKey{2, 3}));
    QVERIFY((EpisodeKey{2, 3} != EpisodeKey{3, 2}));
}

// Stored dates count seconds from the start of 2001 in UTC. Negative values lie before it and
// fractions become milliseconds, so -1.5 means 1500 ms earlier, and 86400 is exactly one day
// later.
void TestModelProgress::referenceDates()
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    QCOMPARE(referenceSeconds(reference), 0.0);
    QCOMPARE(dateFromReferenceSeconds(-1.5), reference.addMSecs(-1500));
    QCOMPARE(dateFromReferenceSeconds(86400).date(), QDate(2001, 1, 2));
    // Values that cannot become a date give an invalid QDateTime, which callers have to check for.
    QVERIFY(!dateFromReferenceSeconds(std::numeric_limits<double>::infinity()).isValid());
    QVERIFY(!dateFromReferenceSeconds(1e300).isValid());
}

// The tests need only a core application, so they run without a display.
QTEST_GUILESS_MAIN(TestModelProgress)
#include "tst_model_progress.moc"
