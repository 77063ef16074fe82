#include "ReplyScanner.h"

#include "ReplyDocument.h"
#include "ReplyFields.h"
#include "TitleRules.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mirvelta::replyScanner {

namespace {

// Thrown inside the scanner when the bytes need the document path.
struct GiveUp {};

constexpr int maxDepth = 64;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

using namespace replyFields;

// A key as written between its quotes in the bytes; `plain` when it holds neither escapes nor
// other than ASCII, so its bytes are its text.
struct WrittenKey {
    const char *data;
    qsizetype size;
    bool plain;
};

// A key mapped for its field, and where it was written.
struct ScannedKey : Key {
    WrittenKey written;
};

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
    bool member(bool &first, ScannedKey *key)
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
    // The bytes of the value that starts here, found by its brackets and quotes alone (the
    // document path judges them); the reader moves past them.
    QByteArray valueBytes()
    {
        const char *start = m_p;
        int depth = 0;
        do {
            if (m_p == m_end)
                throw GiveUp{};
            const char c = *m_p++;
            if (c == '"') {
                for (;;) {
                    if (m_p == m_end)
                        throw GiveUp{};
                    const char d = *m_p++;
                    if (d == '"')
                        break;
                    if (d == '\\' && m_p++ == m_end)
                        throw GiveUp{};
                }
            } else if (c == '{' || c == '[') {
                if (m_depth + ++depth > maxDepth)
                    throw GiveUp{};
            } else if (c == '}' || c == ']') {
                --depth;
            } else if (depth == 0) {
                // A number or a literal: up to what ends it.
                while (m_p < m_end && !std::strchr(",}] \t\r\n", *m_p))
                    ++m_p;
            }
        } while (depth > 0);
        if (depth < 0)
            throw GiveUp{};
        return QByteArray::fromRawData(start, m_p - start);
    }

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

