/*
 * Holds the rows behind a list view and turns each replacement list into at most one removal and
 * one insertion, plus refreshes of kept rows. Values from QML are filtered into titles and then
 * take the same path as a list set from C++, so setTitles is the one place where the rows change.
 */
#include "TitleListModel.h"

namespace mirvelta {

TitleListModel::TitleListModel(QObject *parent) : QAbstractListModel(parent) {}

int TitleListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_titles.size());
}

QVariant TitleListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Title &title = m_titles.at(index.row());
    switch (role) {
    case TitleRole:
        return QVariant::fromValue(title);
    case IdRole:
        return title.id();
    case Qt::DisplayRole:
    case NameRole:
        return title.title;
    case SubtitleRole:
        return title.subtitle();
    default:
        return {};
    }
}

QHash<int, QByteArray> TitleListModel::roleNames() const
{
    return {{TitleRole, "title"}, {IdRole, "titleId"}, {NameRole, "name"}, {SubtitleRole, "subtitle"}};
}

void TitleListModel::setTitles(const QList<Title> &titles)
{
    const qsizetype oldCount = m_titles.size();
    const qsizetype newCount = titles.size();
    // Rows are matched by identity: a title that stays where it was keeps its row (and its card).
    qsizetype head = 0;
    while (head < oldCount && head < newCount && m_titles.at(head).id() == titles.at(head).id())
        ++head;
    qsizetype tail = 0;
    // The bounds stop the tail from claiming rows the head already matched. From [A, A] to [A],
    // head is 1 and tail stays 0, so one row is removed; unbounded, inserted would become -1.
    while (tail < oldCount - head && tail < newCount - head
           && m_titles.at(oldCount - 1 - tail).id() == titles.at(newCount - 1 - tail).id())
        ++tail;

    // Kept rows whose record changed (the same title with other fields) are refreshed in place.
    QList<int> changed;
    for (qsizetype i = 0; i < head; ++i)
        if (!(m_titles.at(i) == titles.at(i)))
            changed.append(int(i));
    // Compared before any edit, while old positions still hold, but recorded at the row's position
    // in the new list.
    for (qsizetype i = 0; i < tail; ++i)
        if (!(m_titles.at(oldCount - 1 - i) == titles.at(newCount - 1 - i)))
            changed.append(int(newCount - 1 - i));

    // From [A, B, C] to [A, X, Y, C], head and tail are 1, so one row goes and two arrive at row
    // 1.
    const qsizetype removed = oldCount - head - tail;
    const qsizetype inserted = newCount - head - tail;
    if (removed > 0) {
        beginRemoveRows(QModelIndex(), int(head), int(head + removed - 1));
        m_titles.remove(head, removed);
        endRemoveRows();
    }
    if (inserted > 0) {
        beginInsertRows(QModelIndex(), int(head), int(head + inserted - 1));
        m_titles.insert(head, inserted, Title());
        for (qsizetype i = 0; i < inserted; ++i)
            m_titles[head + i] = titles.at(head + i);
        endInsertRows();
    }
    for (int row : changed) {
        m_titles[row] = titles.at(row);
        emit dataChanged(index(row), index(row));
    }
    // The difference equals oldCount - newCount, so this fires exactly when the length changes.
    if (removed != inserted)
        emit countChanged();
}

QVariant TitleListModel::get(int row) const
{
    if (row < 0 || row >= m_titles.size())
        return {};
    return QVariant::fromValue(m_titles.at(row));
}

QVariantList TitleListModel::titleValues() const { return toVariantList(m_titles); }

void TitleListModel::setTitleValues(const QVariantList &values)
{
    QList<Title> titles;
    titles.reserve(values.size());
    // Values that cannot convert to a Title are skipped, so the list may end up shorter than the
    // input.
    for (const QVariant &value : values)
        if (value.canConvert<Title>())
            titles.append(value.value<Title>());
    setTitles(titles);
}

} // namespace mirvelta
