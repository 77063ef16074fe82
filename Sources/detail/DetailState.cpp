/*
 * Keeps the state of one title's page: what was loaded, what is selected, and the row models and
 * labels worked out from both. A load clears the old reply, waits for a new one and hands it to
 * applyReply(), which settles season and episode. Setters for fields that feed the lists end in
 * refresh(), which follows the task keys, syncs the row models and then emits derivedChanged().
 * Steps that touch several fields wrap them in a Batch so that this happens once. Derived values
 * are computed from the stored fields on each read, so they need no invalidation. The coroutines
 * hold the page through a QPointer and check it again after each wait before they write to it.
 */
#include "DetailState.h"

#include "DetailTexts.h"
#include "Graphemes.h"
#include "Persian.h"

#include <QSet>
#include <QVariantMap>

#include <algorithm>

namespace mirvelta {

using namespace DetailTexts;

namespace {

// The qualities the page offers; anything else (480p, for one) is left out. Read for every version
// on every read of the page's values, so it allocates nothing.
bool offeredQuality(const QString &quality)
{
    const QStringView q = QStringView(quality).trimmed();
    const auto is = [q](QStringView wanted) { return q.compare(wanted, Qt::CaseInsensitive) == 0; };
    // The length picks the candidates, so a version costs at most two comparisons. An empty
    // quality passes, so a version that states none is still offered; "480p" reaches the
    // four-character case and fails there.
    switch (q.size()) {
    case 0:
        return true;
    case 2:
        return is(u"4k");
    case 4:
        return is(u"720p");
    case 5:
        return is(u"1080p") || is(u"2160p");
    default:
        return false;
    }
}

const QSet<QString> &delayedStatuses()
{
    static const QSet<QString> statuses{QStringLiteral("reconnect_required"), QStringLiteral("missing"),
                                        QStringLiteral("not_configured"), QStringLiteral("unavailable"),
                                        QStringLiteral("expired_media")};
    return statuses;
}

QString editionName(ReleaseAudio edition) { return edition == ReleaseAudio::dubbed ? kDubbed : kOriginal; }

// The prefix keeps an absent key apart from any real one: no key gives "-", an empty key gives
// "=", and a key that is itself "-" gives "=-".
QString optionalKey(const std::optional<QString> &key) { return key ? QStringLiteral("=") + *key : QStringLiteral("-"); }

} // namespace

// Holds back the lists, the derived-value signal and the task keys until the outermost batch ends,
// so that a step that changes several fields (a load's reply, a click) is seen once and whole.
class DetailState::Batch {
public:
    explicit Batch(DetailState &state) : m_state(state) { ++m_state.m_batchDepth; }
    ~Batch()
    {
        // Batches nest, as when chooseListEdition() calls selectEdition(). Inner ones only lower
        // the count; the outermost refreshes, even if no field changed.
        if (--m_state.m_batchDepth == 0)
            m_state.refresh();
    }

private:
    DetailState &m_state;
};

// Tests and visits alternate version by version, in the order of the reply, so a test may read
// what the visits have collected so far, as seasons() and episodeNumbers() do. The visitor gets a
// reference into m_versions and must not replace them.
template <class P, class F> void DetailState::eachAvailable(P where, F visit) const
{
    if (!m_versions)
        return;
    // The cheap test first: most versions of a long series belong to other episodes.
    for (const Variant &v : m_versions->variants)
        if (where(v) && offeredQuality(v.quality))
            visit(v);
}

template <class F> void DetailState::eachAvailable(F visit) const
{
    eachAvailable([](const Variant &) { return true; }, visit);
}

// Role names are matched by position with the values built in syncLists(), so a role added,
// removed or moved here needs the same change there. The models are children of this object and
// are deleted with it.
DetailState::DetailState(QObject *parent)
    : QObject(parent),
      m_seasonRows(new DetailRows({"number", "label", "selected"}, this)),
      m_episodeRows(new DetailRows({"number", "selected", "accessibleLabel"}, this)),
      m_versionRows(new DetailRows({"modelData", "id", "name", "technicalLabel", "edition", "selected", "accessibleLabel"},
                                   this)),
      m_relatedRows(new DetailRows({"title", "titleId"}, this))
{
}

// The library goes through its setter to get its signals connected. Title and resume are written
// straight to their fields, without signals: there are no versions yet, so the lists are empty
// whatever these two hold.
DetailState::DetailState(Library *library, Title title, std::optional<Resume> resume, QObject *parent)
    : DetailState(parent)
{
    setLibrary(library);
    m_title = std::move(title);
    m_resume = std::move(resume);
}

DetailState::~DetailState()
{
    // Tasks go first: none of them may apply anything to a page that is going away.
    m_loadTask.cancel();
    m_warmUpTask.cancel();
    m_previewTask.cancel();
    for (const auto &c : std::as_const(m_libraryConnections))
        disconnect(c);
}

void DetailState::start()
{
    if (m_started)
        return;
    // followKeys() leaves the warm-up and preview tasks alone until this is set.
    m_started = true;
    startLoad();
    // The other two tasks start with the page, at their first keys.
    m_warmUpKey = selected() ? std::optional<QString>(selected()->id) : std::nullopt;
    // The text must have the same form as in followKeys(), or the next refresh would take the key
    // for a new one and restart the task. episodeKey() has a value only when both season and
    // episode do, so both can be dereferenced here.
    m_previewKey = episodeKey() ? std::optional<QString>(QStringLiteral("%1|%2").arg(*m_season).arg(*m_episode))
                                : std::nullopt;
    // A QPointer turns null when the page is deleted, which lets a coroutine notice that after a
    // wait.
    QPointer<DetailState> self(this);
    m_warmUpTask.restart(optionalKey(m_warmUpKey), [self](CancelToken token) { return warmUp(self, token); });
    m_previewTask.restart(optionalKey(m_previewKey), [self](CancelToken token) { return fetchPreview(self, token); });
}

// ---- inputs ------------------------------------------------------------------------------------

void DetailState::setLibrary(Library *library)
{
    if (m_library == library)
        return;
    // The old library is disconnected before the pointer changes; otherwise its changes would go
    // on refreshing a page that no longer uses it.
    for (const auto &c : std::as_const(m_libraryConnections))
        disconnect(c);
    m_libraryConnections.clear();
    m_library = library;
    if (library) {
        // The selected version follows the preferred edition, the play caption the history, the
        // watchlist button the watchlist.
        m_libraryConnections << connect(library, &Library::preferredEditionChanged, this, &DetailState::refresh)
                             << connect(library, &Library::historyChanged, this, &DetailState::refresh)
                             << connect(library, &Library::savedChanged, this, &DetailState::refresh);
    }
    emit libraryChanged();
    refresh();
}

// An object of another type casts to null and so leaves the page without a library.
void DetailState::setLibraryObject(QObject *library) { setLibrary(qobject_cast<Library *>(library)); }

void DetailState::setTitle(const Title &title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged();
    refresh();
}

// A value that does not hold a Title is ignored and the current title stays. setResumeValue()
// differs: there, any other value clears the resume point.
void DetailState::setTitleValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<Title>())
        setTitle(value.value<Title>());
}

