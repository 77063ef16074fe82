#include "ReplyScanner.h"

#include "TitleRules.h"

#include <QStringDecoder>

#include <cmath>
#include <cstring>

namespace mirvelta::replyScanner {

namespace {

// Thrown inside the scanner when the bytes need the document path.
struct GiveUp {};

constexpr int maxDepth = 64;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// An object key after the key mapping. Field names are short ASCII; a key that cannot be one is
// kept as unusable and only skipped.
struct Key {
    const char *data = nullptr;
    qsizetype size = -1; // -1: names no field
    char buffer[48];

    template <qsizetype N> bool is(const char (&name)[N]) const
    {
        return size == N - 1 && std::memcmp(data, name, N - 1) == 0;
    }

    void setCopy(const char *from, qsizetype n)
    {
        if (n > qsizetype(sizeof buffer)) {
            size = -1;
            return;
        }
        std::memcpy(buffer, from, size_t(n));
        data = buffer;
        size = n;
    }
};

// The ASCII form of convertKeyFromSnakeCase (same steps, same result).
void mapSnakeCase(const char *raw, qsizetype n, Key &key)
{
    qsizetype first = 0;
    while (first < n && raw[first] == '_')
        ++first;
    if (first == n) {
        key.setCopy(raw, n);
        return;
    }
    qsizetype last = n - 1;
    while (last > first && raw[last] == '_')
        --last;
    qsizetype parts = 0;
    for (qsizetype i = first; i <= last; ++i) {
        if (raw[i] != '_' && (i == first || raw[i - 1] == '_'))
            ++parts;
    }
    if (parts <= 1) {
        key.setCopy(raw, n);
        return;
    }
    char out[sizeof key.buffer];
    qsizetype size = 0;
    auto put = [&](char c) {
        if (size == qsizetype(sizeof out))
            size = -1;
        if (size >= 0)
            out[size++] = c;
    };
    for (qsizetype i = 0; i < first; ++i)
        put('_');
    bool firstPart = true;
    for (qsizetype i = first; i <= last;) {
        if (raw[i] == '_') {
            ++i;
            continue;
        }
        put(firstPart ? lower(raw[i]) : upper(raw[i]));
        for (++i; i <= last && raw[i] != '_'; ++i)
            put(lower(raw[i]));
        firstPart = false;
    }
    for (qsizetype i = last + 1; i < n; ++i)
        put('_');
    if (size < 0) {
        key.size = -1;
        return;
    }
    key.setCopy(out, size);
}

class Scanner {
public:
    Scanner(QByteArrayView bytes, bool snakeCase)
        : m_p(bytes.data()), m_end(bytes.data() + bytes.size()), m_snakeCase(snakeCase)
    {
    }

    char peek()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
        if (m_p == m_end)
            throw GiveUp{};
        return *m_p;
    }

    void finish()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
        if (m_p != m_end)
            throw GiveUp{};
    }

    void beginObject()
    {
        if (peek() != '{')
            throw GiveUp{};
        ++m_p;
        enter();
    }

    // The next member of the current object, its key read into `key` (or skipped when null); false
    // at the closing brace.
    bool member(bool &first, Key *key)
    {
        char c = peek();
        if (c == '}') {
            ++m_p;
            --m_depth;
            return false;
        }
        if (!first) {
            if (c != ',')
                throw GiveUp{};
            ++m_p;
            c = peek();
        }
        if (c != '"')
            throw GiveUp{};
        first = false;
        if (key)
            readKey(*key);
        else
            skipString();
        if (peek() != ':')
            throw GiveUp{};
        ++m_p;
        return true;
    }

    void beginArray()
    {
        if (peek() != '[')
            throw GiveUp{};
        ++m_p;
        enter();
    }

    // Whether another element follows in the current array; false at the closing bracket.
    bool element(bool &first)
    {
        const char c = peek();
        if (c == ']') {
            ++m_p;
            --m_depth;
            return false;
        }
        if (!first) {
            if (c != ',')
                throw GiveUp{};
            ++m_p;
        }
        first = false;
        return true;
    }

    QString string()
    {
        if (peek() != '"')
            throw GiveUp{};
        const char *start = ++m_p;
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                QString out = QString::fromLatin1(start, m_p - start);
                ++m_p;
                return out;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80)
                break;
            ++m_p;
        }
        m_p = start;
        return stringSlow();
    }

    double number()
    {
        const char *start = m_p;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (m_p < m_end && *m_p == '0')
            ++m_p;
        else if (!digits())
            throw GiveUp{};
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            if (!digits())
                throw GiveUp{};
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                throw GiveUp{};
        }
        bool ok = false;
        const double d = QByteArrayView(start, m_p - start).toDouble(&ok);
        if (!ok || !std::isfinite(d))
            throw GiveUp{};
        return d;
    }

    // true, false or null; the literal's first letter has been peeked.
    char literal()
    {
        static constexpr const char *words[] = {"true", "false", "null"};
        for (const char *word : words) {
            const auto n = qsizetype(std::strlen(word));
            if (m_end - m_p >= n && std::memcmp(m_p, word, size_t(n)) == 0) {
                m_p += n;
                return word[0];
            }
        }
        throw GiveUp{};
    }

    void skipValue()
    {
        switch (peek()) {
        case '{': {
            beginObject();
            bool first = true;
            while (member(first, nullptr))
                skipValue();
            return;
        }
        case '[': {
            beginArray();
            bool first = true;
            while (element(first))
                skipValue();
            return;
        }
        case '"':
            skipString();
            return;
        case 't':
        case 'f':
        case 'n':
            literal();
            return;
        default:
            number();
        }
    }

