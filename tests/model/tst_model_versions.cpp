// Edition, quality rank, requested height, technical line and the two orders of versions.
#include "Model.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

using namespace mirvelta;

namespace {

// Builds a version with just the fields these tests look at. Without a dubbed argument the service
// has given no answer, and the edition must be worked out from the label.
Variant variant(const QString &quality, const QString &label, std::optional<bool> dubbed = std::nullopt,
                const QString &format = QStringLiteral("mkv"))
{
    Variant v;
    // The label doubles as the id, so versions built here are told apart by their labels.
    v.id = label;
    v.provider = QStringLiteral("p");
    v.quality = quality;
    v.format = format;
    v.label = label;
    v.dubbed = dubbed;
    return v;
}

// Reduces a list to its ids in order, so that a sorted result can be compared with one short list
// and a failure is easy to read.
QStringList ids(const QList<Variant> &variants)
{
    QStringList out;
    for (const Variant &v : variants)
        out << v.id;
    return out;
}

QList<Variant> fixtureVariants()
{
    // MODEL_DATA_DIR must be defined by the build as a quoted string, since it is joined to the
    // file name as adjacent literals at compile time.
    QFile f(QStringLiteral(MODEL_DATA_DIR "/versions_reply.json"));
    // QVERIFY cannot be used here because it returns without a value, which a function with a
    // result does not allow. Stopping the program also prevents a missing file from passing as an
    // empty list.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture");
    // The order matters: the JSON is parsed, its keys go through convertFromSnakeCase, and
    // Versions::fromJson then reads the converted object.
    return Versions::fromJson(convertFromSnakeCase(QJsonDocument::fromJson(f.readAll()).object())).variants;
}

} // namespace

// The dubbed column needs three states: true, false and no answer from the service. A plain bool
// could not express the third.
Q_DECLARE_METATYPE(std::optional<bool>)

class TestModelVersions : public QObject {
    Q_OBJECT
private slots:
    void edition_data();
    void edition();
    void qualityRankAndHeight_data();
    void qualityRankAndHeight();
    void encodingFlags_data();
    void encodingFlags();
    void technicalLabel_data();
    void technicalLabel();
    void ordersOnAMixedList();
    void rankDecidesListButLightnessDecidesPlayback();
    void equalVersionsTieBothWays();
    void releaseAudioTexts();
};

// The service's flag decides when there is one; otherwise the label is searched for a dubbing word
// in Latin or Persian script.
void TestModelVersions::edition_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<std::optional<bool>>("dubbed");
    QTest::addColumn<QString>("edition");
    // The label says "Dubbed" but the flag says false, and the flag wins.
    QTest::newRow("service says original") << "Film.2020.Dubbed.720p" << std::optional<bool>(false) << "original";
    QTest::newRow("service says dubbed") << "Film.2020.720p" << std::optional<bool>(true) << "dubbed";
    QTest::newRow("DUBBED word") << "Film.2020.DUBBED.720p" << std::optional<bool>() << "dubbed";
    QTest::newRow("Dub word") << "Film.Dub.1080p" << std::optional<bool>() << "dubbed";
    // "dub" has to stand alone as a word. Here the letters after it rule it out, and in the next
    // row, "Redub", the letters before it do.
    QTest::newRow("dub inside a word") << "Film.Dubai.2020" << std::optional<bool>() << "original";
    QTest::newRow("dub after a letter") << "Film.Redub.2020" << std::optional<bool>() << "original";
    // A digit directly before the word also blocks the match, so "2020dub" does not count.
    QTest::newRow("dub after a digit") << "Film.2020dub" << std::optional<bool>() << "original";
    // An underscore does count as a word edge. In a regular expression \b would not do, since it
    // treats the underscore as part of a word and would miss "_dub_".
    QTest::newRow("dub_ with underscore") << "Film_dub_720p" << std::optional<bool>() << "dubbed";
    QTest::newRow("Persian word") << QString::fromUtf8("فیلم دوبله فارسی") << std::optional<bool>() << "dubbed";
    QTest::newRow("Persian word glued") << QString::fromUtf8("Film.2020.دوبله.720p") << std::optional<bool>() << "dubbed";
    QTest::newRow("plain") << "Film.2020.1080p" << std::optional<bool>() << "original";
}

void TestModelVersions::edition()
{
    QFETCH(QString, label);
    QFETCH(std::optional<bool>, dubbed);
    QFETCH(QString, edition);
    QCOMPARE(releaseAudioText(variant("1080p", label, dubbed).edition()), edition);
}

