#pragma once
// The values that describe one offline download: the journalled record with its segments and
// version, its state, the live figures of a transfer, and the snapshot the pages read. Records
// decode strictly: a journal that does not fit is skipped, never repaired.
#include "Model.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantList>

#include <optional>

namespace mirvelta {

enum class DownloadState { queued, probing, downloading, paused, waitingNetwork, reconnecting, completed, failed };
// The stored text: "queued", "probing", "downloading", "paused", "waiting_network",
// "reconnecting", "completed", "failed".
QString downloadStateText(DownloadState state);
// Exactly one of the stored texts (letter case included), else absent.
std::optional<DownloadState> downloadStateFromText(const QString &text);
inline size_t qHash(DownloadState state, size_t seed = 0) { return ::qHash(int(state), seed); }

// Journal dates: ISO 8601 in UTC with whole seconds and "Z" when written; read back only as a
// full date-time with seconds and a "Z" or "±hh:mm" zone (no fraction, no bare date).
QString journalDateText(const QDateTime &date);
std::optional<QDateTime> journalDateFromText(const QString &text);

// One contiguous byte range of the file.
struct DownloadSegment {
    qint64 index = 0;   // equal to its position in the record's list
    qint64 start = 0;   // first byte
    qint64 end = -1;    // last byte, inclusive; -1 while the file's length is unknown
    qint64 current = 0; // next byte to write: `start` when empty, `end` + 1 when complete
    bool active = false; // a range worker holds it

    static DownloadSegment fromJson(const QJsonValue &json);
    void writeJson(JsonWriter &w) const;
    bool operator==(const DownloadSegment &) const = default;
};

// The version being downloaded.
struct DownloadVariantInfo {
    QString clipId; // replaced when an expired clip is refreshed
    QString provider;
    QString quality;
    QString format; // lower case
    QString label;
    bool dubbed = false;
    std::optional<int> season;
    std::optional<int> episode;

    static DownloadVariantInfo fromJson(const QJsonValue &json);
    void writeJson(JsonWriter &w) const;
    bool operator==(const DownloadVariantInfo &) const = default;
};

// One download as journalled.
struct DownloadRecord {
    QUuid id;
    QString titleId;
    QString title;
    std::optional<QString> faTitle;
    Kind kind = Kind::movie;
    std::optional<QString> year;
    std::optional<QString> imdbId;
    std::optional<QUrl> posterUrl;
    std::optional<QString> posterFileName; // as stored; files only through posterPath()
    QList<Source> sources;
    DownloadVariantInfo variant;
    DownloadState state = DownloadState::queued;
    std::optional<qint64> totalBytes;
    std::optional<QString> etag;
    std::optional<QString> lastModified;
    bool acceptRanges = false;
    QList<DownloadSegment> segments;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> completedAt;
    std::optional<QString> errorMessage;
    std::optional<QString> subtitleFileName; // as stored; files only through subtitlePath()

    // Throws DecodingError when the object does not fit.
    static DownloadRecord fromJson(const QJsonValue &json);
    void writeJson(JsonWriter &w) const;
    // The journal's bytes: compact JSON without nulls.
    QByteArray journalBytes() const;
    // Decodes journal bytes; throws DecodingError for anything but one fitting object.
    static DownloadRecord fromJournalBytes(const QByteArray &bytes);
    bool operator==(const DownloadRecord &) const = default;

    // Sum over the segments of what each has written.
    qint64 receivedBytes() const;
    // receivedBytes / totalBytes within 0 … 1; absent while the size is unknown or below 1.
    std::optional<double> fraction() const;
    // The fill of each slot of the segmented bar, left to right; empty while the size is unknown.
    QList<double> slotProgress() const;
    // "فصل N · قسمت M" when the version has both numbers.
    std::optional<QString> episodeBadge() const;

    // Whether the segments are a table of the file the engine can resume from: indexes equal to
    // positions, and, with a known size, ranges covering every byte exactly once with each write
    // position inside its range; without a size, one segment from 0. An empty list qualifies.
    bool segmentsDescribeFile() const;

