/*
 * Turns download records into journal JSON and back, and derives from a record its progress
 * figures, file paths and consistency checks. Writing goes from journalBytes through the writeJson
 * methods; reading goes from fromJournalBytes through the fromJson methods and the small field
 * helpers, where a value that does not fit ends the decoding. Decoding checks form only: whether
 * the segments make sense together is a separate question for segmentsDescribeFile, to be asked
 * before resuming from them. The arithmetic on stored positions therefore has to cope with values
 * that fit the type but not the file.
 */
#include "DownloadRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace mirvelta {

namespace {

constexpr qint64 kMaxInt64 = std::numeric_limits<qint64>::max();
constexpr qint64 kMinInt64 = std::numeric_limits<qint64>::min();

qint64 int64Field(const StrictObject &o, const QString &key)
{
    // The full signed range is accepted because -1 is a legitimate segment end. Reading *i below
    // relies on fail() leaving by an exception.
    auto i = integralValue(o.required(key), kMinInt64, kMaxInt64);
    if (!i)
        o.fail(key, "an integer");
    return *i;
}

QDateTime dateField(const StrictObject &o, const QString &key)
{
    auto date = journalDateFromText(o.string(key));
    if (!date)
        o.fail(key, "an ISO 8601 date-time");
    return *date;
}

std::optional<QDateTime> optionalDateField(const StrictObject &o, const QString &key)
{
    // Only a missing key counts as absent; a key that is present with a malformed date still fails
    // the whole record.
    if (!o.has(key))
        return std::nullopt;
    return dateField(o, key);
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // Overflow needs two operands of the same sign, so the sign of b alone tells which limit was
    // passed: the maximum plus 1 stays at the maximum.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? kMaxInt64 : kMinInt64;
    return sum;
}

double clampedUnit(double v) { return std::clamp(v, 0.0, 1.0); }

} // namespace

// These words are the stored form, so changing one makes journals already written with it
// unreadable.
QString downloadStateText(DownloadState state)
{
    switch (state) {
    case DownloadState::queued: return QStringLiteral("queued");
    case DownloadState::probing: return QStringLiteral("probing");
    case DownloadState::downloading: return QStringLiteral("downloading");
    case DownloadState::paused: return QStringLiteral("paused");
    case DownloadState::waitingNetwork: return QStringLiteral("waiting_network");
    case DownloadState::reconnecting: return QStringLiteral("reconnecting");
    case DownloadState::completed: return QStringLiteral("completed");
    case DownloadState::failed: return QStringLiteral("failed");
    }
    return {};
}

std::optional<DownloadState> downloadStateFromText(const QString &text)
{
    // The reverse lookup goes through downloadStateText, which keeps the spellings in one place. A
    // new state must be added to this list too, or records saved in it will not decode.
    for (auto state : {DownloadState::queued, DownloadState::probing, DownloadState::downloading,
                       DownloadState::paused, DownloadState::waitingNetwork, DownloadState::reconnecting,
                       DownloadState::completed, DownloadState::failed}) {
        if (text == downloadStateText(state))
            return state;
    }
    return std::nullopt;
}

QString journalDateText(const QDateTime &date)
{
    // Milliseconds are dropped: 12:30:45.678 at +03:30 is written as 09:00:45Z, so a record with
    // finer times does not compare equal to its reread copy. An invalid date gives empty text,
    // which does not read back, so createdAt and updatedAt must be set before a record is written.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> journalDateFromText(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:(Z)|([+-])(\\d{2}):(\\d{2}))$"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks only the number of digits; dates such as 2023-02-30 and times such as
    // 24:00:00 match it and are refused here.
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    // Group 7 holds the "Z"; when it is empty, a numeric offset matched instead.
    if (m.captured(7).isEmpty()) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // Seconds east of UTC: "-03:30" gives (3*60+30)*60 = 12600, negated, so 10:00:00-03:30 is
        // 13:30:00 in UTC.
        offset = (hours * 60 + minutes) * 60 * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    QDateTime date(day, time, Qt::OffsetFromUTC, offset);
    if (!date.isValid())
        return std::nullopt;
    // The journal writes dates in UTC with four-digit years: an offset that moves one out of
    // 0001–9999 would be written in a form that no longer reads back, and the journal be lost.
    const QDateTime utc = date.toUTC();
    // For example, 9999-12-31T23:30:00-01:00 falls in year 10000 once converted and is refused.
    if (utc.date().year() < 1 || utc.date().year() > 9999)
        return std::nullopt;
    return utc;
}

