/*
 * Derives the home page's content from a Library and announces changes through signals. A
 * catalogue change runs through catalogChanged, which prunes the failed ids, refills the film and
 * series models and then rechecks the page state; collections take their own path through
 * syncCollections. The carousel's only state is the stored index and the set of failed ids, and
 * the pure functions in mirvelta::home turn these and the catalogue into the feature shown.
 * Whatever alters either of them emits featuresChanged, since the derived values have no signals
 * of their own.
 */
#include "HomeViewModel.h"

#include "HomeFeatures.h"

namespace mirvelta {

namespace {

QStringList idsOf(const QList<Title> &titles)
{
    QStringList ids;
    for (const Title &t : titles)
        ids.append(t.id());
    return ids;
}

} // namespace

// ---- CollectionShelfModel ----

bool CollectionShelfModel::assign(const QList<CollectionShelf> &collections)
{
    QList<CollectionShelf> shown;
    for (const CollectionShelf &shelf : collections)
        if (!shelf.items.isEmpty())
            shown.append(shelf);
    return assignRows(m_rows, shown, [](const CollectionShelf &shelf) { return shelf.id; });
}

int CollectionShelfModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CollectionShelfModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CollectionShelf &shelf = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return shelf.id;
    case Qt::DisplayRole:
    case HeadingRole:
        return shelf.title;
    case ItemsRole:
        return shelf.itemList();
    default:
        return {};
    }
}

QHash<int, QByteArray> CollectionShelfModel::roleNames() const
{
    return {{IdRole, "shelfId"}, {HeadingRole, "heading"}, {ItemsRole, "items"}};
}

// ---- HomeViewModel ----

HomeViewModel::HomeViewModel(QObject *parent)
    : QObject(parent), m_movies(new TitleListModel(this)), m_series(new TitleListModel(this)),
      m_collections(new CollectionShelfModel(this))
{
}

HomeViewModel::HomeViewModel(Library *library, QObject *parent) : HomeViewModel(parent)
{
    setLibraryObject(library);
}

void HomeViewModel::setLibraryObject(QObject *object)
{
    // An object of another type casts to null and so counts as having no library.
    auto *library = qobject_cast<Library *>(object);
    if (library == m_library)
        return;
    // Without this the former library's signals would go on driving the page.
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = library;
    if (m_library) {
        connect(m_library, &Library::catalogChanged, this, &HomeViewModel::catalogChanged);
        connect(m_library, &Library::catalogErrorChanged, this, &HomeViewModel::updatePageState);
        connect(m_library, &Library::collectionsChanged, this, &HomeViewModel::syncCollections);
    }
    // Called directly, as a library that is already filled may have no change left to signal. With
    // a null library the same calls empty the shelves and bring the state back to loading.
    catalogChanged();
    syncCollections();
    emit libraryChanged();
}

QString HomeViewModel::pageState() const
{
    if (!m_library)
        return QStringLiteral("loading");
    // A catalogue already known stays on screen through a later failed refresh.
    if (m_library->catalog())
        return QStringLiteral("page");
    if (m_library->catalogError())
        return QStringLiteral("failure");
    return QStringLiteral("loading");
}

QList<Title> HomeViewModel::candidates() const
{
    return m_library ? home::candidates(m_library->catalog()) : QList<Title>();
}

QList<Title> HomeViewModel::features() const { return home::features(candidates(), m_unavailable); }

void HomeViewModel::setFeaturedIndex(int index)
{
    if (index == m_featuredIndex)
        return;
    m_featuredIndex = index;
    emit featuresChanged();
}

QStringList HomeViewModel::unavailableList() const
{
    QStringList list(m_unavailable.begin(), m_unavailable.end());
    // A QSet has no fixed order, so sorting gives readers the same list for the same ids.
    list.sort();
    return list;
}

int HomeViewModel::shownIndex() const { return home::shownIndex(m_featuredIndex, featureCount()); }

std::optional<Title> HomeViewModel::shownFeature() const
{
    // The list is built once, and both the clamp and the lookup use it, so the index is sure to
    // fit.
    const QList<Title> shown = features();
    const int index = home::shownIndex(m_featuredIndex, int(shown.size()));
    if (index < 0)
        return std::nullopt;
    return shown.at(index);
}

QVariant HomeViewModel::shownFeatureValue() const
{
    const auto title = shownFeature();
    return title ? QVariant::fromValue(*title) : QVariant();
}

bool HomeViewModel::move(int delta)
{
    const auto next = home::stepped(m_featuredIndex, featureCount(), delta);
    if (!next)
        return false;
    // Set even when equal to the stored one (a stored index past the end steps from the clamped
    // one), so that readers always see the new feature.
    m_featuredIndex = *next;
    emit featuresChanged();
    return true;
}

void HomeViewModel::artworkUnavailable(const QString &titleId)
{
    const auto shown = shownFeature();
    if (!shown || shown->id() != titleId)
        return;
    // Counted before the insert, because features() leaves failed ids out. With the last of 3
    // failing, a count taken afterwards would be 2 and send the index to 0 instead of 1.
    const int countBefore = featureCount();
    m_unavailable.insert(titleId);
    m_featuredIndex = home::afterUnavailable(m_featuredIndex, countBefore);
    emit featuresChanged();
}

void HomeViewModel::appear()
{
    if (m_library && m_library->collections().isEmpty())
        m_library->startLoadCollections(false);
}

void HomeViewModel::retry()
{
    if (m_library)
        m_library->startRefresh();
}

void HomeViewModel::catalogChanged()
{
    const QList<Title> candidates = this->candidates();
    const QStringList ids = idsOf(candidates);
    // The failed ids are pruned only when the candidates or their order change. An id that drops
    // out of the candidates is forgotten, so its art gets a new try if the title returns.
    if (ids != m_candidateIds) {
        m_candidateIds = ids;
        m_unavailable = home::keptUnavailable(m_unavailable, candidates);
    }
    const std::optional<Catalog> catalog = m_library ? m_library->catalog() : std::nullopt;
    m_movies->setTitles(catalog ? catalog->movies : QList<Title>());
    m_series->setTitles(catalog ? catalog->series : QList<Title>());
    // Emitted even when the ids are the same, since other fields of the titles may differ.
    emit featuresChanged();
    updatePageState();
}

void HomeViewModel::updatePageState()
{
    const QString state = pageState();
    // m_pageState is just the state last announced, kept to avoid repeated signals; readers get a
    // newly computed one. It starts empty, so the first call emits.
    if (state != m_pageState) {
        m_pageState = state;
        emit pageStateChanged();
    }
}

void HomeViewModel::syncCollections()
{
    m_collections->assign(m_library ? m_library->collections() : QList<CollectionShelf>());
}

} // namespace mirvelta
