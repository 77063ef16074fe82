#include "Json.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace mirvelta {

namespace {

QString capitalised(QStringView word)
{
    if (word.isEmpty())
        return {};
    QString out = word.toString().toLower();
    out[0] = out[0].toUpper();
    return out;
}

// Returns true and fills `out` only when something below `in` changed, so that replies whose keys
// are already camel case are not copied.
bool convertValue(const QJsonValue &in, QJsonValue &out);

bool convertObject(const QJsonObject &in, QJsonObject &out)
{
    // A QJsonObject keeps its keys sorted, so each insert in the middle moves every key after it:
    // filled in the order the mapped keys sort, every insert lands at the end. Mapping can make
    // two keys one ("imdb_id" and "imdbId"); as with inserting them one by one in the original
    // order, the one that came later in that order wins (the stable sort keeps that order).
    struct Member {
        QString key;
        QJsonValue value;
    };
    std::vector<Member> members;
    bool changed = false;
    for (auto it = in.begin(); it != in.end(); ++it) {
        const QString key = it.key();
        QString newKey = key.contains(u'_') ? convertKeyFromSnakeCase(key) : key;
        QJsonValue newValue;
        const QJsonValue value = it.value();
        const bool valueChanged = convertValue(value, newValue);
        if (!changed && (valueChanged || newKey != key)) {
            changed = true;
            members.reserve(size_t(in.size()));
            for (auto prev = in.begin(); prev != it; ++prev)
                members.push_back({prev.key(), prev.value()});
        }
        if (changed)
            members.push_back({std::move(newKey), valueChanged ? newValue : value});
    }
    if (!changed)
        return false;
    std::stable_sort(members.begin(), members.end(),
                     [](const Member &a, const Member &b) { return a.key < b.key; });
    QJsonObject result;
    for (size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key)
            continue;
        result.insert(members[i].key, members[i].value);
    }
    out = result;
    return true;
}

bool convertArray(const QJsonArray &in, QJsonArray &out)
{
    bool changed = false;
    QJsonArray result;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QJsonValue value = in.at(i);
        QJsonValue converted;
        bool c = convertValue(value, converted);
        if (c && !changed) {
            changed = true;
            for (qsizetype j = 0; j < i; ++j)
                result.append(in.at(j));
        }
        if (changed)
            result.append(c ? converted : value);
    }
    if (changed)
        out = result;
    return changed;
}

bool convertValue(const QJsonValue &in, QJsonValue &out)
{
    if (in.isObject()) {
        QJsonObject o;
        if (convertObject(in.toObject(), o)) {
            out = o;
            return true;
        }
    } else if (in.isArray()) {
        QJsonArray a;
        if (convertArray(in.toArray(), a)) {
            out = a;
            return true;
        }
    }
    return false;
}

constexpr qint64 referenceMs = 978307200000LL; // 2001-01-01T00:00:00Z
constexpr double maxReferenceSeconds = 1e11;

const char *typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "a Boolean";
    case QJsonValue::Double: return "a number";
    case QJsonValue::String: return "text";
    case QJsonValue::Array: return "an array";
    case QJsonValue::Object: return "an object";
    case QJsonValue::Undefined: return "missing";
    }
    return "unknown";
}

} // namespace

QString convertKeyFromSnakeCase(const QString &key)
{
    qsizetype first = 0;
    while (first < key.size() && key[first] == u'_')
        ++first;
    if (first == key.size())
        return key;
    qsizetype last = key.size() - 1;
    while (last > first && key[last] == u'_')
        --last;
    const QStringView core = QStringView(key).mid(first, last - first + 1);
    const auto parts = core.split(u'_', Qt::SkipEmptyParts);
    if (parts.size() <= 1)
        return key;
    QString joined = parts[0].toString().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i)
        joined += capitalised(parts[i]);
    return key.left(first) + joined + key.mid(last + 1);
}

QJsonValue convertFromSnakeCase(const QJsonValue &value)
{
    QJsonValue out;
    return convertValue(value, out) ? out : value;
}

double referenceSeconds(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch() - referenceMs) / 1000.0;
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // About 3,000 years either side of the reference date: far beyond any real date, and where a
    // double still holds every millisecond (up to about 2^51 ms), so a date written and read back
    // is the same date. Further out the milliseconds would round away between two reads.
    if (!std::isfinite(seconds) || std::fabs(seconds) > maxReferenceSeconds)
        return {};
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0) + referenceMs, Qt::UTC);
}