void DetailState::setResume(const std::optional<Resume> &resume)
{
    // The page is built with its resume point; the binding may hand the same one again.
    if (!m_resume && !resume)
        return;
    m_resume = resume;
    emit resumeChanged();
    refresh();
}

QVariant DetailState::resumeValue() const { return m_resume ? QVariant::fromValue(*m_resume) : QVariant(); }

void DetailState::setResumeValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<Resume>())
        setResume(value.value<Resume>());
    else
        setResume(std::nullopt);
}

void DetailState::setEpisodesPerPage(int count)
{
    // The count is a divisor in episodePageCount() and followKeys(), so it must not fall below
    // one.
    count = std::max(1, count);
    if (m_episodesPerPage == count)
        return;
    m_episodesPerPage = count;
    emit episodesPerPageChanged();
    refresh();
}

// ---- stored state ------------------------------------------------------------------------------

void DetailState::setVersions(std::optional<Versions> versions)
{
    // There is no comparison here, so each call emits and refreshes, even when one empty value
    // replaces another.
    m_versions = std::move(versions);
    emit versionsChanged();
    refresh();
}

void DetailState::setFailure(std::optional<QString> failure)
{
    if (m_failure == failure)
        return;
    m_failure = std::move(failure);
    emit failureChanged();
    refresh();
}

void DetailState::setDidPrepareInitial(bool prepared)
{
    if (m_didPrepareInitial == prepared)
        return;
    m_didPrepareInitial = prepared;
    // No refresh follows, because neither the lists nor the task keys depend on this flag; only
    // warmUp() reads it.
    emit didPrepareInitialChanged();
}

void DetailState::setSeason(std::optional<int> season)
{
    if (m_season == season)
        return;
    m_season = season;
    emit seasonChanged();
    refresh();
}

void DetailState::setEpisode(std::optional<int> episode)
{
    if (m_episode == episode)
        return;
    m_episode = episode;
    emit episodeChanged();
    refresh();
}

void DetailState::setChosen(std::optional<QString> chosen)
{
    if (m_chosen == chosen)
        return;
    m_chosen = std::move(chosen);
    emit chosenChanged();
    refresh();
}

void DetailState::setEpisodePage(int page)
{
    // Pages count from zero. Only the lower bound is kept here; nextPage() and followKeys() keep
    // to the upper one themselves.
    page = std::max(0, page);
    if (m_episodePage == page)
        return;
    m_episodePage = page;
    emit episodePageChanged();
    refresh();
}

