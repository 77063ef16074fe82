// Download records: the strict journal form, the values derived from a record, its files and the
// order of lists.
#include "DownloadFixtures.h"

#include <QJsonArray>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::testing;

// Feeds records and altered journal objects through DownloadRecord's encoding, decoding and
// derived values. The decoding cases start from one complete record: a row carries a function that
// changes its JSON object, and the test applies it to a fresh copy and sees whether decoding
// accepts the result. The progress cases swap size, range support and segments in that same
// record. No test relies on state left by another.
Q_DECLARE_METATYPE(std::function<void(QJsonObject &)>)

namespace {

using Edit = std::function<void(QJsonObject &)>;

// The lambda keeps the pointer, not the text, and runs later than the row is made, so pass a
// string literal or something else that lives as long as the table.
Edit without(const char *key)
{
    return [key](QJsonObject &o) { o.remove(QLatin1String(key)); };
}
Edit withValue(const char *key, QJsonValue value)
{
    return [key, value](QJsonObject &o) { o.insert(QLatin1String(key), value); };
}
// toObject() hands out a copy, so the edited variant has to be put back with insert; without that
// the row would test an unchanged record.
Edit inVariant(Edit edit)
{
    return [edit](QJsonObject &o) {
        QJsonObject v = o.value(QLatin1String("variant")).toObject();
        edit(v);
        o.insert(QLatin1String("variant"), v);
    };
}
// Segment and array are both copies and go back inner first. The record needs at least one
// segment, since position 0 is replaced.
Edit inFirstSegment(Edit edit)
{
    return [edit](QJsonObject &o) {
        QJsonArray segments = o.value(QLatin1String("segments")).toArray();
        QJsonObject s = segments.at(0).toObject();
        edit(s);
        segments.replace(0, s);
        o.insert(QLatin1String("segments"), segments);
    };
}

// Turns a refusal into an empty optional so that one test can handle accepted and refused rows.
// DecodingError alone is caught: another exception type escapes and does not pass for a refusal.
std::optional<DownloadRecord> decode(const QJsonObject &o)
{
    try {
        return DownloadRecord::fromJson(o);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

DownloadRecord sized(std::optional<qint64> total, bool ranges, QList<DownloadSegment> segments)
{
    DownloadRecord r = fullRecord();
    r.totalBytes = total;
    r.acceptRanges = ranges;
    r.segments = std::move(segments);
    return r;
}

constexpr qint64 MiB = 1024 * 1024;

} // namespace

class TestDownloadRecords : public QObject {
    Q_OBJECT

private slots:
    void journalObjects_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("decodes");
        // Which optional field comes back absent (empty: none checked).
        QTest::addColumn<QString>("absent");

        for (const char *key : {"id", "titleId", "title", "kind", "sources", "variant", "state", "acceptRanges",
                                "segments", "createdAt", "updatedAt"}) {
            QTest::addRow("missing %s", key) << without(key) << false << QString();
            QTest::addRow("null %s", key) << withValue(key, QJsonValue::Null) << false << QString();
        }
        for (const char *key : {"clipId", "provider", "quality", "format", "label", "dubbed"})
            QTest::addRow("variant missing %s", key) << inVariant(without(key)) << false << QString();
        for (const char *key : {"index", "start", "end", "current", "active"})
            QTest::addRow("segment missing %s", key) << inFirstSegment(without(key)) << false << QString();

        // Optional fields: missing and null both mean absent. The key goes into the third column
        // too, so the test can look for it in the record once it is written back.
        for (const char *key : {"faTitle", "year", "imdbId", "posterUrl", "posterFileName", "totalBytes", "etag",
                                "lastModified", "completedAt", "errorMessage", "subtitleFileName"}) {
            QTest::addRow("missing %s", key) << without(key) << true << QString::fromLatin1(key);
            QTest::addRow("null %s", key) << withValue(key, QJsonValue::Null) << true << QString::fromLatin1(key);
        }
        QTest::newRow("variant without season") << inVariant(without("season")) << true << QStringLiteral("season");
        QTest::newRow("variant null episode") << inVariant(withValue("episode", QJsonValue::Null)) << true
                                              << QStringLiteral("episode");

        // Types are strict: text is not parsed into a number, 1.5 is not cut down to 1, and 1 does
        // not stand for true.
        QTest::newRow("start as text") << inFirstSegment(withValue("start", QStringLiteral("0"))) << false << QString();
        QTest::newRow("index 1.5") << inFirstSegment(withValue("index", 1.5)) << false << QString();
        QTest::newRow("totalBytes 1.5") << withValue("totalBytes", 1.5) << false << QString();
        QTest::newRow("season 1.5") << inVariant(withValue("season", 1.5)) << false << QString();
        QTest::newRow("active as 1") << inFirstSegment(withValue("active", 1)) << false << QString();
        QTest::newRow("state Paused") << withValue("state", QStringLiteral("Paused")) << false << QString();
        // Refused because this is the enumerator's name in the code; the stored text is
        // waiting_network, as the round-trip test shows.
        QTest::newRow("state waitingNetwork") << withValue("state", QStringLiteral("waitingNetwork")) << false
                                              << QString();
        QTest::newRow("kind film") << withValue("kind", QStringLiteral("film")) << false << QString();
        QTest::newRow("id not a UUID") << withValue("id", QStringLiteral("not-a-uuid")) << false << QString();
        // QUuid's own parser takes the form with braces, so the decoder needs a check beyond it.
        QTest::newRow("id with braces") << withValue("id", QStringLiteral("{6F1A2B3C-4D5E-4F60-8172-839405A6B7C8}"))
                                        << false << QString();
        QTest::newRow("date without time") << withValue("createdAt", QStringLiteral("2025-03-01")) << false
                                           << QString();
        QTest::newRow("date as a number") << withValue("updatedAt", 762546245) << false << QString();
        QTest::newRow("date out of range") << withValue("createdAt", QStringLiteral("2025-02-30T10:00:00Z")) << false
                                           << QString();
        // The text itself is a valid date, but in UTC it becomes one hour later,
        // 10000-01-01T00:30, whose year no longer fits four digits.
        QTest::newRow("offset moving a date past 9999") << withValue("createdAt", QStringLiteral("9999-12-31T23:30:00-01:00"))
                                                        << false << QString();
        // The same at the other end: one hour earlier is 23:30 on the last day before year 0001.
        // completedAt is optional, yet a present value that is wrong still fails the whole record.
        QTest::newRow("offset moving a date before 0001") << withValue("completedAt", QStringLiteral("0001-01-01T00:30:00+01:00"))
                                                          << false << QString();
        QTest::newRow("optional date wrong") << withValue("completedAt", QStringLiteral("yesterday")) << false
                                             << QString();
        QTest::newRow("url with a space") << withValue("posterUrl", QStringLiteral("https://a b/")) << false
                                          << QString();
        QTest::newRow("optional of wrong type") << withValue("etag", 3) << false << QString();
        QTest::newRow("sources not objects") << withValue("sources", QJsonArray{1}) << false << QString();
        QTest::newRow("segments not a list") << withValue("segments", QJsonObject()) << false << QString();
        // 21:34:05 at +03:30 is 18:04:05 UTC, the full record's own createdAt, which is why the
        // test can compare it with the unedited value.
        QTest::newRow("date with an offset")
            << withValue("createdAt", QStringLiteral("2025-03-01T21:34:05+03:30")) << true << QString();
        QTest::newRow("extra keys ignored") << withValue("future", QJsonObject{{"x", 1}}) << true << QString();
        QTest::newRow("lower-case id") << withValue("id", QStringLiteral("6f1a2b3c-4d5e-4f60-8172-839405a6b7c8"))
                                       << true << QString();
    }

    // Refused rows end after the has_value check. In accepted rows id and createdAt have to equal
    // the originals even where the row changed their spelling, as with the lower-case id.
    void journalObjects()
    {
        QFETCH(Edit, edit);
        QFETCH(bool, decodes);
        QFETCH(QString, absent);
        QJsonObject o = journalObject(fullRecord());
        edit(o);
        const auto record = decode(o);
        QCOMPARE(record.has_value(), decodes);
        if (!record)
            return;
        const DownloadRecord full = fullRecord();
        QCOMPARE(record->id, full.id);
        QCOMPARE(record->createdAt, full.createdAt);
        const QJsonObject back = journalObject(*record);
        if (!absent.isEmpty()) {
            // The key may belong to the record or to its variant, so both levels are searched. The
            // search for null covers the whole text, so no title or other value in the fixture may
            // hold that word.
            QVERIFY(!back.contains(absent) && !back.value(QStringLiteral("variant")).toObject().contains(absent));
            // Absent optionals are left out, never written as null.
            QVERIFY(!record->journalBytes().contains("null"));
        }
        QVERIFY(!back.contains(QStringLiteral("future")));
    }

    void writtenRecordRoundTrips()
    {
        const DownloadRecord r = fullRecord();
        const QByteArray bytes = r.journalBytes();
        const DownloadRecord back = DownloadRecord::fromJournalBytes(bytes);
        QCOMPARE(back, r);
        // Equal bytes, not just an equal record: writing an unchanged record again has to give the
        // same key order and spelling.
        QCOMPARE(back.journalBytes(), bytes);
        // The journal's own forms: upper-case id, ISO dates with "Z", the stored state text.
        const QJsonObject o = journalObject(r);
        QCOMPARE(o.value(QStringLiteral("id")).toString(), QStringLiteral("6F1A2B3C-4D5E-4F60-8172-839405A6B7C8"));
        QCOMPARE(o.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2025-03-01T18:04:05Z"));
        QVERIFY(!bytes.contains('\n'));

        DownloadRecord waiting = r;
        waiting.state = DownloadState::waitingNetwork;
        waiting.createdAt = utc("2025-03-01T18:04:05.750Z");
        const QJsonObject w = journalObject(waiting);
        QCOMPARE(w.value(QStringLiteral("state")).toString(), QStringLiteral("waiting_network"));
        // Sub-second parts are dropped on writing.
        QCOMPARE(w.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2025-03-01T18:04:05Z"));
    }

    // Cutting a good journal at several lengths imitates a file whose writing broke off; losing
    // just the closing brace has to be enough to fail. The next three rows are valid JSON of the
    // wrong form. The last one is fixed bytes, so a failure can be repeated.
    void garbageBytesFailCleanly_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = fullRecord().journalBytes();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut early") << good.left(10);
        QTest::newRow("cut midway") << good.left(good.size() / 2);
        QTest::newRow("cut before the end") << good.left(good.size() - 1);
        QTest::newRow("an array") << QByteArray("[1,2,3]");
        QTest::newRow("a number") << QByteArray("42");
        QTest::newRow("another object") << QByteArray(R"({"name":"x","fileExtension":"mkv"})");
        QTest::newRow("random") << QByteArray::fromHex("8badf00ddeadbeef00ff7f2210");
    }

    void garbageBytesFailCleanly()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(DecodingError, DownloadRecord::fromJournalBytes(bytes));
    }

    // A segment is written as index, start, end, current, active. Start and end are inclusive file
    // offsets, and current is the offset of the next byte to fetch rather than a count: {1, w, 2 *
    // w - 1, w} has nothing yet, while {0, 0, w - 1, w} is full. Slots are shares of the file and
    // need not match the segments.
    void fractionAndSlots_data()
    {
        QTest::addColumn<DownloadRecord>("record");
        QTest::addColumn<QList<double>>("fills");
        QTest::addColumn<double>("fraction"); // -1: absent

        const qint64 ten = 10 * MiB;
        const qint64 w = ten / 3; // 3,495,253; the last slot takes one byte more
        QTest::newRow("no size") << sized(std::nullopt, true, {{0, 0, -1, 500, false}}) << QList<double>{} << -1.0;
        QTest::newRow("size 0") << sized(0, true, {}) << QList<double>{} << -1.0;
        QTest::newRow("10 MiB in 3, first slot full")
            << sized(ten, true, {{0, 0, w - 1, w, false}, {1, w, 2 * w - 1, w, false}, {2, 2 * w, ten - 1, 2 * w, false}})
            << QList<double>{1.0, 0.0, 0.0} << double(w) / double(ten);
        // The last slot runs from 2 * w to ten - 1 and holds w + 1 = 3,495,254 bytes. With w of
        // them present it is one byte short of full; dividing by w would show 1.
        QTest::newRow("10 MiB, last slot's extra byte")
            << sized(ten, true, {{0, 0, 2 * w - 1, 0, false}, {1, 2 * w, ten - 1, 2 * w + w, false}})
            << QList<double>{0.0, 0.0, double(w) / double(w + 1)} << double(w) / double(ten);
        // The first segment has fetched w + w / 2 = 3,495,253 + 1,747,626 = 5,242,879 bytes. These
        // fill slot 0 and reach w / 2 bytes into slot 1, so one segment feeds two slots.
        QTest::newRow("a segment over two slots")
            << sized(ten, true, {{0, 0, ten / 2, w + w / 2, false}, {1, ten / 2 + 1, ten - 1, ten / 2 + 1, false}})
            << QList<double>{1.0, double(w / 2) / double(w), 0.0} << double(w + w / 2) / double(ten);
        // Progress runs up to current even past the segment's end at w - 1: the 10 bytes beyond it
        // count in slot 1 and in the fraction, while slot 0 stays at 1.
        QTest::newRow("current beyond end is held to 1")
            << sized(ten, true, {{0, 0, w - 1, w + 10, false}, {1, w + 10, ten - 1, w + 10, false}})
            << QList<double>{1.0, 10.0 / double(w), 0.0} << double(w + 10) / double(ten);
        QTest::newRow("16 MiB shows 4") << sized(16 * MiB, true, {{0, 0, 8 * MiB - 1, 0, false}, {1, 8 * MiB, 16 * MiB - 1, 8 * MiB, false}})
                                        << QList<double>{0.0, 0.0, 0.0, 0.0} << 0.0;
        QTest::newRow("30 MiB shows 5") << sized(30 * MiB, true, {{0, 0, 15 * MiB - 1, 15 * MiB, false}, {1, 15 * MiB, 30 * MiB - 1, 30 * MiB, false}})
                                        << QList<double>{1.0, 1.0, 1.0, 1.0, 1.0} << 1.0;
        // A single segment gives one slot, even at the size that shows five above. The small file
        // and the one without ranges also get one slot despite their two segments: 1 of 5 MiB
        // gives 0.2.
        QTest::newRow("30 MiB in one segment") << sized(30 * MiB, true, {{0, 0, 30 * MiB - 1, 15 * MiB, false}})
                                               << QList<double>{0.5} << 0.5;
        QTest::newRow("5 MiB") << sized(5 * MiB, true, {{0, 0, MiB - 1, MiB, false}, {1, MiB, 5 * MiB - 1, MiB, false}})
                               << QList<double>{0.2} << 0.2;
        QTest::newRow("no ranges") << sized(ten, false, {{0, 0, w - 1, w / 2, false}, {1, w, ten - 1, w, false}})
                                   << QList<double>{double(w / 2) / double(ten)} << double(w / 2) / double(ten);
        QTest::newRow("empty segment counts nothing")
            << sized(ten, true, {{0, 0, w - 1, 0, false}, {1, w, ten - 1, w, false}}) << QList<double>{0.0, 0.0, 0.0} << 0.0;
    }

    // The slot count is checked before the loop indexes the expected list. Values are compared
    // within 1e-9 because quotients such as w / ten have no exact double.
    void fractionAndSlots()
    {
        QFETCH(DownloadRecord, record);
        QFETCH(QList<double>, fills);
        QFETCH(double, fraction);
        const QList<double> got = record.slotProgress();
        QCOMPARE(got.size(), fills.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            QVERIFY2(qAbs(got[i] - fills[i]) < 1e-9, qPrintable(QStringLiteral("slot %1: %2").arg(i).arg(got[i])));
        if (fraction < 0)
            QVERIFY(!record.fraction());
        else
            QVERIFY(qAbs(*record.fraction() - fraction) < 1e-9);
    }

    void episodeBadges_data()
    {
        QTest::addColumn<std::optional<int>>("season");
        QTest::addColumn<std::optional<int>>("episode");
        QTest::addColumn<QString>("badge");
        QTest::newRow("film") << std::optional<int>() << std::optional<int>() << QString();
        QTest::newRow("season only") << std::optional<int>(1) << std::optional<int>() << QString();
        QTest::newRow("s1e12") << std::optional<int>(1) << std::optional<int>(12) << QStringLiteral("فصل 1 · قسمت 12");
        QTest::newRow("s2e5") << std::optional<int>(2) << std::optional<int>(5) << QStringLiteral("فصل 2 · قسمت 5");
    }

    void episodeBadges()
    {
        QFETCH(std::optional<int>, season);
        QFETCH(std::optional<int>, episode);
        QFETCH(QString, badge);
        DownloadRecord r = fullRecord();
        r.variant.season = season;
        r.variant.episode = episode;
        QCOMPARE(r.episodeBadge().value_or(QString()), badge);
        QCOMPARE(r.episodeBadge().has_value(), !badge.isEmpty());
    }

    void snapshotsCompareTelemetry()
    {
        DownloadItemSnapshot a{fullRecord(), {}};
        DownloadItemSnapshot b = a;
        QCOMPARE(a, b);
        b.telemetry.speedBytesPerSec = 1024;
        QVERIFY(!(a == b));
        b = a;
        b.record.segments[0].current += 1;
        QVERIFY(!(a == b));
        // The properties the shell reads.
        const QMetaObject &meta = DownloadItemSnapshot::staticMetaObject;
        QCOMPARE(meta.property(meta.indexOfProperty("state")).readOnGadget(&a).toString(), QStringLiteral("downloading"));
        QCOMPARE(meta.property(meta.indexOfProperty("id")).readOnGadget(&a).toUuid(), a.record.id);
    }

    void filesAreNamedByTheId()
    {
        // File names use the id in lower case, while the journal stores it in upper case. On a
        // case-sensitive file system the two spellings would be different files.
        const DownloadRecord r = fullRecord();
        const QString folder = QStringLiteral("/data/Mirvelta/Offline");
        QCOMPARE(r.journalURL(folder), folder + QStringLiteral("/6f1a2b3c-4d5e-4f60-8172-839405a6b7c8.dl.json"));
        QCOMPARE(r.partURL(folder), folder + QStringLiteral("/6f1a2b3c-4d5e-4f60-8172-839405a6b7c8.part"));
        QCOMPARE(r.finalVideoPath(folder).value_or(QString()),
                 folder + QStringLiteral("/6f1a2b3c-4d5e-4f60-8172-839405a6b7c8.mkv"));
        QCOMPARE(r.posterPath(folder).value_or(QString()), folder + u'/' + r.fileStem() + QStringLiteral(".jpg"));
    }

    // These names can come from a journal on disk. Joined to the offline folder they could name
    // the folder or its parent, climb out of it, or hold a zero character at which C file
    // functions stop reading.
    void unsafeStoredNamesGiveNoPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << QStringLiteral("..");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("climbs out") << QStringLiteral("../../.bashrc");
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd");
        QTest::newRow("backslash") << QStringLiteral("a\\b.jpg");
        QTest::newRow("empty") << QString();
        QTest::newRow("nul") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral(".jpg");
    }

    void unsafeStoredNamesGiveNoPath()
    {
        QFETCH(QString, name);
        DownloadRecord r = fullRecord();
        r.posterFileName = name;
        r.subtitleFileName = name;
        r.variant.format = name;
        QVERIFY(!r.posterPath());
        QVERIFY(!r.subtitlePath());
        QVERIFY(!r.finalVideoPath());
        // The stored values themselves round-trip unchanged.
        const DownloadRecord back = DownloadRecord::fromJournalBytes(r.journalBytes());
        QCOMPARE(back.posterFileName, r.posterFileName);
        QCOMPARE(back.variant.format, name);
    }

    // The first and third records share the January date and must keep their order, which an
    // unstable sort would not promise. Their ids are the one thing that tells them apart.
    void newestFirstIsStable()
    {
        QList<DownloadRecord> list;
        for (const char *date : {"2025-01-01T00:00:00Z", "2025-03-01T00:00:00Z", "2025-01-01T00:00:00Z",
                                 "2025-02-01T00:00:00Z"}) {
            DownloadRecord r = fullRecord(QUuid::createUuid());
            r.createdAt = utc(date);
            list.append(r);
        }
        const QUuid firstOld = list[0].id, secondOld = list[2].id;
        sortNewestFirst(list);
        QCOMPARE(list[0].createdAt, utc("2025-03-01T00:00:00Z"));
        QCOMPARE(list[1].createdAt, utc("2025-02-01T00:00:00Z"));
        QCOMPARE(list[2].id, firstOld);
        QCOMPARE(list[3].id, secondOld);
    }
};

QTEST_GUILESS_MAIN(TestDownloadRecords)
#include "tst_download_records.moc"
