/*
 * Runs a search page: view state goes in through setters and controls, and one restartable query
 * task turns it into requests and result lists. Each change ends in changed(), which refilters the
 * titles at hand and, once the page has appeared, starts runQuery. That run clears the old
 * results, picks a person, filter or text request and hands it to runRequest, which brackets the
 * call with begin and finish. A generation id, the query key and a cancel token together decide
 * whether a reply may still be applied. view() derives the page's mode from the same state.
 */
#include "SearchViewModel.h"

#include "BrowseTexts.h"
#include "Errors.h"
#include "Genres.h"
#include "Graphemes.h"
#include "Persian.h"

#include <QSet>

#include <algorithm>
#include <functional>
#include <cmath>

namespace mirvelta {

namespace {

// The titles of `incoming` whose identity is neither in `seen` nor earlier in `incoming`; the first
// occurrence wins and arrival order holds.
QList<Title> unseen(const QList<Title> &incoming, QSet<QString> seen = {})
{
    QList<Title> out;
    out.reserve(incoming.size());
    for (const Title &title : incoming) {
        const QString id = title.id();
        if (seen.contains(id))
            continue;
        seen.insert(id);
        out.append(title);
    }
    return out;
}

const QChar kFirstStrongIsolate(0x2068);
const QChar kPopDirectionalIsolate(0x2069);

} // namespace

// ---- the key ----

QString SearchViewModel::SearchQueryKey::identity() const
{
    // Each field in its own JSON-like slot, so that no two keys share a text.
    QStringList parts;
    // Seventeen significant digits keep any two different doubles apart. The plus sign tells a
    // person named "-" from no person, as the slots read "2:+-|" and "1:-|".
    parts << text << (kind ? kindText(*kind) : QStringLiteral("-")) << (dubbed ? QStringLiteral("1") : QStringLiteral("0"))
          << (minRating ? QString::number(*minRating, 'g', 17) : QStringLiteral("-")) << genre << sort
          << (person ? QStringLiteral("+") + person->name : QStringLiteral("-")) << (person ? person->role : QString());
    QString out;
    // The length prefix makes a separator inside a value harmless: the text "a|b" is written as
    // "3:a|b|" and can't be read as two fields.
    for (const QString &part : parts)
        out += QString::number(part.size()) + QLatin1Char(':') + part + QLatin1Char('|');
    return out;
}

bool SearchViewModel::SearchQueryKey::hasActiveFilter() const
{
    // A person is not counted as a filter; runQuery and view() test for one separately.
    return kind || dubbed || minRating || !genre.isEmpty() || !sort.isEmpty();
}

// ---- life ----

SearchViewModel::SearchViewModel(QObject *parent) : QObject(parent) {}

SearchViewModel::SearchViewModel(Library *library, QObject *parent) : QObject(parent) { setLibrary(library); }

SearchViewModel::~SearchViewModel()
{
    // Outstanding runs may resume while their tokens fire; they find the model closing and apply
    // nothing.
    m_closing = true;
    m_queryTask.cancel();
    // Makes a focus callback that is still queued out of date.
    ++m_focusRun;
}

void SearchViewModel::setLibraryObject(QObject *library) { setLibrary(qobject_cast<Library *>(library)); }

void SearchViewModel::setLibrary(Library *library)
{
    if (m_library == library)
        return;
    // The connections are held one by one so that exactly these can be undone when the library
    // changes.
    for (const auto &connection : m_libraryConnections)
        disconnect(connection);
    m_libraryConnections.clear();
    m_library = library;
    if (library) {
        m_libraryConnections << connect(library, &Library::catalogChanged, this, [this] {
            refreshIdle();
            emit stateChanged();
        });
        m_libraryConnections << connect(library, &Library::pendingSearchIntentChanged, this, [this] {
            if (m_appeared)
                applyPendingIntent();
        });
        m_libraryConnections << connect(library, &Library::searchFocusRequestedChanged, this, [this] {
            if (m_appeared)
                runFocusTask();
        });
    }
    // Has to follow the assignment of m_library, from which the idle titles are read.
    refreshIdle();
    emit libraryChanged();
    emit stateChanged();
    if (m_appeared)
        startQueryTask();
}

void SearchViewModel::appear()
{
    // Without a library m_appeared stays false, so the page can call this again once it has one.
    if (m_appeared || !m_library)
        return;
    m_appeared = true;
    // The intent goes first, so that the query task below starts from the filters it sets.
    applyPendingIntent();
    runFocusTask();
    startQueryTask();
}

// ---- view state ----

void SearchViewModel::setQuery(const QString &query)
{
    QString value = query;
    // The limit counts characters as a reader sees them, so the cut can't split a combined one. It
    // comes before the comparison: typing past the limit yields the stored value again and starts
    // no new search.
    if (userPerceivedLength(value) > kQueryLimit)
        value = userPerceivedPrefix(value, kQueryLimit);
    if (value == m_query)
        return;
    m_query = value;
    // Typed text replaces a person search, while blank text leaves the person in place.
    if (!value.trimmed().isEmpty())
        m_personFilter.reset();
    changed();
}

void SearchViewModel::setFilterKind(std::optional<Kind> kind)
{
    if (m_filterKind == kind)
        return;
    m_filterKind = kind;
    changed();
}

void SearchViewModel::setFilterDubbed(bool dubbed)
{
    if (m_filterDubbed == dubbed)
        return;
    m_filterDubbed = dubbed;
    changed();
}

void SearchViewModel::setFilterMinRating(std::optional<double> rating)
{
    if (m_filterMinRating == rating)
        return;
    m_filterMinRating = rating;
    changed();
}

void SearchViewModel::setFilterGenre(const QString &slug)
{
    if (m_filterGenre == slug)
        return;
    m_filterGenre = slug;
    changed();
}

void SearchViewModel::setFilterSort(const QString &sort)
{
    if (m_filterSort == sort)
        return;
    m_filterSort = sort;
    changed();
}

void SearchViewModel::setPersonFilter(const std::optional<PersonQuery> &person)
{
    if (m_personFilter == person)
        return;
    m_personFilter = person;
    changed();
}

void SearchViewModel::setSearchFocused(bool focused)
{
    if (m_searchFocused == focused)
        return;
    m_searchFocused = focused;
    emit searchFocusedChanged();
}

void SearchViewModel::setFilterKindText(const QString &kind)
{
    if (kind.isEmpty())
        setFilterKind(std::nullopt);
    else
        setFilterKind(kindFromText(kind));
}

QVariant SearchViewModel::filterMinRatingValue() const
{
    return m_filterMinRating ? QVariant(*m_filterMinRating) : QVariant();
}

void SearchViewModel::setFilterMinRatingValue(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    // An invalid, null or non-numeric value means no minimum rather than a minimum of 0.
    setFilterMinRating(value.isValid() && !value.isNull() && ok ? std::optional<double>(number) : std::nullopt);
}

void SearchViewModel::changed()
{
    // Refilters the titles already loaded, so that a filter shows its effect on them before any
    // new reply comes in.
    m_results.setTitles(displayedEntries());
    emit stateChanged();
    if (m_appeared)
        startQueryTask();
}

// ---- derived ----

SearchViewModel::SearchQueryKey SearchViewModel::queryKey() const
{
    // Trimming here means that a trailing space does not make a different search: "abc" and "abc "
    // give the same key.
    return {m_query.trimmed(), m_filterKind, m_filterDubbed, m_filterMinRating, m_filterGenre, m_filterSort,
            m_personFilter};
}

bool SearchViewModel::hasActiveFilter() const { return queryKey().hasActiveFilter(); }

double SearchViewModel::ratingValue(const Title &title)
{
    if (!title.rating)
        return 0;
    bool ok = false;
    const double value = title.rating->trimmed().toDouble(&ok);
    // A missing, unreadable or non-finite rating counts as 0, so such a title fails a minimum of 8
    // and sorts last. A NaN would also break the strict ordering that the sort in displayedEntries
    // relies on.
    return ok && std::isfinite(value) ? value : 0;
}

QList<Title> SearchViewModel::displayedEntries() const
{
    // Without text the entries come from a filter or person request and are shown as they arrived.
    // The text search sends only the text and page, so kind, dubbing, rating and rating order are
    // applied here.
    if (m_query.trimmed().isEmpty() || !hasActiveFilter())
        return m_entries;
    QList<Title> shown;
    for (const Title &title : m_entries) {
        if (m_filterKind && title.type != *m_filterKind)
            continue;
        if (m_filterDubbed && !title.dubbed)
            continue;
        if (m_filterMinRating && ratingValue(title) < *m_filterMinRating)
            continue;
        shown.append(title);
    }
    // Stable, so titles with equal ratings keep the order in which they arrived.
    if (m_filterSort == QLatin1String("imdb"))
        std::stable_sort(shown.begin(), shown.end(),
                         [](const Title &a, const Title &b) { return ratingValue(a) > ratingValue(b); });
    return shown;
}

// ---- the query task ----

void SearchViewModel::startQueryTask()
{
    if (!m_library || m_closing)
        return;
    QPointer<SearchViewModel> self(this);
    // The task gets a QPointer instead of `this`, because it can resume after the model has been
    // destroyed.
    m_queryTask.start(queryKey().identity(), [self](CancelToken token) { return runQuery(self, token); });
}

QCoro::Task<void> SearchViewModel::runQuery(QPointer<SearchViewModel> self, CancelToken token)
{
    if (!alive(self))
        co_return;
    const SearchQueryKey key = self->queryKey();
    const QUuid request = QUuid::createUuid();
    // From here on replies to earlier requests are stale, since they carry another id.
    self->m_generation = request;
    self->m_entries.clear();
    self->m_suggestions.setTitles({});
    // With no last key, view() reports the search as pending during the delay instead of as having
    // no results.
    self->m_lastSearchKey.reset();
    self->m_page = 0;
    self->m_hasMore = false;
    // An earlier request may still be out. Its finish() will not touch the flag of a newer
    // generation, so the flag is dropped here; otherwise begin() would refuse this run's request.
    self->m_loading = false;
    self->m_failure.reset();
    self->m_results.setTitles({});
    emit self->stateChanged();

    // A person counts only while the text is blank, and then comes before the filters.
    if (key.person && key.text.isEmpty()) {
        co_await fetchPerson(self, *key.person, key, request, token);
        co_return;
    }
    if (key.text.isEmpty()) {
        // With no text, person or filter nothing is requested, and the page shows its idle titles
        // or the prompt.
        if (key.hasActiveFilter())
            co_await fetchFilter(self, key, 1, request, token);
        co_return;
    }

    Clock *clock = &self->m_library->clock();
    std::optional<CancelToken> suggestion;
    if (userPerceivedLength(key.text) >= kSuggestionMinimumLength) {
        // A token of its own lets the suggestions be stopped without ending the query.
        suggestion = token.child();
        detach(runSuggestions(self, clock, key.text, key, request, *suggestion));
    }
    try {
        // Cancelling during this wait ends the run before the search is sent, so quick typing does
        // not cost a search for each keystroke.
        co_await clock->sleep(kDebounceMs, token);
    } catch (const Cancelled &) {
        if (suggestion)
            suggestion->cancel();
        throw;
    }
    co_await fetch(self, key.text, key, 1, request, token);
    // The search has ended, so late suggestions are unwanted. Only the local token is used, as the
    // model may be gone after the await.
    if (suggestion)
        suggestion->cancel();
}

QCoro::Task<void> SearchViewModel::runSuggestions(QPointer<SearchViewModel> self, Clock *clock, QString text,
                                                  SearchQueryKey key, QUuid request, CancelToken token)
{
    try {
        co_await clock->sleep(kSuggestionDelayMs, token);
    } catch (const Cancelled &) {
        // This coroutine is detached, with nobody awaiting it, so a cancellation ends here instead
        // of being passed on.
        co_return;
    }
    if (!alive(self) || !self->m_library)
        co_return;
    QList<Title> titles;
    try {
        // Not aborted when the task is cancelled: an abandoned HTTP/1.1 exchange takes its connection
        // with it, and the next keystroke's suggestions would wait for a new TLS handshake. A reply
        // that arrives for a cancelled task is dropped below.
        titles = co_await self->m_library->api()->suggest(text, key.kind, kSuggestionLimit);
    } catch (...) {
        // Suggestions are a courtesy: a failed one shows nothing and reports nothing.
        co_return;
    }
    // The request can't be stopped, so everything is checked again on its return: the model still
    // lives, the run is neither cancelled nor replaced, the key is unchanged and no results have
    // come in.
    if (!alive(self) || token.isCancelled() || self->m_generation != request || !(self->queryKey() == key)
        || !self->m_entries.isEmpty())
        co_return;
    // Only while the first page of this search is outstanding or not yet asked.
    if (!self->m_loading && self->m_lastSearchKey == key)
        co_return;
    self->m_suggestions.setTitles(unseen(titles));
    emit self->stateChanged();
}

// ---- the three requests ----

bool SearchViewModel::begin(const SearchQueryKey &key, QUuid request)
{
    // Lets one request through at a time. When loadMore is called twice in a row, the second call
    // finds m_loading set and returns false, so the same page is not fetched twice.
    if (!m_library || m_loading || !(queryKey() == key) || m_generation != request)
        return false;
    // The key and m_loading work as a pair: a matching key with loading off tells view() that this
    // search has been answered, even if it found nothing.
    m_lastSearchKey = key;
    m_loading = true;
    m_failure.reset();
    emit stateChanged();
    return true;
}

bool SearchViewModel::isCurrent(const SearchQueryKey &key, QUuid request, const CancelToken &token) const
{
    // The generation changes only when a new run starts, so comparing the key as well catches view
    // state that has changed since the request was made.
    return m_generation == request && queryKey() == key && !token.isCancelled();
}

void SearchViewModel::finish(QUuid request, bool clearsSuggestions)
{
    // A stale request must not clear the flag, or another could start beside the one that is out.
    // A cancelled request of the current generation does clear it, so that the model can't stay
    // stuck loading.
    if (m_generation == request) {
        m_loading = false;
        if (clearsSuggestions)
            m_suggestions.setTitles({});
    }
    m_results.setTitles(displayedEntries());
    emit stateChanged();
}

void SearchViewModel::append(const QList<Title> &titles)
{
    // Starting from the ids already listed means that a later page repeating a title adds nothing
    // for it.
    QSet<QString> seen;
    seen.reserve(m_entries.size());
    for (const Title &title : std::as_const(m_entries))
        seen.insert(title.id());
    m_entries.append(unseen(titles, std::move(seen)));
}

template <class Reply>
QCoro::Task<void> SearchViewModel::runRequest(QPointer<SearchViewModel> self, SearchQueryKey key, QUuid request,
                                              CancelToken token, bool clearsSuggestions,
                                              std::function<QCoro::Task<Reply>(Companion *)> call,
                                              std::function<void(SearchViewModel &, Reply &)> apply)
{
    // begin() must succeed before the call is made, and every path on which the model survives
    // then reaches finish(), which releases what begin() took.
    if (!alive(self) || !self->begin(key, request))
        co_return;
    std::optional<Reply> reply;
    std::exception_ptr error;
    try {
        // A cancellation leaves both reply and error empty, so it changes no results and shows no
        // failure.
        reply = co_await call(self->m_library->api());
    } catch (const Cancelled &) {
    } catch (...) {
        error = std::current_exception();
    }
    // The model may have been destroyed during the await, so this check comes before any further
    // use of it.
    if (!alive(self))
        co_return;
    // Only a current reply or error is applied, but finish() runs either way.
    if (self->isCurrent(key, request, token)) {
        if (reply)
            apply(*self, *reply);
        else if (error)
            self->m_failure = Persian::message(error);
    }
    self->finish(request, clearsSuggestions);
}

QCoro::Task<void> SearchViewModel::fetch(QPointer<SearchViewModel> self, QString text, SearchQueryKey key, int page,
                                         QUuid request, CancelToken token)
{
    // Named first: a coroutine's arguments made by conversion in the call are not safe with every
    // compiler, and these are moved into its frame.
    std::function<QCoro::Task<SearchResults>(Companion *)> call = [text, page, token](Companion *api) {
        return api->search(text, page, token);
    };
    std::function<void(SearchViewModel &, SearchResults &)> apply = [page](SearchViewModel &model,
                                                                           SearchResults &reply) {
        model.append(reply.results);
        model.m_page = page;
        // An incomplete reply counts as a failure only when there is nothing to show, so the page
        // offers a failure instead of claiming no results. Once titles are listed, an incomplete
        // later page raises none.
        if (model.m_entries.isEmpty() && reply.incomplete())
            model.m_failure = BrowseTexts::kIncomplete;
        const bool more = std::any_of(reply.providers.cbegin(), reply.providers.cend(),
                                      [](const SearchResults::Provider &p) { return p.hasMore; });
        // One provider with more is enough to go on, up to the last page allowed.
        model.m_hasMore = page < kLastSearchPage && more;
    };
    // Only the text search clears the suggestions, since they are asked for alongside it alone.
    co_await runRequest<SearchResults>(self, key, request, token, true, std::move(call), std::move(apply));
}

QCoro::Task<void> SearchViewModel::fetchFilter(QPointer<SearchViewModel> self, SearchQueryKey key, int page,
                                               QUuid request, CancelToken token)
{
    // An empty genre or sort is the model's way of saying none and is sent as an absent value. The
    // captures are copies, so later changes to the filters can't alter this request.
    std::function<QCoro::Task<FilterResults>(Companion *)> call = [key, page, token](Companion *api) {
        return api->filter(key.kind, key.genre.isEmpty() ? std::nullopt : std::optional<QString>(key.genre),
                           key.dubbed, key.minRating, key.sort.isEmpty() ? std::nullopt : std::optional<QString>(key.sort),
                           page, token);
    };
    std::function<void(SearchViewModel &, FilterResults &)> apply = [page](SearchViewModel &model,
                                                                           FilterResults &reply) {
        model.append(reply.results);
        model.m_page = page;
        model.m_hasMore = page < kLastFilterPage && reply.canLoadMore();
    };
    co_await runRequest<FilterResults>(self, key, request, token, false, std::move(call), std::move(apply));
}

QCoro::Task<void> SearchViewModel::fetchPerson(QPointer<SearchViewModel> self, PersonQuery person, SearchQueryKey key,
                                               QUuid request, CancelToken token)
{
    std::function<QCoro::Task<PersonResults>(Companion *)> call = [person, token](Companion *api) {
        return api->person(person.name, person.role, token);
    };
    std::function<void(SearchViewModel &, PersonResults &)> apply = [](SearchViewModel &model, PersonResults &reply) {
        // The works come as one page and replace the list; m_hasMore stays false, so no footer is
        // offered.
        model.m_entries = unseen(reply.results);
        model.m_page = 1;
        model.m_hasMore = false;
    };
    co_await runRequest<PersonResults>(self, key, request, token, false, std::move(call), std::move(apply));
}

// ---- the store's one-shot requests ----

void SearchViewModel::applyPendingIntent()
{
    if (!m_library || !m_library->pendingSearchIntent())
        return;
    // Copied, because the next statement empties the store's own value.
    const SearchFilterIntent intent = *m_library->pendingSearchIntent();
    // Cleared first: the change comes back here and finds nothing.
    m_library->setPendingSearchIntent(std::nullopt);
    // A person needs both name and role and takes precedence over a genre. The fields are set
    // directly rather than through the setters, so that changed() runs once, with the whole new
    // state in place.
    if (intent.personName && intent.personRole) {
        m_query.clear();
        m_filterKind.reset();
        m_filterDubbed = false;
        m_filterMinRating.reset();
        m_filterGenre.clear();
        m_filterSort.clear();
        m_personFilter = PersonQuery{*intent.personName, *intent.personRole};
    } else if (intent.genre) {
        m_personFilter.reset();
        m_filterKind.reset();
        m_filterDubbed = false;
        m_filterMinRating.reset();
        m_filterSort.clear();
        // A genre the catalogue knows becomes a filter and clears the text; one it doesn't know is
        // searched for as text.
        if (const auto slug = FilterCatalog::slug(*intent.genre)) {
            m_query.clear();
            m_filterGenre = *slug;
        } else {
            m_filterGenre.clear();
            // Through the query rule, as typed text would be.
            const QString text = *intent.genre;
            m_query = userPerceivedLength(text) > kQueryLimit ? userPerceivedPrefix(text, kQueryLimit) : text;
        }
    } else {
        return;
    }
    changed();
}

void SearchViewModel::runFocusTask()
{
    // Each call outdates the callbacks queued before it, so of several quick requests only the
    // last can take focus.
    const int run = ++m_focusRun;
    if (!m_library || !m_library->searchFocusRequested())
        return;
    // One turn of the event loop, so that the page has been laid out before the field takes focus.
    QPointer<SearchViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, run] {
            // The state is tested again because the model, its library or the request may have
            // gone while the call was queued.
            if (!alive(self) || self->m_focusRun != run || !self->m_library
                || !self->m_library->searchFocusRequested())
                return;
            self->setSearchFocused(true);
            // Clearing the request can lead back into runFocusTask, which then finds none and
            // stops.
            self->m_library->setSearchFocusRequested(false);
        },
        Qt::QueuedConnection);
}