void DetailState::setShowSynopsis(bool shown)
{
    if (m_showSynopsis == shown)
        return;
    m_showSynopsis = shown;
    emit showSynopsisChanged();
}

void DetailState::setActiveTrailer(std::optional<TrailerPresentation> trailer)
{
    if (m_activeTrailer == trailer)
        return;
    m_activeTrailer = std::move(trailer);
    emit activeTrailerChanged();
}

void DetailState::setEpisodePreview(std::optional<EpisodePreview> preview)
{
    if (m_episodePreview == preview)
        return;
    m_episodePreview = std::move(preview);
    emit episodePreviewChanged();
}

QVariant DetailState::activeTrailerValue() const
{
    if (!m_activeTrailer)
        return {};
    return QVariantMap{{QStringLiteral("id"), m_activeTrailer->id.toString(QUuid::WithoutBraces)},
                       {QStringLiteral("url"), m_activeTrailer->url}};
}

QVariant DetailState::episodePreviewValue() const
{
    return m_episodePreview ? QVariant::fromValue(*m_episodePreview) : QVariant();
}

std::optional<EpisodeKey> DetailState::episodeKey() const
{
    if (!m_season || !m_episode)
        return std::nullopt;
    return EpisodeKey{*m_season, *m_episode};
}

// Names the list on show, so followKeys() can tell when it is a different one. Load 2 at season 1,
// episode 5 gives "2|1|5"; without an episode it is just "2". The load number makes a reload of
// the same episode count as a new list.
QString DetailState::listIdentity() const
{
    if (!m_versions)
        return {};
    const auto key = episodeKey();
    return key ? QStringLiteral("%1|%2|%3").arg(m_loadGeneration).arg(key->season).arg(key->number)
               : QString::number(m_loadGeneration);
}

// ---- derived values ----------------------------------------------------------------------------

QList<Variant> DetailState::available() const
{
    QList<Variant> out;
    eachAvailable([&out](const Variant &v) { out.append(v); });
    return out;
}

QList<int> DetailState::seasons() const
{
    QList<int> out;
    eachAvailable([&out](const Variant &v) {
        // Comparing with the last entry settles runs of one season cheaply; the search catches a
        // season that returns later. Versions of seasons 2, 2, 1, 2 collect as 2, 1 and are then
        // sorted to 1, 2.
        return v.season && (out.isEmpty() || out.last() != *v.season) && !out.contains(*v.season);
    },
                  [&out](const Variant &v) { out.append(*v.season); });
    std::sort(out.begin(), out.end());
    return out;
}

// Stops at the first match and builds no list, unlike seasons().
bool DetailState::hasSeasons() const
{
    if (!m_versions)
        return false;
    return std::any_of(m_versions->variants.begin(), m_versions->variants.end(),
                       [](const Variant &v) { return v.season && offeredQuality(v.quality); });
}

QMap<int, QList<Variant>> DetailState::seasonVersions() const
{
    QMap<int, QList<Variant>> out;
    // Optionals are compared here, so with no season selected this matches versions that carry no
    // season. The episode must be present because the visitor dereferences it.
    eachAvailable([this](const Variant &v) { return v.season == m_season && v.episode; },
                  [&out](const Variant &v) { out[*v.episode].append(v); });
    return out;
}