// Rank and height follow separate rules. Rank 0 is the best, 1 is exactly 720p and 2 is the rest;
// the height is one of 480, 720 or 1080.
void TestModelVersions::qualityRankAndHeight_data()
{
    QTest::addColumn<QString>("quality");
    QTest::addColumn<int>("rank");
    QTest::addColumn<int>("height");
    QTest::newRow("1080P spaced") << " 1080P\n" << 0 << 1080;
    QTest::newRow("4K") << "4K" << 0 << 1080;
    QTest::newRow("2160p") << "2160p" << 0 << 1080;
    // An unknown quality is taken as the best: empty or blank text gets rank 0 and height 1080,
    // while unreadable text such as "HD" gets rank 2 and height 720.
    QTest::newRow("empty") << "" << 0 << 1080;
    QTest::newRow("blank") << "   " << 0 << 1080;
    QTest::newRow("720p") << "720p" << 1 << 720;
    // The rank wants the full text "720p", but the height is read from the number, so a missing
    // "p" lowers the rank and leaves the height alone.
    QTest::newRow("720 without p") << "720" << 2 << 720;
    // 1440 is capped at a height of 1080, yet the rank stays 2 because the text is not among the
    // names that earn rank 0, as "2160p" is.
    QTest::newRow("1440p") << "1440p" << 2 << 1080;
    QTest::newRow("480p") << "480p" << 2 << 480;
    // Heights below 1080 other than 480 become 720, even when that is more than the number says:
    // 576 and 360 both give 720.
    QTest::newRow("576p") << "576p" << 2 << 720;
    QTest::newRow("360p") << "360p" << 2 << 720;
    QTest::newRow("HD") << "HD" << 2 << 720;
    QTest::newRow("signed") << "+480p" << 2 << 480;
    QTest::newRow("p only") << "p" << 2 << 720;
    // The number does not fit an integer. It must be handled like text without a number, giving
    // 720, and not like a very large height, which would give 1080.
    QTest::newRow("huge number") << "99999999999999999999p" << 2 << 720;
    // The height comes out as if the "p" were taken away wherever it stands, leaving 1080; the
    // rank still sees an unknown name.
    QTest::newRow("p inside") << "10p80" << 2 << 1080;
}

void TestModelVersions::qualityRankAndHeight()
{
    QFETCH(QString, quality);
    QFETCH(int, rank);
    QFETCH(int, height);
    const Variant v = variant(quality, "x");
    QCOMPARE(v.qualityRank(), rank);
    QCOMPARE(v.outputHeight(), height);
}

// Both flags are read from the label alone. The rows that expect false hold near misses, where the
// tag is part of a longer word or number.
void TestModelVersions::encodingFlags_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("heavy");
    QTest::addColumn<bool>("hardSubbed");
    QTest::newRow("x265") << "Film.1080p.x265" << true << false;
    QTest::newRow("H.265") << "Film.1080p.H.265" << true << false;
    QTest::newRow("HEVC") << "Film.HEVC.mkv" << true << false;
    QTest::newRow("10-bit") << "Film.10-bit" << true << false;
    QTest::newRow("10 bit spaced") << "Film 10 bit" << true << false;
    // In "210bit" the text "10bit" follows another digit, so it is part of a larger number and
    // must not count as ten-bit video.
    QTest::newRow("10bit glued to digit") << "Film.210bit" << false << false;
    QTest::newRow("AV1") << "Film.AV1.mp4" << true << false;
    QTest::newRow("AV1 inside word") << "Film.xav1" << false << false;
    QTest::newRow("x264") << "Film.x264" << false << false;
    QTest::newRow("HardSub") << "Film.720p.HardSub" << false << true;
    QTest::newRow("Hard.Subbed") << "Film.Hard.Subbed.720p" << false << true;
    QTest::newRow("hard subs") << "Film hard subs" << false << true;
    // The word may end in "sub", "subs" or "subbed", but a longer ending such as "subbing" is no
    // match.
    QTest::newRow("hardsubbing") << "Film.hardsubbing" << false << false;
    QTest::newRow("Persian hard-sub word") << QString::fromUtf8("Film زیرنویس چسبیده") << false << true;
}

void TestModelVersions::encodingFlags()
{
    QFETCH(QString, label);
    QFETCH(bool, heavy);
    QFETCH(bool, hardSubbed);
    const Variant v = variant("1080p", label);
    QCOMPARE(v.isHeavy(), heavy);
    QCOMPARE(v.isHardSubbed(), hardSubbed);
}

// The line lists source, codec, bit depth, release group and format in that order, joined by a
// middle dot. Parts that are not found are left out, so a plain label yields just the format in
// capitals.
void TestModelVersions::technicalLabel_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("line");
    const QString d = QStringLiteral(" \u00B7 ");
    QTest::newRow("full") << "Movie.2023.1080p.BluRay.x265.10bit.mkv" << "mkv"
                          << "Blu-ray" + d + "HEVC" + d + "10-bit" + d + "MKV";
    QTest::newRow("web-dl") << "WEB-DL 720p" << "mp4" << "WEB-DL" + d + "MP4";
    QTest::newRow("none") << "Some release" << "mp4" << "MP4";
    // technicalLabel is stricter than isHeavy: "10-bit" with a hyphen gives no depth tag here,
    // though encodingFlags expects the same spelling to count as heavy. The dotted "h.265" in the
    // next row behaves likewise.
    QTest::newRow("hyphenated depth") << "Film.10-bit.WEBRip" << "mkv" << "WEBRip" + d + "MKV";
    QTest::newRow("dotted h.265 no codec tag") << "Film.HDTV.h.265" << "mkv" << "HDTV" + d + "MKV";
    // Tags appear in their display spelling and not as the label has them: "web-dl" becomes
    // "WEB-DL" and "pahe" becomes "Pahe".
    QTest::newRow("group as written") << "film.2020.web-dl.h264-pahe" << "mp4" << "WEB-DL" + d + "H.264" + d + "Pahe" + d + "MP4";
    // Just one group is shown. When a label names two, the order of the group table decides, so
    // YIFY wins although Tigole comes first in the label.
    QTest::newRow("first group in table order") << "Film.Tigole.YIFY" << "mp4" << "YIFY" + d + "MP4";
    QTest::newRow("av1") << "Film.AV1" << "webm" << "AV1" + d + "WEBM";
}

