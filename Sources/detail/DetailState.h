#pragma once
// The state of one title's page: its versions reply and the choice of season, episode and
// version, with everything the page shows derived from them on every read (nothing is cached),
// and the three tasks bound to the page: loading the versions, warming up the selected version,
// and fetching the selected episode's preview.
//
// GUI-free: the views read it and call its operations; tests drive it without a window.
#include "DetailRows.h"

#include "Async.h"
#include "Library.h"
#include "Model.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <optional>

namespace mirvelta {

class DetailState : public QObject {
    Q_OBJECT
    // The store (a Library).
    Q_PROPERTY(QObject *library READ libraryObject WRITE setLibraryObject NOTIFY libraryChanged)
    // A Title.
    Q_PROPERTY(QVariant title READ titleValue WRITE setTitleValue NOTIFY titleChanged)
    // A Resume or null.
    Q_PROPERTY(QVariant resume READ resumeValue WRITE setResumeValue NOTIFY resumeChanged)
    Q_PROPERTY(int episodesPerPage READ episodesPerPage WRITE setEpisodesPerPage NOTIFY episodesPerPageChanged)

    // ---- view state ----
    Q_PROPERTY(bool loaded READ loaded NOTIFY versionsChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY failureChanged)
    Q_PROPERTY(QString failure READ failureText NOTIFY failureChanged)
    Q_PROPERTY(int loadAttempt READ loadAttempt NOTIFY loadAttemptChanged)
    Q_PROPERTY(bool didPrepareInitial READ didPrepareInitial NOTIFY didPrepareInitialChanged)
    Q_PROPERTY(bool hasSeason READ hasSeason NOTIFY seasonChanged)
    Q_PROPERTY(int season READ seasonValue NOTIFY seasonChanged)
    Q_PROPERTY(bool hasEpisode READ hasEpisode NOTIFY episodeChanged)
    Q_PROPERTY(int episode READ episodeValue NOTIFY episodeChanged)
    Q_PROPERTY(QString chosen READ chosenText NOTIFY chosenChanged)
    Q_PROPERTY(int episodePage READ episodePage WRITE setEpisodePage NOTIFY episodePageChanged)
    Q_PROPERTY(bool showSynopsis READ showSynopsis WRITE setShowSynopsis NOTIFY showSynopsisChanged)
    // {id, url} while the trailer is shown, else null.
    Q_PROPERTY(QVariant activeTrailer READ activeTrailerValue NOTIFY activeTrailerChanged)
    // An EpisodePreview or null.
    Q_PROPERTY(QVariant episodePreview READ episodePreviewValue NOTIFY episodePreviewChanged)

    // ---- derived on every read ----
    Q_PROPERTY(bool showsEpisodePanel READ showsEpisodePanel NOTIFY derivedChanged)
    Q_PROPERTY(int episodeCount READ episodeCount NOTIFY derivedChanged)
    Q_PROPERTY(int episodePageCount READ episodePageCount NOTIFY derivedChanged)
    Q_PROPERTY(int optionCount READ optionCount NOTIFY derivedChanged)
    Q_PROPERTY(bool hasSelected READ hasSelected NOTIFY derivedChanged)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY derivedChanged)
    // The selected Variant, or null.
    Q_PROPERTY(QVariant selectedVersion READ selectedVersionValue NOTIFY derivedChanged)
    Q_PROPERTY(QString validTrailerURL READ validTrailerURLText NOTIFY derivedChanged)
    Q_PROPERTY(QString name READ name NOTIFY derivedChanged)
    Q_PROPERTY(QString persianName READ persianName NOTIFY derivedChanged)
    Q_PROPERTY(QString metadataLabel READ metadataLabel NOTIFY derivedChanged)
    // The same parts one by one, for a view that sets each apart in right-to-left text.
    Q_PROPERTY(QStringList metadataParts READ metadataParts NOTIFY derivedChanged)
    // "ongoing", "ended", "cancelled", or empty for no badge.
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY derivedChanged)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY derivedChanged)
    Q_PROPERTY(QString playerAction READ playerAction NOTIFY derivedChanged)
    Q_PROPERTY(bool saved READ saved NOTIFY derivedChanged)
    // The version list: editions present ("original", "dubbed" in that order), the active one and
    // the list's own filter (empty when none).
    Q_PROPERTY(QStringList editions READ editions NOTIFY derivedChanged)
    Q_PROPERTY(QString activeEdition READ activeEditionText NOTIFY derivedChanged)
    Q_PROPERTY(QString listFilter READ listFilterText NOTIFY derivedChanged)

    // The sections under the version panel: the synopsis with its digits folded, whether it is
    // long enough for the toggle, and the three credit lists (each empty when there is none).
    Q_PROPERTY(QString synopsis READ synopsisText NOTIFY derivedChanged)
    Q_PROPERTY(bool synopsisToggles READ synopsisToggles NOTIFY derivedChanged)
    Q_PROPERTY(QStringList creditGenres READ creditGenres NOTIFY derivedChanged)
    Q_PROPERTY(QStringList creditDirectors READ creditDirectors NOTIFY derivedChanged)
    Q_PROPERTY(QStringList creditCast READ creditCast NOTIFY derivedChanged)

    // ---- lists (by row) ----
    // number, label, selected
    Q_PROPERTY(mirvelta::DetailRows *seasonRows READ seasonRows CONSTANT)
    // number, selected, accessibleLabel: the current page of the episode grid
    Q_PROPERTY(mirvelta::DetailRows *episodeRows READ episodeRows CONSTANT)
    // modelData (the Variant), id, name, technicalLabel, edition, selected, accessibleLabel: the
    // rows of the version list (the options of the active edition)
    Q_PROPERTY(mirvelta::DetailRows *versionRows READ versionRows CONSTANT)
    // title (the Title), titleId: the related titles, by Title.id
    Q_PROPERTY(mirvelta::DetailRows *relatedRows READ relatedRows CONSTANT)