QList<int> DetailState::episodeNumbers() const
{
    QList<int> out;
    eachAvailable([this, &out](const Variant &v) {
        // Only neighbouring repeats are skipped during the walk, which avoids searching the list
        // for each version. Episodes 3, 3, 1, 3 collect as 3, 1, 3; the sort and unique below
        // reduce them to 1, 3.
        return v.season == m_season && v.episode && (out.isEmpty() || out.last() != *v.episode);
    },
                  [&out](const Variant &v) { out.append(*v.episode); });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

QList<int> DetailState::pageEpisodes() const
{
    // Page 2 at 20 per page starts at index 40. The product is widened first so it cannot overflow
    // an int, and a start past the end gives an empty list.
    return episodeNumbers().mid(qsizetype(m_episodePage) * m_episodesPerPage, m_episodesPerPage);
}

int DetailState::episodePageCount() const
{
    const int n = episodeCount();
    // Rounds up: 45 episodes at 20 per page give 64 / 20 = 3 pages. No episodes would give 0,
    // which is raised to 1.
    return std::max(1, (n + m_episodesPerPage - 1) / m_episodesPerPage);
}

QList<Variant> DetailState::options() const
{
    QList<Variant> list;
    // A series with seasons offers only the selected episode's versions, and none while no episode
    // is selected. A film, or a series whose offered versions carry no season, offers everything
    // available.
    if (m_title.type == Kind::series && hasSeasons()) {
        // The selected episode's group of the season's versions.
        if (m_episode)
            eachAvailable([this](const Variant &v) { return v.season == m_season && v.episode == m_episode; },
                          [&list](const Variant &v) { list.append(v); });
    } else {
        list = available();
    }
    return Variant::sortedForList(std::move(list));
}

// Keeps the earlier version unless defaultPlaybackOrder() puts a later one ahead of it. An empty
// list gives no version.
std::optional<Variant> DetailState::defaultVariant(const QList<Variant> &list)
{
    const Variant *best = nullptr;
    for (const Variant &v : list)
        if (!best || Variant::defaultPlaybackOrder(v, *best))
            best = &v;
    return best ? std::optional<Variant>(*best) : std::nullopt;
}

// Tries three choices in turn: the version picked by the user, the default of the wanted edition,
// then the default of all options. A picked id that is not among the current options is passed
// over, so an id left from before a reload does no harm if the new reply lacks it.
std::optional<Variant> DetailState::selected() const
{
    const QList<Variant> list = options();
    if (m_chosen) {
        for (const Variant &v : list)
            if (v.id == *m_chosen)
                return v;
    }
    // The edition stored with the resume point outranks the library's preference; a resume point
    // that states none leaves the preference in force.
    ReleaseAudio wanted = m_library ? m_library->preferredEdition() : ReleaseAudio::original;
    if (m_resume && m_resume->dubbed)
        wanted = *m_resume->dubbed ? ReleaseAudio::dubbed : ReleaseAudio::original;
    QList<Variant> ofEdition;
    for (const Variant &v : list)
        if (v.edition() == wanted)
            ofEdition.append(v);
    if (auto v = defaultVariant(ofEdition))
        return v;
    // Reached when this episode or film has no version in the wanted edition.
    return defaultVariant(list);
}

QString DetailState::selectedId() const
{
    const auto v = selected();
    return v ? v->id : QString();
}

QVariant DetailState::selectedVersionValue() const
{
    const auto v = selected();
    return v ? QVariant::fromValue(*v) : QVariant();
}

std::optional<QString> DetailState::validTrailerURL() const
{
    if (!m_versions || !m_versions->metadata.trailerUrl)
        return std::nullopt;
    return Companion::playableTrailerAddress(*m_versions->metadata.trailerUrl);
}

std::optional<Resume> DetailState::matchingResume(const Variant &variant) const
{
    // A resume point given to the page replaces the history altogether: if it belongs to another
    // episode, the history is not searched instead.
    QList<Resume> candidates;
    if (m_resume)
        candidates.append(*m_resume);
    else if (m_library)
        candidates = m_library->history();
    const QString id = m_title.id();
    for (const Resume &r : std::as_const(candidates)) {
        // The position must be above 5, so a record at exactly 5 does not count as a resume.
        // Season and episode must both agree, and two absent values agree, which is how films
        // match. The first fitting record wins.
        if (r.position > 5 && r.title.id() == id && r.season == variant.season && r.episode == variant.episode)
            return r;
    }
    return std::nullopt;
}

QString DetailState::name() const { return Persian::asciiDigits(m_title.title); }

QString DetailState::persianName() const
{
    if (m_versions && m_versions->metadata.faTitle)
        return *m_versions->metadata.faTitle;
    return m_title.faTitle.value_or(QString());
}

QString DetailState::metadataLabel() const { return metadataParts().join(kPartSeparator); }

QStringList DetailState::metadataParts() const
{
    QStringList parts{m_title.subtitle()};
    const Metadata *meta = m_versions ? &m_versions->metadata : nullptr;
    // A rating text in the reply wins even when it is empty, and then no rating is shown; the
    // title's own rating serves only when the reply has none.
    const QString rating = meta && meta->ratingText ? *meta->ratingText : m_title.rating.value_or(QString());
    if (!rating.isEmpty())
        parts << kRatingPrefix + Persian::asciiDigits(rating);
    if (meta) {
        if (meta->minutes)
            parts << QString::number(*meta->minutes) + kMinutesSuffix;
        // Each entry is a pointer to an optional: one dereference tests whether the field is
        // there, the second reads its text.
        for (const auto *field : {&meta->ageRating, &meta->country, &meta->network})
            if (*field)
                parts << **field;
    }
    return parts;
}

// A status other than these three gives an empty string, and with it an empty label in
// statusLabel().
QString DetailState::statusKind() const
{
    if (!m_versions || !m_versions->metadata.status)
        return {};
    const QString &status = *m_versions->metadata.status;
    if (status == QLatin1String("ongoing") || status == QLatin1String("ended") || status == QLatin1String("cancelled"))
        return status;
    return {};
}

QString DetailState::statusLabel() const
{
    const QString kind = statusKind();
    if (kind == QLatin1String("ongoing")) {
        // A kind that is not empty implies that versions are loaded, so they can be dereferenced
        // here.
        const auto &day = m_versions->metadata.broadcastDay;
        return day ? kOngoing + QStringLiteral(" · ") + *day : kOngoing;
    }
    if (kind == QLatin1String("ended"))
        return kEnded;
    if (kind == QLatin1String("cancelled"))
        return kCancelled;
    return {};
}

QString DetailState::playerAction() const
{
    const auto v = selected();
    // Resuming comes first, so a series episode with a matching resume point gets the resume
    // caption rather than its number.
    if (v && matchingResume(*v))
        return kResumePlayback;
    if (m_episode && m_title.type == Kind::series)
        return kPlayEpisode + QString::number(*m_episode);
    return kPlay;
}

bool DetailState::saved() const { return m_library && m_library->isSaved(m_title); }

// The result follows the order of allReleaseAudios, not that of the versions, and holds each
// edition at most once.
QList<ReleaseAudio> DetailState::editionList() const
{
    const QList<Variant> list = options();
    QList<ReleaseAudio> out;
    for (ReleaseAudio e : allReleaseAudios)
        if (std::any_of(list.begin(), list.end(), [e](const Variant &v) { return v.edition() == e; }))
            out.append(e);
    return out;
}

std::optional<ReleaseAudio> DetailState::activeEdition() const
{
    const QList<ReleaseAudio> present = editionList();
    // A filter applies only while the current options include its edition; otherwise the list
    // follows the selected version.
    if (m_listFilter && present.contains(*m_listFilter))
        return m_listFilter;
    // The selected version is always one of the options.
    if (const auto current = selected())
        return current->edition();
    if (!present.isEmpty())
        return present.first();
    return std::nullopt;
}

QList<Variant> DetailState::listRows() const
{
    QList<Variant> out;
    const auto active = activeEdition();
    if (!active)
        return out;
    for (const Variant &v : options())
        if (v.edition() == *active)
            out.append(v);
    return out;
}

QStringList DetailState::editions() const
{
    QStringList out;
    for (ReleaseAudio e : editionList())
        out << releaseAudioText(e);
    return out;
}

QString DetailState::activeEditionText() const
{
    const auto e = activeEdition();
    return e ? releaseAudioText(*e) : QString();
}

QString DetailState::listFilterText() const { return m_listFilter ? releaseAudioText(*m_listFilter) : QString(); }

QString DetailState::versionName(const Variant &variant)
{
    // A version without a quality is named by its format in capitals, so "mkv" becomes "MKV".
    return variant.quality.isEmpty() ? variant.format.toUpper() : variant.quality;
}

QString DetailState::accessibleLabel(const Variant &variant)
{
    return editionName(variant.edition()) + QStringLiteral("، ") + isolated(versionName(variant)) + QStringLiteral("، ")
        + isolated(variant.technicalLabel());
}

// ---- failures ----------------------------------------------------------------------------------

QString DetailState::emptyReplyFailure(const Versions &reply)
{
    const auto providers = reply.providers.value_or(QList<Versions::Provider>());
    const auto any = [&providers](auto test) {
        return std::any_of(providers.begin(), providers.end(), [&](const Versions::Provider &p) { return test(p.status); });
    };
    // The order decides which reason is shown when several apply. One delayed provider outranks an
    // unsupported one, and both outrank what the variants tell. A reply with only 480p versions
    // and neither of those statuses ends at the missing-quality text.
    if (any([](const QString &s) { return delayedStatuses().contains(s); }))
        return kVersionsDelayed;
    if (any([](const QString &s) { return s == QLatin1String("unsupported_media"); }))
        return kNoPlayableVersion;
    if (!reply.variants.isEmpty())
        return kNoOfferedQuality;
    return kNoVersionYet;
}

// Rethrows the stored exception to sort it by type, so the pointer must not be null. No value
// means the request was cancelled and nothing should be shown; the two connection errors keep
// their own message.
std::optional<QString> DetailState::requestFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return std::nullopt;
    } catch (const URLError &e) {
        switch (e.code()) {
        case URLError::Code::cancelled:
            return std::nullopt;
        case URLError::Code::notConnectedToInternet:
        case URLError::Code::networkConnectionLost:
            return Persian::message(e);
        default:
            return kVersionsDelayed;
        }
    } catch (...) {
        return kVersionsDelayed;
    }
}