std::optional<QUrl> urlFromText(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c.isSpace())
            return std::nullopt;
    }
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // Text the parser takes only by changing it can come back as another URL once written (a
    // second "#" in the fragment is written as "%23", which reads back as another fragment): such
    // text does not form a URL as written.
    if (const QString written = urlText(url); written != text && QUrl(written, QUrl::StrictMode) != url)
        return std::nullopt;
    return url;
}

QString urlText(const QUrl &url) { return url.toString(QUrl::FullyEncoded); }

std::optional<QString> writtenScheme(const QString &text)
{
    const auto isLetter = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (text.isEmpty() || !isLetter(text.front()))
        return std::nullopt;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u':')
            return text.left(i);
        if (!isLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.')
            return std::nullopt;
    }
    return std::nullopt;
}

QString uuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> uuidFromText(const QString &text)
{
    // Exactly the 36-character 8-4-4-4-12 form, either case.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    }
    QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

std::optional<qint64> integralValue(const QJsonValue &v, qint64 min, qint64 max)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2e18 || d > 9.2e18)
        return std::nullopt;
    const qint64 i = v.toInteger(qint64(d));
    if (i < min || i > max)
        return std::nullopt;
    return i;
}

QString strictString(const QJsonValue &v, const char *what)
{
    if (!v.isString())
        throw DecodingError(std::string(what) + ": expected text, got " + typeName(v));
    return v.toString();
}

qint64 strictInteger(const QJsonValue &v, const char *what, qint64 min, qint64 max)
{
    auto i = integralValue(v, min, max);
    if (!i)
        throw DecodingError(std::string(what) + ": expected an integer, got " + typeName(v));
    return *i;
}

StrictObject::StrictObject(const QJsonValue &value, const char *record) : m_record(record)
{
    if (!value.isObject())
        throw DecodingError(std::string(record) + ": expected an object, got " + typeName(value));
    m_object = value.toObject();
}

void StrictObject::fail(const QString &key, const char *expected) const
{
    const QJsonValue v = m_object.value(key);
    throw DecodingError(std::string(m_record) + "." + key.toStdString() + ": expected " + expected + ", got "
                        + typeName(v));
}

bool StrictObject::has(const QString &key) const
{
    const QJsonValue v = m_object.value(key);
    return !v.isUndefined() && !v.isNull();
}

QJsonValue StrictObject::required(const QString &key) const
{
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined() || v.isNull())
        fail(key, "a value");
    return v;
}

QString StrictObject::string(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isString())
        fail(key, "text");
    return v.toString();
}

std::optional<QString> StrictObject::optionalString(const QString &key) const
{
    if (!has(key))
        return std::nullopt;
    return string(key);
}

bool StrictObject::boolean(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isBool())
        fail(key, "a Boolean");
    return v.toBool();
}

std::optional<bool> StrictObject::optionalBoolean(const QString &key) const
{
    if (!has(key))
        return std::nullopt;
    return boolean(key);
}

int StrictObject::integer(const QString &key) const
{
    auto i = integralValue(required(key), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!i)
        fail(key, "an integer");
    return int(*i);
}

std::optional<int> StrictObject::optionalInteger(const QString &key) const
{
    if (!has(key))
        return std::nullopt;
    return integer(key);
}

std::optional<qint64> StrictObject::optionalInteger64(const QString &key) const
{
    if (!has(key))
        return std::nullopt;
    auto i = integralValue(m_object.value(key), std::numeric_limits<qint64>::min(),
                           std::numeric_limits<qint64>::max());
    if (!i)
        fail(key, "an integer");
    return i;
}

double StrictObject::number(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isDouble())
        fail(key, "a number");
    return v.toDouble();
}

std::optional<double> StrictObject::optionalNumber(const QString &key) const
{
    if (!has(key))
        return std::nullopt;
    return number(key);
}

QDateTime StrictObject::date(const QString &key) const
{
    QDateTime d = dateFromReferenceSeconds(number(key));
    if (!d.isValid())
        fail(key, "a date");
    return d;
}

QUuid StrictObject::uuid(const QString &key) const
{
    auto id = uuidFromText(string(key));
    if (!id)
        fail(key, "a UUID");
    return *id;
}

std::optional<QUrl> StrictObject::optionalUrl(const QString &key) const
{
    if (!has(key))
        return std::nullopt;
    auto url = urlFromText(string(key));
    if (!url)
        fail(key, "a URL");
    return url;
}

QJsonArray StrictObject::array(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isArray())
        fail(key, "an array");
    return v.toArray();
}

std::optional<QJsonArray> StrictObject::optionalArray(const QString &key) const
{
    if (!has(key))
        return std::nullopt;
    return array(key);
}

