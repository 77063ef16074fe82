// The watchlist, the continue-watching history, the offline library with its imports, and the
// two ways playback starts.
#include "Library.h"
#include "LibraryTexts.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <cmath>

namespace mirvelta {

using namespace LibraryTexts;

// ---- watchlist ----

bool Library::isSaved(const Title &title) const
{
    const QString id = title.id();
    return std::any_of(saved().cbegin(), saved().cend(), [&id](const Title &t) { return t.id() == id; });
}

void Library::toggle(const Title &title)
{
    QList<Title> list = saved();
    if (isSaved(title)) {
        const QString id = title.id();
        list.removeIf([&id](const Title &t) { return t.id() == id; });
        setSaved(list);
        save(saved(), kWatchlistKey);
        notify(kRemovedFromWatchlist);
    } else {
        list.prepend(title);
        setSaved(list);
        save(saved(), kWatchlistKey);
        markUpdateSeen(title);
        notify(kAddedToWatchlist);
    }
    refreshNewEpisodeBadges();
}

// ---- history ----

void Library::removeHistory(const Resume &resume)
{
    const QString id = resume.id();
    QList<Resume> list = history();
    list.removeIf([&id](const Resume &r) { return r.id() == id; });
    setHistory(list);
    save(history(), kHistoryKey);
    refreshNewEpisodeBadges();
    notify(kRemovedFromHistory);
}

void Library::record(const Resume &resume)
{
    const double position = resume.position;
    const double duration = resume.duration;
    if (!(position > 5))
        return;

    // The episode's old entry goes and the new one goes in front, as one change: a report for
    // the entry already at the front redraws that row alone, one for another entry moves it.
    const QString id = resume.id();
    QList<Resume> list = history();
    list.removeIf([&id](const Resume &r) { return r.id() == id; });
    // Within the last four seconds of a known length the episode counts as finished.
    if (duration <= 0 || position < duration - 4) {
        list.prepend(resume);
        if (list.size() > kHistoryLimit)
            list.resize(kHistoryLimit);
    }
    setHistory(list);
    save(history(), kHistoryKey);
    markUpdateSeen(resume.title);
}

// ---- offline library ----

std::optional<QString> Library::videoPath(const OfflineFile &file) const { return file.videoPath(m_offlineFolder); }

namespace {

struct CopyOutcome {
    bool copied = false;
    std::optional<qint64> size;
};

// Copies one picked file into the offline folder on a pool thread. A failed copy leaves nothing
// at the destination.
QFuture<CopyOutcome> copyIntoFolder(const QString &source, const QString &folder, const QString &destination)
{
    auto promise = std::make_shared<QPromise<CopyOutcome>>();
    QFuture<CopyOutcome> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, source, folder, destination] {
        CopyOutcome outcome;
        if (QDir().mkpath(folder)) {
            if (QFile::copy(source, destination)) {
                outcome.copied = true;
                const QFileInfo info(destination);
                if (info.exists())
                    outcome.size = info.size();
            } else {
                QFile::remove(destination);
            }
        }
        promise->addResult(outcome);
        promise->finish();
    });
    return future;
}

} // namespace

void Library::importFiles(const QList<QUrl> &urls) { detach(runImport(QPointer<Library>(this), urls)); }

QCoro::Task<void> Library::runImport(QPointer<Library> self, QList<QUrl> urls)
{
    int failures = 0;
    for (const QUrl &url : urls) {
        if (!self)
            co_return;
        // Only local files can be copied; anything else has no name here and fails below.
        const QFileInfo picked(url.toLocalFile());
        const QString extension = picked.suffix().toLower();
        if (!url.isLocalFile() || !mediaExtensions().contains(extension)) {
            ++failures;
            continue;
        }
        OfflineFile entry;
        entry.id = QUuid::createUuid();
        entry.name = picked.completeBaseName();
        entry.fileExtension = extension;
        entry.added = self->clock().now();
        const QString folder = self->m_offlineFolder;
        const auto destination = entry.videoPath(folder);
        if (!destination) {
            ++failures;
            continue;
        }
        const CopyOutcome outcome = co_await copyIntoFolder(url.toLocalFile(), folder, *destination);
        if (!self)
            co_return;
        if (!outcome.copied) {
            ++failures;
            continue;
        }
        entry.title = entry.name;
        entry.fileSize = outcome.size;
        // Other changes may have happened during the copy; the entry goes in front of what is
        // there now.
        QList<OfflineFile> list = self->offline();
        list.prepend(entry);
        self->setOffline(list);
        self->save(self->offline(), kOfflineKey);
    }
    if (!self)
        co_return;
    if (failures == 0)
        self->notify(kImportedAll);
    else if (failures == urls.size())
        self->notify(kImportedNone);
    else
        self->notify(kImportedSome);
}

