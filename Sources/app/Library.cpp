/*
 * Loads the stored state, then keeps memory, the user defaults and the views in step. The setters
 * change a member and emit its signal, many of them only when the value differs; list changes go
 * through a changed copy, the matching setter and then a save. Download results come back through
 * callbacks, and the delayed clearing of a notice runs as a coroutine; both hold a QPointer,
 * because they can outlive the store. Construction order matters: lists first, then the download
 * queue, its callbacks, and last the restore.
 */
#include "Library.h"
#include "LibraryTexts.h"

#include <QVariantMap>

namespace mirvelta {

namespace {

// Each element keeps its own metatype inside the list, so a Title handed back by a view still
// passes the type check in setSelectionValue.
template <class T> QVariantList variantList(const QList<T> &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const T &v : values)
        list.append(QVariant::fromValue(v));
    return list;
}

// No catalogue gives an invalid QVariant, while a catalogue with no titles gives a map holding two
// empty lists, so a reader can tell the two apart.
QVariant catalogVariant(const std::optional<Catalog> &catalog)
{
    if (!catalog)
        return QVariant();
    return QVariantMap{{QStringLiteral("movies"), variantList(catalog->movies)},
                       {QStringLiteral("series"), variantList(catalog->series)}};
}

} // namespace

// ---- construction ----

Library::Library(QObject *parent) : QObject(parent)
{
    m_api = new Companion(this);
    construct();
}

Library::Library(Companion *api, Clock *clock, QObject *parent, std::unique_ptr<NetworkSource> network)
    : QObject(parent), m_clock(clock)
{
    m_api = api;
    m_api->setParent(this);
    construct(std::move(network));
}

QCoro::Task<std::optional<QUrl>> Library::backdrop(Title title, CancelToken token)
{
    return m_api->backdrop(std::move(title), token);
}

Library::~Library()
{
    // Release what the store holds, the service client last since the others use it.
    delete m_player.data();
    delete m_downloads;
}

void Library::construct(std::unique_ptr<NetworkSource> network)
{
    // The catalogue, seen updates and edition are assigned directly, not through setters: loading
    // them emits none of their signals and does not write the edition back to the settings.
    m_catalog = cachedCatalog();

    // The seen-updates record: one value that is not text discards the whole record.
    const QVariant seen = m_settings.value(QLatin1String(kSeenUpdatesKey));
    if (seen.typeId() == QMetaType::QVariantMap || seen.typeId() == QMetaType::QVariantHash) {
        const QVariantMap map = seen.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // With {a: "1", b: 2}, a is inserted first, then b clears the map and ends the loop,
            // leaving nothing half loaded.
            if (it.value().typeId() != QMetaType::QString) {
                m_seenUpdates.clear();
                break;
            }
            m_seenUpdates.insert(it.key(), it.value().toString());
        }
    }

    const QVariant edition = m_settings.value(QLatin1String(kPreferredEditionKey));
    m_preferredEdition = (edition.typeId() == QMetaType::QString && edition.toString() == QLatin1String("dubbed"))
                             ? ReleaseAudio::dubbed
                             : ReleaseAudio::original;

    m_savedModel->assign(read<Title>(kWatchlistKey));
    m_historyModel->assign(read<Resume>(kHistoryKey));
    m_offlineModel->assign(read<OfflineFile>(kOfflineKey));

    m_downloads = network ? new DownloadManager(m_api, this, std::move(network)) : new DownloadManager(m_api, this);
    refreshNewEpisodeBadges();
    // The callbacks must be in place before restoreFromDisk, or a completion reported during the
    // restore would find no handler. The lists must be loaded by then too, since onComplete saves
    // the offline list as it stands in memory.
    installDownloadCallbacks();
    m_downloads->restoreFromDisk();
}