// ---- lists and keys ----------------------------------------------------------------------------

void DetailState::refresh()
{
    if (m_batchDepth > 0)
        return;
    // A setter called from followKeys(), or a listener that changes a field during the signals,
    // lands here. It only asks for another round, so refreshes do not nest. Whatever runs inside
    // must settle, or the loops would not end.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        // The keys settle first (following one may change the grid page), then the lists and the
        // views see the outcome once.
        do {
            // Cleared before the keys are followed, so a request that comes later, from the list
            // updates or the signal, is still seen by the outer loop.
            m_refreshAgain = false;
            followKeys();
        } while (m_refreshAgain);
        syncLists();
        emit derivedChanged();
    } while (m_refreshAgain);
    m_refreshing = false;
}

void DetailState::followKeys()
{
    // A new list (another episode, or another load) starts without a filter and on the grid page
    // that holds the selected episode.
    const QString identity = listIdentity();
    if (identity != m_listIdentity) {
        // Stored before the page is set, so the extra round that setEpisodePage() may ask for
        // finds the same identity and does not reset again.
        m_listIdentity = identity;
        m_listFilter.reset();
        if (m_versions) {
            const qsizetype index = m_episode ? episodeNumbers().indexOf(*m_episode) : -1;
            // An episode at index 27 with 20 per page is on page 1, the second one. Without an
            // episode, or when it is not in the list, the grid starts at page 0.
            setEpisodePage(index < 0 ? 0 : int(index / m_episodesPerPage));
        }
    }
    if (!m_started)
        return;
    QPointer<DetailState> self(this);
    const auto sel = selected();
    const std::optional<QString> warmUpKey = sel ? std::optional<QString>(sel->id) : std::nullopt;
    if (warmUpKey != m_warmUpKey) {
        // Stored before the restart, so a further round finds the key unchanged and does not start
        // the task twice.
        m_warmUpKey = warmUpKey;
        m_warmUpTask.restart(optionalKey(warmUpKey), [self](CancelToken token) { return warmUp(self, token); });
    }
    const auto key = episodeKey();
    const std::optional<QString> previewKey =
        key ? std::optional<QString>(QStringLiteral("%1|%2").arg(key->season).arg(key->number)) : std::nullopt;
    if (previewKey != m_previewKey) {
        m_previewKey = previewKey;
        m_previewTask.restart(optionalKey(previewKey), [self](CancelToken token) { return fetchPreview(self, token); });
    }
}

