#pragma once
// Shared JSON plumbing of the records: the decoding error, the snake_case key mapping of service
// replies, strict field readers, the ordered writer of stored forms, and the reference-date clock.
#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <optional>
#include <string>

namespace mirvelta {

// A reply or stored value that does not fit its record. `what()` is a short English detail for
// developers; users see the generic failure sentence (Persian::message).
class DecodingError : public std::exception {
public:
    explicit DecodingError(std::string detail) : m_detail(std::move(detail)) {}
    const char *what() const noexcept override { return m_detail.c_str(); }

private:
    std::string m_detail;
};

// A value with no JSON form (a non-finite number). Whoever stores the bytes keeps what was there.
class EncodingError : public std::exception {
public:
    explicit EncodingError(std::string detail) : m_detail(std::move(detail)) {}
    const char *what() const noexcept override { return m_detail.c_str(); }

private:
    std::string m_detail;
};

// Rewrites every object key, recursively, from snake_case to camelCase: "imdb_id" -> "imdbId",
// "has_more" -> "hasMore"; a key without inner underscores is unchanged, leading and trailing
// underscores are kept ("_a_b_" -> "_aB_"). Later components are capitalised, the rest lower-cased.
QJsonValue convertFromSnakeCase(const QJsonValue &value);
QString convertKeyFromSnakeCase(const QString &key);

// Dates in stored forms are seconds since 2001-01-01 00:00:00 UTC (with fraction).
double referenceSeconds(const QDateTime &date);
QDateTime dateFromReferenceSeconds(double seconds); // invalid QDateTime when out of range

// Text that forms a URL exactly as written (no trimming, no repair).
std::optional<QUrl> urlFromText(const QString &text);
// The absolute text a stored URL is written as.
QString urlText(const QUrl &url);
// The scheme as the text writes it ("HTTPS" in "HTTPS://a"), or nothing when the text has none.
// QUrl lower-cases the scheme it parses, so a rule that compares the scheme as written reads it here.
std::optional<QString> writtenScheme(const QString &text);

// The upper-case UUID text of stored forms, and its strict reading.
QString uuidText(const QUuid &id);
std::optional<QUuid> uuidFromText(const QString &text);

// Reads one JSON object by the strict rules: a required key missing or null fails, an optional
// key missing or null is absent, a present value of another JSON type fails. Failures throw
// DecodingError naming the record and the key.
class StrictObject {
public:
    StrictObject(const QJsonValue &value, const char *record);
    const QJsonObject &object() const { return m_object; }

    bool has(const QString &key) const; // present and not null
    QJsonValue required(const QString &key) const;

    QString string(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    bool boolean(const QString &key) const;
    std::optional<bool> optionalBoolean(const QString &key) const;
    int integer(const QString &key) const;
    std::optional<int> optionalInteger(const QString &key) const;
    std::optional<qint64> optionalInteger64(const QString &key) const;
    double number(const QString &key) const;
    std::optional<double> optionalNumber(const QString &key) const;
    QDateTime date(const QString &key) const;
    QUuid uuid(const QString &key) const;
    std::optional<QUrl> optionalUrl(const QString &key) const;
    QStringList strings(const QString &key) const;
    QJsonArray array(const QString &key) const;
    std::optional<QJsonArray> optionalArray(const QString &key) const;

    // A list whose every element decodes with `T::fromJson`; one failure fails the list.
    template <class T> QList<T> list(const QString &key) const { return listOf<T>(array(key)); }
    template <class T> std::optional<QList<T>> optionalList(const QString &key) const
    {
        auto a = optionalArray(key);
        if (!a)
            return std::nullopt;
        return listOf<T>(*a);
    }
    template <class T> static QList<T> listOf(const QJsonArray &array)
    {
        QList<T> out;
        out.reserve(array.size());
        for (const QJsonValue &v : array)
            out.append(T::fromJson(v));
        return out;
    }

    [[noreturn]] void fail(const QString &key, const char *expected) const;

private:
    QJsonObject m_object;
    const char *m_record;
};

// Strict JSON readers of single values (throw DecodingError with `what` in the detail).
QString strictString(const QJsonValue &v, const char *what);
qint64 strictInteger(const QJsonValue &v, const char *what, qint64 min, qint64 max);
// A JSON number with no fractional part inside [min, max].
std::optional<qint64> integralValue(const QJsonValue &v, qint64 min, qint64 max);

// Compact JSON written with keys in the order given, which QJsonObject cannot keep. The output is
// also valid input for QJsonDocument.
class JsonWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(QLatin1StringView name);

    void value(const QString &text);
    void value(QLatin1StringView text);
    void value(bool flag);
    void value(int number) { value(qint64(number)); }
    void value(qint64 number);
    void value(double number);
    void value(const QDateTime &date) { value(referenceSeconds(date)); }
    void value(const QUuid &id) { value(uuidText(id)); }
    void value(const QUrl &url) { value(urlText(url)); }
    void value(const QStringList &texts);
    template <class T> void value(const QList<T> &records)
    {
        beginArray();
        for (const T &r : records) {
            separate();
            r.writeJson(*this);
            m_needComma = true;
        }
        endArray();
    }

    // `key` then `value`; the optional forms write nothing when absent.
    template <class V> void field(QLatin1StringView name, const V &v)
    {
        key(name);
        value(v);
    }
    template <class V> void field(QLatin1StringView name, const std::optional<V> &v)
    {
        if (v)
            field(name, *v);
    }
    template <class R> void record(QLatin1StringView name, const R &r)
    {
        key(name);
        r.writeJson(*this);
    }

    const QByteArray &bytes() const { return m_out; }

private:
    void separate();
    void writeString(QStringView text);
    QByteArray m_out;
    bool m_needComma = false;
};

// Every JSON text the program reads goes through here, never straight to QJsonDocument::fromJson:
// Qt's reader drops a U+FEFF at the start of a string without escapes ("\uFEFFtitle" read as
// "title"), and keeps it everywhere else. Here every U+FEFF inside the text survives as written; a
// byte order mark before the document is still skipped.
QJsonDocument parseJsonDocument(const QByteArray &json, QJsonParseError *error);

QJsonObject parseObject(const QByteArray &json); // our own writer's output, back as an object

// Stored JSON lists as bytes. decodeList throws DecodingError when the bytes are not a JSON array
// or any element fails its record.
template <class T> QByteArray encodeList(const QList<T> &records)
{
    JsonWriter w;
    w.value(records);
    return w.bytes();
}
QJsonArray parseArray(const QByteArray &json);
template <class T> QList<T> decodeList(const QByteArray &json)
{
    return StrictObject::listOf<T>(parseArray(json));
}

} // namespace mirvelta
