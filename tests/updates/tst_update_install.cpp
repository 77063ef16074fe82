// Installing a required release from its squashfs image, against the fake service: in place, into
// the user's own folder, and every way an image or its download can fail a check.
#include "UpdateFixture.h"

#include "InstallTexts.h"
#include "ReleaseImages.h"
#include "TreeManifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <sys/stat.h>

using namespace mirvelta;
using namespace mirvelta::test;
using Response = FakeService::Response;

namespace {

const QString kIdentifier = QStringLiteral("com.mirvelta.test");
// The updater asks for the image under the version and file name that the feed gives. serve()
// announces 2.0.0 whatever the tree inside says, so this path fits every test here.
const QString kImagePath = QStringLiteral("/updates/2.0.0/Mirvelta-linux-x86_64.squashfs");

// Makes missing parent folders and reports a short write as failure. An existing file is emptied
// and rewritten, which keeps its mode; failures() relies on that to change contents alone. Without
// `permissions` a new file gets the process's default mode.
bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return permissions ? file.setPermissions(permissions) : true;
}

// Hidden and system entries are included so that leftovers with a leading dot and dangling links
// are seen too. A folder that does not exist gives an empty list, so a check for "nothing left"
// also holds where the folder was never made.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A missing file reads as empty, which lets QTRY_COMPARE poll for a marker that another process
// has yet to write.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// One value for each row of failures_data(). Some spoil the tree before it becomes an image, the
// others spoil how the image is announced or served; failures() handles the two groups in separate
// steps.
enum class Fault {
    notFound, redirect, sizeShort, sizeLong, byteChanged, endless, notSquashfs, noTree, otherIdentifier,
    otherVersion, otherKey, fileDiffers, extraFile, setuidFile, linkOutside,
};
// Lets the enum travel through QVariant, which the test data columns use.
Q_DECLARE_METATYPE(Fault)

class UpdateInstallTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fx.setUpProcess(); }
    void init();

    void installsInPlace();
    void installsIntoTheUserFolder_data();
    void installsIntoTheUserFolder();
    void failures_data();
    void failures();
    void retryDownloadsAgain();
    void guards();

private:
    QString path(const QString &relative) const { return fx.folder->filePath(relative); }
    // An application tree of `version` whose program records where it ran from.
    bool makeTree(const QString &root, const QString &version, const SigningKey &key,
                  const QString &identifier = kIdentifier);
    // The image of a tree: `top` holds what the image's top holds.
    QByteArray imageOf(const QString &top);
    // Serves the feed for `image` (with `size` when given) and the image itself.
    void serve(const QByteArray &image, qint64 size = -1, const QString &sha = {});
    AppUpdates *makeUpdater(const QString &executable);
    bool requireRelease();
    void install();
    // Lies beside the trees, not inside one, so writing it never alters a signed tree or a listing
    // checked by the tests.
    QString marker() const { return path("ran-from"); }
    void expectFailure(int imageRequests = 1);

    UpdateFixture fx;
    // Separate from the fixture's key: fx.key signs the feed, this one signs the manifest inside a
    // tree, and the updater is given both public halves.
    SigningKey manifestKey = SigningKey::generate();
    // Counts the updater's requests to quit, which would otherwise end the test process.
    int quits = 0;
    // The answer given when the updater asks whether a folder is writable. Real permissions stay
    // as they are, so the result does not depend on the user running the test.
    bool folderWritable = true;
};

void UpdateInstallTest::init()
{
    // Comes first because path() points into the folder that reset() makes.
    QVERIFY(fx.reset());
    // The same test object serves all tests and rows, so its own state has to be put back by hand.
    quits = 0;
    folderWritable = true;
    QVERIFY(QDir().mkpath(path("home")));
    QVERIFY(QDir().mkpath(path("tmp")));
}

// Signing comes last, since the manifest describes the tree as it stands at that moment. A test
// that changes the tree afterwards must sign it again, unless the mismatch is what it tests.
bool UpdateInstallTest::makeTree(const QString &root, const QString &version, const SigningKey &key,
                                 const QString &identifier)
{
    // `$0` is the path the program was started by. It is written without a line feed, so the
    // marker can be compared with the expected path byte for byte.
    const QByteArray script = "#!/bin/sh\nprintf '%s' \"$0\" > '" + QFile::encodeName(marker()) + "'\n";
    // Mode 0755 for the program; `plain` below is 0644. Both are set explicitly, so the process's
    // umask does not affect them.
    const auto exec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                      | QFile::ReadOther | QFile::ExeOther;
    const auto plain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    return writeFile(root + "/bin/mirvelta", script, exec)
           && writeFile(root + "/lib/libmirvelta.so.2", "library of " + version.toUtf8(), plain)
           && QFile::link("libmirvelta.so.2", root + "/lib/libmirvelta.so")
           && writeFile(root + "/share/icons/hicolor/scalable/apps/mirvelta.svg", "<svg/>", plain)
           && ReleaseImages::signTree(root, key, identifier, version);
}