void Library::installDownloadCallbacks()
{
    QPointer<Library> self(this);
    m_downloads->onComplete = [self](const OfflineFile &file) -> bool {
        if (!self)
            return false;
        // One change for the views: an entry of the same id leaves its place for the front.
        QList<OfflineFile> list = self->offline();
        list.removeIf([&file](const OfflineFile &f) { return f.id == file.id; });
        list.prepend(file);
        self->setOffline(list);
        // The engine forgets its own record of the download as soon as this returns.
        const bool stored = self->saveOfflineDurably();
        self->notify(LibraryTexts::kReadyOffline);
        return stored;
    };
    // Builds one callback per side file, with the pointer to member choosing which name is set. An
    // id that is not in the offline list returns false and changes nothing.
    auto sideFileCallback = [self](std::optional<QString> OfflineFile::*field) {
        return [self, field](const QUuid &id, const QString &fileName) -> bool {
            if (!self)
                return false;
            QList<OfflineFile> list = self->offline();
            for (auto &entry : list) {
                if (entry.id != id)
                    continue;
                entry.*field = fileName;
                self->setOffline(list);
                self->save(self->offline(), kOfflineKey);
                return true;
            }
            return false;
        };
    };
    m_downloads->onPosterUpdated = sideFileCallback(&OfflineFile::posterFileName);
    m_downloads->onSubtitleUpdated = sideFileCallback(&OfflineFile::subtitleFileName);
    m_downloads->onNotice = [self](const QString &message) {
        if (self)
            self->notify(message);
    };
}

const QStringList &Library::mediaExtensions()
{
    static const QStringList extensions{QStringLiteral("mkv"), QStringLiteral("mp4"), QStringLiteral("mov"),
                                        QStringLiteral("m4v"), QStringLiteral("webm")};
    return extensions;
}

// ---- user defaults ----

template <class T> QList<T> Library::read(const char *key)
{
    const QVariant stored = m_settings.value(QLatin1String(key));
    if (!stored.isValid())
        return {};
    try {
        return decodeList<T>(stored.toByteArray());
    } catch (const std::exception &) {
        // Only remembered here; writeListBytes puts the bytes aside when a write is about to
        // replace them, so merely reading changes nothing in the settings.
        m_unreadable.insert(QLatin1String(key), stored);
        return {};
    }
}

template <class T> bool Library::save(const QList<T> &list, const char *key)
{
    QByteArray bytes;
    try {
        bytes = encodeList(list);
    } catch (const std::exception &) {
        return false; // the old value stays
    }
    writeListBytes(key, bytes);
    return true;
}

// For an undecodable "watchlist", the first write copies the old value to "watchlist.unreadable"
// and then stores the new bytes. The entry is erased from m_unreadable, so later writes skip this
// step; a copy already kept aside from an earlier run is not overwritten.
void Library::writeListBytes(const char *key, const QByteArray &bytes)
{
    const QString name = QLatin1String(key);
    if (auto it = m_unreadable.find(name); it != m_unreadable.end()) {
        // Nothing the user had is lost: the first unreadable value stays beside the list.
        const QString aside = name + QLatin1String(kUnreadableSuffix);
        if (!m_settings.contains(aside))
            m_settings.setValue(aside, it.value());
        m_unreadable.erase(it);
    }
    m_settings.setValue(name, bytes);
}

