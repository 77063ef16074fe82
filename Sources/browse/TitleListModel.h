#pragma once
// The titles a poster grid or a suggestion list shows, as a list model. A new list is applied by
// rows: the titles both lists start and end with stay, only the rows between are removed and
// inserted, so that a page of results appended to a grid adds its cards without rebuilding the
// ones already shown.
#include "Title.h"

#include <QAbstractListModel>
#include <QList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace mirvelta {

class TitleListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // Title gadgets; a plain list from a page is taken as it stands.
    Q_PROPERTY(QVariantList titles READ titleValues WRITE setTitleValues NOTIFY countChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        TitleRole = Qt::UserRole + 1, // the Title gadget
        IdRole,                       // Title::id
        NameRole,                     // the title's own name
        SubtitleRole,                 // Title::subtitle
    };

    explicit TitleListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Title> &titles() const { return m_titles; }
    void setTitles(const QList<Title> &titles);
    int count() const { return int(m_titles.size()); }

    // The title of a row, or null outside the list.
    Q_INVOKABLE QVariant get(int row) const;

    QVariantList titleValues() const;
    void setTitleValues(const QVariantList &values);

signals:
    void countChanged();

private:
    QList<Title> m_titles;
};

} // namespace mirvelta