void SearchViewModel::refreshIdle()
{
    QList<Title> idle;
    if (m_library && m_library->catalog()) {
        // Films come before series, and a shorter list simply gives what it has. Without a
        // catalogue the idle list becomes empty.
        idle = m_library->catalog()->movies.mid(0, kIdlePerKind);
        idle += m_library->catalog()->series.mid(0, kIdlePerKind);
    }
    m_idle.setTitles(idle);
}

// ---- controls ----

void SearchViewModel::chooseKind(const QString &kind)
{
    m_filterKind = kind.isEmpty() ? std::nullopt : std::optional<Kind>(kindFromText(kind));
    // The filter controls drop the person, unlike the plain setters: with blank text runQuery puts
    // the person first, so the chosen filter would otherwise have no effect on the request.
    m_personFilter.reset();
    changed();
}

void SearchViewModel::toggleDubbed()
{
    m_filterDubbed = !m_filterDubbed;
    m_personFilter.reset();
    changed();
}

void SearchViewModel::toggleRating()
{
    // Any value other than 8.0, including none, turns into 8.0; only 8.0 itself is switched off.
    m_filterMinRating = m_filterMinRating == 8.0 ? std::nullopt : std::optional<double>(8.0);
    m_personFilter.reset();
    changed();
}

void SearchViewModel::chooseGenre(const QString &slug)
{
    m_filterGenre = slug;
    m_personFilter.reset();
    changed();
}

