#pragma once
// The one shared set of series (by title identity) that show the new-episode badge.
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace mirvelta {

class EpisodeBadgeStore final : public QObject {
    Q_OBJECT
    // Sorted, for views; `contains` is the cheap test a card makes.
    Q_PROPERTY(QStringList ids READ idList NOTIFY idsChanged)

public:
    static EpisodeBadgeStore &shared();

    const QSet<QString> &ids() const { return m_ids; }
    // Replaces the set as a whole; an equal set is stored without a change notice.
    void setIds(const QSet<QString> &ids);

    QStringList idList() const;
    Q_INVOKABLE bool contains(const QString &titleId) const { return m_ids.contains(titleId); }

signals:
    void idsChanged();

private:
    EpisodeBadgeStore() = default;
    QSet<QString> m_ids;
};

} // namespace mirvelta
