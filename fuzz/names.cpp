// Side-file names: every path the offline record builds lies directly inside the offline folder,
// joined as plain text, or is absent.
#include "Fuzz.h"
#include "Model.h"

#include <QDir>

using namespace mirvelta;

namespace {

// Checks one built path. An absent path passes, because refusing a name is a valid answer for any
// input.
void inside(const std::optional<QString> &path, const QString &folder, const QByteArray &input)
{
    if (!path)
        return;
    fuzz::require(path->startsWith(folder + u'/'), "a path outside the folder", input);
    // Skips the folder and its slash, so for folder + "/a.mkv" the name is "a.mkv".
    const QString name = path->mid(folder.size() + 1);
    fuzz::require(!name.isEmpty() && !name.contains(u'/') && name != QLatin1String(".") && name != QLatin1String(".."),
                  "a name that is not one entry of the folder", input);
    // cleanPath collapses doubled slashes and dot segments, so a path it leaves alone has one
    // spelling.
    fuzz::require(QDir::cleanPath(*path) == *path, "a path the file system would read as another", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const QString name = QString::fromUtf8(input);
    const QString folder = QStringLiteral("/home/user/.local/share/Mirvelta/Offline");
    if (const auto safe = safeSideFileName(name))
        fuzz::require(*safe == name, "a safe name that differs from the name", input);
    OfflineFile file;
    // A version 5 UUID is computed from the input bytes, so a failing input gives the same id when
    // replayed.
    file.id = QUuid::createUuidV5(QUuid(), input);
    file.name = name;
    file.fileExtension = name;
    file.posterFileName = name;
    file.subtitleFileName = name;
    // Both spellings of the base must give the same form: a join that doubled the slash would
    // leave a name starting with one.
    for (const QString &base : {folder, folder + u'/'}) {
        inside(file.videoPath(base), folder, input);
        inside(file.posterPath(base), folder, input);
        inside(file.subtitlePath(base), folder, input);
        inside(joinInFolder(base, safeSideFileName(name)), folder, input);
    }
    return 0;
}