void SearchViewModel::toggleSort()
{
    m_filterSort = m_filterSort == QLatin1String("imdb") ? QString() : QStringLiteral("imdb");
    m_personFilter.reset();
    changed();
}

void SearchViewModel::clearAll()
{
    // The query text is left alone, and the fields are cleared directly so that a single changed()
    // covers them all.
    m_filterKind.reset();
    m_filterDubbed = false;
    m_filterMinRating.reset();
    m_filterGenre.clear();
    m_filterSort.clear();
    m_personFilter.reset();
    changed();
}

void SearchViewModel::removePerson() { setPersonFilter(std::nullopt); }

void SearchViewModel::clearQuery()
{
    // Blank text does not reset the person filter, so a person search survives this.
    setQuery(QString());
    setSearchFocused(true);
}

void SearchViewModel::loadMore()
{
    // m_page moves on only when a reply is applied. If page 3 fails it is still 2, and the next
    // call asks for 3 again, which is how the footer's retry works.
    const SearchQueryKey key = queryKey();
    const QPointer<SearchViewModel> self(this);
    if (!key.text.isEmpty())
        detach(fetch(self, key.text, key, m_page + 1, m_generation));
    else
        detach(fetchFilter(self, key, m_page + 1, m_generation));
}

void SearchViewModel::retry()
{
    // Chooses the request in the same order as runQuery but skips the delay and the suggestions.
    // It reuses the current generation, so a later run makes its reply stale.
    const SearchQueryKey key = queryKey();
    const QPointer<SearchViewModel> self(this);
    if (key.person && key.text.isEmpty())
        detach(fetchPerson(self, *key.person, key, m_generation));
    else if (!key.text.isEmpty())
        detach(fetch(self, key.text, key, 1, m_generation));
    else
        detach(fetchFilter(self, key, 1, m_generation));
}