bool Library::saveOfflineDurably()
{
    if (!save(offline(), kOfflineKey))
        return false;
    // A fresh handle on the same store reports the outcome of this write alone.
    QSettings settings;
    // QSettings objects on the same store in one process see each other's changes at once, so
    // syncing this one flushes what m_settings just set.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

std::optional<Catalog> Library::cachedCatalog()
{
    const QVariant stored = m_settings.value(QLatin1String(kRecentCatalogKey));
    if (!stored.isValid())
        return std::nullopt;
    try {
        return Catalog::decode(stored.toByteArray());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// read and save are defined in this .cpp file, so these instantiations let other translation units
// link to them. A new list type needs its own pair here.
template QList<Title> Library::read<Title>(const char *);
template QList<Resume> Library::read<Resume>(const char *);
template QList<OfflineFile> Library::read<OfflineFile>(const char *);
template bool Library::save<Title>(const QList<Title> &, const char *);
template bool Library::save<Resume>(const QList<Resume> &, const char *);
template bool Library::save<OfflineFile>(const QList<OfflineFile> &, const char *);

// ---- state ----

void Library::setDestination(Destination destination)
{
    if (m_destination == destination)
        return;
    m_destination = destination;
    emit destinationChanged();
}

void Library::setSearchFocusRequested(bool requested)
{
    if (m_searchFocusRequested == requested)
        return;
    m_searchFocusRequested = requested;
    emit searchFocusRequestedChanged();
}

void Library::setPendingSearchIntent(const std::optional<SearchFilterIntent> &intent)
{
    if (m_pendingSearchIntent == intent)
        return;
    m_pendingSearchIntent = intent;
    emit pendingSearchIntentChanged();
}

void Library::setNavigationOpen(bool open)
{
    if (m_navigationOpen == open)
        return;
    m_navigationOpen = open;
    emit navigationOpenChanged();
}

void Library::setCatalog(std::optional<Catalog> catalog)
{
    m_catalog = std::move(catalog);
    emit catalogChanged();
}

void Library::setCatalogRefreshed(bool refreshed)
{
    if (m_catalogRefreshed == refreshed)
        return;
    m_catalogRefreshed = refreshed;
    emit catalogRefreshedChanged();
}

void Library::setBrowse(std::optional<Catalog> browse)
{
    m_browse = std::move(browse);
    emit browseChanged();
}

void Library::setCollections(QList<CollectionShelf> shelves)
{
    if (m_collections == shelves)
        return;
    m_collections = std::move(shelves);
    emit collectionsChanged();
}

void Library::setCatalogError(std::optional<QString> error)
{
    if (m_catalogError == error)
        return;
    m_catalogError = std::move(error);
    emit catalogErrorChanged();
}

void Library::setBrowseError(std::optional<QString> error)
{
    if (m_browseError == error)
        return;
    m_browseError = std::move(error);
    emit browseErrorChanged();
}

void Library::setSelection(const std::optional<Title> &title)
{
    if (m_selection == title)
        return;
    m_selection = title;
    emit selectionChanged();
}

void Library::setRequestedResume(std::optional<Resume> resume)
{
    m_requestedResume = std::move(resume);
    emit requestedResumeChanged();
}

void Library::setPlayer(Player *player)
{
    Player *previous = m_player;
    if (player && player->parent() != this)
        player->setParent(this);
    m_player = player;
    // deleteLater keeps the old player alive until control returns to the event loop, so handlers
    // of playerChanged, or a call coming from that player, do not use a destroyed object. Passing
    // the current player again emits the signal but deletes nothing.
    if (previous && previous != player)
        previous->deleteLater();
    emit playerChanged();
}

void Library::setNotice(std::optional<QString> notice)
{
    if (m_notice == notice)
        return;
    m_notice = std::move(notice);
    emit noticeChanged();
}

void Library::setPreferredEdition(ReleaseAudio edition)
{
    const bool changed = m_preferredEdition != edition;
    m_preferredEdition = edition;
    m_settings.setValue(QLatin1String(kPreferredEditionKey), releaseAudioText(edition));
    if (changed)
        emit preferredEditionChanged();
}

void Library::setPreferredEditionText(const QString &text)
{
    if (auto edition = releaseAudioFromText(text))
        setPreferredEdition(*edition);
}

void Library::setSaved(const QList<Title> &saved)
{
    // assign reports whether the rows changed, which keeps savedChanged silent for an identical
    // list. Saving to the settings is the caller's task.
    if (m_savedModel->assign(saved))
        emit savedChanged();
}

void Library::setHistory(const QList<Resume> &history)
{
    if (m_historyModel->assign(history))
        emit historyChanged();
}

void Library::setOffline(const QList<OfflineFile> &offline)
{
    if (m_offlineModel->assign(offline))
        emit offlineChanged();
}

void Library::startRefresh() { detach(refresh()); }
void Library::startLoadCollections(bool force) { detach(loadCollections(force)); }
void Library::startLoadBrowse() { detach(loadBrowse()); }

// ---- navigation and notices ----

void Library::open(const Title &title, const std::optional<Resume> &resume)
{
    markUpdateSeen(title);
    setNavigationOpen(false);
    // The resume point is set before the selection, so a handler of selectionChanged already sees
    // the one for this title, or none, rather than the previous title's.
    setRequestedResume(resume);
    setSelection(title);
}

void Library::open(const Title &title, const QVariant &resume)
{
    // The metatype must match exactly: null or a value of another type opens the title without a
    // resume point; nothing is converted.
    if (resume.metaType() == QMetaType::fromType<Resume>())
        open(title, std::optional<Resume>(resume.value<Resume>()));
    else
        open(title, std::optional<Resume>());
}

void Library::navigate(Destination to, bool focusSearch)
{
    setNavigationOpen(false);
    setSelection(std::nullopt);
    setDestination(to);
    // navigate(home, true) does not request focus, and navigate(search, false) leaves an earlier
    // request standing, since nothing here resets it.
    if (to == Destination::search && focusSearch)
        setSearchFocusRequested(true);
}

void Library::navigateTo(const QString &to, bool focusSearch)
{
    if (auto destination = destinationFromRawValue(to))
        navigate(*destination, focusSearch);
}

void Library::notify(const QString &message)
{
    // Without this cancel, a notice shown at 0 s would clear a second one shown at 2 s after only
    // one second; with it, the second stays until 5 s.
    if (m_noticeTask)
        m_noticeTask->cancel();
    setNotice(message);
    CancelToken token;
    m_noticeTask = token;
    detach(clearNoticeLater(QPointer<Library>(this), token));
}

// Static, with its arguments taken by value, because the coroutine may still be suspended when the
// store is destroyed.
QCoro::Task<void> Library::clearNoticeLater(QPointer<Library> self, CancelToken token)
{
    if (!self)
        co_return;
    Clock &clock = self->clock();
    // Whatever the sleep throws is swallowed; the token, not the exception, decides below whether
    // the notice is cleared.
    try {
        co_await clock.sleep(kNoticeMs, token);
    } catch (...) {
    }
    // Both can change during the sleep: a newer notice cancels the token, and the store can be
    // gone.
    if (token.isCancelled() || !self)
        co_return;
    self->setNotice(std::nullopt);
}

// ---- QML views ----

QVariant Library::pendingSearchIntentValue() const
{
    return m_pendingSearchIntent ? QVariant::fromValue(*m_pendingSearchIntent) : QVariant();
}

void Library::setPendingSearchIntentValue(const QVariant &value)
{
    setPendingSearchIntent(SearchFilterIntent::fromVariant(value));
}

QVariant Library::catalogValue() const { return catalogVariant(m_catalog); }
QVariant Library::browseValue() const { return catalogVariant(m_browse); }
QVariantList Library::collectionList() const { return variantList(m_collections); }

QVariant Library::selectionValue() const { return m_selection ? QVariant::fromValue(*m_selection) : QVariant(); }

void Library::setSelectionValue(const QVariant &value)
{
    // A value of any type but Title clears the selection, not only null.
    if (value.metaType() == QMetaType::fromType<Title>())
        setSelection(value.value<Title>());
    else
        setSelection(std::nullopt);
}

QVariant Library::requestedResumeValue() const
{
    return m_requestedResume ? QVariant::fromValue(*m_requestedResume) : QVariant();
}


} // namespace mirvelta
