#pragma once
// The search page's state and its requests, apart from the window so that it can be driven and
// checked on its own: the query and the filters, the person whose works are listed, the titles and
// quick suggestions of the current search, and the one query task that turns every change of the
// query key into requests. Every request carries the token of the search it belongs to, and its
// reply counts only while that search (token and key) is still the current one.
//
// Lives on the main thread; the page calls appear() once it is shown, and destroying the model
// drops whatever is still outstanding.
#include "TitleListModel.h"

#include "Async.h"
#include "Library.h"
#include "Model.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace mirvelta {

class SearchViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The store (a Library).
    Q_PROPERTY(QObject *library READ libraryObject WRITE setLibraryObject NOTIFY libraryChanged)
    // The field's text as typed (untrimmed), at most 120 characters.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY stateChanged)
    // "", "movie" or "series".
    Q_PROPERTY(QString filterKind READ filterKindText WRITE setFilterKindText NOTIFY stateChanged)
    Q_PROPERTY(bool filterDubbed READ filterDubbed WRITE setFilterDubbed NOTIFY stateChanged)
    // A number, or null for no minimum.
    Q_PROPERTY(QVariant filterMinRating READ filterMinRatingValue WRITE setFilterMinRatingValue NOTIFY stateChanged)
    Q_PROPERTY(QString filterGenre READ filterGenre WRITE setFilterGenre NOTIFY stateChanged)
    Q_PROPERTY(QString filterSort READ filterSort WRITE setFilterSort NOTIFY stateChanged)
    Q_PROPERTY(bool hasPerson READ hasPerson NOTIFY stateChanged)
    Q_PROPERTY(QString personName READ personName NOTIFY stateChanged)
    Q_PROPERTY(QString personRole READ personRole NOTIFY stateChanged)
    Q_PROPERTY(bool searchFocused READ searchFocused WRITE setSearchFocused NOTIFY searchFocusedChanged)

    Q_PROPERTY(bool hasActiveFilter READ hasActiveFilter NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
    Q_PROPERTY(int page READ page NOTIFY stateChanged)
    // Persian text, empty when none.
    Q_PROPERTY(QString failure READ failureText NOTIFY stateChanged)
    Q_PROPERTY(int entryCount READ entryCount NOTIFY stateChanged)

    // The titles the results show, the quick suggestions, and the idle page's newest titles.
    Q_PROPERTY(mirvelta::TitleListModel *results READ results CONSTANT)
    Q_PROPERTY(mirvelta::TitleListModel *suggestions READ suggestionModel CONSTANT)
    Q_PROPERTY(mirvelta::TitleListModel *idleTitles READ idleTitles CONSTANT)

    // Which of the results area's views shows: "idle", "prompt", "grid", "failure", "noResults",
    // "suggestions" or "pending".
    Q_PROPERTY(QString view READ view NOTIFY stateChanged)
    Q_PROPERTY(QString gridHeading READ gridHeading NOTIFY stateChanged)
    Q_PROPERTY(QString noResultsText READ noResultsText NOTIFY stateChanged)
    Q_PROPERTY(bool footerShown READ footerShown NOTIFY stateChanged)
    Q_PROPERTY(QString footerTitle READ footerTitle NOTIFY stateChanged)
    Q_PROPERTY(QString genreMenuText READ genreMenuText NOTIFY stateChanged)
    Q_PROPERTY(QString sortPillText READ sortPillText NOTIFY stateChanged)
    Q_PROPERTY(bool clearAllShown READ clearAllShown NOTIFY stateChanged)
    Q_PROPERTY(QString personBannerText READ personBannerText NOTIFY stateChanged)
    // GenreOption gadgets, in menu order.
    Q_PROPERTY(QVariantList genres READ genres CONSTANT)

public:
    static constexpr int kQueryLimit = 120;
    static constexpr qint64 kDebounceMs = 260;
    static constexpr qint64 kSuggestionDelayMs = 70;
    static constexpr int kSuggestionLimit = 6;
    static constexpr int kSuggestionMinimumLength = 2;
    static constexpr int kLastSearchPage = 999;
    static constexpr int kLastFilterPage = 50;
    static constexpr int kIdlePerKind = 8;

    struct PersonQuery {
        QString name;
        QString role;
        bool operator==(const PersonQuery &) const = default;
    };

    // The identity of one search.
    struct SearchQueryKey {
        QString text;
        std::optional<Kind> kind;
        bool dubbed = false;
        std::optional<double> minRating;
        QString genre;
        QString sort;
        std::optional<PersonQuery> person;
        bool operator==(const SearchQueryKey &) const = default;
        // One text per key, equal exactly when the keys are equal.
        QString identity() const;
        bool hasActiveFilter() const;
    };

    explicit SearchViewModel(QObject *parent = nullptr);
    explicit SearchViewModel(Library *library, QObject *parent = nullptr);
    ~SearchViewModel() override;

    Library *library() const { return m_library; }
    void setLibrary(Library *library);
    QObject *libraryObject() const { return m_library; }
    void setLibraryObject(QObject *library);

    // The page is on screen: the pending request, the focus request and the query task start.
    Q_INVOKABLE void appear();

    // ---- view state ----
    const QString &query() const { return m_query; }
    // The query rule: more than 120 characters keep the first 120; typed text ends a person listing.
    void setQuery(const QString &query);
    std::optional<Kind> filterKind() const { return m_filterKind; }
    void setFilterKind(std::optional<Kind> kind);
    bool filterDubbed() const { return m_filterDubbed; }
    void setFilterDubbed(bool dubbed);
    std::optional<double> filterMinRating() const { return m_filterMinRating; }
    void setFilterMinRating(std::optional<double> rating);
    const QString &filterGenre() const { return m_filterGenre; }
    void setFilterGenre(const QString &slug);
    const QString &filterSort() const { return m_filterSort; }
    void setFilterSort(const QString &sort);
    const std::optional<PersonQuery> &personFilter() const { return m_personFilter; }
    void setPersonFilter(const std::optional<PersonQuery> &person);
    bool searchFocused() const { return m_searchFocused; }
    void setSearchFocused(bool focused);

    const QList<Title> &entries() const { return m_entries; }
    const QList<Title> &suggestions() const { return m_suggestions.titles(); }
    const std::optional<SearchQueryKey> &lastSearchKey() const { return m_lastSearchKey; }
    int page() const { return m_page; }
    bool hasMore() const { return m_hasMore; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &failure() const { return m_failure; }
    QUuid generation() const { return m_generation; }

    // ---- derived ----
    SearchQueryKey queryKey() const;
    bool hasActiveFilter() const;
    QList<Title> displayedEntries() const;
    // A rating text read as a number; missing or unreadable counts 0.
    static double ratingValue(const Title &title);

    // ---- the three requests (the retry and load-more controls call them too) ----
    static QCoro::Task<void> fetch(QPointer<SearchViewModel> self, QString text, SearchQueryKey key, int page,
                                   QUuid request, CancelToken token = CancelToken::none());
    static QCoro::Task<void> fetchFilter(QPointer<SearchViewModel> self, SearchQueryKey key, int page, QUuid request,
                                         CancelToken token = CancelToken::none());
    static QCoro::Task<void> fetchPerson(QPointer<SearchViewModel> self, PersonQuery person, SearchQueryKey key,
                                         QUuid request, CancelToken token = CancelToken::none());
    void applyPendingIntent();

    // ---- controls ----
    Q_INVOKABLE void chooseKind(const QString &kind);
    Q_INVOKABLE void toggleDubbed();
    Q_INVOKABLE void toggleRating();
    Q_INVOKABLE void chooseGenre(const QString &slug);
    Q_INVOKABLE void toggleSort();
    Q_INVOKABLE void clearAll();
    Q_INVOKABLE void removePerson();
    Q_INVOKABLE void clearQuery();
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void retry();
    // Opens a title's page with no resume point.
    Q_INVOKABLE void open(const QVariant &title);
    Q_INVOKABLE bool isGenreChosen(const QString &slug) const { return m_filterGenre == slug; }

    // ---- QML views of the values ----
    QString filterKindText() const { return m_filterKind ? kindText(*m_filterKind) : QString(); }
    void setFilterKindText(const QString &kind);
    QVariant filterMinRatingValue() const;
    void setFilterMinRatingValue(const QVariant &value);
    bool hasPerson() const { return m_personFilter.has_value(); }
    QString personName() const { return m_personFilter ? m_personFilter->name : QString(); }
    QString personRole() const { return m_personFilter ? m_personFilter->role : QString(); }
    QString failureText() const { return m_failure.value_or(QString()); }
    int entryCount() const { return int(m_entries.size()); }
    TitleListModel *results() { return &m_results; }
    TitleListModel *suggestionModel() { return &m_suggestions; }
    TitleListModel *idleTitles() { return &m_idle; }
    QString view() const;
    QString gridHeading() const;
    QString noResultsText() const;
    bool footerShown() const;
    QString footerTitle() const;
    QString genreMenuText() const;
    QString sortPillText() const;
    bool clearAllShown() const;
    QString personBannerText() const;
    QVariantList genres() const;

signals:
    void libraryChanged();
    void stateChanged();
    void searchFocusedChanged();

private:
    // Every change of view state ends here: the shown lists follow, the views are told, and a
    // changed key restarts the query task.
    void changed();
    void startQueryTask();
    void runFocusTask();
    void refreshIdle();
    bool isAlive() const { return !m_closing; }
    static bool alive(const QPointer<SearchViewModel> &self) { return self && self->isAlive(); }
    bool begin(const SearchQueryKey &key, QUuid request);
    bool isCurrent(const SearchQueryKey &key, QUuid request, const CancelToken &token) const;
    void finish(QUuid request, bool clearsSuggestions);
    void append(const QList<Title> &titles);

    // The shared frame of the three requests: the guard, the start, the call, the reply or the
    // failure applied only while the search is current, and the end.
    template <class Reply>
    static QCoro::Task<void> runRequest(QPointer<SearchViewModel> self, SearchQueryKey key, QUuid request,
                                        CancelToken token, bool clearsSuggestions,
                                        std::function<QCoro::Task<Reply>(Companion *)> call,
                                        std::function<void(SearchViewModel &, Reply &)> apply);
    static QCoro::Task<void> runQuery(QPointer<SearchViewModel> self, CancelToken token);
    static QCoro::Task<void> runSuggestions(QPointer<SearchViewModel> self, Clock *clock, QString text,
                                            SearchQueryKey key, QUuid request, CancelToken token);

    QPointer<Library> m_library;
    QList<QMetaObject::Connection> m_libraryConnections;
    bool m_appeared = false;
    bool m_closing = false;

    QString m_query;
    std::optional<Kind> m_filterKind;
    bool m_filterDubbed = false;
    std::optional<double> m_filterMinRating;
    QString m_filterGenre;
    QString m_filterSort;
    std::optional<PersonQuery> m_personFilter;
    QList<Title> m_entries;
    std::optional<SearchQueryKey> m_lastSearchKey;
    int m_page = 0;
    bool m_hasMore = false;
    bool m_loading = false;
    std::optional<QString> m_failure;
    QUuid m_generation = QUuid::createUuid();
    bool m_searchFocused = false;

    TitleListModel m_results;
    TitleListModel m_suggestions;
    TitleListModel m_idle;
    KeyedTask m_queryTask;
    int m_focusRun = 0;
};

} // namespace mirvelta