void SearchViewModel::open(const QVariant &title)
{
    if (m_library && title.canConvert<Title>())
        m_library->open(title.value<Title>(), std::nullopt);
}

// ---- what the page shows ----

QString SearchViewModel::view() const
{
    const QString text = m_query.trimmed();
    if (text.isEmpty() && !hasActiveFilter() && !m_personFilter)
        return m_library && m_library->catalog() ? QStringLiteral("idle") : QStringLiteral("prompt");
    // True once there are titles or the current key has been answered. While a first page is
    // delayed or under way it is false, and the suggestions or the pending state show.
    if (!m_entries.isEmpty() || (!m_loading && m_lastSearchKey == queryKey())) {
        // Counts the filtered list, not m_entries: titles may have arrived and all been filtered
        // out, which also ends in no results.
        if (m_results.count() > 0)
            return QStringLiteral("grid");
        return m_failure ? QStringLiteral("failure") : QStringLiteral("noResults");
    }
    return m_suggestions.count() > 0 ? QStringLiteral("suggestions") : QStringLiteral("pending");
}

QString SearchViewModel::gridHeading() const
{
    if (m_personFilter)
        return BrowseTexts::kPersonHeading;
    return m_query.trimmed().isEmpty() ? BrowseTexts::kFilteredHeading : BrowseTexts::kSearchHeading;
}

