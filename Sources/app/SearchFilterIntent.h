#pragma once
// The one-shot filter request that the title page hands to the search page.
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <optional>

namespace mirvelta {

struct SearchFilterIntent {
    Q_GADGET
    Q_PROPERTY(QString genre READ genreText)
    Q_PROPERTY(bool hasGenre READ hasGenre)
    Q_PROPERTY(QString personName READ personNameText)
    Q_PROPERTY(QString personRole READ personRoleText)
    Q_PROPERTY(bool hasPerson READ hasPerson)
    Q_PROPERTY(QUuid token MEMBER token)

public:
    std::optional<QString> genre;
    std::optional<QString> personName;
    // "director" or "actor".
    std::optional<QString> personRole;
    // Fresh for every request, so that two requests for the same genre or person differ.
    QUuid token = QUuid::createUuid();

    static SearchFilterIntent forGenre(const QString &genre);
    static SearchFilterIntent forPerson(const QString &name, const QString &role);
    // A SearchFilterIntent, or a map with "genre" or "personName" and "personRole" (as a page
    // script would write it; the token is fresh unless given). None for anything else.
    static std::optional<SearchFilterIntent> fromVariant(const QVariant &value);

    QString genreText() const { return genre.value_or(QString()); }
    bool hasGenre() const { return genre.has_value(); }
    QString personNameText() const { return personName.value_or(QString()); }
    QString personRoleText() const { return personRole.value_or(QString()); }
    bool hasPerson() const { return personName.has_value(); }

    friend bool operator==(const SearchFilterIntent &, const SearchFilterIntent &) = default;
};

} // namespace mirvelta

Q_DECLARE_METATYPE(mirvelta::SearchFilterIntent)