// Takes the numbers as stored, without comparing them with each other. The active flag also comes
// back as written, even though no worker holds the segment after a fresh load.
DownloadSegment DownloadSegment::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "DownloadSegment");
    DownloadSegment s;
    s.index = int64Field(o, QStringLiteral("index"));
    s.start = int64Field(o, QStringLiteral("start"));
    s.end = int64Field(o, QStringLiteral("end"));
    s.current = int64Field(o, QStringLiteral("current"));
    s.active = o.boolean(QStringLiteral("active"));
    return s;
}

void DownloadSegment::writeJson(JsonWriter &w) const
{
    w.beginObject();
    w.field(QLatin1StringView("index"), index);
    w.field(QLatin1StringView("start"), start);
    w.field(QLatin1StringView("end"), end);
    w.field(QLatin1StringView("current"), current);
    w.field(QLatin1StringView("active"), active);
    w.endObject();
}

// Only season and episode may be missing. The format is taken as stored and is not lowered here.
DownloadVariantInfo DownloadVariantInfo::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "DownloadVariantInfo");
    DownloadVariantInfo v;
    v.clipId = o.string(QStringLiteral("clipId"));
    v.provider = o.string(QStringLiteral("provider"));
    v.quality = o.string(QStringLiteral("quality"));
    v.format = o.string(QStringLiteral("format"));
    v.label = o.string(QStringLiteral("label"));
    v.dubbed = o.boolean(QStringLiteral("dubbed"));
    v.season = o.optionalInteger(QStringLiteral("season"));
    v.episode = o.optionalInteger(QStringLiteral("episode"));
    return v;
}

void DownloadVariantInfo::writeJson(JsonWriter &w) const
{
    w.beginObject();
    w.field(QLatin1StringView("clipId"), clipId);
    w.field(QLatin1StringView("provider"), provider);
    w.field(QLatin1StringView("quality"), quality);
    w.field(QLatin1StringView("format"), format);
    w.field(QLatin1StringView("label"), label);
    w.field(QLatin1StringView("dubbed"), dubbed);
    w.field(QLatin1StringView("season"), season);
    w.field(QLatin1StringView("episode"), episode);
    w.endObject();
}

// The first field that does not fit throws, so the caller gets a complete record or none. The
// state comes back exactly as it was saved, including the running ones.
DownloadRecord DownloadRecord::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "DownloadRecord");
    DownloadRecord r;
    r.id = o.uuid(QStringLiteral("id"));
    r.titleId = o.string(QStringLiteral("titleId"));
    r.title = o.string(QStringLiteral("title"));
    r.faTitle = o.optionalString(QStringLiteral("faTitle"));
    const QString kind = o.string(QStringLiteral("kind"));
    if (kind == QLatin1String("movie"))
        r.kind = Kind::movie;
    else if (kind == QLatin1String("series"))
        r.kind = Kind::series;
    else
        o.fail(QStringLiteral("kind"), "\"movie\" or \"series\"");
    r.year = o.optionalString(QStringLiteral("year"));
    r.imdbId = o.optionalString(QStringLiteral("imdbId"));
    r.posterUrl = o.optionalUrl(QStringLiteral("posterUrl"));
    r.posterFileName = o.optionalString(QStringLiteral("posterFileName"));
    r.sources = o.list<Source>(QStringLiteral("sources"));
    r.variant = DownloadVariantInfo::fromJson(o.required(QStringLiteral("variant")));
    const auto state = downloadStateFromText(o.string(QStringLiteral("state")));
    if (!state)
        o.fail(QStringLiteral("state"), "a download state");
    r.state = *state;
    // Zero and negative sizes pass here; the methods below treat a size under 1 as unknown.
    if (o.has(QStringLiteral("totalBytes")))
        r.totalBytes = int64Field(o, QStringLiteral("totalBytes"));
    r.etag = o.optionalString(QStringLiteral("etag"));
    r.lastModified = o.optionalString(QStringLiteral("lastModified"));
    r.acceptRanges = o.boolean(QStringLiteral("acceptRanges"));
    r.segments = o.list<DownloadSegment>(QStringLiteral("segments"));
    r.createdAt = dateField(o, QStringLiteral("createdAt"));
    r.updatedAt = dateField(o, QStringLiteral("updatedAt"));
    r.completedAt = optionalDateField(o, QStringLiteral("completedAt"));
    r.errorMessage = o.optionalString(QStringLiteral("errorMessage"));
    r.subtitleFileName = o.optionalString(QStringLiteral("subtitleFileName"));
    return r;
}