    void readKey(ScannedKey &key)
    {
        const char *start = ++m_p;
        bool underscore = false;
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                const qsizetype n = m_p - start;
                ++m_p;
                key.written = {start, n, true};
                if (m_snakeCase && underscore) {
                    replyFields::mapSnakeCase(start, n, key);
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
        replyFields::keyFromText(stringSlow(), m_snakeCase, key);
        key.written = {start, m_p - 1 - start, false};
    }

public:
    // Where the reader stands, to come back to.
    struct Mark {
        const char *p;
        int depth;
    };
    Mark mark() const { return {m_p, m_depth}; }
    void rewind(const Mark &mark)
    {
        m_p = mark.p;
        m_depth = mark.depth;
    }

    // The object that starts here, read as the document path reads it: its bytes found by their
    // brackets alone, parsed as a document of their own and walked. An object's value does not
    // depend on what surrounds it, so one unusual title costs itself, not the whole reply. Bytes
    // that do not parse, or a title that fails, are left to the whole document.
    Title titleFromDocument()
    {
        if (peek() != '{')
            throw GiveUp{};
        const QByteArray bytes = valueBytes();
        QJsonParseError error;
        const QJsonDocument doc = parseJsonDocument(bytes, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            throw GiveUp{};
        try {
            return replyDocument::title(doc.object(), m_snakeCase);
        } catch (const DecodingError &) {
            throw GiveUp{};
        }
    }

    // A value no field reads: skipped, or, when it holds what this reader does not know, checked
    // by the document path on its own bytes.
    void skipUnknown()
    {
        const Mark at = mark();
        try {
            skipValue();
        } catch (const GiveUp &) {
            rewind(at);
            peek();
            QJsonParseError error;
            parseJsonDocument("[" + valueBytes() + "]", &error);
            if (error.error != QJsonParseError::NoError)
                throw GiveUp{};
        }
    }

    // The text of a key read before: its bytes again, decoded.
    static QString writtenText(const WrittenKey &key)
    {
        if (key.plain)
            return QString::fromLatin1(key.data, key.size);
        Scanner s(QByteArrayView(key.data, key.size + 1), false); // up to and with the closing quote
        return s.stringSlow();
    }

private:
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

// Which member decides each field of one object. The document keeps, of a key written twice, the
// later; of two written keys that map to one field ("imdb_id", "imdbId"), the mapped document
// keeps the one that sorts later. So a member decides its field when it is the first for it, or
// when its written key sorts with or after that of the member that decides it so far.
template <int Fields> class Deciders {
public:
    bool take(int field, const ScannedKey &key)
    {
        const unsigned bit = 1u << field;
        if ((m_seen & bit) && !sortsWithOrAfter(key.written, m_keys[field]))
            return false;
        m_seen |= bit;
        m_keys[field] = key.written;
        return true;
    }
    bool all() const { return m_seen == (1u << Fields) - 1; }

private:
    static bool sortsWithOrAfter(const WrittenKey &key, const WrittenKey &than)
    {
        if (key.plain && than.plain) {
            const int order = std::memcmp(key.data, than.data, size_t(std::min(key.size, than.size)));
            return order > 0 || (order == 0 && key.size >= than.size);
        }
        // Keys that map to a field name hold no text outside the Basic Multilingual Plane, where
        // UTF-16 order is the order of code points, the document's order.
        return QString::compare(Scanner::writtenText(key), Scanner::writtenText(than)) >= 0;
    }

    unsigned m_seen = 0;
    WrittenKey m_keys[Fields];
};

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
        Deciders<2> deciders;
        bool memberFirst = true;
        ScannedKey key;
        while (s.member(memberFirst, &key)) {
            const bool isProvider = key.is("provider");
            if ((!isProvider && !key.is("id")) || !deciders.take(isProvider ? 0 : 1, key)) {
                s.skipValue();
                continue;
            }
            std::optional<QString> &text = isProvider ? provider : id;
            if (s.peek() == '"') {
                text = s.string();
            } else {
                s.skipValue();
                text.reset();
            }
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

// One title by the lenient rules of Title::fromJson; a title without usable name is left to the
// document path, which fails the reply.
Title title(Scanner &s)
{
    s.beginObject();
    Title t;
    bool named = false;
    Deciders<fNone> deciders;
    bool first = true;
    ScannedKey key;
    while (s.member(first, &key)) {
        const TitleField field = titleField(key);
        if (field == fNone || !deciders.take(field, key)) {
            s.skipValue();
            continue;
        }
        // A field read twice takes the later value whole: what that value leaves out is absent.
        const char c = s.peek();
        switch (field) {
        case fTitle:
            named = c == '"';
            if (named) {
                t.title = s.string();
            } else {
                s.skipValue();
                t.title.clear();
            }
            break;
        case fType:
            if (c == '"') {
                t.type = kindFromText(s.string());
            } else {
                s.skipValue();
                t.type = Kind::movie;
            }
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
            else {
                s.skipValue();
                t.rating.reset();
            }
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
    if (!named)
        throw GiveUp{};
    return t;
}

QList<Title> titles(Scanner &s)
{
    QList<Title> out;
    s.beginArray();
    bool first = true;
    while (s.element(first)) {
        const Scanner::Mark at = s.mark();
        try {
            out.append(title(s));
        } catch (const GiveUp &) {
            s.rewind(at);
            out.append(s.titleFromDocument());
        }
    }
    return out;
}

} // namespace

std::optional<Catalog> catalog(QByteArrayView bytes, bool snakeCase)
{
    // A byte order mark before the document is skipped, as the document path skips it.
    if (bytes.startsWith(QByteArrayView("\xEF\xBB\xBF")))
        bytes = bytes.sliced(3);
    try {
        Scanner s(bytes, snakeCase);
        Catalog c;
        s.beginObject();
        Deciders<2> deciders;
        bool first = true;
        ScannedKey key;
        while (s.member(first, &key)) {
            const bool movies = key.is("movies");
            if ((!movies && !key.is("series")) || !deciders.take(movies ? 0 : 1, key)) {
                s.skipUnknown();
                continue;
            }
            (movies ? c.movies : c.series) = titles(s);
        }
        s.finish();
        if (!deciders.all())
            throw GiveUp{};
        return c;
    } catch (const GiveUp &) {
        return std::nullopt;
    }
}

} // namespace mirvelta::replyScanner