private:
    void enter()
    {
        if (++m_depth > maxDepth)
            throw GiveUp{};
    }

    bool digits()
    {
        const char *start = m_p;
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        return m_p > start;
    }

    void skipString()
    {
        const char *start = ++m_p;
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80)
                break;
            ++m_p;
        }
        m_p = start;
        stringSlow();
    }

    void readKey(Key &key)
    {
        const char *start = ++m_p;
        bool underscore = false;
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                const qsizetype n = m_p - start;
                ++m_p;
                if (m_snakeCase && underscore) {
                    mapSnakeCase(start, n, key);
                } else {
                    key.data = start;
                    key.size = n;
                }
                return;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80)
                break;
            underscore = underscore || c == '_';
            ++m_p;
        }
        // Escapes or non-ASCII text: decode, then map as the document path does.
        m_p = start;
        QString text = stringSlow();
        if (m_snakeCase && text.contains(u'_'))
            text = convertKeyFromSnakeCase(text);
        key.size = -1;
        if (text.size() > qsizetype(sizeof key.buffer))
            return;
        for (QChar c : text) {
            if (c.unicode() >= 0x80)
                return;
        }
        const QByteArray latin = text.toLatin1();
        key.setCopy(latin.constData(), latin.size());
    }

    // A string from just after its opening quote: escapes decoded, UTF-8 checked. Control
    // characters, lone surrogates and NUL escapes are left to the document path.
    QString stringSlow()
    {
        QString out;
        const char *run = m_p;
        auto flush = [&] {
            if (m_p > run) {
                const QByteArrayView bytes(run, m_p - run);
                if (!bytes.isValidUtf8())
                    throw GiveUp{};
                // QString::fromUtf8 would drop a U+FEFF that starts the run.
                QStringDecoder utf8(QStringConverter::Utf8,
                                    QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
                out += utf8.decode(bytes);
            }
        };
        for (;;) {
            if (m_p == m_end)
                throw GiveUp{};
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                flush();
                ++m_p;
                return out;
            }
            if (c < 0x20)
                throw GiveUp{};
            if (c != '\\') {
                ++m_p;
                continue;
            }
            flush();
            ++m_p;
            if (m_p == m_end)
                throw GiveUp{};
            switch (*m_p++) {
            case '"': out += u'"'; break;
            case '\\': out += u'\\'; break;
            case '/': out += u'/'; break;
            case 'b': out += u'\b'; break;
            case 'f': out += u'\f'; break;
            case 'n': out += u'\n'; break;
            case 'r': out += u'\r'; break;
            case 't': out += u'\t'; break;
            case 'u': {
                const char16_t unit = hex4();
                if (unit == 0 || QChar::isLowSurrogate(unit))
                    throw GiveUp{};
                out += QChar(unit);
                if (QChar::isHighSurrogate(unit)) {
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        throw GiveUp{};
                    m_p += 2;
                    const char16_t low = hex4();
                    if (!QChar::isLowSurrogate(low))
                        throw GiveUp{};
                    out += QChar(low);
                }
                break;
            }
            default:
                throw GiveUp{};
            }
            run = m_p;
        }
    }

    char16_t hex4()
    {
        if (m_end - m_p < 4)
            throw GiveUp{};
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            int v;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (isAsciiLetter(c) && lower(c) >= 'a' && lower(c) <= 'f')
                v = lower(c) - 'a' + 10;
            else
                throw GiveUp{};
            unit = char16_t(unit * 16 + v);
        }
        return unit;
    }

    const char *m_p;
    const char *m_end;
    bool m_snakeCase;
    int m_depth = 0;
};

// Each field may appear once; a repeated one is left to the document path, whose choice between
// the two values is the authoritative one.
void once(unsigned &seen, int bit)
{
    if (seen & (1u << bit))
        throw GiveUp{};
    seen |= 1u << bit;
}

std::optional<QString> textOrSkip(Scanner &s, std::optional<QString> (*rule)(const QString &))
{
    if (s.peek() != '"') {
        s.skipValue();
        return std::nullopt;
    }
    return rule(s.string());
}

std::optional<QString> nonEmptyRule(const QString &text) { return titleRules::nonEmpty(text); }

