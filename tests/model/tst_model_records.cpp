// Decoding of catalogue entries and replies: lenient titles and metadata, strict records and
// replies, the snake_case mapping of service replies, and stored forms that round-trip exactly.
#include "Model.h"
#include "RecordForms.h"
#include "ReplyDocument.h"
#include "ReplyScanner.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Bad JSON ends the program instead of giving an empty value, because a typing error in a row that
// expects failure would otherwise look like a correct refusal. Arrays stay arrays, which lets rows
// such as "[]" test a decoder with something that is not an object.
QJsonValue json(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument doc = parseJsonDocument(text, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", text.constData());
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

// The folder macro must be a string literal, as it is joined with the slash at compile time.
// Trimming removes a closing line break of the fixture, which would otherwise break the byte
// comparison in storedFormsRoundTripExactly().
QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(MODEL_DATA_DIR "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll().trimmed();
}

} // namespace

// The class has no data members, so no slot prepares anything for another. Each builds its input
// from its own rows, literals or fixtures.
class TestModelRecords : public QObject {
    Q_OBJECT
private slots:
    void snakeCaseKeys_data();
    void snakeCaseKeys();
    void snakeCaseIsRecursive();

    void titleLenient_data();
    void titleLenient();
    void titleWithoutUsableNameFails_data();
    void titleWithoutUsableNameFails();
    void titleIdentity_data();
    void titleIdentity();

    void metadataLenient();
    void episodePreviewStrict_data();
    void episodePreviewStrict();
    void collectionShelf();

    void strictReplies_data();
    void strictReplies();
    void searchAndFilterPaging();
    void catalogReplyFromService();
    void versionsReply();
    void onePassReadingAgreesWithTheDocument_data();
    void onePassReadingAgreesWithTheDocument();
    void storedCatalogKeysAreNotMapped();
    void byteOrderMarksSurvive_data();
    void byteOrderMarksSurvive();

    void storedFormsRoundTripExactly_data();
    void storedFormsRoundTripExactly();
    void storedFormsReadBackEqual_data();
    void storedFormsReadBackEqual();
    void referenceDatesKeepTheirMilliseconds();
    void storedListsFailAsAWhole_data();
    void storedListsFailAsAWhole();
};

// The expected keys follow one rule: underscores at the two ends stay, those between words go, the
// first word becomes lower case and each later word starts with a capital. A key without an inner
// underscore is left exactly as it is.
void TestModelRecords::snakeCaseKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two words") << "imdb_id" << "imdbId";
    QTest::newRow("three words") << "has_more_pages" << "hasMorePages";
    QTest::newRow("plain") << "title" << "title";
    QTest::newRow("already camel") << "posterUrl" << "posterUrl";
    // The words are "Poster" and "URL". The first becomes "poster" and the second "Url", so
    // capitals inside a word are lost as well.
    QTest::newRow("capitals folded") << "Poster_URL" << "posterUrl";
    QTest::newRow("double underscore") << "a__b" << "aB";
    // Only the underscore between the words joins them; the one in front is copied. The result
    // therefore differs from "selectedAudio" and does not name the same field.
    QTest::newRow("leading kept") << "_selected_audio" << "_selectedAudio";
    QTest::newRow("trailing kept") << "opening_end__" << "openingEnd__";
    QTest::newRow("leading only") << "_private" << "_private";
    QTest::newRow("only underscores") << "__" << "__";
    QTest::newRow("empty") << "" << "";
    // A digit has no capital form, so the second word is simply attached.
    QTest::newRow("digit word") << "height_1080p" << "height1080p";
}

void TestModelRecords::snakeCaseKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(convertKeyFromSnakeCase(key), expected);
}

// Keys are mapped at every depth, also in lists within lists, but text values are not touched:
// "snake_value" stays although it looks like a key.
void TestModelRecords::snakeCaseIsRecursive()
{
    const QJsonValue in = json(R"({"has_more":true,"results":[{"fa_title":"x","sources":[{"provider_id":1}]}],
                                   "plain":{"deep_er":[[{"a_b":2}]]},"unchanged":"snake_value"})");
    const QJsonValue expected = json(R"({"hasMore":true,"results":[{"faTitle":"x","sources":[{"providerId":1}]}],
                                         "plain":{"deepEr":[[{"aB":2}]]},"unchanged":"snake_value"})");
    QCOMPARE(convertFromSnakeCase(in), expected);
    // Values without any snake key come back as they are.
    const QJsonValue camel = json(R"({"title":"A","sources":[{"provider":"p","id":"1"}]})");
    QCOMPARE(convertFromSnakeCase(camel), camel);
}