// Gives each model its full target list; setRows() works out the difference. Changing the
// selection within a list keeps the row keys and alters only the selected values, so the rows stay
// in place.
void DetailState::syncLists()
{
    QList<DetailRows::Row> seasonList;
    for (int s : seasons())
        seasonList.append({QString::number(s), {s, kSeasonPrefix + QString::number(s), m_season == s}});
    m_seasonRows->setRows(seasonList);

    QList<DetailRows::Row> episodeList;
    for (int n : pageEpisodes())
        episodeList.append({QString::number(n), {n, m_episode == n, kEpisodePrefix + QString::number(n)}});
    m_episodeRows->setRows(episodeList);

    const QString chosenId = selectedId();
    QList<DetailRows::Row> versionList;
    for (const Variant &v : listRows()) {
        // An empty id means that nothing is selected, so it must not match a version whose own id
        // is empty.
        const bool isSelected = !chosenId.isEmpty() && v.id == chosenId;
        versionList.append({v.id,
                            {QVariant::fromValue(v), v.id, versionName(v), v.technicalLabel(), v.editionText(),
                             isSelected, accessibleLabel(v)}});
    }
    m_versionRows->setRows(versionList);

    QList<DetailRows::Row> relatedList;
    QSet<QString> relatedIds;
    for (const Title &t : related()) {
        const QString id = t.id();
        // Row keys must be distinct, so a title listed twice keeps only its first place.
        if (relatedIds.contains(id))
            continue;
        relatedIds.insert(id);
        relatedList.append({id, {QVariant::fromValue(t), id}});
    }
    m_relatedRows->setRows(relatedList);
}

QString DetailState::synopsisText() const
{
    return m_versions && m_versions->metadata.synopsis ? Persian::asciiDigits(*m_versions->metadata.synopsis) : QString();
}

bool DetailState::synopsisToggles() const
{
    // Counted on the text as received, before its digits are folded.
    return m_versions && m_versions->metadata.synopsis &&
           userPerceivedLength(*m_versions->metadata.synopsis) >= kSynopsisToggleLength;
}

QStringList DetailState::creditGenres() const
{
    if (!m_versions)
        return {};
    // Genres in the reply win even as an empty list; the title's own serve only when the reply has
    // no such field.
    return m_versions->metadata.genres ? *m_versions->metadata.genres : m_title.genres;
}

QStringList DetailState::creditDirectors() const { return m_versions ? m_versions->metadata.directors : QStringList(); }
QStringList DetailState::creditCast() const { return m_versions ? m_versions->metadata.cast : QStringList(); }
QList<Title> DetailState::related() const { return m_versions ? m_versions->metadata.related : QList<Title>(); }

