/*
 * Builds filter requests for a genre or a person, and reads one back from a QVariant. Each new
 * intent starts with a fresh token, which fromVariant replaces only when the map brings a valid
 * one.
 */
#include "SearchFilterIntent.h"

#include <QVariantMap>

namespace mirvelta {

SearchFilterIntent SearchFilterIntent::forGenre(const QString &genre)
{
    SearchFilterIntent intent;
    intent.genre = genre;
    return intent;
}

SearchFilterIntent SearchFilterIntent::forPerson(const QString &name, const QString &role)
{
    SearchFilterIntent intent;
    intent.personName = name;
    intent.personRole = role;
    return intent;
}

std::optional<SearchFilterIntent> SearchFilterIntent::fromVariant(const QVariant &value)
{
    // An intent passed as itself keeps its token.
    if (value.metaType() == QMetaType::fromType<SearchFilterIntent>())
        return value.value<SearchFilterIntent>();
    if (!value.canConvert<QVariantMap>() || value.typeId() == QMetaType::QString)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    if (map.isEmpty())
        return std::nullopt;
    SearchFilterIntent intent;
    auto text = [&map](const char *key) -> std::optional<QString> {
        const QVariant v = map.value(QLatin1String(key));
        // A value of another type, such as a number, counts as absent and is not converted.
        if (v.typeId() != QMetaType::QString)
            return std::nullopt;
        return v.toString();
    };
    intent.genre = text("genre");
    intent.personName = text("personName");
    intent.personRole = text("personRole");
    // A role alone selects nothing: a map with just "personRole" gives none.
    if (!intent.genre && !intent.personName)
        return std::nullopt;
    const QUuid token = map.value(QStringLiteral("token")).toUuid();
    // A missing or unreadable token converts to a null QUuid, so the fresh one stays.
    if (!token.isNull())
        intent.token = token;
    return intent;
}

} // namespace mirvelta