// Each row pairs an input with the exact bytes written for it. An unusable optional field is
// dropped and the title survives; a missing or unknown type becomes "movie", and sources are
// written even when empty. The bytes also fix the order of the keys, so reordering the writer
// breaks these rows.
void TestModelRecords::titleLenient_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("storedForm");

    QTest::newRow("only a title") << QByteArray(R"({"title":"X"})")
                                  << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    QTest::newRow("title not trimmed") << QByteArray(R"({"title":"  X "})")
                                       << QByteArray(R"({"title":"  X ","type":"movie","sources":[]})");
    QTest::newRow("type other text") << QByteArray(R"({"title":"X","type":"tv"})")
                                     << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    QTest::newRow("type capitalised") << QByteArray(R"({"title":"X","type":"Series"})")
                                      << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    QTest::newRow("type number") << QByteArray(R"({"title":"X","type":2})")
                                 << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    QTest::newRow("series") << QByteArray(R"({"title":"X","type":"series"})")
                            << QByteArray(R"({"title":"X","type":"series","sources":[]})");
    QTest::newRow("empty and numeric year") << QByteArray(R"({"title":"X","year":"","imdbId":7,"updated":null})")
                                            << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    // The year keeps its space and its Persian digits, unlike the rating below, which is trimmed
    // and rewritten with Latin digits.
    QTest::newRow("year kept as written") << QByteArray(R"({"title":"X","year":" ۱۴۰۲"})")
                                          << QByteArray(R"({"title":"X","type":"movie","year":" ۱۴۰۲","sources":[]})");
    QTest::newRow("rating number") << QByteArray(R"({"title":"X","rating":7})")
                                   << QByteArray(R"({"title":"X","type":"movie","sources":[],"rating":"7.0"})");
    // A rating is stored as text with one decimal, so the number 7 above becomes "7.0" and 6.66
    // becomes "6.7".
    QTest::newRow("rating rounds") << QByteArray(R"({"title":"X","rating":6.66})")
                                   << QByteArray(R"({"title":"X","type":"movie","sources":[],"rating":"6.7"})");
    QTest::newRow("rating Persian text") << QByteArray(R"({"title":"X","rating":" ۸.۴ "})")
                                         << QByteArray(R"({"title":"X","type":"movie","sources":[],"rating":"8.4"})");
    QTest::newRow("rating Arabic-Indic text") << QByteArray(R"({"title":"X","rating":"٧"})")
                                              << QByteArray(R"({"title":"X","type":"movie","sources":[],"rating":"7.0"})");
    // These are pieces of raw JSON, so the quoted ones arrive as text and the others as numbers or
    // a Boolean. Zero and negative values count as no rating, a comma is no decimal point, and the
    // whole text must be a number. "inf" needs its own check, because Qt's number parsing accepts
    // it.
    for (const char *bad : {"0", "-1", R"("0")", R"("n/a")", R"("7,5")", R"("")", R"("7.5x")", R"("inf")", "true"}) {
        QTest::addRow("rating %s absent", bad) << (QByteArray(R"({"title":"X","rating":)") + bad + "}")
                                               << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    }
    QTest::newRow("genres trimmed") << QByteArray(R"({"title":"X","genres":[" Drama\n","","  ","Crime"]})")
                                    << QByteArray(R"({"title":"X","type":"movie","sources":[],"genres":["Drama","Crime"]})");
    // Blank genres are only left out, as in the row above, but an entry that is not text makes the
    // whole list unusable.
    QTest::newRow("genres with a number") << QByteArray(R"({"title":"X","genres":["Drama",1]})")
                                          << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    // The second source has no id, and that costs the title the complete first source too. The
    // title itself is still read.
    QTest::newRow("one bad source drops all")
        << QByteArray(R"({"title":"X","sources":[{"provider":"a","id":"1"},{"provider":"b"}]})")
        << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    // A source is written from its known fields, provider first. The order of the input and the
    // extra key "x" do not survive.
    QTest::newRow("sources kept") << QByteArray(R"({"title":"X","sources":[{"id":"1","provider":"a","x":0}]})")
                                  << QByteArray(R"({"title":"X","type":"movie","sources":[{"provider":"a","id":"1"}]})");
    QTest::newRow("faTitle blank") << QByteArray(R"({"title":"X","faTitle":" \t "})")
                                   << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    QTest::newRow("faTitle trimmed") << QByteArray(R"({"title":"X","faTitle":"  نام فیلم \n"})")
                                     << QByteArray(R"({"title":"X","type":"movie","sources":[],"faTitle":"نام فیلم"})");
    QTest::newRow("poster empty or number") << QByteArray(R"({"title":"X","posterUrl":"","backdropUrl":5})")
                                            << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    QTest::newRow("poster trimmed") << QByteArray(R"({"title":"X","posterUrl":" https://a.example/p.jpg\n"})")
                                    << QByteArray(R"({"title":"X","type":"movie","posterUrl":"https://a.example/p.jpg","sources":[]})");
    // White space around a URL is trimmed, as in the row above, but a space inside makes it
    // unusable.
    QTest::newRow("poster with inner space") << QByteArray(R"({"title":"X","posterUrl":"https://a.example/p q.jpg"})")
                                             << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    // Artwork loads only the scheme written exactly "https": one written otherwise is no URL here.
    QTest::newRow("poster scheme HTTPS") << QByteArray(R"({"title":"X","posterUrl":"HTTPS://a.example/p.jpg"})")
                                         << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    // QUrl turns a scheme into lower case while parsing, so the spelling can be judged only on the
    // text before that. The space in front shows that trimming does not change the outcome.
    QTest::newRow("backdrop scheme Https") << QByteArray(R"({"title":"X","backdropUrl":" Https://a.example/b.jpg"})")
                                           << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    QTest::newRow("poster scheme https") << QByteArray(R"({"title":"X","posterUrl":"https://a.example/p.jpg"})")
                                         << QByteArray(R"({"title":"X","type":"movie","posterUrl":"https://a.example/p.jpg","sources":[]})");
    QTest::newRow("flags need Booleans") << QByteArray(R"({"title":"X","dubbed":"true","subbed":1})")
                                         << QByteArray(R"({"title":"X","type":"movie","sources":[]})");
    // A false flag is not written, so false and missing are one and the same for a title.
    QTest::newRow("dubbed only") << QByteArray(R"({"title":"X","dubbed":true,"subbed":false})")
                                 << QByteArray(R"({"title":"X","type":"movie","sources":[],"dubbed":true})");
}

// The second comparison means that normalised values pass the same rules again without change: a
// trimmed genre stays trimmed, and a rating written as "6.7" reads back as "6.7".
void TestModelRecords::titleLenient()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, storedForm);
    const Title t = Title::fromJson(json(input));
    QCOMPARE(stored(t), storedForm);
    // The stored form reads back as an equal title.
    QCOMPARE(Title::fromJson(json(storedForm)), t);
}

// The name is the one field a title cannot do without, and it must be text. The last row holds the
// word "title" in a list, not as a key of an object.
void TestModelRecords::titleWithoutUsableNameFails_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("missing") << QByteArray(R"({"type":"movie"})");
    QTest::newRow("null") << QByteArray(R"({"title":null})");
    QTest::newRow("number") << QByteArray(R"({"title":12})");
    QTest::newRow("array value") << QByteArray(R"(["title"])");
}

void TestModelRecords::titleWithoutUsableNameFails()
{
    QFETCH(QByteArray, input);
    QVERIFY(!decodes([&] { Title::fromJson(json(input)); }));
}

// Without an IMDb id the identity is type, year and folded name, joined by bars. Folding removes
// case and accents, so "Café" of 2020 gives "series|2020|cafe". The subtitle is for display: the
// kind, then the year if there is one.
void TestModelRecords::titleIdentity_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("subtitle");
    const QString movie = QStringLiteral("فیلم");
    const QString series = QStringLiteral("سریال");
    const QString dot = QStringLiteral("  \u00B7  ");
    QTest::newRow("bare") << QByteArray(R"({"title":"X"})") << "movie||x" << movie;
    QTest::newRow("diacritics folded") << QByteArray(R"({"title":"Café","type":"series","year":"2020"})")
                                       << "series|2020|cafe" << series + dot + "2020";
    QTest::newRow("no year") << QByteArray(R"({"title":"Heat"})") << "movie||heat" << movie;
    // Folding does not trim, so the outer spaces stay part of the identity. Trimming them later
    // would change the identity of titles already stored.
    QTest::newRow("not trimmed") << QByteArray(R"({"title":" ÉCOLE "})") << "movie|| ecole " << movie;
    // The identity keeps the Persian digits as received while the subtitle shows them as 1402, so
    // the two must not be built from the same converted year.
    QTest::newRow("Persian year") << QByteArray(R"({"title":"X","year":"۱۴۰۲"})") << QString::fromUtf8("movie|۱۴۰۲|x")
                                  << movie + dot + "1402";
    QTest::newRow("imdb id wins") << QByteArray(R"({"title":"Other","type":"series","year":"1999","imdbId":"tt0113277"})")
                                  << "tt0113277" << series + dot + "1999";
}

void TestModelRecords::titleIdentity()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, id);
    QFETCH(QString, subtitle);
    const Title t = Title::fromJson(json(input));
    QCOMPARE(t.id(), id);
    QCOMPARE(t.subtitle(), subtitle);
}

