#pragma once
// Shared set-up of the store's tests: an isolated home (settings and the offline folder), a
// manual clock, and small builders of records.
#include "Library.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace mirvelta::test {

class LibraryFixture {
public:
    // Call before anything reads settings or standard paths.
    void setUpProcess()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("MirveltaTests"));
        QCoreApplication::setApplicationName(QStringLiteral("LibraryTests"));
    }

    // A clean slate for every test function.
    void reset()
    {
        // An earlier test's store queued journal writes (its downloads paused as it went) that
        // may not have landed yet: let them land before the folder is cleared, or a stale
        // download would come back in this test's folder.
        DownloadJournalStore::shared().drain();
        QSettings settings;
        settings.clear();
        settings.sync();
        QDir(offlineFolderPath()).removeRecursively();
        QVERIFY(QDir().mkpath(offlineFolderPath()));
        EpisodeBadgeStore::shared().setIds({});
    }

    static void store(const char *key, const QVariant &value)
    {
        QSettings settings;
        settings.setValue(QLatin1String(key), value);
        settings.sync();
    }
    static QVariant stored(const char *key) { return QSettings().value(QLatin1String(key)); }

    std::unique_ptr<Library> makeLibrary(const QUrl &origin = QUrl(QStringLiteral("https://127.0.0.1:9")))
    {
        auto *api = new Companion(AccountClient::loopback(origin));
        return std::make_unique<Library>(api, &clock);
    }

    ManualClock clock;

private:
    QTemporaryDir m_home;
};

inline Title makeTitle(const QString &name, Kind kind, std::optional<QString> updated = std::nullopt,
                       std::optional<QString> imdbId = std::nullopt)
{
    Title t;
    t.title = name;
    t.type = kind;
    t.updated = std::move(updated);
    t.imdbId = std::move(imdbId);
    return t;
}
inline Title series(const QString &name, std::optional<QString> updated = std::nullopt)
{
    return makeTitle(name, Kind::series, std::move(updated));
}
inline Title film(const QString &name, std::optional<QString> updated = std::nullopt)
{
    return makeTitle(name, Kind::movie, std::move(updated));
}

inline Resume makeResume(const Title &title, std::optional<int> season, std::optional<int> episode, double position,
                         double duration)
{
    Resume r;
    r.title = title;
    r.season = season;
    r.episode = episode;
    r.position = position;
    r.duration = duration;
    r.date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    return r;
}

inline Catalog makeCatalog(QList<Title> movies, QList<Title> seriesList)
{
    Catalog c;
    c.movies = std::move(movies);
    c.series = std::move(seriesList);
    return c;
}

inline OfflineFile makeOffline(const QString &name, const QString &extension = QStringLiteral("mp4"))
{
    OfflineFile f;
    f.id = QUuid::createUuid();
    f.name = name;
    f.fileExtension = extension;
    f.added = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    return f;
}

inline bool writeFile(const QString &path, const QByteArray &bytes = QByteArrayLiteral("data"))
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(bytes) == bytes.size();
}

inline QStringList ids(const QList<Resume> &history)
{
    QStringList out;
    for (const auto &r : history)
        out.append(r.id());
    return out;
}

} // namespace mirvelta::test
