#pragma once
// The home page's state apart from the window: which of the three page states shows, the featured
// carousel (its stored index, the titles whose banner art failed, the shown feature and the steps
// through it) and the lists of the shelves, each a list model that follows the store by rows.
//
// Lives on the main thread. The candidate and feature lists are derived from the store on every
// read; only the shelves' list models hold copies, renewed when the store's lists change.
#include "TitleListModel.h"

#include "Library.h"
#include "Model.h"
#include "PersonalLists.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace mirvelta {

// The collections that have titles, in the store's order, one row per collection id. Roles
// `shelfId`, `heading` and `items` (Title gadgets).
class CollectionShelfModel : public PersonalListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, HeadingRole, ItemsRole };

    using PersonalListModel::PersonalListModel;

    const QList<CollectionShelf> &rows() const { return m_rows; }
    // Collections without titles are left out.
    bool assign(const QList<CollectionShelf> &collections);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<CollectionShelf> m_rows;
};

class HomeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The store (a Library).
    Q_PROPERTY(QObject *library READ libraryObject WRITE setLibraryObject NOTIFY libraryChanged)
    // "page", "failure" or "loading".
    Q_PROPERTY(QString pageState READ pageState NOTIFY pageStateChanged)
    Q_PROPERTY(int featuredIndex READ featuredIndex WRITE setFeaturedIndex NOTIFY featuresChanged)
    Q_PROPERTY(QStringList unavailableArtwork READ unavailableList NOTIFY featuresChanged)
    Q_PROPERTY(int featureCount READ featureCount NOTIFY featuresChanged)
    // The index shown, -1 with no feature.
    Q_PROPERTY(int shownIndex READ shownIndex NOTIFY featuresChanged)
    // The shown Title, or null.
    Q_PROPERTY(QVariant shownFeature READ shownFeatureValue NOTIFY featuresChanged)
    Q_PROPERTY(mirvelta::TitleListModel *movies READ movies CONSTANT)
    Q_PROPERTY(mirvelta::TitleListModel *series READ series CONSTANT)
    Q_PROPERTY(mirvelta::CollectionShelfModel *collections READ collections CONSTANT)

public:
    explicit HomeViewModel(QObject *parent = nullptr);
    explicit HomeViewModel(Library *library, QObject *parent = nullptr);

    Library *library() const { return m_library; }
    QObject *libraryObject() const { return m_library; }
    void setLibraryObject(QObject *library);

    QString pageState() const;

    QList<Title> candidates() const;
    QList<Title> features() const;
    int featuredIndex() const { return m_featuredIndex; }
    void setFeaturedIndex(int index);
    const QSet<QString> &unavailableArtwork() const { return m_unavailable; }
    QStringList unavailableList() const;
    int featureCount() const { return int(features().size()); }
    int shownIndex() const;
    std::optional<Title> shownFeature() const;
    QVariant shownFeatureValue() const;

    TitleListModel *movies() const { return m_movies; }
    TitleListModel *series() const { return m_series; }
    CollectionShelfModel *collections() const { return m_collections; }

    // Steps the carousel by a signed count; false (and nothing changes) with fewer than two
    // features.
    Q_INVOKABLE bool move(int delta);
    // The banner art of the title with this identity could not be loaded. Only the shown feature
    // counts: art still fading out after a step reports nothing the page acts on.
    Q_INVOKABLE void artworkUnavailable(const QString &titleId);
    // The page was shown: the collections are asked for while the store has none.
    Q_INVOKABLE void appear();
    // The failure block's retry.
    Q_INVOKABLE void retry();

signals:
    void libraryChanged();
    void pageStateChanged();
    void featuresChanged();

private:
    void catalogChanged();
    void updatePageState();
    void syncCollections();

    QPointer<Library> m_library;
    int m_featuredIndex = 0;
    QSet<QString> m_unavailable;
    QStringList m_candidateIds;
    QString m_pageState;
    TitleListModel *m_movies;
    TitleListModel *m_series;
    CollectionShelfModel *m_collections;
};

} // namespace mirvelta
