/*
 * Gives the demo a signed release feed on the fake service. prepare() must succeed before serve(),
 * which uses the key without checking it and builds under the folder stored there. Without an
 * offer the feed names the running version; with one, serve() builds a program tree, signs it,
 * packs it into an image and serves that image beside a feed carrying its size and hash.
 */
#include "DemoUpdates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>

namespace mirvelta::demo {

bool DemoUpdates::prepare(const QString &dataFolder, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QDir().mkpath(dataFolder))
        return fail(QStringLiteral("cannot create ") + dataFolder);
    m_folder = dataFolder;
    const QString path = dataFolder + QStringLiteral("/update-signing-key.pem");
    // Covers both loading and making the key: two demos starting together could otherwise each
    // make one and the later file would replace the earlier. The lock is released on return.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(60000))
        return fail(QStringLiteral("another demo holds ") + lock.fileName());
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly))
        m_key = test::SigningKey::fromPrivatePem(existing.readAll());
    if (m_key)
        return true;
    // First run, or a damaged key: a new one, readable by this user only.
    m_key = test::SigningKey::generate();
    // The data goes to a temporary file that commit() renames into place, so an interrupted run
    // leaves no half-written key. commit() also fails after a failed write, which is why write()
    // is not checked.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write ") + path);
    // Set before the key is written, so its bytes are not in the file under wider permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(m_key->privatePem());
    if (!file.commit())
        return fail(QStringLiteral("cannot write ") + path);
    return true;
}

// Text that is not a number counts as 0, so "x" gives "1.0.0"; the upper bound keeps "999.1.0" at
// "999.0.0".
QString DemoUpdates::nextMajor(const QString &version)
{
    const int major = version.section(QLatin1Char('.'), 0, 0).toInt();
    return QString::number(qBound(0, major + 1, 999)) + QStringLiteral(".0.0");
}

bool DemoUpdates::serve(test::FakeService &service, const QString &runningVersion, bool offer,
                        const QString &identifier, QString *error)
{
    const QString running = runningVersion.isEmpty() ? QStringLiteral("0.0.0") : runningVersion;
    if (!offer) {
        service.route("GET", "/updates.json",
                      test::FakeService::Response::json(test::ReleaseSigning::feed(*m_key, running)));
        return true;
    }
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QString version = nextMajor(running);
    // The release's tree: a program that starts this demo again, and its signed manifest.
    const QString folder = m_folder + QStringLiteral("/release");
    // Files left from an earlier start would otherwise be signed and packed with the new ones.
    QDir(folder).removeRecursively();
    const QString tree = folder + QStringLiteral("/top/Mirvelta+");
    if (!QDir().mkpath(tree + QStringLiteral("/bin")))
        return fail(QStringLiteral("cannot create ") + tree);
    QString demo = QCoreApplication::applicationFilePath();
    // The path stands in single quotes in the script, so a quote inside it must close, escape and
    // reopen them: a'b becomes 'a'\''b'.
    demo.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    QFile program(tree + QStringLiteral("/bin/mirvelta"));
    if (!program.open(QIODevice::WriteOnly)
        || program.write("#!/bin/sh\nexec '" + QFile::encodeName(demo) + "' \"$@\"\n") < 0)
        return fail(QStringLiteral("cannot write ") + program.fileName());
    // Closing flushes the script to disk before the tree is signed.
    program.close();
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                           | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                           | QFileDevice::ExeOther);
    const QString image = folder + QLatin1Char('/') + QLatin1String(test::ReleaseSigning::imageFile);
    // Signing comes first because the image is packed from the same tree and has to contain the
    // manifest.
    if (!test::ReleaseImages::signTree(tree, *m_key, identifier, version)
        || !test::ReleaseImages::makeImage(folder + QStringLiteral("/top"), image))
        return fail(QStringLiteral("cannot make the release image ") + image);
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read ") + image);
    const QByteArray bytes = file.readAll();
    test::FakeService::Response answer = test::FakeService::Response::text(bytes);
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    service.route("GET", QStringLiteral("/updates/%1/%2").arg(version, QLatin1String(test::ReleaseSigning::imageFile)),
                  answer);
    // Size and hash come from the very image served above, so the feed can be signed only once the
    // image is finished.
    service.route("GET", "/updates.json",
                  test::FakeService::Response::json(test::ReleaseSigning::feed(
                      *m_key, version, bytes.size(), test::ReleaseImages::sha256Of(image))));
    return true;
}

} // namespace mirvelta::demo
