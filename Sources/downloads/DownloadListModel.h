#pragma once
// A view of the download queue for the pages: every download, the active ones or the stopped
// ones, in the queue's order. It changes by row: a write to one download changes one row, and an
// equal write changes nothing.
#include "DownloadRecord.h"

#include <QAbstractListModel>

#include <functional>

namespace mirvelta {

class DownloadListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { SnapshotRole = Qt::UserRole + 1, IdRole, StateRole, TitleRole };
    using Filter = std::function<bool(const DownloadItemSnapshot &)>;

    explicit DownloadListModel(Filter filter, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<DownloadItemSnapshot> &rows() const { return m_rows; }
    Q_INVOKABLE QVariant get(int row) const;

    // Brings the rows in line with the queue, by the least row changes.
    void sync(const QList<DownloadItemSnapshot> &queue);

signals:
    void countChanged();

private:
    Filter m_filter;
    QList<DownloadItemSnapshot> m_rows;
};

} // namespace mirvelta