// The keys must stay identical to those fromJson reads, since a renamed required key makes the
// record undecodable.
void DownloadRecord::writeJson(JsonWriter &w) const
{
    w.beginObject();
    w.field(QLatin1StringView("id"), id);
    w.field(QLatin1StringView("titleId"), titleId);
    w.field(QLatin1StringView("title"), title);
    w.field(QLatin1StringView("faTitle"), faTitle);
    w.field(QLatin1StringView("kind"), kindText(kind));
    w.field(QLatin1StringView("year"), year);
    w.field(QLatin1StringView("imdbId"), imdbId);
    w.field(QLatin1StringView("posterUrl"), posterUrl);
    w.field(QLatin1StringView("posterFileName"), posterFileName);
    w.field(QLatin1StringView("sources"), sources);
    w.record(QLatin1StringView("variant"), variant);
    w.field(QLatin1StringView("state"), downloadStateText(state));
    w.field(QLatin1StringView("totalBytes"), totalBytes);
    w.field(QLatin1StringView("etag"), etag);
    w.field(QLatin1StringView("lastModified"), lastModified);
    w.field(QLatin1StringView("acceptRanges"), acceptRanges);
    w.field(QLatin1StringView("segments"), segments);
    w.field(QLatin1StringView("createdAt"), journalDateText(createdAt));
    w.field(QLatin1StringView("updatedAt"), journalDateText(updatedAt));
    // journalDateText needs a real date, so absence is handled here by leaving the key out, which
    // optionalDateField reads back as absent.
    if (completedAt)
        w.field(QLatin1StringView("completedAt"), journalDateText(*completedAt));
    w.field(QLatin1StringView("errorMessage"), errorMessage);
    w.field(QLatin1StringView("subtitleFileName"), subtitleFileName);
    w.endObject();
}

QByteArray DownloadRecord::journalBytes() const
{
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}

DownloadRecord DownloadRecord::fromJournalBytes(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = parseJsonDocument(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError("DownloadRecord: not JSON: " + error.errorString().toStdString());
    // A top-level array is valid JSON and passes the parse check, so it needs its own test.
    if (!doc.isObject())
        throw DecodingError("DownloadRecord: expected an object");
    return fromJson(doc.object());
}

qint64 DownloadRecord::receivedBytes() const
{
    qint64 sum = 0;
    for (const auto &s : segments) {
        // Empty segments, and any with current before start, add nothing. The subtraction can
        // overflow only with a negative start, and is then pinned to the maximum instead of
        // wrapping. Segments at 0 with current 100 and at 500 with current 650 give 250.
        if (s.current > s.start) {
            qint64 written = 0;
            if (__builtin_sub_overflow(s.current, s.start, &written))
                written = kMaxInt64;
            sum = saturatingAdd(sum, written);
        }
    }
    return sum;
}

std::optional<double> DownloadRecord::fraction() const
{
    if (!totalBytes || *totalBytes < 1)
        return std::nullopt;
    return clampedUnit(double(receivedBytes()) / double(*totalBytes));
}

QList<double> DownloadRecord::slotProgress() const
{
    if (!totalBytes || *totalBytes < 1)
        return {};
    const qint64 total = *totalBytes;
    // Small files, servers without ranges and single-segment tables get one slot with the overall
    // fraction, which has a value here because the size was checked above.
    if (!(total >= 8'388'608 && acceptRanges && segments.size() >= 2))
        return {*fraction()};

    // One slot per full 4 MiB, held between 3 and 5: 8 MiB gives 3, 16 MiB gives 4, and 20 MiB or
    // more gives 5. The slots are independent of the segments, so their borders need not meet.
    const qint64 k = std::clamp<qint64>(total >> 22, 3, 5);
    const qint64 w = total / k;
    QList<double> fills;
    fills.reserve(k);
    for (qint64 i = 0; i < k; ++i) {
        const qint64 s = i * w;
        const qint64 e = i == k - 1 ? total - 1 : s + w - 1;
        const qint64 length = std::max<qint64>(e - s + 1, 1);
        qint64 written = 0;
        // Adds up the overlap of the slot with the written part of each segment. In a 16 MiB file
        // cut in three, a complete first segment ends at byte 5592404: it fills slot 0 (0–4194303)
        // and puts 1,398,101 of 4,194,304 bytes, about 0.33, into slot 1.
        for (const auto &segment : segments) {
            if (segment.start >= segment.current)
                continue;
            const qint64 from = std::max(s, segment.start);
            // current is the next byte to write, so the last written one is just before it. The
            // skip above ensures current exceeds start, so this subtraction cannot overflow.
            const qint64 to = std::min(e, segment.current - 1);
            if (to >= from)
                written = saturatingAdd(written, to - from + 1);
            if (written >= length)
                break; // the slot is full; more overlap cannot raise it
        }
        fills.append(clampedUnit(double(written) / double(length)));
    }
    return fills;
}

std::optional<QString> DownloadRecord::episodeBadge() const
{
    if (!variant.season || !variant.episode)
        return std::nullopt;
    return QStringLiteral("فصل ") + Persian::asciiDigits(QString::number(*variant.season))
         + QStringLiteral(" · قسمت ") + Persian::asciiDigits(QString::number(*variant.episode));
}

bool DownloadRecord::segmentsDescribeFile() const
{
    if (segments.isEmpty())
        return true;
    // List order follows the index, not the byte position, so the ranges are examined on a sorted
    // copy further down.
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (segments[i].index != i)
            return false;
    }
    if (!totalBytes || *totalBytes < 1) {
        if (segments.size() != 1)
            return false;
        const auto &s = segments.first();
        // An open end of -1 is a transfer still running; an end just before current is one that
        // has been closed, such as current 500 with end 499.
        return s.start == 0 && s.current >= 0 && (s.end == -1 || s.end == s.current - 1);
    }
    const qint64 total = *totalBytes;
    QList<DownloadSegment> byStart = segments;
    for (const auto &s : byStart) {
        // The end is compared with total before end + 1 is computed, which keeps that sum from
        // overflowing. An end of -1 is refused here, because a known size requires closed ranges.
        if (s.start < 0 || s.start > s.end || s.end >= total || s.current < s.start || s.current > s.end + 1)
            return false;
    }
    std::sort(byStart.begin(), byStart.end(),
              [](const DownloadSegment &a, const DownloadSegment &b) { return a.start < b.start; });
    qint64 next = 0;
    for (const auto &s : byStart) {
        // A gap, an overlap and a repeated start all show up as a start other than the expected
        // one. For 100 bytes, 0–49 and 50–99 pass, while 0–49 and 60–99 stop at 60.
        if (s.start != next)
            return false;
        next = s.end + 1; // end < total, so no overflow
    }
    // Catches a table that is contiguous but stops before the end of the file.
    return next == total;
}

