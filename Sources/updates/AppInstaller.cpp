#include "AppInstaller.h"

#include "SignedDocument.h"
#include "TreeManifest.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace mirvelta {

namespace {

constexpr qint64 kPiece = 1'048'576;
constexpr qint64 kMaxManifestBytes = 16 * 1024 * 1024;

UpdateError invalid() { return UpdateError(UpdateError::Code::invalidRelease); }

QByteArray native(const QString &path) { return QFile::encodeName(path); }

[[noreturn]] void failed(const char *what, const QString &path)
{
    throw std::runtime_error(std::string(what) + " " + native(path).toStdString());
}

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool closeChecked()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Removes a path when it goes out of scope, unless released.
class RemoveOnExit {
public:
    explicit RemoveOnExit(QString path) : m_path(std::move(path)) {}
    ~RemoveOnExit()
    {
        if (!m_path.isEmpty())
            AppInstaller::removeTree(m_path);
    }
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;

private:
    QString m_path;
};

bool lstatOf(const QString &path, struct stat *st) { return ::lstat(native(path).constData(), st) == 0; }

QString readLink(const QString &path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(native(path).constData(), buffer.data(), size_t(buffer.size()));
    if (n < 0 || n >= buffer.size())
        throw invalid();
    buffer.truncate(n);
    return QFile::decodeName(buffer);
}

// The names in a folder, without "." and ".."; nothing when it cannot be read.
std::optional<std::vector<QString>> namesIn(const QString &folder)
{
    DIR *dir = ::opendir(native(folder).constData());
    if (!dir)
        return std::nullopt;
    std::vector<QString> names;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names.push_back(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

bool defaultWritable(const QString &folder)
{
    struct statvfs fs;
    if (::statvfs(native(folder).constData(), &fs) != 0 || (fs.f_flag & ST_RDONLY))
        return false;
    return ::access(native(folder).constData(), W_OK | X_OK) == 0;
}

QByteArray readManifest(const QString &root)
{
    const QString path = root + QLatin1Char('/') + QLatin1String(TreeManifest::fileName);
    Fd fd(::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxManifestBytes)
        throw invalid();
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < st.st_size) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size_t(st.st_size - done));
        if (n <= 0)
            throw invalid();
        done += n;
    }
    return bytes;
}

// The extracted tree holds exactly the manifest's entries, each of its type; nothing else (no
// device node, fifo or socket, no setuid or setgid file) and no link other than listed.
void checkShape(const QString &root, const TreeManifest &manifest)
{
    qsizetype seen = 0;
    std::function<void(const QString &, const QString &)> walk = [&](const QString &folder, const QString &relative) {
        const auto names = namesIn(folder);
        if (!names)
            throw invalid();
        for (const QString &name : *names) {
            const QString rel = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            if (relative.isEmpty() && name == QLatin1String(TreeManifest::fileName))
                continue;
            const QString path = folder + QLatin1Char('/') + name;
            struct stat st;
            const ManifestEntry *entry = manifest.find(rel);
            if (!entry || !lstatOf(path, &st))
                throw invalid();
            ++seen;
            switch (entry->type) {
            case ManifestEntry::Type::directory:
                if (!S_ISDIR(st.st_mode))
                    throw invalid();
                walk(path, rel);
                break;
            case ManifestEntry::Type::file:
                if (!S_ISREG(st.st_mode) || (st.st_mode & (S_ISUID | S_ISGID)) || st.st_size != entry->size)
                    throw invalid();
                break;
            case ManifestEntry::Type::symlink:
                if (!S_ISLNK(st.st_mode) || readLink(path) != entry->target)
                    throw invalid();
                break;
            }
        }
    };
    walk(root, QString());
    if (seen != manifest.entries.size())
        throw invalid();
}