void DetailState::searchGenre(const QString &genre)
{
    if (!m_library)
        return;
    // The intent is stored before the page changes, so that it is already in place when the search
    // page opens.
    m_library->setPendingSearchIntent(SearchFilterIntent::forGenre(genre));
    m_library->navigate(Destination::search, false);
}

void DetailState::searchPerson(const QString &name, const QString &role)
{
    if (!m_library)
        return;
    m_library->setPendingSearchIntent(SearchFilterIntent::forPerson(name, role));
    m_library->navigate(Destination::search, false);
}

// ---- operations --------------------------------------------------------------------------------

void DetailState::retry()
{
    // The number is the key of the load task. Season, episode and chosen version are left as they
    // are, so applyReply() can try to keep them.
    ++m_loadAttempt;
    emit loadAttemptChanged();
    startLoad();
}

void DetailState::startLoad()
{
    QPointer<DetailState> self(this);
    m_loadTask.restart(QString::number(m_loadAttempt), [self](CancelToken token) { return load(self, token); });
}

void DetailState::chooseSeason(int season)
{
    if (m_season == season)
        return;
    // Without the batch, the views would briefly see the new season together with the old episode.
    Batch batch(*this);
    setSeason(season);
    // Reads the season just set: the batch holds back the refresh, not the fields.
    const QList<int> numbers = episodeNumbers();
    setEpisode(numbers.isEmpty() ? std::nullopt : std::optional<int>(numbers.first()));
    setChosen(std::nullopt);
}

void DetailState::chooseEpisode(int episode)
{
    if (m_episode == episode)
        return;
    Batch batch(*this);
    setEpisode(episode);
    setChosen(std::nullopt);
}

void DetailState::previousPage()
{
    if (m_episodePage > 0)
        setEpisodePage(m_episodePage - 1);
}

void DetailState::nextPage()
{
    // With three pages the last one is 2, and 2 + 1 < 3 fails, so the grid stays there.
    if (m_episodePage + 1 < episodePageCount())
        setEpisodePage(m_episodePage + 1);
}

void DetailState::selectVersion(const QString &id)
{
    const QList<Variant> list = options();
    const auto it = std::find_if(list.begin(), list.end(), [&id](const Variant &v) { return v.id == id; });
    // An id that is not among the current options, such as one from another episode, changes
    // nothing.
    if (it == list.end())
        return;
    Batch batch(*this);
    setChosen(it->id);
    // Storing the edition as the preference lets later episodes start with it too. The library's
    // change signal leads to refresh(), which the batch holds back until both changes are made.
    if (m_library)
        m_library->setPreferredEdition(it->edition());
}

void DetailState::chooseListEdition(const QString &edition)
{
    const auto e = releaseAudioFromText(edition);
    if (!e)
        return;
    Batch batch(*this);
    // Written directly, without a setter or signal of its own; the refresh at the end of the batch
    // makes it visible.
    m_listFilter = *e;
    selectEdition(*e);
}

void DetailState::selectEdition(ReleaseAudio edition)
{
    Batch batch(*this);
    if (m_library)
        m_library->setPreferredEdition(edition);
    // Read after the preference is stored, since that alone may bring the selection to this
    // edition. A chosen version or the resume point's edition can still hold it elsewhere, and
    // then an explicit choice is made below.
    const auto current = selected();
    if (current && current->edition() == edition)
        return;
    QList<Variant> ofEdition;
    for (const Variant &v : options())
        if (v.edition() == edition)
            ofEdition.append(v);
    const auto pick = defaultVariant(ofEdition);
    // When no option has this edition the choice is cleared, and selected() falls back to its
    // defaults.
    setChosen(pick ? std::optional<QString>(pick->id) : std::nullopt);
}

void DetailState::play()
{
    const auto version = selected();
    if (!version)
        return;
    setActiveTrailer(std::nullopt);
    const auto match = matchingResume(*version);
    // Without a matching resume point, playback starts at the beginning.
    const double offset = match ? match->position : 0;
    // Passes the offered versions of all seasons and episodes, not just those of the selected one.
    const QList<Variant> from = available();
    // A handler set in m_play takes the place of the library's own playback.
    if (m_play)
        m_play(m_title, *version, from, offset);
    else if (m_library)
        m_library->play(m_title, *version, from, offset);
}

void DetailState::showTrailer()
{
    // A fresh id for each showing tells two showings of the same address apart.
    if (const auto url = validTrailerURL())
        setActiveTrailer(TrailerPresentation{QUuid::createUuid(), *url});
}

void DetailState::dismissTrailer() { setActiveTrailer(std::nullopt); }

void DetailState::toggleSaved()
{
    if (m_library)
        m_library->toggle(m_title);
}

// ---- tasks -------------------------------------------------------------------------------------

