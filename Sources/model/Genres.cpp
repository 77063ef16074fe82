/*
 * Maps free-form genre names, English or Persian, to fixed slugs, and slugs back to Persian
 * labels. A name is first normalised, then compared with the slugs and labels of the option list,
 * and only then with the synonym table. Both tables are built on first use and stay unchanged, so
 * returned references remain valid while the program runs.
 */
#include "Genres.h"

#include <QHash>
#include <QStringList>

namespace mirvelta {

// Slug and label both enter the hash, so options that share only one of them normally hash apart.
size_t qHash(const GenreOption &option, size_t seed) { return qHashMulti(seed, option.slug, option.label); }

namespace FilterCatalog {

namespace {

// Names are compared exactly with a normalised key, so each must be in lower case with single
// spaces and no underscore. Hyphens are kept by normalise(), which is why spellings with a hyphen,
// with a space and joined are listed separately.
struct Synonyms {
    QString slug;
    QStringList names;
};

// Every Persian synonym is written with U+06CC and U+06A9 and without U+200C, as normalise() leaves
// a name.
const QList<Synonyms> &synonyms()
{
    // Rows are searched from the top, so a name entered in two rows would resolve to the upper
    // one.
    static const QList<Synonyms> table = {
        {QStringLiteral("action"), {QStringLiteral("action"), QStringLiteral("اکشن")}},
        {QStringLiteral("drama"), {QStringLiteral("drama"), QStringLiteral("درام")}},
        {QStringLiteral("comedy"), {QStringLiteral("comedy"), QStringLiteral("کمدی")}},
        {QStringLiteral("thriller"), {QStringLiteral("thriller"), QStringLiteral("هیجان انگیز"), QStringLiteral("تریلر"), QStringLiteral("دلهره آور")}},
        {QStringLiteral("crime"), {QStringLiteral("crime"), QStringLiteral("جنایی")}},
        {QStringLiteral("romance"), {QStringLiteral("romance"), QStringLiteral("عاشقانه"), QStringLiteral("رمانتیک")}},
        {QStringLiteral("horror"), {QStringLiteral("horror"), QStringLiteral("ترسناک"), QStringLiteral("وحشت")}},
        {QStringLiteral("sci-fi"), {QStringLiteral("sci-fi"), QStringLiteral("scifi"), QStringLiteral("sci fi"), QStringLiteral("science fiction"), QStringLiteral("علمی تخیلی"), QStringLiteral("تخیلی")}},
        {QStringLiteral("animation"), {QStringLiteral("animation"), QStringLiteral("anime"), QStringLiteral("انیمیشن"), QStringLiteral("انیمه")}},
        {QStringLiteral("documentary"), {QStringLiteral("documentary"), QStringLiteral("مستند")}},
        {QStringLiteral("adventure"), {QStringLiteral("adventure"), QStringLiteral("ماجراجویی"), QStringLiteral("ماجرایی")}},
        {QStringLiteral("mystery"), {QStringLiteral("mystery"), QStringLiteral("رازآلود"), QStringLiteral("راز آلود"), QStringLiteral("معمایی")}},
        {QStringLiteral("fantasy"), {QStringLiteral("fantasy"), QStringLiteral("فانتزی")}},
        {QStringLiteral("family"), {QStringLiteral("family"), QStringLiteral("خانوادگی")}},
        {QStringLiteral("biography"), {QStringLiteral("biography"), QStringLiteral("biopic"), QStringLiteral("بیوگرافی"), QStringLiteral("زندگینامه"), QStringLiteral("زندگی نامه")}},
        {QStringLiteral("history"), {QStringLiteral("history"), QStringLiteral("historical"), QStringLiteral("تاریخی")}},
        {QStringLiteral("war"), {QStringLiteral("war"), QStringLiteral("جنگی")}},
    };
    return table;
}

QString normalise(const QString &name)
{
    // For example, " Sci__Fi " is trimmed and lowercased to "sci__fi", its underscores become
    // spaces, and the run shrinks to give "sci fi".
    QString t = name.trimmed().toLower();
    // The zero-width non-joiner becomes a space, so a compound written with it equals one written
    // with a space.
    t.replace(QChar(0x200C), u' ');
    // Arabic yeh and kaf become their Persian forms; they look alike but compare as different
    // characters.
    t.replace(QChar(0x064A), QChar(0x06CC));
    t.replace(QChar(0x0643), QChar(0x06A9));
    t.replace(u'_', u' ');
    // Runs of any white space become one space.
    QString out;
    out.reserve(t.size());
    // A space is written only once another character follows, so none ends up at either edge. This
    // matters after trimming too: "_war_" has become " war " by now and comes out as "war".
    bool pendingSpace = false;
    for (QChar c : t) {
        if (c.isSpace()) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out += u' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

} // namespace

const QList<GenreOption> &genres()
{
    static const QList<GenreOption> options = {
        {QStringLiteral(""), QStringLiteral("همه ژانرها")},
        {QStringLiteral("action"), QStringLiteral("اکشن")},
        {QStringLiteral("drama"), QStringLiteral("درام")},
        {QStringLiteral("comedy"), QStringLiteral("کمدی")},
        {QStringLiteral("thriller"), QStringLiteral("هیجان\u200Cانگیز")},
        {QStringLiteral("crime"), QStringLiteral("جنایی")},
        {QStringLiteral("romance"), QStringLiteral("عاشقانه")},
        {QStringLiteral("horror"), QStringLiteral("ترسناک")},
        {QStringLiteral("sci-fi"), QStringLiteral("علمی\u200Cتخیلی")},
        {QStringLiteral("animation"), QStringLiteral("انیمیشن")},
        {QStringLiteral("documentary"), QStringLiteral("مستند")},
        {QStringLiteral("adventure"), QStringLiteral("ماجراجویی")},
        {QStringLiteral("mystery"), QStringLiteral("رازآلود")},
        {QStringLiteral("fantasy"), QStringLiteral("فانتزی")},
        {QStringLiteral("family"), QStringLiteral("خانوادگی")},
        {QStringLiteral("biography"), QStringLiteral("بیوگرافی")},
        {QStringLiteral("history"), QStringLiteral("تاریخی")},
        {QStringLiteral("war"), QStringLiteral("جنگی")},
    };
    return options;
}

std::optional<QString> slug(const QString &name)
{
    const QString key = normalise(name);
    if (key.isEmpty())
        return std::nullopt;
    for (const GenreOption &option : genres()) {
        // An option with an empty slug is never returned, not even when its label matches.
        if (option.slug.isEmpty())
            continue;
        // The label is copied because replace() changes the string in place, and its non-joiners
        // must become spaces to equal the key.
        if (option.slug == key || QString(option.label).replace(QChar(0x200C), u' ') == key)
            return option.slug;
    }
    // Catches names that are neither slug nor label, such as "anime", which gives "animation".
    for (const Synonyms &row : synonyms()) {
        if (row.names.contains(key))
            return row.slug;
    }
    return std::nullopt;
}

std::optional<QString> label(const QString &slug)
{
    if (slug.isEmpty())
        return std::nullopt;
    // The slug is compared as it stands, without normalising: "action" finds its label, "Action"
    // finds nothing. Pass a name through slug() first.
    for (const GenreOption &option : genres()) {
        if (option.slug == slug)
            return option.label;
    }
    return std::nullopt;
}

} // namespace FilterCatalog

} // namespace mirvelta
