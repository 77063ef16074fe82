#pragma once
// Records and journal files shared by the download engine's tests.
#include "DownloadRecord.h"
#include "NetworkWatcher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace mirvelta::testing {

// Test executables run side by side: each gets a home (and so an offline folder) of its own,
// which the processes it starts inherit.
inline void isolateHome()
{
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
}

inline QDateTime utc(const char *text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC(); }

// A record with every optional field set, whole-second dates and a three-segment table of a
// 10 MiB ranged file.
inline DownloadRecord fullRecord(QUuid id = QUuid(QStringLiteral("6f1a2b3c-4d5e-4f60-8172-839405a6b7c8")))
{
    DownloadRecord r;
    r.id = id;
    r.titleId = QStringLiteral("tt0111161");
    r.title = QStringLiteral("Heron Lake");
    r.faTitle = QStringLiteral("دریاچه‌ی حواصیل");
    r.kind = Kind::series;
    r.year = QStringLiteral("2021");
    r.imdbId = QStringLiteral("tt0111161");
    r.posterUrl = QUrl(QStringLiteral("https://img.example.test/p/heron.jpg"));
    r.posterFileName = r.fileStem() + QStringLiteral(".jpg");
    r.sources = {Source{QStringLiteral("alpha"), QStringLiteral("a-1")}};
    r.variant.clipId = QStringLiteral("clip-1");
    r.variant.provider = QStringLiteral("alpha");
    r.variant.quality = QStringLiteral("1080p");
    r.variant.format = QStringLiteral("mkv");
    r.variant.label = QStringLiteral("WEB-DL");
    r.variant.dubbed = true;
    r.variant.season = 2;
    r.variant.episode = 5;
    r.state = DownloadState::downloading;
    r.totalBytes = 10 * 1024 * 1024;
    r.etag = QStringLiteral("\"abc\"");
    r.lastModified = QStringLiteral("Wed, 21 Oct 2025 07:28:00 GMT");
    r.acceptRanges = true;
    const qint64 third = *r.totalBytes / 3;
    r.segments = {{0, 0, third - 1, 100, true}, {1, third, 2 * third - 1, third, true},
                  {2, 2 * third, *r.totalBytes - 1, 2 * third + 7, false}};
    r.createdAt = utc("2025-03-01T18:04:05Z");
    r.updatedAt = utc("2025-03-01T18:05:00Z");
    r.completedAt = utc("2025-03-02T01:00:00Z");
    r.errorMessage = QStringLiteral("دانلود ناموفق بود. دوباره تلاش کنید.");
    r.subtitleFileName = r.fileStem() + QStringLiteral(".vtt");
    return r;
}

// A network that is always there.
class OnlineNetwork final : public NetworkSource {
public:
    void start(std::function<void(bool)> onChange) override { onChange(true); }
};

// A film and one version of it, for a download to enqueue.
inline Title sampleFilm(const QString &name)
{
    Title t;
    t.title = name;
    t.type = Kind::movie;
    t.sources = {Source{QStringLiteral("alpha"), QStringLiteral("a")}};
    return t;
}

inline Variant sampleVersion(const QString &clipId)
{
    Variant v;
    v.id = clipId;
    v.provider = QStringLiteral("alpha");
    v.quality = QStringLiteral("1080p");
    v.format = QStringLiteral("mkv");
    v.label = QStringLiteral("WEB");
    return v;
}

inline QJsonObject journalObject(const DownloadRecord &r) { return QJsonDocument::fromJson(r.journalBytes()).object(); }

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a finished download holds, to compare with what the service served.
inline QByteArray sha256OfFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

} // namespace mirvelta::testing
