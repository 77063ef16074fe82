#pragma once
// The one observable store of the application: it owns the service client, the download queue and
// the current playback, and holds the navigation state, the catalogues, the notices and the user's
// personal lists (watchlist, continue-watching history, offline files) with the seen-updates
// record behind the new-episode badges.
//
// Lives on the main thread; its state changes only between awaits. Properties whose values
// compare notify only on change; `catalog`, `browse`, `requestedResume` and `player` notify on
// every assignment. The three personal lists are list models that views bind to; they change by
// row, and `savedChanged`, `historyChanged` and `offlineChanged` tell C++ readers once per change.
// Each list is written to the user defaults after every operation on it, changed or not.
#include "Destination.h"
#include "EpisodeBadgeStore.h"
#include "FileReveal.h"
#include "PersonalLists.h"
#include "SearchFilterIntent.h"

#include "Async.h"
#include "BackdropSource.h"
#include "Companion.h"
#include "DownloadManager.h"
#include "Model.h"
#include "Player.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include <optional>

namespace mirvelta {

class Library : public QObject, public BackdropSource {
    Q_OBJECT
    Q_INTERFACES(mirvelta::BackdropSource)
    Q_PROPERTY(mirvelta::Companion *api READ api CONSTANT)
    Q_PROPERTY(mirvelta::DownloadManager *downloads READ downloads CONSTANT)
    Q_PROPERTY(mirvelta::Destinations::Destination destination READ destination NOTIFY destinationChanged)
    // The destination's case name ("home", "movies", ...), for views that switch on text.
    Q_PROPERTY(QString destinationName READ destinationName NOTIFY destinationChanged)
    Q_PROPERTY(bool searchFocusRequested READ searchFocusRequested WRITE setSearchFocusRequested NOTIFY
                   searchFocusRequestedChanged)
    // A SearchFilterIntent or null; writing null clears it.
    Q_PROPERTY(QVariant pendingSearchIntent READ pendingSearchIntentValue WRITE setPendingSearchIntentValue NOTIFY
                   pendingSearchIntentChanged)
    Q_PROPERTY(bool navigationOpen READ navigationOpen WRITE setNavigationOpen NOTIFY navigationOpenChanged)
    // {movies: [Title], series: [Title]} or null.
    Q_PROPERTY(QVariant catalog READ catalogValue NOTIFY catalogChanged)
    Q_PROPERTY(bool catalogRefreshed READ catalogRefreshed NOTIFY catalogRefreshedChanged)
    Q_PROPERTY(QVariant browse READ browseValue NOTIFY browseChanged)
    Q_PROPERTY(QVariantList collections READ collectionList NOTIFY collectionsChanged)
    // Persian text, empty when none.
    Q_PROPERTY(QString catalogError READ catalogErrorText NOTIFY catalogErrorChanged)
    Q_PROPERTY(QString browseError READ browseErrorText NOTIFY browseErrorChanged)
    // A Title or null; writing null closes the title page.
    Q_PROPERTY(QVariant selection READ selectionValue WRITE setSelectionValue NOTIFY selectionChanged)
    Q_PROPERTY(QVariant requestedResume READ requestedResumeValue NOTIFY requestedResumeChanged)
    Q_PROPERTY(mirvelta::Player *player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    // "original" or "dubbed".
    Q_PROPERTY(QString preferredEdition READ preferredEditionText WRITE setPreferredEditionText NOTIFY
                   preferredEditionChanged)
    Q_PROPERTY(mirvelta::WatchlistModel *saved READ savedModel CONSTANT)
    Q_PROPERTY(mirvelta::HistoryModel *history READ historyModel CONSTANT)
    Q_PROPERTY(mirvelta::OfflineLibraryModel *offline READ offlineModel CONSTANT)
    // Set only before any view reads it.
    Q_PROPERTY(QString offlineFolder READ offlineFolder CONSTANT)
    Q_PROPERTY(QStringList mediaExtensions READ mediaExtensions CONSTANT)

public:
    using SearchFilterIntent = mirvelta::SearchFilterIntent;

    // User-default keys.
    static constexpr const char *kWatchlistKey = "watchlist";
    static constexpr const char *kHistoryKey = "history";
    static constexpr const char *kOfflineKey = "offline";
    static constexpr const char *kRecentCatalogKey = "recentCatalog";
    static constexpr const char *kSeenUpdatesKey = "mirveltaSeenUpdates";
    static constexpr const char *kPreferredEditionKey = "preferredEdition";
    // Where an unreadable stored list is kept aside before it is first overwritten.
    static constexpr const char *kUnreadableSuffix = ".unreadable";

    static constexpr int kHistoryLimit = 30;
    static constexpr int kSeenUpdatesLimit = 200;
    static constexpr qint64 kNoticeMs = 3000;
    static constexpr qint64 kBrowseFreshMs = 120'000;

    // The production store: a service client for the configured account origin.
    explicit Library(QObject *parent = nullptr);
    // A store over the given service client (the store takes it over) and clock (the shared one
    // when null); the download queue hears the network from `network` (the system's when null).
    explicit Library(Companion *api, Clock *clock = nullptr, QObject *parent = nullptr,
                     std::unique_ptr<NetworkSource> network = nullptr);
    ~Library() override;

    // The five importable extensions, in order.
    static const QStringList &mediaExtensions();

    Companion *api() const { return m_api; }
    DownloadManager *downloads() const { return m_downloads; }
    // The banner's other backdrop, asked of the service client.
    QCoro::Task<std::optional<QUrl>> backdrop(Title title, CancelToken token) override;

    // ---- state ----
    Destination destination() const { return m_destination; }
    QString destinationName() const { return rawValue(m_destination); }
    bool searchFocusRequested() const { return m_searchFocusRequested; }
    void setSearchFocusRequested(bool requested);
    const std::optional<SearchFilterIntent> &pendingSearchIntent() const { return m_pendingSearchIntent; }
    void setPendingSearchIntent(const std::optional<SearchFilterIntent> &intent);
    bool navigationOpen() const { return m_navigationOpen; }
    void setNavigationOpen(bool open);
    const std::optional<Catalog> &catalog() const { return m_catalog; }
    bool catalogRefreshed() const { return m_catalogRefreshed; }
    const std::optional<Catalog> &browse() const { return m_browse; }
    const QList<CollectionShelf> &collections() const { return m_collections; }
    const std::optional<QString> &catalogError() const { return m_catalogError; }
    const std::optional<QString> &browseError() const { return m_browseError; }
    const std::optional<Title> &selection() const { return m_selection; }
    void setSelection(const std::optional<Title> &title);
    const std::optional<Resume> &requestedResume() const { return m_requestedResume; }
    Player *player() const { return m_player; }
    // The store keeps the player it is given and lets go of the one it replaces.
    void setPlayer(Player *player);
    const std::optional<QString> &notice() const { return m_notice; }
    ReleaseAudio preferredEdition() const { return m_preferredEdition; }
    // Stored on every assignment.
    void setPreferredEdition(ReleaseAudio edition);
    const QList<Title> &saved() const { return m_savedModel->rows(); }
    const QList<Resume> &history() const { return m_historyModel->rows(); }
    const QList<OfflineFile> &offline() const { return m_offlineModel->rows(); }
    WatchlistModel *savedModel() const { return m_savedModel; }
    HistoryModel *historyModel() const { return m_historyModel; }
    OfflineLibraryModel *offlineModel() const { return m_offlineModel; }

    // ---- catalogue loading ----
    // Loads the home catalogue; returns at once while one load runs. Never throws.
    QCoro::Task<void> refresh();
    // Loads the collection shelves (once, unless forced). Never throws.
    QCoro::Task<void> loadCollections(bool force);
    // Loads the browse catalogue: nothing within two minutes of the last success; joins a load
    // in flight. Never throws.
    QCoro::Task<void> loadBrowse();
    // The same, started from views without awaiting.
    Q_INVOKABLE void startRefresh();
    Q_INVOKABLE void startLoadCollections(bool force = false);
    Q_INVOKABLE void startLoadBrowse();

    // ---- navigation and notices ----
    void open(const Title &title, const std::optional<Resume> &resume);
    // `resume` is a Resume or null.
    Q_INVOKABLE void open(const mirvelta::Title &title, const QVariant &resume = QVariant());
    Q_INVOKABLE void navigate(mirvelta::Destinations::Destination to, bool focusSearch = false);
    // The same by case name; an unknown name changes nothing.
    Q_INVOKABLE void navigateTo(const QString &to, bool focusSearch = false);
    // Shows one notice for three seconds, replacing any earlier one.
    Q_INVOKABLE void notify(const QString &message);

    // ---- personal lists ----
    Q_INVOKABLE void toggle(const mirvelta::Title &title);
    Q_INVOKABLE bool isSaved(const mirvelta::Title &title) const;
    Q_INVOKABLE void removeHistory(const mirvelta::Resume &resume);
    // Continue-watching bookkeeping for one progress report of the player.
    void record(const Resume &resume);
    // Copies picked local video files into the offline library; returns at once.
    Q_INVOKABLE void importFiles(const QList<QUrl> &urls);
    std::optional<OfflineFile> completedOfflineFile(const Title &title, const Variant &variant) const;
    Q_INVOKABLE QVariant completedOfflineFileValue(const mirvelta::Title &title, const mirvelta::Variant &variant) const;
    Q_INVOKABLE void remove(const mirvelta::OfflineFile &file);
    Q_INVOKABLE void revealInFileManager(const mirvelta::OfflineFile &file);
    // Streams one version; `from` are the versions the title page offers, `offset` seconds.
    void play(const Title &title, const Variant &version, const QList<Variant> &from, double offset);
    Q_INVOKABLE void play(const mirvelta::OfflineFile &file);

    // ---- new-episode badges ----
    void refreshNewEpisodeBadges();
    void markUpdateSeen(const Title &title);
    const QMap<QString, QString> &seenUpdates() const { return m_seenUpdates; }

    // ---- injection ----
    void setClock(Clock *clock) { m_clock = clock; }
    Clock &clock() const { return m_clock ? *m_clock : Clock::shared(); }
    void setFileReveal(FileReveal reveal) { m_reveal = std::move(reveal); }
    // The folder of offline files (normally the shared offline folder).
    QString offlineFolder() const { return m_offlineFolder; }
    void setOfflineFolder(const QString &folder) { m_offlineFolder = folder; }

    // ---- QML views of the values ----
    QVariant pendingSearchIntentValue() const;
    void setPendingSearchIntentValue(const QVariant &value);
    QVariant catalogValue() const;
    QVariant browseValue() const;
    QVariantList collectionList() const;
    QString catalogErrorText() const { return m_catalogError.value_or(QString()); }
    QString browseErrorText() const { return m_browseError.value_or(QString()); }
    QVariant selectionValue() const;
    void setSelectionValue(const QVariant &value);
    QVariant requestedResumeValue() const;
    QString noticeText() const { return m_notice.value_or(QString()); }
    QString preferredEditionText() const { return releaseAudioText(m_preferredEdition); }
    void setPreferredEditionText(const QString &text);

signals:
    void destinationChanged();
    void searchFocusRequestedChanged();
    void pendingSearchIntentChanged();
    void navigationOpenChanged();
    void catalogChanged();
    void catalogRefreshedChanged();
    void browseChanged();
    void collectionsChanged();
    void catalogErrorChanged();
    void browseErrorChanged();
    void selectionChanged();
    void requestedResumeChanged();
    void playerChanged();
    void noticeChanged();
    void preferredEditionChanged();
    void savedChanged();
    void historyChanged();
    void offlineChanged();

private:
    void construct(std::unique_ptr<NetworkSource> network = nullptr);
    void installDownloadCallbacks();

    // Stored state.
    void setDestination(Destination destination);
    void setCatalog(std::optional<Catalog> catalog);
    void setCatalogRefreshed(bool refreshed);
    void setBrowse(std::optional<Catalog> browse);
    void setCollections(QList<CollectionShelf> shelves);
    void setCatalogError(std::optional<QString> error);
    void setBrowseError(std::optional<QString> error);
    void setRequestedResume(std::optional<Resume> resume);
    void setNotice(std::optional<QString> notice);
    void setSaved(const QList<Title> &saved);
    void setHistory(const QList<Resume> &history);
    void setOffline(const QList<OfflineFile> &offline);

    // User defaults. A list that is stored but does not decode reads as empty; its bytes are
    // kept aside at the first write that would replace them.
    template <class T> QList<T> read(const char *key);
    template <class T> bool save(const QList<T> &list, const char *key);
    void writeListBytes(const char *key, const QByteArray &bytes);
    std::optional<Catalog> cachedCatalog();
    // Writes "offline" and waits until it is on disk; false when that failed.
    bool saveOfflineDurably();

    // Badges.
    QMap<QString, QString> latestSeriesUpdates() const;
    void saveSeenUpdates();

    // Offline files.
    std::optional<QString> videoPath(const OfflineFile &file) const;
    bool sideFileSharedWithOthers(const OfflineFile &file, const QString &name) const;
    static QCoro::Task<void> runImport(QPointer<Library> self, QList<QUrl> urls);

    static QCoro::Task<void> clearNoticeLater(QPointer<Library> self, CancelToken token);
    static QCoro::Task<void> loadCollectionsLater(QPointer<Library> self);

    Companion *m_api = nullptr;
    DownloadManager *m_downloads = nullptr;
    Destination m_destination = Destination::home;
    bool m_searchFocusRequested = false;
    std::optional<SearchFilterIntent> m_pendingSearchIntent;
    bool m_navigationOpen = false;
    std::optional<Catalog> m_catalog;
    bool m_catalogRefreshed = false;
    std::optional<Catalog> m_browse;
    QList<CollectionShelf> m_collections;
    std::optional<QString> m_catalogError;
    std::optional<QString> m_browseError;
    std::optional<Title> m_selection;
    std::optional<Resume> m_requestedResume;
    QPointer<Player> m_player;
    std::optional<QString> m_notice;
    std::optional<CancelToken> m_noticeTask;
    bool m_loadingCatalog = false;
    bool m_loadingCollections = false;
    bool m_collectionsLoaded = false;
    SharedOperation<Catalog> m_browseRequest;
    std::optional<qint64> m_lastBrowseRefresh;
    QMap<QString, QString> m_seenUpdates;
    ReleaseAudio m_preferredEdition = ReleaseAudio::original;
    WatchlistModel *m_savedModel = new WatchlistModel(this);
    HistoryModel *m_historyModel = new HistoryModel(this);
    OfflineLibraryModel *m_offlineModel = new OfflineLibraryModel(this);

    QSettings m_settings;
    // Bytes of stored lists that did not decode, by key, until they are kept aside.
    QMap<QString, QVariant> m_unreadable;
    Clock *m_clock = nullptr;
    FileReveal m_reveal = FileReveal::desktop();
    QString m_offlineFolder = offlineFolderPath();
};

} // namespace mirvelta