public:
    static constexpr int kDefaultEpisodesPerPage = 20;
    static constexpr qint64 kWarmUpDelayMs = 150;
    // From this many user-perceived characters of the received synopsis on, it folds to two lines.
    static constexpr int kSynopsisToggleLength = 166;

    // How playback is handed over (the store's play in the application).
    using PlayHandler = std::function<void(const Title &, const Variant &, const QList<Variant> &, double)>;

    struct TrailerPresentation {
        QUuid id;
        QString url;
        bool operator==(const TrailerPresentation &) const = default;
    };

    explicit DetailState(QObject *parent = nullptr);
    DetailState(Library *library, Title title, std::optional<Resume> resume, QObject *parent = nullptr);
    ~DetailState() override;

    // Starts the page's tasks (once; the view calls it when the page appears).
    Q_INVOKABLE void start();

    // ---- inputs ----
    Library *library() const { return m_library; }
    void setLibrary(Library *library);
    const Title &title() const { return m_title; }
    void setTitle(const Title &title);
    const std::optional<Resume> &resume() const { return m_resume; }
    void setResume(const std::optional<Resume> &resume);
    int episodesPerPage() const { return m_episodesPerPage; }
    void setEpisodesPerPage(int count);
    void setPlayHandler(PlayHandler handler) { m_play = std::move(handler); }

    // ---- view state ----
    const std::optional<Versions> &versions() const { return m_versions; }
    const std::optional<QString> &failure() const { return m_failure; }
    const std::optional<int> &season() const { return m_season; }
    const std::optional<int> &episode() const { return m_episode; }
    const std::optional<QString> &chosen() const { return m_chosen; }
    const std::optional<TrailerPresentation> &activeTrailer() const { return m_activeTrailer; }
    const std::optional<EpisodePreview> &preview() const { return m_episodePreview; }
    bool loaded() const { return m_versions.has_value(); }
    bool failed() const { return m_failure.has_value(); }
    QString failureText() const { return m_failure.value_or(QString()); }
    int loadAttempt() const { return m_loadAttempt; }
    bool didPrepareInitial() const { return m_didPrepareInitial; }
    bool hasSeason() const { return m_season.has_value(); }
    int seasonValue() const { return m_season.value_or(0); }
    bool hasEpisode() const { return m_episode.has_value(); }
    int episodeValue() const { return m_episode.value_or(0); }
    QString chosenText() const { return m_chosen.value_or(QString()); }
    int episodePage() const { return m_episodePage; }
    void setEpisodePage(int page);
    bool showSynopsis() const { return m_showSynopsis; }
    void setShowSynopsis(bool shown);
    QVariant activeTrailerValue() const;
    QVariant episodePreviewValue() const;

    // ---- derived values ----
    QList<Variant> available() const;
    QList<int> seasons() const;
    bool hasSeasons() const; // seasons() is not empty
    QMap<int, QList<Variant>> seasonVersions() const;
    QList<int> episodeNumbers() const; // ascending, of seasonVersions
    QList<int> pageEpisodes() const;   // the current page's slice of them
    int episodePageCount() const;
    QList<Variant> options() const;
    static std::optional<Variant> defaultVariant(const QList<Variant> &list);
    std::optional<Variant> selected() const;
    std::optional<QString> validTrailerURL() const;
    std::optional<Resume> matchingResume(const Variant &variant) const;

    bool showsEpisodePanel() const { return hasSeasons(); }
    int episodeCount() const { return int(episodeNumbers().size()); }
    int optionCount() const { return int(options().size()); }
    bool hasSelected() const { return selected().has_value(); }
    QString selectedId() const;
    QVariant selectedVersionValue() const;
    QString validTrailerURLText() const { return validTrailerURL().value_or(QString()); }
    QString name() const;
    QString persianName() const;
    QString metadataLabel() const;
    QStringList metadataParts() const;
    QString statusKind() const;
    QString statusLabel() const;
    QString playerAction() const;
    bool saved() const;

    QList<ReleaseAudio> editionList() const;
    std::optional<ReleaseAudio> activeEdition() const;
    QList<Variant> listRows() const;
    QStringList editions() const;
    QString activeEditionText() const;
    QString listFilterText() const;
    static QString accessibleLabel(const Variant &variant);
    static QString versionName(const Variant &variant);

    DetailRows *seasonRows() const { return m_seasonRows; }
    DetailRows *episodeRows() const { return m_episodeRows; }
    DetailRows *versionRows() const { return m_versionRows; }
    DetailRows *relatedRows() const { return m_relatedRows; }

    QString synopsisText() const;
    bool synopsisToggles() const;
    // The reply's genres when it has any, else the title's own.
    QStringList creditGenres() const;
    QStringList creditDirectors() const;
    QStringList creditCast() const;
    QList<Title> related() const;

    // ---- failures ----
    // The failure text for a reply without any offered version.
    static QString emptyReplyFailure(const Versions &reply);
    // The failure text for a failed request; none for a cancellation.
    static std::optional<QString> requestFailure(std::exception_ptr error);

    // ---- operations of the sections ----
    Q_INVOKABLE void retry();
    // Season chips and episode buttons; the current one again changes nothing.
    Q_INVOKABLE void chooseSeason(int season);
    Q_INVOKABLE void chooseEpisode(int episode);
    Q_INVOKABLE void previousPage();
    Q_INVOKABLE void nextPage();
    // The version list: a row click, and a chip click (the list's filter, then the page's edition
    // choice).
    Q_INVOKABLE void selectVersion(const QString &id);
    Q_INVOKABLE void chooseListEdition(const QString &edition);
    void selectEdition(ReleaseAudio edition);
    // The hero.
    Q_INVOKABLE void play();
    Q_INVOKABLE void showTrailer();
    Q_INVOKABLE void dismissTrailer();
    Q_INVOKABLE void toggleSaved();
    // Credit chips: a one-shot request for the search page (a fresh token each time), then the
    // search page without focus, which closes this page.
    Q_INVOKABLE void searchGenre(const QString &genre);
    Q_INVOKABLE void searchPerson(const QString &name, const QString &role);

    QObject *libraryObject() const { return m_library; }
    void setLibraryObject(QObject *library);
    QVariant titleValue() const { return QVariant::fromValue(m_title); }
    void setTitleValue(const QVariant &value);
    QVariant resumeValue() const;
    void setResumeValue(const QVariant &value);