QString SearchViewModel::noResultsText() const
{
    const QString text = m_query.trimmed();
    if (text.isEmpty())
        return BrowseTexts::kTryAnotherFilter;
    // The isolates let the text take its direction from its own first strong letter without
    // disturbing the text around it.
    return kFirstStrongIsolate + text + kPopDirectionalIsolate;
}

bool SearchViewModel::footerShown() const { return m_hasMore && view() == QLatin1String("grid"); }

QString SearchViewModel::footerTitle() const
{
    // Loading is tested first, so that a retry under way reads as loading.
    if (m_loading)
        return BrowseTexts::kLoadingMore;
    if (m_failure)
        return BrowseTexts::kRetry;
    return BrowseTexts::kShowMore;
}

QString SearchViewModel::genreMenuText() const
{
    const auto label = FilterCatalog::label(m_filterGenre);
    return label ? BrowseTexts::kGenrePrefix + *label : BrowseTexts::kGenre;
}

QString SearchViewModel::sortPillText() const
{
    return m_filterSort == QLatin1String("imdb") ? BrowseTexts::kSortByRating : BrowseTexts::kSortByNewest;
}

bool SearchViewModel::clearAllShown() const { return hasActiveFilter() || m_personFilter.has_value(); }

QString SearchViewModel::personBannerText() const
{
    if (!m_personFilter)
        return QString();
    // Every role other than "director" is labelled as an actor.
    const QString role = m_personFilter->role == QLatin1String("director") ? BrowseTexts::kDirector : BrowseTexts::kActor;
    return BrowseTexts::kWorksOf + kFirstStrongIsolate + m_personFilter->name + kPopDirectionalIsolate
           + QStringLiteral(" · ") + role;
}

QVariantList SearchViewModel::genres() const
{
    QVariantList out;
    for (const GenreOption &option : FilterCatalog::genres())
        out.append(QVariant::fromValue(option));
    return out;
}

} // namespace mirvelta
