#pragma once
// The store's three personal lists (watchlist, continue-watching history, offline library) as list
// models for the views. The store hands each model the whole new list after every operation; the
// model turns the difference into the row signals of what changed (an insert, a removal, a move,
// one row's new data), never a reset, so a view keeps its delegates, scroll place and focus, and a
// progress report of the episode at the front redraws that one row.
#include "Model.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

namespace mirvelta {

// What the three lists share: the row count views read, and the assignment of a new list.
class PersonalListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    int count() const { return rowCount(); }

signals:
    void countChanged();

protected:
    // Turns `rows` into `next` by row signals; rows are matched by `keyOf`. Returns whether
    // anything changed.
    template <class T, class KeyOf> bool assignRows(QList<T> &rows, const QList<T> &next, KeyOf keyOf);
};

// The watchlist, newest first. Role `title`: the Title.
class WatchlistModel : public PersonalListModel {
    Q_OBJECT
public:
    enum Role { TitleRole = Qt::UserRole + 1 };

    using PersonalListModel::PersonalListModel;

    const QList<Title> &rows() const { return m_rows; }
    bool assign(const QList<Title> &next);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<Title> m_rows;
};

// The continue-watching history, most recent first. Roles `resume`: the Resume; `title`: its Title.
class HistoryModel : public PersonalListModel {
    Q_OBJECT
public:
    enum Role { ResumeRole = Qt::UserRole + 1, TitleRole };

    using PersonalListModel::PersonalListModel;

    const QList<Resume> &rows() const { return m_rows; }
    bool assign(const QList<Resume> &next);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<Resume> m_rows;
};

// The offline library, newest first. Role `file`: the OfflineFile.
class OfflineLibraryModel : public PersonalListModel {
    Q_OBJECT
public:
    enum Role { FileRole = Qt::UserRole + 1 };

    using PersonalListModel::PersonalListModel;

    const QList<OfflineFile> &rows() const { return m_rows; }
    bool assign(const QList<OfflineFile> &next);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<OfflineFile> m_rows;
};

template <class T, class KeyOf> bool PersonalListModel::assignRows(QList<T> &rows, const QList<T> &next, KeyOf keyOf)
{
    if (rows == next)
        return false;
    const qsizetype before = rows.size();

    // 1. Rows whose key the new list holds fewer times (or not at all) go, the later ones first,
    // each run of neighbours in one removal.
    QHash<decltype(keyOf(next.first())), qsizetype> wanted;
    for (const T &row : next)
        ++wanted[keyOf(row)];
    QList<bool> keep(rows.size(), false);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        auto it = wanted.find(keyOf(rows.at(i)));
        if (it != wanted.end() && it.value() > 0) {
            --it.value();
            keep[i] = true;
        }
    }
    for (qsizetype last = rows.size() - 1; last >= 0;) {
        if (keep.at(last)) {
            --last;
            continue;
        }
        qsizetype first = last;
        while (first > 0 && !keep.at(first - 1))
            --first;
        beginRemoveRows(QModelIndex(), int(first), int(last));
        rows.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }

    // 2. Front to back, the rows before `i` already equal the new list's: a row with the same key
    // keeps its place (and announces new data), one found further down moves up, and a run of
    // keys found nowhere below is inserted at once.
    auto findBelow = [&](qsizetype from, const auto &key) -> qsizetype {
        for (qsizetype j = from; j < rows.size(); ++j)
            if (keyOf(rows.at(j)) == key)
                return j;
        return -1;
    };
    for (qsizetype i = 0; i < next.size();) {
        const auto key = keyOf(next.at(i));
        const qsizetype found = findBelow(i, key);
        if (found < 0) {
            qsizetype end = i + 1;
            while (end < next.size() && findBelow(i, keyOf(next.at(end))) < 0)
                ++end;
            beginInsertRows(QModelIndex(), int(i), int(end - 1));
            for (qsizetype k = i; k < end; ++k)
                rows.insert(k, next.at(k));
            endInsertRows();
            i = end;
            continue;
        }
        if (found > i) {
            beginMoveRows(QModelIndex(), int(found), int(found), QModelIndex(), int(i));
            rows.move(found, i);
            endMoveRows();
        }
        if (!(rows.at(i) == next.at(i))) {
            rows[i] = next.at(i);
            const QModelIndex changed = index(int(i));
            emit dataChanged(changed, changed);
        }
        ++i;
    }

    if (rows.size() != before)
        emit countChanged();
    return true;
}

} // namespace mirvelta