    // The files the download owns, named by the id in lower case. The journal and the part file
    // are always named; the poster, the subtitles and the finished video only when their stored
    // name (or format) is safe, and an unsafe one counts as no file at all.
    QString fileStem() const;
    QString journalURL(const QString &folder = offlineFolderPath()) const;
    QString partURL(const QString &folder = offlineFolderPath()) const;
    std::optional<QString> posterPath(const QString &folder = offlineFolderPath()) const;
    std::optional<QString> subtitlePath(const QString &folder = offlineFolderPath()) const;
    std::optional<QString> finalVideoPath(const QString &folder = offlineFolderPath()) const;
    // Every byte of a file of known size is counted and the video of that size has its final
    // name: the run ended between the move into place and the hand-over.
    bool finishedVideoInPlace(const QString &folder = offlineFolderPath()) const;
};

// Wherever downloads are listed whole: newest `createdAt` first, equal times keeping their order.
void sortNewestFirst(QList<DownloadRecord> &records);

// A download's live figures; never stored.
struct DownloadTelemetry {
    double speedBytesPerSec = 0;
    std::optional<double> etaSeconds;
    int activeThreads = 0;
    int plannedThreads = 5; // what a freshly queued download aims for
    bool operator==(const DownloadTelemetry &) const = default;
};

// One download as the pages read it.
struct DownloadItemSnapshot {
    Q_GADGET
    Q_PROPERTY(QUuid id READ id)
    Q_PROPERTY(QString state READ stateText)
    Q_PROPERTY(QString titleId READ titleId)
    Q_PROPERTY(QString title READ title)
    Q_PROPERTY(QString faTitle READ faTitle)
    Q_PROPERTY(QString episodeBadge READ episodeBadgeText)
    Q_PROPERTY(QString quality READ quality)
    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(bool dubbed READ dubbed)
    Q_PROPERTY(QUrl posterUrl READ posterUrl)
    Q_PROPERTY(QString posterPath READ posterPathText)
    Q_PROPERTY(qint64 receivedBytes READ receivedBytes)
    Q_PROPERTY(qint64 totalBytes READ totalBytesValue)
    Q_PROPERTY(bool hasTotalBytes READ hasTotalBytes)
    Q_PROPERTY(double fraction READ fractionValue)
    Q_PROPERTY(bool hasFraction READ hasFraction)
    Q_PROPERTY(QVariantList slotProgress READ slotProgressList)
    Q_PROPERTY(QString errorMessage READ errorMessageText)
    Q_PROPERTY(double speedBytesPerSec READ speed)
    Q_PROPERTY(double etaSeconds READ etaValue)
    Q_PROPERTY(bool hasEta READ hasEta)
    Q_PROPERTY(int activeThreads READ activeThreads)
    Q_PROPERTY(int plannedThreads READ plannedThreads)

public:
    DownloadRecord record;
    DownloadTelemetry telemetry;

    QUuid id() const { return record.id; }
    bool operator==(const DownloadItemSnapshot &) const = default;

    QString stateText() const { return downloadStateText(record.state); }
    QString titleId() const { return record.titleId; }
    QString title() const { return record.title; }
    QString faTitle() const { return record.faTitle.value_or(QString()); }
    QString episodeBadgeText() const { return record.episodeBadge().value_or(QString()); }
    QString quality() const { return record.variant.quality; }
    QString format() const { return record.variant.format; }
    bool dubbed() const { return record.variant.dubbed; }
    QUrl posterUrl() const { return record.posterUrl.value_or(QUrl()); }
    QString posterPathText() const { return record.posterPath().value_or(QString()); }
    qint64 receivedBytes() const { return record.receivedBytes(); }
    qint64 totalBytesValue() const { return record.totalBytes.value_or(0); }
    bool hasTotalBytes() const { return record.totalBytes.has_value(); }
    double fractionValue() const { return record.fraction().value_or(0); }
    bool hasFraction() const { return record.fraction().has_value(); }
    QVariantList slotProgressList() const;
    QString errorMessageText() const { return record.errorMessage.value_or(QString()); }
    double speed() const { return telemetry.speedBytesPerSec; }
    double etaValue() const { return telemetry.etaSeconds.value_or(0); }
    bool hasEta() const { return telemetry.etaSeconds.has_value(); }
    int activeThreads() const { return telemetry.activeThreads; }
    int plannedThreads() const { return telemetry.plannedThreads; }
};

} // namespace mirvelta

Q_DECLARE_METATYPE(mirvelta::DownloadItemSnapshot)
