/*
 * Keeps a filtered copy of the download queue as list rows and tells attached views exactly what
 * changed. The owner passes the whole queue to sync(), which filters it, compares it by id with
 * the rows held and edits those in place. data() and get() read that copy, so they show the queue
 * as it stood at the last sync().
 */
#include "DownloadListModel.h"

namespace mirvelta {

DownloadListModel::DownloadListModel(Filter filter, QObject *parent)
    : QAbstractListModel(parent), m_filter(std::move(filter))
{
}

int DownloadListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &item = m_rows.at(index.row());
    switch (role) {
    case SnapshotRole: return QVariant::fromValue(item);
    case IdRole: return item.id();
    case StateRole: return item.stateText();
    case TitleRole:
    case Qt::DisplayRole: return item.record.title;
    }
    return {};
}

QHash<int, QByteArray> DownloadListModel::roleNames() const
{
    return {{SnapshotRole, "snapshot"}, {IdRole, "downloadId"}, {StateRole, "state"}, {TitleRole, "title"}};
}

QVariant DownloadListModel::get(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    return QVariant::fromValue(m_rows.at(row));
}

// Works in two passes: rows no longer wanted are dropped, then the wanted list is walked to insert
// or update. With rows C, B, A and a wanted list D, C, A, row B is removed, D goes in at row 0,
// and C and A stay put.
void DownloadListModel::sync(const QList<DownloadItemSnapshot> &queue)
{
    QList<DownloadItemSnapshot> next;
    for (const auto &item : queue) {
        if (m_filter(item))
            next.append(item);
    }
    const int before = count();
    auto indexIn = [](const QList<DownloadItemSnapshot> &list, const QUuid &id, qsizetype from = 0) -> qsizetype {
        for (qsizetype i = from; i < list.size(); ++i)
            if (list[i].id() == id)
                return i;
        return -1;
    };

    // Goes from the last row up, so a removal does not shift the rows still to be checked.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (indexIn(next, m_rows[i].id()) < 0) {
            beginRemoveRows(QModelIndex(), int(i), int(i));
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    qsizetype row = 0;
    for (const auto &item : next) {
        if (row < m_rows.size() && m_rows[row].id() == item.id()) {
            if (!(m_rows[row] == item)) {
                m_rows[row] = item;
                const QModelIndex changed = index(int(row));
                emit dataChanged(changed, changed);
            }
            ++row;
            continue;
        }
        if (indexIn(m_rows, item.id(), row) >= 0) {
            // The order itself changed (only a restore can do that): start afresh.
            beginResetModel();
            m_rows = next;
            endResetModel();
            if (count() != before)
                emit countChanged();
            return;
        }
        beginInsertRows(QModelIndex(), int(row), int(row));
        m_rows.insert(row, item);
        endInsertRows();
        ++row;
    }
    if (count() != before)
        emit countChanged();
}

} // namespace mirvelta