QStringList StrictObject::strings(const QString &key) const
{
    const QJsonArray a = array(key);
    QStringList out;
    out.reserve(a.size());
    for (const QJsonValue &v : a) {
        if (!v.isString())
            fail(key, "an array of text");
        out.append(v.toString());
    }
    return out;
}

void JsonWriter::separate()
{
    if (m_needComma)
        m_out += ',';
    m_needComma = false;
}

void JsonWriter::beginObject()
{
    separate();
    m_out += '{';
}

void JsonWriter::endObject()
{
    m_out += '}';
    m_needComma = true;
}

void JsonWriter::beginArray()
{
    separate();
    m_out += '[';
}

void JsonWriter::endArray()
{
    m_out += ']';
    m_needComma = true;
}

void JsonWriter::key(QLatin1StringView name)
{
    separate();
    m_out += '"';
    m_out += QByteArrayView(name.data(), name.size());
    m_out += "\":";
}

void JsonWriter::writeString(QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    m_out += '"';
    qsizetype run = 0; // start of the text not yet written
    const auto flush = [&](qsizetype end) {
        if (end > run)
            m_out += text.sliced(run, end - run).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c))
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        flush(i);
        run = i + 1;
        switch (c) {
        case u'"': m_out += "\\\""; break;
        case u'\\': m_out += "\\\\"; break;
        case u'\b': m_out += "\\b"; break;
        case u'\f': m_out += "\\f"; break;
        case u'\n': m_out += "\\n"; break;
        case u'\r': m_out += "\\r"; break;
        case u'\t': m_out += "\\t"; break;
        default:
            // Other control characters, and a surrogate without its pair: that has no UTF-8 form
            // (it would be written as "?"), but the escape keeps it and the reader gives it back.
            m_out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                m_out += hex[(c >> shift) & 0xf];
        }
    }
    flush(text.size());
    m_out += '"';
}

void JsonWriter::value(const QString &text)
{
    separate();
    writeString(text);
    m_needComma = true;
}

void JsonWriter::value(QLatin1StringView text) { value(QString(text)); }

void JsonWriter::value(bool flag)
{
    separate();
    m_out += flag ? "true" : "false";
    m_needComma = true;
}

void JsonWriter::value(qint64 number)
{
    separate();
    m_out += QByteArray::number(number);
    m_needComma = true;
}

void JsonWriter::value(double number)
{
    // A non-finite number has no JSON form: null would make the whole stored list fail to decode
    // and 0 would store a wrong value in place of the right one, so encoding fails instead.
    if (!std::isfinite(number))
        throw EncodingError("a number that is not finite has no JSON form");
    separate();
    if (std::trunc(number) == number && std::fabs(number) < 9007199254740992.0)
        m_out += QByteArray::number(qint64(number));
    else
        m_out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
    m_needComma = true;
}

void JsonWriter::value(const QStringList &texts)
{
    beginArray();
    for (const QString &t : texts)
        value(t);
    endArray();
}

QJsonDocument parseJsonDocument(const QByteArray &json, QJsonParseError *error)
{
    // Outside a string those bytes are not JSON either way, so only strings change meaning: the
    // escape gives Qt's reader the same code point, which it keeps wherever it stands.
    static const QByteArray mark("\xEF\xBB\xBF");
    qsizetype at = json.indexOf(mark, 1);
    if (at < 0)
        return QJsonDocument::fromJson(json, error);
    QByteArray escaped;
    escaped.reserve(json.size() + 16);
    qsizetype from = 0;
    for (; at >= 0; at = json.indexOf(mark, at + mark.size())) {
        // After an odd run of backslashes the mark would follow an escape's backslash, which no
        // escape allows: left as it is, the text stays as invalid as it was.
        qsizetype backslashes = 0;
        while (at - backslashes > 0 && json.at(at - backslashes - 1) == '\\')
            ++backslashes;
        if (backslashes % 2)
            continue;
        escaped.append(json.constData() + from, at - from);
        escaped.append("\\ufeff");
        from = at + mark.size();
    }
    escaped.append(json.constData() + from, json.size() - from);
    return QJsonDocument::fromJson(escaped, error);
}

QJsonObject parseObject(const QByteArray &json) { return parseJsonDocument(json, nullptr).object(); }

QJsonArray parseArray(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = parseJsonDocument(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError("not JSON: " + error.errorString().toStdString());
    if (!doc.isArray())
        throw DecodingError("expected a JSON array");
    return doc.array();
}

} // namespace mirvelta