QCoro::Task<void> DetailState::load(QPointer<DetailState> self, CancelToken token)
{
    if (!self)
        co_return;
    {
        // The inner scope ends the batch before the wait below. The page then shows its cleared
        // state while loading; a batch held across the wait would block every refresh and keep a
        // reference to a page that may be deleted.
        Batch batch(*self);
        ++self->m_loadGeneration;
        self->setVersions(std::nullopt);
        self->setFailure(std::nullopt);
        self->setDidPrepareInitial(false);
    }
    if (!self->m_library)
        co_return;
    Companion *api = self->m_library->api();
    // Copied into the coroutine, because the page may be gone or have another title before the
    // reply comes.
    const QList<Source> sources = self->m_title.sources;
    std::optional<Versions> reply;
    std::exception_ptr error;
    try {
        reply = co_await api->versions(sources, token);
    } catch (...) {
        // Only kept here, so that the check below runs first: a cancelled load, or one whose page
        // is gone, reports no failure.
        error = std::current_exception();
    }
    if (!self || token.isCancelled())
        co_return;
    if (error) {
        self->setFailure(requestFailure(error));
        co_return;
    }
    self->applyReply(std::move(*reply));
}

void DetailState::applyReply(Versions reply)
{
    Batch batch(*this);
    // The order of the steps matters: seasons() reads the versions, and episodeNumbers() reads
    // both the versions and the season set below.
    setVersions(std::move(reply));
    // A retry keeps what was chosen before it; a first load starts at the resume's episode.
    const QList<int> seasonList = seasons();
    // The season is kept only if the reply offers it. With 2 wanted and seasons 1 and 3 in the
    // reply, season 1 is taken; a film without seasons ends with none.
    const std::optional<int> seasonWanted = m_season ? m_season : (m_resume ? m_resume->season : std::nullopt);
    if (seasonWanted && seasonList.contains(*seasonWanted))
        setSeason(seasonWanted);
    else
        setSeason(seasonList.isEmpty() ? std::nullopt : std::optional<int>(seasonList.first()));
    const QList<int> numbers = episodeNumbers();
    const std::optional<int> episodeWanted = m_episode ? m_episode : (m_resume ? m_resume->episode : std::nullopt);
    if (episodeWanted && numbers.contains(*episodeWanted))
        setEpisode(episodeWanted);
    else
        setEpisode(numbers.isEmpty() ? std::nullopt : std::optional<int>(numbers.first()));
    // Looks at the whole reply, not just the selected episode, so a failure is set only when no
    // version at all is offered.
    if (available().isEmpty())
        setFailure(emptyReplyFailure(*m_versions));
}

QCoro::Task<void> DetailState::warmUp(QPointer<DetailState> self, CancelToken token)
{
    if (!self || !self->m_library)
        co_return;
    const auto version = self->selected();
    // Returns before the flag is touched. Clearing the versions in load() restarts this task with
    // nothing selected, and that run must not use up the immediate warm-up meant for the new
    // reply.
    if (!version)
        co_return;
    Library *library = self->m_library;
    // The first version after a load is warmed up at once; later ones once they have stayed
    // selected for a moment, so moving through versions sends one request, not one per click.
    if (self->m_didPrepareInitial) {
        co_await library->clock().sleep(kWarmUpDelayMs, token);
        if (!self || token.isCancelled())
            co_return;
    } else {
        self->setDidPrepareInitial(true);
    }
    co_await library->api()->prepare(*version);
}

QCoro::Task<void> DetailState::fetchPreview(QPointer<DetailState> self, CancelToken token)
{
    if (!self)
        co_return;
    // Cleared before anything else, so the last episode's preview does not stay on show beside the
    // new one.
    self->setEpisodePreview(std::nullopt);
    const auto season = self->m_season;
    const auto episode = self->m_episode;
    if (!season || !episode || !self->m_library)
        co_return;
    std::optional<QString> imdb = self->m_title.imdbId;
    // The title's own id comes first. The reply's id is ready in time because applyReply() stores
    // versions, season and episode in one batch, and the task key changes only when that ends.
    if (!imdb && self->m_versions)
        imdb = self->m_versions->metadata.imdbId;
    if (!imdb)
        co_return;
    Companion *api = self->m_library->api();
    std::optional<EpisodePreview> preview;
    try {
        preview = co_await api->episodePreview(*imdb, EpisodeKey{*season, *episode}, token);
    } catch (...) {
        // A preview that did not come is simply not shown.
    }
    // Besides the token, the episode itself is compared with the one asked for, so a late answer
    // cannot land on another episode.
    if (!self || token.isCancelled() || self->m_season != season || self->m_episode != episode)
        co_return;
    // After a failed request this is still empty, which equals the value set at the start, so no
    // signal follows.
    self->setEpisodePreview(preview);
}

} // namespace mirvelta