// The id is the only link between a record and its files on disk, so another spelling would leave
// existing files unfound.
QString DownloadRecord::fileStem() const { return id.toString(QUuid::WithoutBraces).toLower(); }

QString DownloadRecord::journalURL(const QString &folder) const
{
    return QDir(folder).filePath(fileStem() + QStringLiteral(".dl.json"));
}

QString DownloadRecord::partURL(const QString &folder) const
{
    return QDir(folder).filePath(fileStem() + QStringLiteral(".part"));
}

std::optional<QString> DownloadRecord::posterPath(const QString &folder) const
{
    // The stored name comes from the journal and is used only after safeSideFileName has accepted
    // it; otherwise the join is given no name.
    return joinInFolder(folder, posterFileName ? safeSideFileName(*posterFileName) : std::nullopt);
}

std::optional<QString> DownloadRecord::subtitlePath(const QString &folder) const
{
    return joinInFolder(folder, subtitleFileName ? safeSideFileName(*subtitleFileName) : std::nullopt);
}

std::optional<QString> DownloadRecord::finalVideoPath(const QString &folder) const
{
    // The same rule as the offline library's own entry for the finished file.
    OfflineFile file;
    file.id = id;
    file.fileExtension = variant.format;
    return file.videoPath(folder);
}

bool DownloadRecord::finishedVideoInPlace(const QString &folder) const
{
    // The record is judged first, so the disk is consulted only for downloads that count as
    // complete.
    if (!totalBytes || *totalBytes < 1 || segments.isEmpty() || receivedBytes() != *totalBytes)
        return false;
    // The sum alone can mislead: with 100 bytes, segment 0–49 at current 60 and segment 50–99 at
    // current 90 add up to 100, yet the second is unfinished. An open segment has no end to reach
    // and is left to the sum.
    if (!std::all_of(segments.cbegin(), segments.cend(), [](const DownloadSegment &s) { return s.end < 0 || s.current > s.end; }))
        return false;
    const auto video = finalVideoPath(folder);
    return video && QFileInfo(*video).isFile() && QFileInfo(*video).size() == *totalBytes;
}

void sortNewestFirst(QList<DownloadRecord> &records)
{
    // Journal dates hold whole seconds, so equal times can occur; the comparison must remain
    // strict for the sort to be valid.
    std::stable_sort(records.begin(), records.end(),
                     [](const DownloadRecord &a, const DownloadRecord &b) { return a.createdAt > b.createdAt; });
}

QVariantList DownloadItemSnapshot::slotProgressList() const
{
    // Wraps each fill in a QVariant for the property's list type; the fills are computed anew on
    // every read.
    QVariantList list;
    for (double v : record.slotProgress())
        list.append(v);
    return list;
}

} // namespace mirvelta