// Copies one file, hashing what it copies; the copy must match the manifest's size and digest.
void copyVerified(const QString &from, const QString &to, const ManifestEntry &entry)
{
    Fd in(::open(native(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw invalid();
    Fd out(::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        failed("cannot create", to);
    Sha256 digest;
    QByteArray buffer(kPiece, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            failed("cannot read", from);
        if (n == 0)
            break;
        total += n;
        // A file that grows past its listed size fails at once.
        if (total > entry.size)
            throw invalid();
        digest.add(buffer.constData(), n);
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out.get(), buffer.constData() + written, size_t(n - written));
            if (w < 0)
                failed("cannot write", to);
            written += w;
        }
    }
    if (total != entry.size || digest.hex() != entry.sha256)
        throw invalid();
    if (::fchmod(out.get(), mode_t(entry.mode)) != 0 || !out.closeChecked())
        failed("cannot finish", to);
}

// Stages exactly the manifest's entries (and the manifest itself) into a new folder.
void stageTree(const QString &root, const QString &staging, const TreeManifest &manifest, const QByteArray &manifestBytes)
{
    if (::mkdir(native(staging).constData(), 0700) != 0)
        failed("cannot create", staging);
    for (const ManifestEntry &entry : manifest.entries) {
        const QString from = root + QLatin1Char('/') + entry.path;
        const QString to = staging + QLatin1Char('/') + entry.path;
        switch (entry.type) {
        case ManifestEntry::Type::directory:
            if (::mkdir(native(to).constData(), 0700) != 0)
                failed("cannot create", to);
            break;
        case ManifestEntry::Type::symlink:
            if (::symlink(native(entry.target).constData(), native(to).constData()) != 0)
                failed("cannot link", to);
            break;
        case ManifestEntry::Type::file:
            copyVerified(from, to, entry);
            break;
        }
    }
    const QString manifestCopy = staging + QLatin1Char('/') + QLatin1String(TreeManifest::fileName);
    Fd out(::open(native(manifestCopy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0 || ::write(out.get(), manifestBytes.constData(), size_t(manifestBytes.size())) != manifestBytes.size()
        || ::fchmod(out.get(), 0644) != 0 || !out.closeChecked())
        failed("cannot write", manifestCopy);
    // Folder modes last, innermost first, so that a read-only folder was still writable while filled.
    for (auto it = manifest.entries.crbegin(); it != manifest.entries.crend(); ++it)
        if (it->type == ManifestEntry::Type::directory
            && ::chmod(native(staging + QLatin1Char('/') + it->path).constData(), mode_t(it->mode)) != 0)
            failed("cannot set the mode of", staging + QLatin1Char('/') + it->path);
    if (::chmod(native(staging).constData(), 0755) != 0)
        failed("cannot set the mode of", staging);
}

// Puts the staged tree at the target in one step. An existing target is exchanged with it, so
// the old tree ends at the staging path and leaves with the clean-up.
void swapIn(const QString &staging, const QString &target)
{
    struct stat st;
    if (!lstatOf(target, &st)) {
        if (::rename(native(staging).constData(), native(target).constData()) != 0)
            failed("cannot move into place", target);
        return;
    }
    if (::renameat2(AT_FDCWD, native(staging).constData(), AT_FDCWD, native(target).constData(), RENAME_EXCHANGE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        failed("cannot replace", target);
    // A file system without the exchange: the old tree steps aside, the new one takes its name.
    const QString aside = staging + QStringLiteral("-old");
    if (::rename(native(target).constData(), native(aside).constData()) != 0)
        failed("cannot replace", target);
    if (::rename(native(staging).constData(), native(target).constData()) != 0) {
        ::rename(native(aside).constData(), native(target).constData());
        failed("cannot replace", target);
    }
    AppInstaller::removeTree(aside);
}

// The desktop-entry rule for one argument of Exec: quoted, with its reserved characters escaped.
QString quotedForExec(const QString &path)
{
    QString escaped;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    // A literal percent sign is doubled in Exec.
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The user's own copy appears in the desktop's menu: a desktop entry and the tree's icons.
void announceUserCopy(const QString &home, const QString &target)
{
    const QString applications = home + QStringLiteral("/.local/share/applications");
    if (QDir().mkpath(applications)) {
        QSaveFile entry(applications + QStringLiteral("/mirvelta.desktop"));
        if (entry.open(QIODevice::WriteOnly)) {
            const QString exec = target + QStringLiteral("/bin/mirvelta");
            QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Mirvelta+\n"
                                          "Exec=%1\nIcon=mirvelta\nTerminal=false\nCategories=AudioVideo;Video;\n");
            // Newlines or control characters in the path would break the entry's lines.
            if (!exec.contains(QLatin1Char('\n')) && !exec.contains(QLatin1Char('\r'))) {
                // A short write on a full disk must not replace a good entry: Qt renames the
                // file even when its buffer could not be flushed.
                const QByteArray bytes = text.arg(quotedForExec(exec)).toUtf8();
                if (entry.write(bytes) == bytes.size() && entry.flush())
                    entry.commit();
                else
                    entry.cancelWriting();
            }
        }
    }
    const QString icons = target + QStringLiteral("/share/icons/hicolor");
    const QDir source(icons);
    if (!source.exists())
        return;
    const QString destination = home + QStringLiteral("/.local/share/icons/hicolor");
    std::function<void(const QString &)> copy = [&](const QString &relative) {
        const QDir here(icons + relative);
        for (const QFileInfo &info : here.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            const QString rel = relative + QLatin1Char('/') + info.fileName();
            if (info.isDir()) {
                copy(rel);
            } else if (info.isFile() && QDir().mkpath(destination + relative)) {
                QFile::remove(destination + rel);
                QFile::copy(info.filePath(), destination + rel);
            }
        }
    };
    copy(QString());
}

} // namespace

QString AppInstaller::userTarget(const QString &home)
{
    return home + QStringLiteral("/.local/opt/") + QLatin1String(treeName);
}

QString AppInstaller::makePrivateFolder(const QString &parent)
{
    if (!QDir().mkpath(parent))
        failed("cannot create", parent);
    const QString path = parent + QStringLiteral("/Mirvelta-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(native(path).constData(), 0700) != 0)
        failed("cannot create", path);
    return path;
}

void AppInstaller::removeTree(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || !lstatOf(path, &st))
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(native(path).constData());
        return;
    }
    // A read-only folder of an old tree is opened up first, so that its entries can go.
    ::chmod(native(path).constData(), 0700);
    if (const auto names = namesIn(path))
        for (const QString &name : *names)
            removeTree(path + QLatin1Char('/') + name);
    ::rmdir(native(path).constData());
}

QString AppInstaller::sha256File(const QString &path)
{
    Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        failed("cannot open", path);
    Sha256 digest;
    QByteArray buffer(kPiece, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            failed("cannot read", path);
        if (n == 0)
            break;
        digest.add(buffer.constData(), n);
    }
    return digest.hex();
}

void AppInstaller::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        throw std::runtime_error("cannot start " + program.toStdString());
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw UpdateError(UpdateError::Code::installation);
}

QString AppInstaller::installImage(const QString &image, const AppRelease &release, const QString &current,
                                   const QString &bundleID, const InstallPlace &place)
{
    // 1-3: the download is the release's exact bytes.
    struct stat st;
    if (!lstatOf(image, &st))
        failed("cannot read", image);
    if (!S_ISREG(st.st_mode) || st.st_size != release.size)
        throw invalid();
    if (sha256File(image) != release.sha256)
        throw invalid();

    // 4-5: "mount" = extract into a private folder; "detach" = remove that folder.
    const QString folder = makePrivateFolder(place.tempFolder);
    RemoveOnExit detach(folder);
    const QString extracted = folder + QStringLiteral("/image");
    run(QStringLiteral("/usr/bin/unsquashfs"),
        {QStringLiteral("-no-xattrs"), QStringLiteral("-strict-errors"), QStringLiteral("-d"), extracted, image});

    // 6-7: the tree, its identity and its manifest, in place of the bundle and its code signature.
    const QString root = extracted + QLatin1Char('/') + QLatin1String(treeName);
    if (!lstatOf(root, &st) || !S_ISDIR(st.st_mode))
        throw invalid();
    const QByteArray manifestBytes = readManifest(root);
    const TreeManifest manifest = TreeManifest::parse(SignedDocument::verifiedPayload(manifestBytes, place.manifestKey));
    if (manifest.identifier != bundleID || manifest.version != release.version)
        throw invalid();
    checkShape(root, manifest);

    // 8: in place when the running copy's folder can take it, else the user's own copy.
    const auto writable = place.folderWritable ? place.folderWritable : defaultWritable;
    QString target = userTarget(place.home);
    if (!current.isEmpty() && writable(QFileInfo(current).absolutePath()))
        target = current;
    const QString targetFolder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(targetFolder))
        failed("cannot create", targetFolder);

    // 9-11: staged beside the target, verified as it is copied, then swapped in.
    const QString staging = targetFolder + QStringLiteral("/.Mirvelta-")
                            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    RemoveOnExit unstage(staging);
    stageTree(root, staging, manifest, manifestBytes);
    swapIn(staging, target);
    if (target == userTarget(place.home))
        announceUserCopy(place.home, target);
    return target;
}

} // namespace mirvelta