// Metadata has no required field: an empty object decodes to an empty record, and an unusable
// field is dropped without touching its neighbours. Only a value that is not an object fails, as
// the last line shows.
void TestModelRecords::metadataLenient()
{
    const Metadata empty = Metadata::fromJson(json("{}"));
    QCOMPARE(empty, Metadata{});
    QVERIFY(!empty.synopsis && !empty.genres && !empty.rating && !empty.ratingText && !empty.minutes);
    QVERIFY(empty.cast.isEmpty() && empty.directors.isEmpty() && empty.related.isEmpty());

    // Good and bad fields are mixed in one object on purpose, so that a bad one cannot pass
    // unnoticed by spoiling the rest.
    const Metadata m = Metadata::fromJson(json(R"({"synopsis":"  Story  ","genres":[" "],"rating":"7.85",
        "minutes":0,"status":" Ended ","cast":[" "],"directors":[" Mann ", "M"],"imdbId":"",
        "trailerUrl":" not a url ","related":[{"title":"A"},{"name":"no title"},{"title":"B","type":"series"}],
        "country":5})"));
    QCOMPARE(m.synopsis, QString("Story"));
    QVERIFY(!m.genres);
    // The number keeps its full precision. Only the text on the next line is cut to one decimal.
    QCOMPARE(m.rating, 7.85);
    QCOMPARE(m.ratingText, QString("7.8")); // %.1f of the nearest double below 7.85
    QVERIFY(!m.minutes);
    // The status is trimmed and put in lower case, so later comparisons can use a single spelling.
    QCOMPARE(m.status, QString("ended"));
    QVERIFY(m.cast.isEmpty());
    QCOMPARE(m.directors, QStringList({"Mann", "M"}));
    QVERIFY(!m.imdbId);
    QVERIFY(!m.country);
    // The trailer address is kept as trimmed text with no check that it is a URL, unlike the
    // artwork of a title.
    QCOMPARE(m.trailerUrl, QString("not a url"));
    // Only the entry without a title is dropped. This is more lenient than a title's sources or a
    // catalogue's lists, where one bad entry costs the whole list or reply.
    QCOMPARE(m.related.size(), 2);
    QCOMPARE(m.related[1].type, Kind::series);

    // A running time must be a whole number above zero. Text, a fraction and the zero used earlier
    // all count as unknown.
    QVERIFY(!Metadata::fromJson(json(R"({"minutes":"95"})")).minutes);
    QVERIFY(!Metadata::fromJson(json(R"({"minutes":95.5})")).minutes);
    QCOMPARE(Metadata::fromJson(json(R"({"minutes":95})")).minutes, 95);
    QVERIFY(!decodes([] { Metadata::fromJson(QJsonValue(QStringLiteral("text"))); }));
}

// Each field may be missing or null, but a value of the wrong type fails the whole preview. This
// is stricter than Metadata, which would only drop the same minutes.
void TestModelRecords::episodePreviewStrict_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("ok");
    QTest::newRow("all missing") << QByteArray("{}") << true;
    QTest::newRow("all null") << QByteArray(R"({"name":null,"minutes":null,"synopsis":null,"stillUrl":null})") << true;
    QTest::newRow("complete") << QByteArray(R"({"name":"Pilot","minutes":42,"synopsis":"s","stillUrl":"https://i.example/s.jpg"})") << true;
    QTest::newRow("minutes as text") << QByteArray(R"({"minutes":"42"})") << false;
    QTest::newRow("minutes fractional") << QByteArray(R"({"minutes":42.5})") << false;
    QTest::newRow("name number") << QByteArray(R"({"name":5})") << false;
    QTest::newRow("still empty") << QByteArray(R"({"stillUrl":""})") << false;
    // The text is not trimmed before it is read as a URL, so a leading space is enough to fail. A
    // title's poster with the same text would be accepted.
    QTest::newRow("still with spaces") << QByteArray(R"({"stillUrl":" https://i.example/s.jpg"})") << false;
    QTest::newRow("not an object") << QByteArray("[]") << false;
}

void TestModelRecords::episodePreviewStrict()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, ok);
    QCOMPARE(decodes([&] { EpisodePreview::fromJson(json(input)); }), ok);
}

// A shelf is strict about its own id, title and list and needs a name in each entry, but the
// entries are read by the lenient title rules. The rating "x" is dropped, while an item without a
// title fails the shelf.
void TestModelRecords::collectionShelf()
{
    const CollectionShelf shelf = CollectionShelf::fromJson(
        json(R"({"id":"c1","title":"Picks","items":[{"title":"A","rating":"x"},{"title":"B"}]})"));
    QCOMPARE(shelf.items.size(), 2);
    QVERIFY(!shelf.items[0].rating);
    QVERIFY(!decodes([] { CollectionShelf::fromJson(json(R"({"id":"c1","title":"Picks","items":[{"name":"A"}]})")); }));
    QVERIFY(!decodes([] { CollectionShelf::fromJson(json(R"({"id":"c1","items":[]})")); }));
    QVERIFY(!decodes([] { CollectionShelf::fromJson(json(R"({"id":1,"title":"Picks","items":[]})")); }));
}

