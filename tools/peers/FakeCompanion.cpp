/*
 * Sets up a fake companion program in a folder and reads back its log. install() copies the
 * executable to ".venv/bin/python" and writes the wanted behaviour beside it as JSON; log() parses
 * a file of JSON lines from that same place, and requests() and starts() filter the result. The
 * methods share no state in memory, only these files, so calls that belong together must name the
 * same folder.
 */
#include "FakeCompanion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace mirvelta::test {

namespace {
struct ModeName {
    FakeCompanion::Mode mode;
    const char *name;
};
// Serves both directions of the conversion. A mode without a row here would be written as "normal"
// and so read back as a different mode.
constexpr ModeName kModes[] = {
    {FakeCompanion::Mode::normal, "normal"},
    {FakeCompanion::Mode::noLine, "noLine"},
    {FakeCompanion::Mode::badLine, "badLine"},
    {FakeCompanion::Mode::longLine, "longLine"},
    {FakeCompanion::Mode::textPort, "textPort"},
    {FakeCompanion::Mode::badPort, "badPort"},
    {FakeCompanion::Mode::extraMembers, "extraMembers"},
    {FakeCompanion::Mode::exitAfterLine, "exitAfterLine"},
    {FakeCompanion::Mode::launch204, "launch204"},
    {FakeCompanion::Mode::unauthorizedOnce, "unauthorizedOnce"},
    {FakeCompanion::Mode::unauthorizedAlways, "unauthorizedAlways"},
    {FakeCompanion::Mode::neverAnswer, "neverAnswer"},
    {FakeCompanion::Mode::hangRequests, "hangRequests"},
};

QString binFolder(const QString &folder) { return QDir(folder).filePath(QStringLiteral(".venv/bin")); }
} // namespace

QString FakeCompanion::modeName(Mode mode)
{
    for (const auto &m : kModes)
        if (m.mode == mode)
            return QString::fromLatin1(m.name);
    return QStringLiteral("normal");
}

// The match is exact and case-sensitive; a missing or unknown name gives normal, not an error.
FakeCompanion::Mode FakeCompanion::modeFromName(const QString &name)
{
    for (const auto &m : kModes)
        if (name == QLatin1String(m.name))
            return m.mode;
    return Mode::normal;
}

// The member names must stay the same as those in fromJson(). `line` travels as text, so only
// valid UTF-8 comes back byte for byte.
QJsonObject FakeCompanion::toJson(const Behaviour &b)
{
    return QJsonObject{
        {QStringLiteral("mode"), modeName(b.mode)},
        {QStringLiteral("jobs"), b.jobs},
        {QStringLiteral("line"), QString::fromUtf8(b.line)},
        {QStringLiteral("requireSession"), b.requireSession},
        {QStringLiteral("exitAfterRequests"), b.exitAfterRequests},
        {QStringLiteral("renewalDelayMs"), b.renewalDelayMs},
        {QStringLiteral("renewalStatus"), b.renewalStatus},
    };
}

// Members that are absent or of the wrong type take defaults: an empty object gives normal mode, a
// required session, -1 for exitAfterRequests, no renewal delay and renewal status 200.
FakeCompanion::Behaviour FakeCompanion::fromJson(const QJsonObject &o)
{
    Behaviour b(modeFromName(o.value(QStringLiteral("mode")).toString()), o.value(QStringLiteral("jobs")).toObject());
    b.line = o.value(QStringLiteral("line")).toString().toUtf8();
    b.requireSession = o.value(QStringLiteral("requireSession")).toBool(true);
    b.exitAfterRequests = o.value(QStringLiteral("exitAfterRequests")).toInt(-1);
    b.renewalDelayMs = o.value(QStringLiteral("renewalDelayMs")).toInt(0);
    b.renewalStatus = o.value(QStringLiteral("renewalStatus")).toInt(200);
    return b;
}

QString FakeCompanion::executablePath() { return QStringLiteral(MIRVELTA_FAKE_COMPANION_PATH); }

bool FakeCompanion::install(const QString &folder, const Behaviour &behaviour)
{
    const QString bin = binFolder(folder);
    if (!QDir().mkpath(bin))
        return false;
    const QString target = QDir(bin).filePath(QStringLiteral("python"));
    // Unlink rather than overwrite: a companion started earlier may still be running this file.
    QFile::remove(target);
    // QFile::copy() does not overwrite, so if the old file could not be removed, the install fails
    // here.
    if (!QFile::copy(executablePath(), target))
        return false;
    // A copy takes over its source's permissions; setting them here makes the program executable
    // for owner and group whatever those were.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    QFile file(QDir(bin).filePath(QStringLiteral("fake-companion.json")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray json = QJsonDocument(toJson(behaviour)).toJson(QJsonDocument::Compact);
    // A partial write counts as failure, since cut-off JSON could not be parsed.
    return file.write(json) == json.size();
}

QString FakeCompanion::logPath(const QString &folder) { return QDir(binFolder(folder)).filePath(QStringLiteral("fake-companion.log")); }

void FakeCompanion::clearLog(const QString &folder) { QFile::remove(logPath(folder)); }

// Entries keep the file's order. A log that is missing or cannot be opened gives an empty list,
// just like one without entries, so a caller cannot tell these apart.
QList<QJsonObject> FakeCompanion::log(const QString &folder)
{
    QList<QJsonObject> out;
    QFile file(logPath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // Splitting after a final newline leaves one empty piece at the end.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        // A line that is not a complete JSON object, such as one still being written, is skipped
        // and the rest are kept.
        if (doc.isObject())
            out.append(doc.object());
    }
    return out;
}

// An empty `method` or `path` matches everything, so "POST" with an empty path returns every POST
// request. The log is read again at each call, so later entries show up in the next one.
QList<QJsonObject> FakeCompanion::requests(const QString &folder, const QString &method, const QString &path)
{
    QList<QJsonObject> out;
    for (const QJsonObject &entry : log(folder)) {
        if (entry.value(QStringLiteral("event")).toString() != QLatin1String("request"))
            continue;
        if (!method.isEmpty() && entry.value(QStringLiteral("method")).toString() != method)
            continue;
        if (!path.isEmpty() && entry.value(QStringLiteral("path")).toString() != path)
            continue;
        out.append(entry);
    }
    return out;
}

// Entries count from the last clearLog(), as long as the log is only appended to.
QList<QJsonObject> FakeCompanion::starts(const QString &folder)
{
    QList<QJsonObject> out;
    for (const QJsonObject &entry : log(folder))
        if (entry.value(QStringLiteral("event")).toString() == QLatin1String("start"))
            out.append(entry);
    return out;
}

} // namespace mirvelta::test