QByteArray UpdateInstallTest::imageOf(const QString &top)
{
    // Written outside `top`, so the image cannot come to contain itself. The empty result on
    // failure is told apart by failures() before it serves anything.
    const QString image = path("image.squashfs");
    if (!ReleaseImages::makeImage(top, image))
        return {};
    return readAll(image);
}

// A negative `size` announces the true size and an empty `sha` the true digest, so a test names
// only what it wants to be wrong. Both routes are set here: a test that needs a bad download must
// replace the image's route after this call, or its own would be overwritten.
void UpdateInstallTest::serve(const QByteArray &image, qint64 size, const QString &sha)
{
    const QString digest = sha.isEmpty() ? QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()) : sha;
    fx.serveFeed(Response::json(ReleaseSigning::feed(fx.key, QStringLiteral("2.0.0"), size < 0 ? image.size() : size, digest)));
    Response answer = Response::text(image);
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    fx.server->route("GET", kImagePath, answer);
}

// Stands in place of the fixture's make(), which sets none of the installation fields. The updater
// is still kept in the fixture, so check() and requiredVersion() work on it. `executable` tells it
// which copy is running and so decides between replacing that copy and using the user's folder.
AppUpdates *UpdateInstallTest::makeUpdater(const QString &executable)
{
    AppUpdates::Setup setup;
    setup.origin = QUrl(fx.server->origin());
    setup.feedKey = fx.key.publicPem();
    setup.runningVersion = QStringLiteral("1.0.0");
    setup.settingsFile = fx.settingsFile();
    setup.manifestKey = manifestKey.publicPem();
    setup.bundleIdentifier = kIdentifier;
    setup.executablePath = executable;
    // Home and temporary folder both lie in the fixture's folder, so the real ones are not touched
    // and leftovers can be listed exactly.
    setup.home = path("home");
    setup.tempFolder = path("tmp");
    setup.folderWritable = [this](const QString &) { return folderWritable; };
    setup.quit = [this] { ++quits; };
    fx.updates.reset(AppUpdates::loopback(setup));
    return fx.updates.get();
}

// Must succeed before install(), which does nothing while no release is required, as guards()
// shows.
bool UpdateInstallTest::requireRelease()
{
    fx.check();
    return fx.requiredVersion() == QLatin1String("2.0.0");
}

void UpdateInstallTest::install()
{
    bool done = false;
    auto task = [](AppUpdates *u, bool *flag) -> QCoro::Task<void> {
        co_await u->install();
        *flag = true;
    }(fx.updates.get(), &done);
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
}

// The state after any failed attempt: the release stays required so that it can be tried again,
// and the running copy neither quits nor starts another. `imageRequests` counts from the start of
// the test, not from the last attempt.
void UpdateInstallTest::expectFailure(int imageRequests)
{
    QCOMPARE(fx.updates->message(), QString::fromUtf8(InstallTexts::failed));
    QVERIFY(!fx.updates->installing());
    QCOMPARE(fx.requiredVersion(), QStringLiteral("2.0.0"));
    QCOMPARE(quits, 0);
    QCOMPARE(fx.server->count("GET", kImagePath), imageRequests);
    // Nothing of the attempt stays: no download, extraction or staging copy.
    QCOMPARE(entriesOf(path("tmp")), QStringList());
    QCOMPARE(entriesOf(path("home/.local/opt")), QStringList());
    QVERIFY(!QFile::exists(marker()));
}