// The inputs use the mapped key names, since strictReplies() decodes them without the snake_case
// step. For a required field null is as bad as missing; for an optional one both are accepted.
void TestModelRecords::strictReplies_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("ok");
    const QByteArray meta = R"("metadata":{})";

    QTest::newRow("catalog empty lists") << "catalog" << QByteArray(R"({"movies":[],"series":[]})") << true;
    QTest::newRow("catalog untitled entry") << "catalog" << QByteArray(R"({"movies":[{"title":"A"},{"year":"1"}],"series":[]})") << false;
    QTest::newRow("catalog missing series") << "catalog" << QByteArray(R"({"movies":[]})") << false;
    QTest::newRow("catalog null movies") << "catalog" << QByteArray(R"({"movies":null,"series":[]})") << false;
    QTest::newRow("collections") << "collections" << QByteArray(R"({"collections":[{"id":"a","title":"T","items":[]}]})") << true;
    QTest::newRow("collections bad shelf") << "collections" << QByteArray(R"({"collections":[{"id":"a","title":"T"}]})") << false;
    // A search reply must carry its provider list, even an empty one. A filter reply may leave it
    // out, as the row with only results shows.
    QTest::newRow("search without providers") << "search" << QByteArray(R"({"results":[]})") << false;
    QTest::newRow("search empty providers") << "search" << QByteArray(R"({"results":[],"providers":[]})") << true;
    QTest::newRow("search provider without hasMore") << "search" << QByteArray(R"({"results":[],"providers":[{"status":"ok"}]})") << false;
    QTest::newRow("search hasMore as text") << "search" << QByteArray(R"({"results":[],"providers":[{"hasMore":"true"}]})") << false;
    QTest::newRow("filter only results") << "filter" << QByteArray(R"({"results":[]})") << true;
    QTest::newRow("filter page fractional") << "filter" << QByteArray(R"({"results":[],"page":1.5})") << false;
    QTest::newRow("filter page as text") << "filter" << QByteArray(R"({"results":[],"page":"2"})") << false;
    QTest::newRow("filter null optionals") << "filter" << QByteArray(R"({"results":[],"page":null,"hasMore":null,"providers":null})") << true;
    QTest::newRow("person") << "person" << QByteArray(R"({"name":"N","role":"cast","results":[{"title":"A"}]})") << true;
    // The role is required here, so null does not pass as it does for the optional fields of a
    // filter reply.
    QTest::newRow("person null role") << "person" << QByteArray(R"({"name":"N","role":null,"results":[]})") << false;
    QTest::newRow("versions minimal") << "versions" << QByteArray("{\"variants\":[]," + meta + "}") << true;
    QTest::newRow("versions without metadata") << "versions" << QByteArray(R"({"variants":[]})") << false;
    QTest::newRow("versions metadata not object") << "versions" << QByteArray(R"({"variants":[],"metadata":[]})") << false;
    QTest::newRow("versions provider without status") << "versions" << QByteArray("{\"variants\":[]," + meta + R"(,"providers":[{"state":"ok"}]})") << false;
    QTest::newRow("versions variant without label")
        << "versions" << QByteArray(R"({"variants":[{"id":"1","provider":"p","quality":"","format":"mkv"}],)" + meta + "}") << false;
    QTest::newRow("versions variant season text")
        << "versions" << QByteArray(R"({"variants":[{"id":"1","provider":"p","quality":"","format":"mkv","label":"l","season":"1"}],)" + meta + "}") << false;
    // The address is a path without scheme or host, so it must not be held to the URL rules used
    // for artwork.
    QTest::newRow("stream") << "stream" << QByteArray(R"({"url":"/s/1.m3u8","offset":0,"audio":[],"selectedAudio":0})") << true;
    QTest::newRow("stream full") << "stream" << QByteArray(R"({"url":"u","offset":12.5,"duration":null,"audio":["fa","en"],"selectedAudio":1,"subtitle":"s.vtt","openingEnd":80.2})") << true;
    QTest::newRow("stream without audio") << "stream" << QByteArray(R"({"url":"u","offset":0,"selectedAudio":0})") << false;
    QTest::newRow("stream audio with number") << "stream" << QByteArray(R"({"url":"u","offset":0,"audio":[1],"selectedAudio":0})") << false;
    QTest::newRow("stream offset text") << "stream" << QByteArray(R"({"url":"u","offset":"0","audio":[],"selectedAudio":0})") << false;
    QTest::newRow("stream selected fractional") << "stream" << QByteArray(R"({"url":"u","offset":0,"audio":[],"selectedAudio":0.5})") << false;
}

// One table serves seven record types, and the record column picks the decoder. As with the single
// records, only success or failure is compared.
void TestModelRecords::strictReplies()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, input);
    QFETCH(bool, ok);
    const QJsonValue v = json(input);
    // QFAIL returns from this lambda only, but it still marks the test as failed, so a misspelt
    // record name cannot pass as a successful decode.
    auto decode = [&] {
        if (record == "catalog") Catalog::fromJson(v);
        else if (record == "collections") CollectionsResponse::fromJson(v);
        else if (record == "search") SearchResults::fromJson(v);
        else if (record == "filter") FilterResults::fromJson(v);
        else if (record == "person") PersonResults::fromJson(v);
        else if (record == "versions") Versions::fromJson(v);
        else if (record == "stream") Stream::fromJson(v);
        else QFAIL("unknown record");
    };
    QCOMPARE(decodes(decode), ok);
}

// The two questions differ: incomplete() looks for a provider whose status is "unavailable", while
// canLoadMore() asks whether a further page is on offer.
void TestModelRecords::searchAndFilterPaging()
{
    auto search = [](const char *providers) {
        return SearchResults::fromJson(json(QByteArray(R"({"results":[],"providers":)") + providers + "}"));
    };
    QVERIFY(!search("[]").incomplete());
    // The status is compared exactly, so "Unavailable" with a capital does not count. A provider
    // that has more pages does not make the result incomplete either.
    QVERIFY(!search(R"([{"hasMore":false,"status":"Unavailable"},{"hasMore":true}])").incomplete());
    QVERIFY(search(R"([{"hasMore":false,"status":"ok"},{"hasMore":false,"status":"unavailable"}])").incomplete());

    auto filter = [](const char *body) { return FilterResults::fromJson(json(body)); };
    const FilterResults bare = filter(R"({"results":[{"title":"A"}]})");
    QVERIFY(!bare.page && !bare.hasMore && !bare.providers);
    QVERIFY(!bare.canLoadMore());
    QVERIFY(filter(R"({"results":[],"hasMore":true})").canLoadMore());
    // One provider with more pages is enough, even when the reply's own flag and the first
    // provider both say no. The flag alone is also enough, as the line above shows.
    QVERIFY(filter(R"({"results":[],"hasMore":false,"providers":[{"hasMore":false},{"hasMore":true}]})").canLoadMore());
    QVERIFY(!filter(R"({"results":[],"hasMore":false,"providers":[{"hasMore":false}]})").canLoadMore());
    QCOMPARE(filter(R"({"results":[],"page":3})").page, 3);
}

// The fixture has snake_case keys, so the mapping must run before Catalog::fromJson(), or fields
// such as the IMDb id would be missed. Stored bytes already carry the mapped names, so the last
// lines decode them without mapping.
void TestModelRecords::catalogReplyFromService()
{
    const Catalog c = Catalog::fromJson(convertFromSnakeCase(json(fixture("catalog_reply.json"))));
    QCOMPARE(c.movies.size(), 2);
    QCOMPARE(c.series.size(), 1);
    const Title &heat = c.movies[0];
    QCOMPARE(heat.imdbId, QString("tt0113277"));
    QCOMPARE(heat.id(), QString("tt0113277"));
    QCOMPARE(heat.posterUrl, QUrl("https://img.example.org/heat.jpg"));
    QCOMPARE(heat.backdropUrl, QUrl("https://img.example.org/heat-wide.jpg"));
    QCOMPARE(heat.rating, QString("8.3"));
    QCOMPARE(heat.genres, QStringList({"Crime", "Drama"}));
    QCOMPARE(heat.faTitle, QString::fromUtf8("مخمصه"));
    QCOMPARE(heat.sources, QList<Source>({{"alpha", "a-17"}}));
    QVERIFY(heat.dubbed && !heat.subbed);

    const Title &plain = c.movies[1];
    QCOMPARE(plain.type, Kind::movie);
    QVERIFY(!plain.year && !plain.rating && !plain.posterUrl && plain.sources.isEmpty());

    const Title &cafe = c.series[0];
    QCOMPARE(cafe.id(), QString::fromUtf8("series|۱۴۰۲|cafe"));
    QCOMPARE(cafe.rating, QString("8.4"));
    QVERIFY(cafe.genres.isEmpty() && cafe.sources.isEmpty() && cafe.subbed);

    // The catalogue as stored reads back equal.
    QCOMPARE(Catalog::decode(c.encode()).movies, c.movies);
    QCOMPARE(Catalog::decode(c.encode()).series, c.series);
}