std::optional<OfflineFile> Library::completedOfflineFile(const Title &title, const Variant &variant) const
{
    const QString key = title.id();
    QStringList parts{title.title};
    if (variant.season && variant.episode)
        parts.append(QStringLiteral("S%1 · E%2")
                         .arg(*variant.season, 2, 10, QLatin1Char('0'))
                         .arg(*variant.episode, 2, 10, QLatin1Char('0')));
    if (!variant.label.isEmpty())
        parts.append(variant.label);
    const QString legacyName = parts.join(QStringLiteral(" · "));
    const bool variantDubbed = variant.edition() == ReleaseAudio::dubbed;

    for (const OfflineFile &entry : offline()) {
        if (!entry.titleId) {
            if (entry.name == legacyName)
                return entry;
            continue;
        }
        if (*entry.titleId != key || entry.season != variant.season || entry.episode != variant.episode)
            continue;
        const bool sameRelease = entry.provider && *entry.provider == variant.provider && entry.variantLabel &&
                                 *entry.variantLabel == variant.label;
        const bool sameQuality =
            entry.quality && *entry.quality == variant.quality && entry.dubbed && *entry.dubbed == variantDubbed;
        if (sameRelease || sameQuality)
            return entry;
    }
    return std::nullopt;
}

QVariant Library::completedOfflineFileValue(const Title &title, const Variant &variant) const
{
    const auto file = completedOfflineFile(title, variant);
    return file ? QVariant::fromValue(*file) : QVariant();
}

bool Library::sideFileSharedWithOthers(const OfflineFile &file, const QString &name) const
{
    for (const OfflineFile &other : offline()) {
        if (other.id == file.id)
            continue;
        if (other.videoFileName() == name || other.posterFile() == name || other.subtitleFile() == name)
            return true;
    }
    return false;
}

void Library::remove(const OfflineFile &file)
{
    // Only names that stay inside the offline folder are touched; an unsafe stored name counts
    // as no file at all. Whatever occupies the video's own name must go, or the entry stays.
    if (const auto video = videoPath(file); video && QFileInfo::exists(*video)) {
        if (!QFile::remove(*video)) {
            notify(kOfflineDeleteFailed);
            return;
        }
    }
    const std::pair<std::optional<QString>, std::optional<QString>> sideFiles[] = {
        {file.posterFile(), file.posterPath(m_offlineFolder)},
        {file.subtitleFile(), file.subtitlePath(m_offlineFolder)}};
    for (const auto &[name, path] : sideFiles) {
        // A side file that another entry also names belongs to that entry as well.
        if (name && path && !sideFileSharedWithOthers(file, *name) && QFileInfo::exists(*path))
            QFile::remove(*path); // a failure is ignored
    }
    QList<OfflineFile> list = offline();
    list.removeIf([&file](const OfflineFile &f) { return f.id == file.id; });
    setOffline(list);
    save(offline(), kOfflineKey);
    notify(kOfflineDeleted);
}

void Library::revealInFileManager(const OfflineFile &file)
{
    const auto video = videoPath(file);
    if (!video || !QFileInfo(*video).isFile()) {
        notify(kOfflineMissing);
        return;
    }
    m_reveal.reveal(*video);
}

// ---- playback ----

void Library::play(const Title &title, const Variant &version, const QList<Variant> &from, double offset)
{
    QPointer<Library> self(this);
    auto onProgress = [self](const Resume &resume) {
        if (self)
            self->record(resume);
    };
    auto onEditionChange = [self](ReleaseAudio edition) {
        if (self)
            self->setPreferredEdition(edition);
    };
    auto *player = new Player(m_api, title, version, from, std::nullopt, onProgress, onEditionChange, this);
    setPlayer(player);
    // The service announces a start only when playback begins at the very beginning.
    player->startSession(offset, true, true, offset == 0, true);
}

void Library::play(const OfflineFile &file)
{
    const auto video = videoPath(file);
    if (!video || !QFileInfo(*video).isFile()) {
        notify(kOfflineMissing);
        return;
    }
    // Offline playback records no history and no edition.
    auto *player = new Player(m_api, std::nullopt, std::nullopt, {}, file, {}, {}, this);
    setPlayer(player);
    player->startSession(0, true, true, false, true);
}

} // namespace mirvelta