void UpdateInstallTest::installsInPlace()
{
    const QString running = path("apps/Mirvelta+");
    QVERIFY(makeTree(running, QStringLiteral("1.0.0"), manifestKey));
    // Exists in the old copy only. If the new tree were merged into the old one instead of
    // replacing it, this file would survive.
    QVERIFY(writeFile(running + "/lib/only-in-the-old-copy", "old"));
    // Signed again so that the old copy's manifest covers the file just added.
    QVERIFY(ReleaseImages::signTree(running, manifestKey, kIdentifier, QStringLiteral("1.0.0")));
    QVERIFY(makeTree(path("release/Mirvelta+"), QStringLiteral("2.0.0"), manifestKey));
    serve(imageOf(path("release")));
    makeUpdater(running + "/bin/mirvelta");
    QVERIFY(requireRelease());

    QSignalSpy messages(fx.updates.get(), &AppUpdates::messageChanged);
    install();
    // One message when the installation starts and one when it ends.
    QCOMPARE(messages.count(), 2);
    QCOMPARE(fx.updates->message(), QString::fromUtf8(InstallTexts::installed));
    QCOMPARE(quits, 1);
    // The new copy runs as a process of its own and writes the marker some time after install()
    // has ended, so this polls. The path shows that it was started from the final place, not from
    // a staging copy.
    QTRY_COMPARE(readAll(marker()), QFile::encodeName(running + "/bin/mirvelta"));

    // The new tree took the old one's place; the old one and every staging copy are gone.
    QCOMPARE(entriesOf(path("apps")), QStringList{"Mirvelta+"});
    QCOMPARE(TreeManifest::read(running, manifestKey.publicPem()).version, QStringLiteral("2.0.0"));
    QCOMPARE(readAll(running + "/lib/libmirvelta.so"), QByteArray("library of 2.0.0"));
    QVERIFY(!QFile::exists(running + "/lib/only-in-the-old-copy"));
    // symLinkTarget() gives an absolute path, so this shows that the link resolves inside the
    // installed tree and does not point back to where the tree was unpacked.
    QCOMPARE(QFileInfo(running + "/lib/libmirvelta.so").symLinkTarget(), running + "/lib/libmirvelta.so.2");
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(running + "/bin/mirvelta").constData(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits as well, so the comparison also shows that
    // none of them is set.
    QCOMPARE(int(st.st_mode & 07777), 0755);
    QCOMPARE(entriesOf(path("tmp")), QStringList());
    // In place, the desktop already knows the copy: no entry of our own.
    QVERIFY(!QFile::exists(path("home/.local/share/applications/mirvelta.desktop")));
}

void UpdateInstallTest::installsIntoTheUserFolder_data()
{
    QTest::addColumn<bool>("development");
    QTest::addColumn<bool>("earlierCopy");
    QTest::newRow("development build, no folder yet") << true << false;
    QTest::newRow("unwritable folder") << false << false;
    QTest::newRow("unwritable folder, replacing an earlier copy") << false << true;
}

void UpdateInstallTest::installsIntoTheUserFolder()
{
    QFETCH(bool, development);
    QFETCH(bool, earlierCopy);
    QString executable = path("dev/bin/mirvelta");
    // A lone program with no Mirvelta+ tree around it is the development case: there is no
    // installed copy to replace.
    QVERIFY(writeFile(executable, "#!/bin/sh\n"));
    if (!development) {
        QVERIFY(makeTree(path("apps/Mirvelta+"), QStringLiteral("1.0.0"), manifestKey));
        executable = path("apps/Mirvelta+/bin/mirvelta");
        folderWritable = false;
    }
    const QString target = path("home/.local/opt/Mirvelta+");
    // A plain file without any manifest. What stands at the target is replaced even though it is
    // not a signed tree.
    if (earlierCopy)
        QVERIFY(writeFile(target + "/stale", "earlier"));
    QVERIFY(makeTree(path("release/Mirvelta+"), QStringLiteral("2.0.0"), manifestKey));
    serve(imageOf(path("release")));
    makeUpdater(executable);
    QVERIFY(requireRelease());
    install();

    QCOMPARE(fx.updates->message(), QString::fromUtf8(InstallTexts::installed));
    QCOMPARE(quits, 1);
    QTRY_COMPARE(readAll(marker()), QFile::encodeName(target + "/bin/mirvelta"));
    QCOMPARE(entriesOf(path("home/.local/opt")), QStringList{"Mirvelta+"});
    QVERIFY(!QFile::exists(target + "/stale"));
    // The target holds 2.0.0, while the copy that could not be written to is still the untouched
    // 1.0.0.
    QCOMPARE(TreeManifest::read(target, manifestKey.publicPem()).version, QStringLiteral("2.0.0"));
    if (!development)
        QCOMPARE(TreeManifest::read(path("apps/Mirvelta+"), manifestKey.publicPem()).version, QStringLiteral("1.0.0"));
    // The desktop's menu finds the user's copy.
    const QByteArray entry = readAll(path("home/.local/share/applications/mirvelta.desktop"));
    // The line feeds on both sides make this match the whole line, and the quotes belong to the
    // expected text.
    QVERIFY2(entry.contains("\nExec=\"" + QFile::encodeName(target) + "/bin/mirvelta\"\n"), entry.constData());
    QCOMPARE(readAll(path("home/.local/share/icons/hicolor/scalable/apps/mirvelta.svg")), QByteArray("<svg/>"));
    QCOMPARE(entriesOf(path("tmp")), QStringList());
}

void UpdateInstallTest::failures_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("404") << Fault::notFound;
    QTest::newRow("redirect") << Fault::redirect;
    QTest::newRow("one byte short of the size") << Fault::sizeShort;
    QTest::newRow("one byte past the size") << Fault::sizeLong;
    QTest::newRow("one byte changed") << Fault::byteChanged;
    QTest::newRow("endless body") << Fault::endless;
    QTest::newRow("not a squashfs image") << Fault::notSquashfs;
    QTest::newRow("no Mirvelta+ tree") << Fault::noTree;
    QTest::newRow("another identifier") << Fault::otherIdentifier;
    QTest::newRow("another version") << Fault::otherVersion;
    QTest::newRow("manifest signed with another key") << Fault::otherKey;
    QTest::newRow("a file differing from its hash") << Fault::fileDiffers;
    QTest::newRow("an extra file") << Fault::extraFile;
    QTest::newRow("a setuid file") << Fault::setuidFile;
    QTest::newRow("a link leaving the tree") << Fault::linkOutside;
}

