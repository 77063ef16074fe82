/*
 * Turns a signed feed into the one release meant for this platform and puts version strings in
 * order. Parsing verifies the signature first, then decodes the structure, then judges the values,
 * so nothing in the payload is interpreted before its signature holds. The updater relies on the
 * version order both to choose between feeds and to compare with the running copy.
 */
#include "ReleaseFeed.h"

#include "SignedDocument.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace mirvelta {

namespace {

using SignedDocument::exactInteger;

AppRelease decodeRelease(const QJsonValue &value)
{
    // A value that is not an object converts to an empty one, so these lookups are harmless and
    // the single test below refuses it.
    const QJsonObject object = value.toObject();
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue file = object.value(QLatin1String("file"));
    const auto size = exactInteger(object.value(QLatin1String("size")));
    const QJsonValue sha256 = object.value(QLatin1String("sha256"));
    if (!value.isObject() || !version.isString() || !file.isString() || !size || !sha256.isString())
        throw DocumentError("a release entry does not decode");
    return AppRelease{version.toString(), file.toString(), *size, sha256.toString()};
}

} // namespace

AppRelease ReleaseFeed::parse(const QByteArray &document, const QByteArray &publicKeyPem)
{
    const QByteArray payload = SignedDocument::verifiedPayload(document, publicKeyPem);

    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        throw DocumentError("the feed's payload is not a JSON object");
    const QJsonObject inner = json.object();
    const auto schema = exactInteger(inner.value(QLatin1String("schema")));
    const QJsonValue releasesValue = inner.value(QLatin1String("releases"));
    if (!schema || !releasesValue.isObject())
        throw DocumentError("the feed's payload does not decode");
    const QJsonObject releases = releasesValue.toObject();
    AppRelease ours;
    bool found = false;
    // Every platform's entry must decode, not only ours.
    for (auto it = releases.begin(); it != releases.end(); ++it) {
        AppRelease release = decodeRelease(it.value());
        if (it.key() == QLatin1String(platformLabel)) {
            ours = release;
            found = true;
        }
    }

    static const QRegularExpression digest(QStringLiteral("^[a-f0-9]{64}$"));
    static const QRegularExpression version(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){2}$"));
    const auto invalid = [] { return UpdateError(UpdateError::Code::invalidRelease); };
    // The schema number is judged only after the entries decode, so another schema with unreadable
    // entries ends as DocumentError, not as invalidRelease.
    if (*schema != 1 || !found)
        throw invalid();
    if (ours.file != QLatin1String(imageFile))
        throw invalid();
    if (ours.size < 1 || ours.size > maxImageSize)
        throw invalid();
    // QRegularExpression's $ also matches before a final line feed, which the pattern does not allow.
    if (!digest.match(ours.sha256).hasMatch() || ours.sha256.endsWith(QLatin1Char('\n')))
        throw invalid();
    if (!version.match(ours.version).hasMatch() || ours.version.endsWith(QLatin1Char('\n')))
        throw invalid();
    return ours;
}

// Walks both strings in step. For "1.10.0" against "1.9.3" the leading "1." matches, then 10 has
// two digits against one for 9, so the result is 1, where plain text order would put 9 higher.
int ReleaseFeed::compareVersions(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        // isDigit() also accepts digits of other scripts; the code limit keeps those out of the
        // numeric path, and they compare by character code.
        if (a.at(i).isDigit() && b.at(j).isDigit() && a.at(i).unicode() < 0x80 && b.at(j).unicode() < 0x80) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a.at(ei) >= QLatin1Char('0') && a.at(ei) <= QLatin1Char('9'))
                ++ei;
            while (ej < b.size() && b.at(ej) >= QLatin1Char('0') && b.at(ej) <= QLatin1Char('9'))
                ++ej;
            // Compare by value without converting: leading zeros go, then length, then digits.
            QStringView x = QStringView(a).mid(i, ei - i);
            QStringView y = QStringView(b).mid(j, ej - j);
            // One digit is always left, so "000" becomes "0" and not an empty run.
            while (x.size() > 1 && x.front() == QLatin1Char('0'))
                x = x.mid(1);
            while (y.size() > 1 && y.front() == QLatin1Char('0'))
                y = y.mid(1);
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y); c != 0)
                return c < 0 ? -1 : 1;
            // Runs equal in value may differ in width, so each side moves by its own length:
            // "1.02" and "1.2" compare equal.
            i = ei;
            j = ej;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i).unicode() < b.at(j).unicode() ? -1 : 1;
        ++i;
        ++j;
    }
    // One string has run out with everything before it equal, so the longer one is higher: "1.2.0"
    // comes after "1.2".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace mirvelta