// Covers a versions reply from snake_case bytes to records, including the parts a title does not
// have.
void TestModelRecords::versionsReply()
{
    const Versions v = Versions::fromJson(convertFromSnakeCase(json(fixture("versions_reply.json"))));
    QCOMPARE(v.variants.size(), 8);
    // For a variant, an unknown dubbing flag differs from a false one. A title stores no such
    // difference, so the two must not share their handling of flags.
    QCOMPARE(v.variants[3].dubbed, std::nullopt);
    QCOMPARE(v.variants[7].dubbed, false);
    QCOMPARE(v.metadata.synopsis, QString("A heist."));
    QCOMPARE(v.metadata.minutes, 128);
    QCOMPARE(v.metadata.related.size(), 1);
    QVERIFY(v.providers);
    QCOMPARE(v.providers->size(), 2);
    QCOMPARE(v.providers->at(1).status, QString("unavailable"));
}

// The rows are picked for places where two JSON readers could disagree. False in the second column
// does not mean that the reply is bad: it may be well-formed and merely handed on to the document
// parser, which can still decode it.
void TestModelRecords::onePassReadingAgreesWithTheDocument_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("onePass"); // false: the bytes are left to the whole document
    // The entries are pasted in without a check, so a row can also place broken JSON inside an
    // otherwise complete reply.
    auto wrap = [](const QByteArray &movies) { return "{\"movies\":[" + movies + "],\"series\":[]}"; };

    QTest::newRow("service reply") << fixture("catalog_reply.json") << true;
    QTest::newRow("escapes in text")
        << wrap(R"({"title":"Line \"one\"\n\\two \/ \u00e9 \ud83c\udfac \b\f\r\t","fa_title":"\u0645\u062e\u0645\u0635\u0647"})") << true;
    QTest::newRow("escaped keys") << wrap(R"({"\u0074itle":"A","poster\u005furl":"https://i.example/a.jpg"})") << true;
    QTest::newRow("Persian text as written")
        << wrap(QString::fromUtf8(R"({"title":"تاریکی","fa_title":" تاریکی ","genres":["درام"," "],"year":"۱۴۰۲"})").toUtf8()) << true;
    // Unknown values stand before, inside and after the known lists, so the scanner must find the
    // end of each exactly or lose its place for what follows.
    QTest::newRow("other values skipped")
        << QByteArray(R"({"extra":{"a":[1,-2.5e3,0.5E+2,true,false,null,{"b":"\u00e9"}]},"movies":[{"title":"A","cast":[["x"],[]],"n":0,"o":{}}],"series":[],"z":"q"})") << true;
    QTest::newRow("mismatched types")
        << wrap(R"({"title":"A","type":5,"year":7,"imdb_id":false,"poster_url":[],"backdrop_url":{},"updated":null,"sources":{"provider":"p","id":"1"},"rating":true,"dubbed":"yes","subbed":null,"genres":"Drama","fa_title":1})") << true;
    // Entry F is larger than a signed 64-bit integer can hold, so it must be read as a double.
    // Negative zero, an exponent and 0.05, which lies where rounding to one decimal starts to give
    // 0.1, have to match the document path too.
    QTest::newRow("numeric ratings")
        << wrap(R"({"title":"A","rating":7},{"title":"B","rating":8.45},{"title":"C","rating":-0},{"title":"D","rating":1e2},{"title":"E","rating":0.05},{"title":"F","rating":12345678901234567890},{"title":"G","rating":-3.5})") << true;
    // "imdb__id" maps to imdbId, but "_fa_title_" keeps its outer underscores and names no field.
    // The value "x" must therefore not turn up as the Persian title.
    QTest::newRow("key spellings")
        << wrap(R"({"title":"A","Poster_URL":"https://i.example/a.jpg","_fa_title_":"x","imdb__id":"tt1","backdropUrl":"https://i.example/b.jpg"})") << true;
    QTest::newRow("key reaching a field name only by Unicode case folding")
        << wrap(R"({"title":"A","bac\u212Adrop_url":"https://i.example/b.jpg"})") << true;
    QTest::newRow("sources and genres")
        << wrap(R"({"title":"A","sources":[{"provider":"p","id":"1","x_y":2},{"id":"2","provider":"q"}],"genres":[" a ","","b"]},{"title":"B","sources":[{"provider":"p","id":"1"},{"provider":"q"}],"genres":["a",2]},{"title":"C","sources":[1],"genres":[null]})") << true;
    QTest::newRow("white space everywhere") << QByteArray(" \r\n{ \"series\" : [ ] ,\t\"movies\" :[ { \"title\" : \"A\" } ]\n}\n ") << true;
    QTest::newRow("not a catalogue") << QByteArray("[]") << false;
    QTest::newRow("untitled entry") << wrap(R"({"year":"1"})") << false;
    QTest::newRow("title not text") << wrap(R"({"title":null})") << false;
    QTest::newRow("missing series") << QByteArray(R"({"movies":[]})") << false;
    QTest::newRow("series not a list") << QByteArray(R"({"movies":[],"series":{}})") << false;
    // A skipped value may hold the names of known fields. They belong to the inner object and must
    // not reach the title around it.
    QTest::newRow("unknown fields that look like known ones")
        << wrap(R"({"title":"A","extra_info":{"poster_url":"https://i.example/x.jpg","title":5},"related_titles":[{"title":"B","imdb_id":"tt9"}],"sources_v2":[1]})") << true;
    // A key written twice, or two keys that map to one field: the value the document path keeps.
    QTest::newRow("field twice") << wrap(R"({"title":"A","title":"B","year":"1","year":"2","year":"3"})") << true;
    // The last value counts even when it is unusable, so the year ends up missing and not "1999".
    // A reader that wrote a field only on a good value would keep stale data here.
    QTest::newRow("later value unusable")
        << wrap(R"({"title":"A","year":"1999","year":5,"type":"series","type":null,"rating":7,"rating":[],"dubbed":true,"dubbed":"x","poster_url":"https://i.example/a.jpg","poster_url":"","genres":["a"],"genres":"b","sources":[{"provider":"p","id":"1"}],"sources":{}})") << true;
    QTest::newRow("name twice, the earlier not text") << wrap(R"({"title":null,"title":"A"})") << true;
    QTest::newRow("name twice, the later not text") << wrap(R"({"title":"A","title":null})") << false;
    // The first two entries hold the same pair of keys in opposite orders. Whichever spelling the
    // document path lets win, the scanner must pick the same one, so it cannot simply keep the
    // value it met last.
    QTest::newRow("two spellings of one field")
        << wrap(R"({"title":"A","imdb_id":"tt1","imdbId":"tt2"},{"title":"B","imdbId":"tt2","imdb_id":"tt1"},{"title":"C","imdb_id":"tt1","Imdb_Id":"tt3","imdb__id":"tt4","imdb_id":"tt5"})") << true;
    QTest::newRow("escaped spelling twice")
        << wrap(R"({"\u0074itle":"A","title":"B"},{"title":"C","\u0074itle":"D","fa_\u0074itle":"x","fa_title":"y"})") << true;
    // Here two different keys become equal only after folding, again in both orders.
    QTest::newRow("spelling by case folding against a plain one")
        << wrap(R"({"title":"A","bac\u212Adrop_url":"https://i.example/k.jpg","backdrop_url":"https://i.example/b.jpg"},{"title":"B","backdrop_url":"https://i.example/b.jpg","bac\u212Adrop_url":"https://i.example/k.jpg"})") << true;
    QTest::newRow("source field twice")
        << wrap(R"({"title":"A","sources":[{"provider":"p","id":"1","id":"2"}]},{"title":"B","sources":[{"provider":"q","provider":null,"id":"3"}]})") << true;
    // The second list replaces the first and is not added to it, so one movie is left.
    QTest::newRow("list twice") << QByteArray(R"({"movies":[],"series":[],"movies":[{"title":"A"}]})") << true;
    // The document keeps only the last list, in which the title is complete. The scanner meets the
    // untitled entry first and leaves the bytes to the document.
    QTest::newRow("list twice, the earlier unreadable") << QByteArray(R"({"movies":[{"year":"1"}],"series":[],"movies":[{"title":"A"}]})") << false;
    QTest::newRow("trailing comma") << QByteArray(R"({"movies":[],"series":[],})") << false;
    QTest::newRow("comma in a list") << wrap(R"({"title":"A"},)") << false;
    QTest::newRow("garbage after") << QByteArray(R"({"movies":[],"series":[]} x)") << false;
    // A mark at the very start of the body belongs to the encoding and is skipped. Inside a key or
    // a text, as in the next rows, it is content.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF") + wrap(R"({"title":"A"})") << true;
    // The mark splits the name, so the key is not "title" and the entry has no name.
    QTest::newRow("U+FEFF inside a key after an escape") << wrap("{\"\\u0074\xEF\xBB\xBFitle\":\"A\"}") << false;
    QTest::newRow("U+FEFF opening a key") << wrap("{\"title\":\"A\",\"\xEF\xBB\xBFimdb_id\":\"tt1\"}") << true;
    QTest::newRow("U+FEFF opening a text") << wrap("{\"title\":\"\xEF\xBB\xBF\\nA\",\"year\":\"\xEF\xBB\xBF\"}") << true;
    // The literal is cut before the A because a C++ hex escape takes in all hex digits that
    // follow, and the A would become part of it.
    QTest::newRow("U+FEFF after an escape") << wrap("{\"title\":\"\\n\xEF\xBB\xBF" "A\"}") << true;
    QTest::newRow("U+FEFF after an escaped backslash") << wrap("{\"title\":\"\\\\\xEF\xBB\xBF\"}") << true;
    // The backslash here belongs to the JSON text and is followed by the mark's bytes, which form
    // no escape. One more backslash, as in the row above, turns it into an ordinary character.
    QTest::newRow("U+FEFF after a lone backslash") << wrap("{\"title\":\"\\\xEF\xBB\xBF\"}") << false;
    // What the one-pass reader does not know inside one title, the document path reads for that
    // title alone; a value around the titles that no field reads, it checks alone.
    QTest::newRow("one unusual title among plain ones")
        << wrap(R"({"title":"A"},{"title":"a\u0000b","poster_url":"https://i.example/a.jpg","x":"\q"},{"title":"C","imdb_id":"tt1"})") << true;
    // Handing the entry to the document path does not relax the rules: it still has no title, so
    // the scan fails.
    QTest::newRow("unusual and untitled") << wrap(R"({"name":"a\u0000b"})") << false;
    QTest::newRow("unusual outside the titles") << QByteArray(R"({"note":"\u0000","movies":[{"title":"A"}],"series":[]})") << true;
    // A value that no field reads must still be a valid number, and 07 has a leading zero. The
    // reply may not pass just because the value is skipped.
    QTest::newRow("unusual and not JSON outside the titles") << QByteArray(R"({"note":07,"movies":[{"title":"A"}],"series":[]})") << false;
    // Seventy nested lists are well-formed JSON but more than the one-pass reader follows here, so
    // the bytes are left to the document. The row with a hundred outside the titles does the same
    // for skipped values.
    QTest::newRow("deep nesting in a title") << wrap("{\"title\":\"A\",\"x\":" + QByteArray(70, '[') + QByteArray(70, ']') + "}") << false;
    QTest::newRow("invalid UTF-8") << wrap("{\"title\":\"\xC3\x28\"}") << false;
    // The JSON standard allows no raw tab in a text, yet a catalogue is expected. The measure is
    // what the project's document parser accepts, not the standard, and the number "7." further
    // down follows the same rule.
    QTest::newRow("raw control character") << wrap("{\"title\":\"a\tb\"}") << true;
    QTest::newRow("lone surrogate") << wrap(R"({"title":"\ud800x"})") << true;
    QTest::newRow("NUL escape") << wrap(R"({"title":"a\u0000b"})") << true;
    QTest::newRow("bad escape") << wrap(R"({"title":"a\qb"})") << true;
    QTest::newRow("deep nesting") << QByteArray("{\"x\":" + QByteArray(100, '[') + QByteArray(100, ']') + ",\"movies\":[],\"series\":[]}") << false;
    // 1e400 is beyond the range of a double, so the scanner does not decide on a value itself.
    QTest::newRow("huge number") << wrap(R"({"title":"A","rating":1e400})") << false;
    QTest::newRow("leading zero") << wrap(R"({"title":"A","rating":07})") << false;
    QTest::newRow("bare point") << wrap(R"({"title":"A","rating":7.})") << true;
    QTest::newRow("cut short") << QByteArray(R"({"movies":[{"title":"A")") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

// The first comparison covers only whether the scanner answers alone. The loop then compares
// contents, or agreement on failure, so a scanner that accepts a body and reads it wrongly is
// caught there.
void TestModelRecords::onePassReadingAgreesWithTheDocument()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, onePass);
    // The second argument asks for key mapping, as for a service reply. Without this check a
    // scanner that always gave up would still pass the loop, because the document path would do
    // its work.
    QCOMPARE(replyScanner::catalog(body, true).has_value(), onePass);

    // Both readers of catalogue bytes, the reply's (keys mapped) and the stored one's (keys as
    // written), and the walk over the parsed document that takes what they leave, against the
    // records of the mapped document.
    for (const bool reply : {true, false}) {
        // No error object is needed: a failed parse gives a document that is not an object, and
        // that is tested below.
        const QJsonDocument doc = parseJsonDocument(body, nullptr);
        // Only a DecodingError becomes an empty result. Another exception passes through and fails
        // the test instead of looking like a refused body.
        const auto attempt = [](auto decode) -> std::optional<Catalog> {
            try {
                return decode();
            } catch (const DecodingError &) {
                return std::nullopt;
            }
        };
        // This stays empty when the body is not an object, so both readers have to refuse it too.
        std::optional<Catalog> expected;
        if (doc.isObject())
            expected = attempt([&] {
                return Catalog::fromJson(reply ? convertFromSnakeCase(doc.object()) : QJsonValue(doc.object()));
            });
        // The document walk is called directly because the public functions might never reach it
        // for bodies the scanner reads by itself.
        const std::optional<Catalog> walked =
            doc.isObject() ? attempt([&] { return replyDocument::catalog(doc.object(), reply); }) : std::nullopt;
        // These are the public entry points, so this result comes from whichever reader they
        // choose for the body.
        const std::optional<Catalog> actual =
            attempt([&] { return reply ? Catalog::fromReply(body) : Catalog::decode(body); });
        for (const std::optional<Catalog> &read : {walked, actual}) {
            // Success is compared first, so expected holds a value wherever read does and the
            // lines below may dereference it.
            QCOMPARE(read.has_value(), expected.has_value());
            if (read) {
                QCOMPARE(read->movies, expected->movies);
                QCOMPARE(read->series, expected->series);
            }
        }
    }
}

// The same bytes go through both readers. As a stored catalogue "imdb_id" is an unknown key, while
// as a reply it names the IMDb id. "faTitle" has no inner underscore and can be read either way.
void TestModelRecords::storedCatalogKeysAreNotMapped()
{
    const QByteArray bytes = R"({"movies":[{"title":"A","imdb_id":"tt1","faTitle":"B"}],"series":[]})";
    const Catalog stored = Catalog::decode(bytes);
    // value(0) gives a default title for an empty list, so a reader that lost the entry shows up
    // in the next comparison instead of stopping the program.
    QCOMPARE(stored.movies.value(0).imdbId, std::nullopt);
    QCOMPARE(stored.movies.value(0).faTitle, QString("B"));
    QCOMPARE(Catalog::fromReply(bytes).movies.value(0).imdbId, QString("tt1"));
    // Stored catalogues need both lists, just as replies do.
    QVERIFY(!decodes([] { Catalog::decode(R"({"movies":[{"title":"A"}]})"); }));
}

// The mark stands in front of a text, inside it, alone and in front of a key. Where the entry has
// an IMDb key, the last column tells whether that key was still recognised.
void TestModelRecords::byteOrderMarksSurvive_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("hasImdbId");
    const QString mark(QChar(0xFEFF));
    QTest::newRow("opening a text") << QByteArray("{\"title\":\"\xEF\xBB\xBF" "A\"}") << mark + "A" << false;
    QTest::newRow("after an escape") << QByteArray("{\"title\":\"\\n\xEF\xBB\xBF" "A\"}") << "\n" + mark + "A" << false;
    QTest::newRow("only the mark") << QByteArray("{\"title\":\"\xEF\xBB\xBF\"}") << mark << false;
    QTest::newRow("opening a key") << QByteArray("{\"title\":\"A\",\"\xEF\xBB\xBFimdb_id\":\"tt1\"}") << "A" << false;
    // Written as an escape, the mark must act like its raw bytes in the row above: the key is a
    // different one and is ignored.
    QTest::newRow("escaped, opening a key") << QByteArray(R"({"title":"A","\ufeffimdb_id":"tt1"})") << "A" << false;
    // Without the mark the same key is found, so the false values in the two rows above come from
    // the mark alone.
    QTest::newRow("plain key") << QByteArray(R"({"title":"A","imdb_id":"tt1"})") << "A" << true;
}

void TestModelRecords::byteOrderMarksSurvive()
{
    // A U+FEFF is a code point like any other: it stays in the text, and a key it opens names no field.
    QFETCH(QByteArray, entry);
    QFETCH(QString, title);
    QFETCH(bool, hasImdbId);
    const QByteArray reply = "{\"movies\":[" + entry + "],\"series\":[]}";
    // The entry is read once through the reply reader and once through the parsed document, and
    // both must keep the mark.
    const QList<Title> read = {Catalog::fromReply(reply).movies.value(0),
                               Catalog::fromJson(convertFromSnakeCase(json(reply))).movies.value(0)};
    for (const Title &t : read) {
        QCOMPARE(t.title, title);
        QCOMPARE(t.imdbId.has_value(), hasImdbId);
    }
    // Stored forms read it alike, and write it back as it was read.
    QCOMPARE(decodeList<Title>("[" + entry + "]").value(0).title, title);
    // The title is written and read again, so a writer that dropped the mark would show here even
    // though the first read was right.
    QCOMPARE(decodeList<Title>(encodeList(QList<Title>{read[0]})).value(0).title, title);
}

// The fixtures must be in the writer's own form, with its key order, number format and left-out
// fields, since the comparison is byte for byte.
void TestModelRecords::storedFormsRoundTripExactly_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("watchlist titles") << "watchlist.json";
    QTest::newRow("history") << "history.json";
    QTest::newRow("offline files") << "offline.json";
    QTest::newRow("catalog") << "catalog_stored.json";
}

// A failure here means that files already on disk would change when they are next saved, even if
// no value is lost.
void TestModelRecords::storedFormsRoundTripExactly()
{
    QFETCH(QString, file);
    const QByteArray bytes = fixture(file.toLatin1().constData());
    QByteArray again;
    if (file == "watchlist.json")
        again = encodeList(decodeList<Title>(bytes));
    else if (file == "history.json")
        again = encodeList(decodeList<Resume>(bytes));
    else if (file == "offline.json")
        again = encodeList(decodeList<OfflineFile>(bytes));
    else {
        // Stored catalogues are read in one pass too, with their keys as written.
        QVERIFY(replyScanner::catalog(bytes, false));
        // A catalogue is one object holding two lists, so it has its own functions in place of the
        // list helpers.
        again = Catalog::decode(bytes).encode();
    }
    QCOMPARE(again, bytes);
}

// These inputs need not be in the writer's form. They hold values that are easily damaged in
// writing, so the comparison starts from the records and not from the bytes.
void TestModelRecords::storedFormsReadBackEqual_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QByteArray>("bytes");
    // Half a surrogate pair has no valid UTF-8 form. It must be written as an escape, or it would
    // turn into a replacement character on the way to disk.
    QTest::newRow("lone high surrogate in a title") << "watchlist" << QByteArray(R"([{"title":"\ud83cA","fa_title":"\udbff"}])");
    QTest::newRow("lone low surrogate in a genre") << "watchlist" << QByteArray(R"([{"title":"A","genres":["\udfacB"],"sources":[{"provider":"\ud800","id":"1"}]}])");
    QTest::newRow("surrogate pair and control characters") << "watchlist" << QByteArray(R"([{"title":"\ud83c\udfac\u0001\u001f\u007f\u2028"}])");
    // A fragment may contain a further # sign, either as it is or as %23. Both must parse back to
    // an equal URL.
    QTest::newRow("second # in a fragment") << "watchlist" << QByteArray(R"([{"title":"A","posterUrl":"https://i.example/a.jpg#x#y","backdropUrl":"https://i.example/b.jpg#%23"}])");
    // With one decimal these values would become "0.0", which would then read back as no rating,
    // since zero counts as none. The first read has to settle on a result that survives writing.
    QTest::newRow("rating below 0.05") << "watchlist" << QByteArray(R"([{"title":"A","rating":0.049},{"title":"B","rating":"0.01"},{"title":"C","rating":5e-324}])");
    // 0.05 rounds up to "0.1" and can be kept, and 1e300 becomes a text of 301 digits that must
    // still be read as a number.
    QTest::newRow("rating just rounding up") << "watchlist" << QByteArray(R"([{"title":"A","rating":0.05},{"title":"B","rating":1e300}])");
    // The dates lie just inside the limit of 1e11 seconds. The half millisecond at the end of the
    // second one forces a rounding, which must not push the date out of range or shift it on the
    // next round.
    QTest::newRow("history at the date bounds")
        << "history" << QByteArray(R"([{"title":{"title":"\udc00"},"position":0.1,"duration":1e300,"date":99999999999.999},)"
                                   R"({"title":{"title":"A"},"season":1,"episode":2,"position":-0.0,"duration":5,"date":-99999999999.9995}])");
    // The file size is 2^53 + 1, the first whole number a double cannot hold. It survives only if
    // it is read and written as a 64-bit integer.
    QTest::newRow("offline file") << "offline"
                                  << QByteArray(R"([{"id":"0b7e4b9e-7f4c-4a0e-9d7e-2f0a9c3b1d5e","name":"\udc00.mkv","fileExtension":"mkv",)"
                                                R"("added":12345.0004,"fileSize":9007199254740993,"subtitleFileName":"a\ud800.vtt"}])");
}

// The first decoding is taken as the truth; the test then writes it, reads it and writes it again.
void TestModelRecords::storedFormsReadBackEqual()
{
    // Whatever the reader accepts, it reads back unchanged once written: the stored form never
    // loses or alters a value on its way to disk.
    QFETCH(QString, list);
    QFETCH(QByteArray, bytes);
    // The lambda is generic so that titles, history and offline files share one check, with the
    // record type taken from the list passed in.
    const auto check = [&](auto decoded) {
        using T = typename decltype(decoded)::value_type;
        const QByteArray written = encodeList(decoded);
        const QList<T> again = decodeList<T>(written);
        // The sizes are compared first, so the index in the loop below is valid for both lists.
        QCOMPARE(again.size(), decoded.size());
        for (qsizetype i = 0; i < decoded.size(); ++i)
            QVERIFY2(again[i] == decoded[i], written.constData());
        // A second writing must give the same bytes, so saving an unchanged list does not alter
        // its file.
        QCOMPARE(encodeList(again), written);
    };
    if (list == "watchlist")
        check(decodeList<Title>(bytes));
    else if (list == "history")
        check(decodeList<Resume>(bytes));
    else
        check(decodeList<OfflineFile>(bytes));
}

// The accepted range is 1e11 seconds to either side of the reference, bounds included. Near that
// limit neighbouring doubles lie about 0.000015 s apart, far less than a millisecond, so rounding
// finds the right one again.
void TestModelRecords::referenceDatesKeepTheirMilliseconds()
{
    // Dates are read only where a double holds every millisecond.
    for (const double seconds : {1e11, -1e11, 0.0005, -0.0005})
        QVERIFY2(dateFromReferenceSeconds(seconds).isValid(), QByteArray::number(seconds).constData());
    // One second past either bound is already refused, so the limit is exact and not a rough
    // guard.
    for (const double seconds : {1e11 + 1, -1e11 - 1, 1e13, 1e14})
        QVERIFY2(!dateFromReferenceSeconds(seconds).isValid(), QByteArray::number(seconds).constData());
    // Across that range, every millisecond written reads back as the same one.
    const qint64 reference = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 span = 100000000000000LL; // 1e11 s in ms
    // The steps are 50,000,000,000 ms apart, which is a whole number of seconds. The remainder
    // term adds the milliseconds, for example 919 at step 1 and 838 at step 2; without it, no
    // fraction would be tested.
    for (qint64 step = 0; step <= 4000; ++step) {
        // Spread over the range, each with another millisecond part, the bounds included.
        const qint64 ms = step == 4000 ? span : -span + step * (2 * span / 4000) + (step * 7919) % 1000;
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(reference + ms, Qt::UTC);
        // The date goes through the same writer as stored records, so the test covers the digits
        // really put on disk.
        JsonWriter w;
        w.value(date);
        // A bare number is wrapped in a list so that it can be parsed as a JSON document.
        const QDateTime back = dateFromReferenceSeconds(parseArray("[" + w.bytes() + "]").at(0).toDouble());
        QVERIFY2(back == date, w.bytes().constData());
    }
}

// The rows fail at three depths: the text is no JSON, the JSON is no list, and the list holds an
// entry that is no title.
void TestModelRecords::storedListsFailAsAWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not JSON") << QByteArray("[{\"title\":");
    QTest::newRow("not a list") << QByteArray(R"({"title":"A"})");
    // The good first title must not be returned alone. A shortened list, once saved, would replace
    // the full one.
    QTest::newRow("one untitled") << QByteArray(R"([{"title":"A"},{"type":"movie"}])");
}

void TestModelRecords::storedListsFailAsAWhole()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!decodes([&] { decodeList<Title>(bytes); }));
    // An empty list is a valid result and must stay distinct from a failure.
    QCOMPARE(decodeList<Title>("[]").size(), 0);
}

QTEST_GUILESS_MAIN(TestModelRecords)
#include "tst_model_records.moc"