// Builds a tree with the fault in it or a good one, makes the image, then serves it, again with
// the fault where that belongs to the download. The order matters: changes to the tree after
// imageOf() would not reach the image.
void UpdateInstallTest::failures()
{
    QFETCH(Fault, fault);
    const QString tree = path("release/Mirvelta+");
    const SigningKey other = SigningKey::generate();
    switch (fault) {
    case Fault::noTree:
        QVERIFY(makeTree(path("release/Other"), QStringLiteral("2.0.0"), manifestKey));
        break;
    case Fault::otherIdentifier:
        QVERIFY(makeTree(tree, QStringLiteral("2.0.0"), manifestKey, QStringLiteral("com.example.other")));
        break;
    case Fault::otherVersion:
        QVERIFY(makeTree(tree, QStringLiteral("1.9.0"), manifestKey));
        break;
    case Fault::otherKey:
        QVERIFY(makeTree(tree, QStringLiteral("2.0.0"), other));
        break;
    case Fault::setuidFile:
        QVERIFY(makeTree(tree, QStringLiteral("2.0.0"), manifestKey));
        // The mode is changed before signing again, so the manifest is made from the tree with the
        // bit set and the setuid bit itself is what has to be refused.
        QCOMPARE(::chmod(QFile::encodeName(tree + "/bin/mirvelta").constData(), 04755), 0);
        QVERIFY(ReleaseImages::signTree(tree, manifestKey, kIdentifier, QStringLiteral("2.0.0")));
        break;
    case Fault::linkOutside:
        QVERIFY(makeTree(tree, QStringLiteral("2.0.0"), manifestKey));
        // Seen from `lib`, one ".." is the tree's top and the second already leaves it. The tree
        // is signed again afterwards, so the link is no unlisted extra.
        QVERIFY(QFile::link("../../../../etc", tree + "/lib/escape"));
        QVERIFY(ReleaseImages::signTree(tree, manifestKey, kIdentifier, QStringLiteral("2.0.0")));
        break;
    default:
        QVERIFY(makeTree(tree, QStringLiteral("2.0.0"), manifestKey));
    }
    // Done after signing, so the manifest keeps the old hash. "library of 2.0.0" and "library of
    // 6.6.6" are both 16 bytes long, so a comparison of sizes alone would miss the change.
    if (fault == Fault::fileDiffers)
        QVERIFY(writeFile(tree + "/lib/libmirvelta.so.2", "library of 6.6.6")); // same size
    if (fault == Fault::extraFile)
        QVERIFY(writeFile(tree + "/lib/extra", "unlisted"));
    const QByteArray image = imageOf(path("release"));
    QVERIFY(!image.isEmpty());
    QVERIFY(writeFile(path("dev/bin/mirvelta"), "#!/bin/sh\n"));
    makeUpdater(path("dev/bin/mirvelta"));

    // Stays 1 for every fault: a failed download is not repeated within the same attempt.
    int imageRequests = 1;
    switch (fault) {
    case Fault::notFound:
        serve(image);
        fx.server->route("GET", kImagePath, Response::empty(404));
        break;
    case Fault::redirect:
        serve(image);
        fx.server->route("GET", kImagePath, Response::empty(302).header("Location", fx.server->url("/elsewhere").toEncoded()));
        fx.server->route("GET", "/elsewhere", Response::text(image));
        break;
    case Fault::sizeShort:
        // The feed announces one byte less than the server sends, so the body runs past the signed
        // size. In the next case it ends one byte before it.
        serve(image, image.size() - 1);
        break;
    case Fault::sizeLong:
        serve(image, image.size() + 1);
        break;
    case Fault::byteChanged: {
        serve(image);
        QByteArray changed = image;
        // Flips the lowest bit of the middle byte. The length still fits the feed, so only the
        // digest can reveal the change.
        changed[changed.size() / 2] = char(changed.at(changed.size() / 2) ^ 0x01);
        fx.server->route("GET", kImagePath, Response::text(changed));
        break;
    }
    case Fault::endless: {
        serve(image);
        // The true image followed by 8 MiB of zeros, with no length declared. The excess cannot be
        // known from a header; it shows only when the bytes received are counted against the
        // feed's size.
        Response endless = Response::text(image + QByteArray(8 * 1024 * 1024, '\0'));
        endless.undeclaredLength = true;
        fx.server->route("GET", kImagePath, endless);
        break;
    }
    case Fault::notSquashfs:
        // The feed is made for these very bytes, so size and digest both fit and the failure has
        // to come from opening the image.
        serve(QByteArray(image.size(), 'x'));
        break;
    default:
        // For the faults inside the tree the feed describes the spoiled image truthfully. The
        // download passes its checks and only the examination of the unpacked tree can refuse it.
        serve(image);
    }
    QVERIFY(requireRelease());
    install();
    expectFailure(imageRequests);
    // The redirect's target holds the right image, so following it would have succeeded.
    if (fault == Fault::redirect)
        QCOMPARE(fx.server->count("GET", "/elsewhere"), 0);
}