signals:
    void libraryChanged();
    void titleChanged();
    void resumeChanged();
    void episodesPerPageChanged();
    void versionsChanged();
    void failureChanged();
    void loadAttemptChanged();
    void didPrepareInitialChanged();
    void seasonChanged();
    void episodeChanged();
    void chosenChanged();
    void episodePageChanged();
    void showSynopsisChanged();
    void activeTrailerChanged();
    void episodePreviewChanged();
    void derivedChanged();

private:
    // Changes inside one batch are applied to the lists and tasks once, at its end.
    class Batch;
    void refresh();
    void syncLists();
    void followKeys();

    void setVersions(std::optional<Versions> versions);
    void setFailure(std::optional<QString> failure);
    void setDidPrepareInitial(bool prepared);
    void setSeason(std::optional<int> season);
    void setEpisode(std::optional<int> episode);
    void setChosen(std::optional<QString> chosen);
    void setActiveTrailer(std::optional<TrailerPresentation> trailer);
    void setEpisodePreview(std::optional<EpisodePreview> preview);
    std::optional<EpisodeKey> episodeKey() const;
    // Visits the versions of available() in order without copying them (those `where` takes).
    template <class P, class F> void eachAvailable(P where, F visit) const;
    template <class F> void eachAvailable(F visit) const;
    QString listIdentity() const;

    void startLoad();
    static QCoro::Task<void> load(QPointer<DetailState> self, CancelToken token);
    static QCoro::Task<void> warmUp(QPointer<DetailState> self, CancelToken token);
    static QCoro::Task<void> fetchPreview(QPointer<DetailState> self, CancelToken token);
    void applyReply(Versions reply);

    QPointer<Library> m_library;
    QList<QMetaObject::Connection> m_libraryConnections;
    Title m_title;
    std::optional<Resume> m_resume;
    int m_episodesPerPage = kDefaultEpisodesPerPage;
    PlayHandler m_play;

    std::optional<Versions> m_versions;
    std::optional<QString> m_failure;
    std::optional<int> m_season;
    std::optional<int> m_episode;
    std::optional<QString> m_chosen;
    int m_loadAttempt = 0;
    bool m_didPrepareInitial = false;
    bool m_showSynopsis = false;
    std::optional<TrailerPresentation> m_activeTrailer;
    std::optional<EpisodePreview> m_episodePreview;
    int m_episodePage = 0;

    // The version list's own edition filter, for the list identity it was set under.
    std::optional<ReleaseAudio> m_listFilter;
    QString m_listIdentity;
    // Each load builds its lists afresh.
    int m_loadGeneration = 0;

    bool m_started = false;
    int m_batchDepth = 0;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    KeyedTask m_loadTask;
    KeyedTask m_warmUpTask;
    KeyedTask m_previewTask;
    std::optional<QString> m_warmUpKey;
    std::optional<QString> m_previewKey;

    DetailRows *m_seasonRows;
    DetailRows *m_episodeRows;
    DetailRows *m_versionRows;
    DetailRows *m_relatedRows;
};

} // namespace mirvelta
