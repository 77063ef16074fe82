/*
 * Stores keyed rows behind the list-model interface and edits them in place until they match a
 * newly given list. One index links a role name, its role number and a place in a row's values;
 * data(), roleNames() and value() all depend on it. Each structural edit sits between its begin
 * and end call, so attached views can follow it step by step.
 */
#include "DetailRows.h"

#include <QSet>

namespace mirvelta {

DetailRows::DetailRows(QList<QByteArray> roles, QObject *parent) : QAbstractListModel(parent), m_roles(std::move(roles)) {}

int DetailRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DetailRows::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Built-in roles such as Qt::DisplayRole lie below Qt::UserRole, so they give a negative
    // column and an invalid value.
    const int column = role - Qt::UserRole;
    const Row &row = m_rows.at(index.row());
    if (column < 0 || column >= row.values.size())
        return {};
    return row.values.at(column);
}

QHash<int, QByteArray> DetailRows::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + i, m_roles.at(i));
    return names;
}

QStringList DetailRows::keys() const
{
    QStringList out;
    out.reserve(m_rows.size());
    for (const Row &row : m_rows)
        out.append(row.key);
    return out;
}

QVariant DetailRows::value(int row, const QString &role) const
{
    const int column = int(m_roles.indexOf(role.toUtf8()));
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_rows.at(row).values.size())
        return {};
    return m_rows.at(row).values.at(column);
}

// With rows A B C D and next D B E, the first pass removes C and then A, leaving B D. The second
// moves D to the front, keeps B and inserts E. Since keys are distinct, nothing is left over at
// the end.
void DetailRows::setRows(const QList<Row> &next)
{
    const int before = count();
    QSet<QString> wanted;
    for (const Row &row : next)
        wanted.insert(row.key);

    // Rows that leave, from the bottom so the indexes above stay put.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (wanted.contains(m_rows.at(i).key))
            continue;
        int first = i;
        while (first > 0 && !wanted.contains(m_rows.at(first - 1).key))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        // Continues above the removed run; the row there, if there is one, is already known to
        // stay.
        i = first;
    }

    // Then every place in order: kept, moved up from further down, or new.
    for (int i = 0; i < next.size(); ++i) {
        const Row &want = next.at(i);
        if (i < m_rows.size() && m_rows.at(i).key == want.key) {
            if (m_rows.at(i).values != want.values) {
                m_rows[i].values = want.values;
                emit dataChanged(index(i), index(i));
            }
            continue;
        }
        int found = -1;
        for (int j = i + 1; j < m_rows.size(); ++j) {
            if (m_rows.at(j).key == want.key) {
                found = j;
                break;
            }
        }
        if (found >= 0) {
            beginMoveRows({}, found, found, {}, i);
            m_rows.move(found, i);
            endMoveRows();
            if (m_rows.at(i).values != want.values) {
                m_rows[i].values = want.values;
                emit dataChanged(index(i), index(i));
            }
            continue;
        }
        beginInsertRows({}, i, i);
        m_rows.insert(i, want);
        endInsertRows();
    }
    // Sent once after all edits, so a listener reads the final count.
    if (count() != before)
        emit countChanged();
}

} // namespace mirvelta