void UpdateInstallTest::retryDownloadsAgain()
{
    QVERIFY(makeTree(path("release/Mirvelta+"), QStringLiteral("2.0.0"), manifestKey));
    const QByteArray image = imageOf(path("release"));
    serve(image);
    // Replaces the image's route that serve() has just set; the feed stays good, so the release is
    // still found.
    fx.server->route("GET", kImagePath, Response::error(503, "busy"));
    makeUpdater(path("dev/bin/mirvelta"));
    QVERIFY(requireRelease());
    install();
    expectFailure(1);

    // The button again: a complete new download, which now succeeds.
    serve(image);
    // The same updater without another check: the release was still required after the failure.
    install();
    // One request from the failed attempt and one from this one.
    QCOMPARE(fx.server->count("GET", kImagePath), 2);
    QCOMPARE(fx.updates->message(), QString::fromUtf8(InstallTexts::installed));
    QCOMPARE(quits, 1);
    QTRY_VERIFY(QFile::exists(marker()));
}

void UpdateInstallTest::guards()
{
    QVERIFY(makeTree(path("release/Mirvelta+"), QStringLiteral("2.0.0"), manifestKey));
    const QByteArray image = imageOf(path("release"));
    serve(image);
    AppUpdates *updates = makeUpdater(path("dev/bin/mirvelta"));
    // Both spies exist before the first call, so their counts cover the whole test.
    QSignalSpy messages(updates, &AppUpdates::messageChanged);
    QSignalSpy installing(updates, &AppUpdates::installingChanged);

    // Nothing required: nothing happens, not even a status line.
    install();
    // The call with nothing required ended without any signal or request.
    QCOMPARE(messages.count(), 0);
    QCOMPARE(installing.count(), 0);
    QCOMPARE(fx.server->count("GET", kImagePath), 0);

    QVERIFY(requireRelease());
    Response slow = Response::text(image);
    // Keeps the first installation waiting for its download while the calls below are made.
    slow.delayMs = 500;
    fx.server->route("GET", kImagePath, slow);
    // Does not wait for the end, unlike install(), but the updater already counts as installing
    // when it returns.
    updates->startInstall();
    QVERIFY(updates->installing());
    QCOMPARE(messages.count(), 1);
    // While it runs, another installation and any check return at once and change nothing.
    install();
    QCOMPARE(messages.count(), 1);
    const int feeds = fx.feedRequests();
    fx.check();
    // Still installing, so the check came back before the installation ended and did not wait for
    // it.
    QVERIFY(updates->installing());
    QTRY_VERIFY_WITH_TIMEOUT(!updates->installing(), 30000);
    // The check made in the meantime sent no request of its own.
    QCOMPARE(fx.feedRequests(), feeds);
    QCOMPARE(fx.server->count("GET", kImagePath), 1);
    // The refused second call led to no second quit, just as it led to no second download.
    QCOMPARE(quits, 1);
    QTRY_VERIFY(QFile::exists(marker()));
}

QTEST_GUILESS_MAIN(UpdateInstallTest)
#include "tst_update_install.moc"