void TestModelVersions::technicalLabel()
{
    QFETCH(QString, label);
    QFETCH(QString, format);
    QFETCH(QString, line);
    QCOMPARE(variant("1080p", label, std::nullopt, format).technicalLabel(), line);
}

void TestModelVersions::ordersOnAMixedList()
{
    const QList<Variant> variants = fixtureVariants();
    // The two orders share their first three entries and then part: v2 and v6 move ahead of v3 and
    // v1 for playback, though v6 is last in the list order.
    QCOMPARE(ids(Variant::sortedForList(variants)), QStringList({"v4", "v7", "v5", "v3", "v1", "v2", "v8", "v6"}));
    QCOMPARE(ids(Variant::sortedForPlayback(variants)), QStringList({"v4", "v7", "v5", "v2", "v6", "v3", "v1", "v8"}));

    // Ties keep the order they came in, whatever it was.
    QList<Variant> reversed(variants.rbegin(), variants.rend());
    // Turning the input round swaps v4 and v7 and nothing else, so these two are the tied pair.
    // Both sorts must be stable, or the order of equal versions would be left to chance.
    QCOMPARE(ids(Variant::sortedForList(reversed)), QStringList({"v7", "v4", "v5", "v3", "v1", "v2", "v8", "v6"}));
    QCOMPARE(ids(Variant::sortedForPlayback(reversed)), QStringList({"v7", "v4", "v5", "v2", "v6", "v3", "v1", "v8"}));

    QCOMPARE(variants[4].edition(), ReleaseAudio::dubbed);
    QCOMPARE(variants[5].edition(), ReleaseAudio::dubbed);
    QCOMPARE(variants[7].edition(), ReleaseAudio::original);
}

void TestModelVersions::rankDecidesListButLightnessDecidesPlayback()
{
    // The first has the better rank (0 against 1) but a heavy codec. The list puts rank first,
    // while playback prefers the version that is easier to decode, even at 720p.
    const Variant hevc1080 = variant("1080p", "Film.1080p.HEVC");
    const Variant x264720 = variant("720p", "Film.720p.x264");
    QVERIFY(Variant::listOrder(hevc1080, x264720));
    QVERIFY(!Variant::listOrder(x264720, hevc1080));
    QVERIFY(Variant::defaultPlaybackOrder(x264720, hevc1080));
    QVERIFY(!Variant::defaultPlaybackOrder(hevc1080, x264720));

    // With equal rank and neither one heavy, burnt-in subtitles decide, and they put a version
    // behind in both orders.
    const Variant clean = variant("1080p", "Film.1080p");
    const Variant hard = variant("1080p", "Film.1080p.HardSub");
    QVERIFY(Variant::listOrder(clean, hard) && !Variant::listOrder(hard, clean));
    QVERIFY(Variant::defaultPlaybackOrder(clean, hard) && !Variant::defaultPlaybackOrder(hard, clean));
}

void TestModelVersions::equalVersionsTieBothWays()
{
    // The two differ in dubbing, label and format but tie: " 4k " is trimmed and has the same rank
    // 0 as "1080p". Neither order may look at the other three differences.
    const Variant a = variant("1080p", "A.1080p", true);
    const Variant b = variant(" 4k ", "B.4k", false, "mp4");
    QVERIFY(!Variant::listOrder(a, b) && !Variant::listOrder(b, a));
    QVERIFY(!Variant::defaultPlaybackOrder(a, b) && !Variant::defaultPlaybackOrder(b, a));
    // A version must not come before itself. The standard sort functions require such a strict
    // order, and one that uses "less or equal" breaks them.
    QVERIFY(!Variant::listOrder(a, a));
}

void TestModelVersions::releaseAudioTexts()
{
    QCOMPARE(mirvelta::releaseAudioText(ReleaseAudio::original), QString("original"));
    QCOMPARE(releaseAudioFromText("dubbed"), ReleaseAudio::dubbed);
    // Reading the text back is case-sensitive, unlike the search for dubbing words in a label.
    QCOMPARE(releaseAudioFromText("Dubbed"), std::nullopt);
    QCOMPARE(std::size(allReleaseAudios), size_t(2));
    QCOMPARE(allReleaseAudios[0], ReleaseAudio::original);
}

QTEST_GUILESS_MAIN(TestModelVersions)
#include "tst_model_versions.moc"
