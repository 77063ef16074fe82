#pragma once
// The lists the title page shows (seasons, the episodes of one grid page, the versions of one
// edition), as list models that change by row: a new list is applied as removals, moves,
// insertions and changed rows, so the views keep their delegates and only redraw what changed.
#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

namespace mirvelta {

class DetailRows : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // One row: its identity and its values in the order of the role names.
    struct Row {
        QString key;
        QList<QVariant> values;
        bool operator==(const Row &) const = default;
    };

    // Roles are Qt::UserRole, Qt::UserRole + 1, ... in the order given.
    explicit DetailRows(QList<QByteArray> roles, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<Row> &rows() const { return m_rows; }
    QStringList keys() const;
    // The value of a role by name in one row; invalid when either is unknown.
    Q_INVOKABLE QVariant value(int row, const QString &role) const;

    // Makes the list `next` (keys must be distinct) by row.
    void setRows(const QList<Row> &next);

signals:
    void countChanged();

private:
    QList<QByteArray> m_roles;
    QList<Row> m_rows;
};

} // namespace mirvelta