// Sources: every element a valid Source, else none at all.
QList<Source> sources(Scanner &s)
{
    if (s.peek() != '[') {
        s.skipValue();
        return {};
    }
    QList<Source> out;
    bool valid = true;
    s.beginArray();
    bool first = true;
    while (s.element(first)) {
        if (s.peek() != '{') {
            valid = false;
            s.skipValue();
            continue;
        }
        s.beginObject();
        std::optional<QString> provider, id;
        unsigned seen = 0;
        bool memberFirst = true;
        Key key;
        while (s.member(memberFirst, &key)) {
            const bool isProvider = key.is("provider");
            if (!isProvider && !key.is("id")) {
                s.skipValue();
                continue;
            }
            once(seen, isProvider ? 0 : 1);
            if (s.peek() == '"')
                (isProvider ? provider : id) = s.string();
            else
                s.skipValue();
        }
        if (valid && provider && id)
            out.append(Source{std::move(*provider), std::move(*id)});
        else
            valid = false;
    }
    return valid ? out : QList<Source>();
}

// Genres: a list of text only, each trimmed and the empty ones dropped; anything else is none.
QStringList genres(Scanner &s)
{
    if (s.peek() != '[') {
        s.skipValue();
        return {};
    }
    QStringList out;
    bool valid = true;
    s.beginArray();
    bool first = true;
    while (s.element(first)) {
        if (s.peek() != '"') {
            valid = false;
            s.skipValue();
            continue;
        }
        if (auto g = titleRules::clean(s.string()); g && valid)
            out.append(std::move(*g));
    }
    return valid ? out : QStringList();
}

enum TitleField { fTitle, fType, fYear, fImdbId, fPosterUrl, fBackdropUrl, fUpdated, fSources, fRating, fDubbed, fSubbed, fGenres, fFaTitle, fNone };

TitleField titleField(const Key &k)
{
    switch (k.size) {
    case 4: return k.is("type") ? fType : k.is("year") ? fYear : fNone;
    case 5: return k.is("title") ? fTitle : fNone;
    case 6: return k.is("imdbId") ? fImdbId : k.is("rating") ? fRating : k.is("dubbed") ? fDubbed : k.is("subbed") ? fSubbed : k.is("genres") ? fGenres : fNone;
    case 7: return k.is("updated") ? fUpdated : k.is("sources") ? fSources : k.is("faTitle") ? fFaTitle : fNone;
    case 9: return k.is("posterUrl") ? fPosterUrl : fNone;
    case 11: return k.is("backdropUrl") ? fBackdropUrl : fNone;
    default: return fNone;
    }
}

// One title by the lenient rules of Title::fromJson; a title without usable name is left to the
// document path, which fails the reply.
Title title(Scanner &s)
{
    s.beginObject();
    Title t;
    unsigned seen = 0;
    bool first = true;
    Key key;
    while (s.member(first, &key)) {
        const TitleField field = titleField(key);
        if (field == fNone) {
            s.skipValue();
            continue;
        }
        once(seen, field);
        const char c = s.peek();
        switch (field) {
        case fTitle:
            if (c != '"')
                throw GiveUp{};
            t.title = s.string();
            break;
        case fType:
            if (c == '"')
                t.type = kindFromText(s.string());
            else
                s.skipValue();
            break;
        case fYear: t.year = textOrSkip(s, nonEmptyRule); break;
        case fImdbId: t.imdbId = textOrSkip(s, nonEmptyRule); break;
        case fUpdated: t.updated = textOrSkip(s, nonEmptyRule); break;
        case fPosterUrl:
        case fBackdropUrl: {
            std::optional<QUrl> url;
            if (c == '"')
                url = titleRules::url(s.string());
            else
                s.skipValue();
            (field == fPosterUrl ? t.posterUrl : t.backdropUrl) = std::move(url);
            break;
        }
        case fSources: t.sources = sources(s); break;
        case fRating:
            if (c == '"')
                t.rating = titleRules::rating(s.string()).text;
            else if (c == '-' || (c >= '0' && c <= '9'))
                t.rating = titleRules::rating(s.number()).text;
            else
                s.skipValue();
            break;
        case fDubbed:
        case fSubbed: {
            bool flag = false;
            if (c == 't' || c == 'f')
                flag = s.literal() == 't';
            else
                s.skipValue();
            (field == fDubbed ? t.dubbed : t.subbed) = flag;
            break;
        }
        case fGenres: t.genres = genres(s); break;
        case fFaTitle: t.faTitle = textOrSkip(s, titleRules::clean); break;
        case fNone: break;
        }
    }
    if (!(seen & (1u << fTitle)))
        throw GiveUp{};
    return t;
}

QList<Title> titles(Scanner &s)
{
    QList<Title> out;
    s.beginArray();
    bool first = true;
    while (s.element(first))
        out.append(title(s));
    return out;
}

} // namespace

std::optional<Catalog> catalog(QByteArrayView bytes, bool snakeCase)
{
    try {
        Scanner s(bytes, snakeCase);
        Catalog c;
        s.beginObject();
        unsigned seen = 0;
        bool first = true;
        Key key;
        while (s.member(first, &key)) {
            const bool movies = key.is("movies");
            if (!movies && !key.is("series")) {
                s.skipValue();
                continue;
            }
            once(seen, movies ? 0 : 1);
            (movies ? c.movies : c.series) = titles(s);
        }
        s.finish();
        if (seen != 3u)
            throw GiveUp{};
        return c;
    } catch (const GiveUp &) {
        return std::nullopt;
    }
}

} // namespace mirvelta::replyScanner
