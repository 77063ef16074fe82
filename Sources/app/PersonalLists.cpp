/*
 * Feeds the three list models and answers the views' queries. Each assign() passes the new list
 * and a key function to assignRows, which edits m_rows and emits the row signals; data() then
 * reads m_rows by row and role. An index or role that does not fit yields an empty QVariant.
 */
#include "PersonalLists.h"

namespace mirvelta {

namespace {

bool validRow(const QModelIndex &index, qsizetype size)
{
    // Guards the at() calls below, which require a row in range: with 3 rows, only 0 to 2 at the
    // top level pass.
    return index.isValid() && !index.parent().isValid() && index.column() == 0 && index.row() >= 0 &&
           index.row() < size;
}

} // namespace

// ---- watchlist ----

bool WatchlistModel::assign(const QList<Title> &next)
{
    return assignRows(m_rows, next, [](const Title &title) { return title.id(); });
}

// The list is flat, so a valid parent, being a row itself, has no children.
int WatchlistModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant WatchlistModel::data(const QModelIndex &index, int role) const
{
    if (!validRow(index, m_rows.size()) || role != TitleRole)
        return {};
    return QVariant::fromValue(m_rows.at(index.row()));
}

QHash<int, QByteArray> WatchlistModel::roleNames() const { return {{TitleRole, "title"}}; }

// ---- history ----

bool HistoryModel::assign(const QList<Resume> &next)
{
    // A progress report changes the position but not the id, so the row stays and announces new
    // data instead of being replaced.
    return assignRows(m_rows, next, [](const Resume &resume) { return resume.id(); });
}

int HistoryModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!validRow(index, m_rows.size()))
        return {};
    const Resume &resume = m_rows.at(index.row());
    switch (role) {
    case ResumeRole:
        return QVariant::fromValue(resume);
    case TitleRole:
        return QVariant::fromValue(resume.title);
    }
    return {};
}

QHash<int, QByteArray> HistoryModel::roleNames() const { return {{ResumeRole, "resume"}, {TitleRole, "title"}}; }

// ---- offline library ----

bool OfflineLibraryModel::assign(const QList<OfflineFile> &next)
{
    // Keyed by the entry's own id, so two files with the same name remain separate rows.
    return assignRows(m_rows, next, [](const OfflineFile &file) { return file.id; });
}

int OfflineLibraryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant OfflineLibraryModel::data(const QModelIndex &index, int role) const
{
    if (!validRow(index, m_rows.size()) || role != FileRole)
        return {};
    return QVariant::fromValue(m_rows.at(index.row()));
}

QHash<int, QByteArray> OfflineLibraryModel::roleNames() const { return {{FileRole, "file"}}; }

} // namespace mirvelta
