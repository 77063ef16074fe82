// The updater's installation: the image's download, the checks and copying on a pool thread, and
// the opening of the new copy.
#include "AppUpdates.h"

#include "AppInstaller.h"
#include "Async.h"
#include "InstallTexts.h"
#include "Net.h"
#include "SignedDocument.h"
#include "TreeManifest.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

namespace mirvelta {

namespace {

constexpr int kImageTimeoutMs = 60'000;

UpdateError invalid() { return UpdateError(UpdateError::Code::invalidRelease); }

// Downloads the image into `path`, which must not exist. Any answer but a complete 200 of at most
// `limit` bytes throws; the transfer is aborted as soon as more than `limit` bytes arrive, so an
// endless answer never fills the disk.
QCoro::Task<void> downloadImage(std::shared_ptr<QNetworkAccessManager> client, QUrl url, QString path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw invalid();
    QNetworkRequest request = makeRequest(url, kImageTimeoutMs);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = client->get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> guard(reply, [](QNetworkReply *r) {
        r->disconnect();
        r->deleteLater();
    });

    bool refused = false;
    qint64 received = 0;
    const auto take = [&] {
        if (refused)
            return;
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (received > limit || file.write(chunk) != chunk.size()) {
            refused = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (status.toInt() != 200 || (declared.isValid() && declared.toLongLong() > limit)) {
            refused = true;
            // Not from inside the reply's own head handling, which then reports its error twice.
            QTimer::singleShot(0, reply, [reply] { reply->abort(); });
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    SharedDone finished;
    QObject::connect(reply, &QNetworkReply::finished, &finished, &SharedDone::done);
    if (!reply->isFinished())
        co_await qCoro(&finished, &SharedDone::done);
    take();
    if (refused || reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        throw invalid();
    if (!file.flush())
        throw invalid();
    file.close();
}

struct InstallOutcome {
    QString target;
    std::exception_ptr error;
};

// The running copy: the tree two levels above the executable when it carries a valid manifest
// (its identifier is the manifest's), else none (a development build) and the build's identifier.
std::pair<QString, QString> runningCopy(const QString &executable, const QByteArray &manifestKey, const QString &fallbackId)
{
    const QString tree = QDir::cleanPath(QFileInfo(executable).absolutePath() + QStringLiteral("/.."));
    if (const auto manifest = TreeManifest::tryRead(tree, manifestKey))
        return {tree, manifest->identifier};
    return {QString(), fallbackId};
}

QFuture<InstallOutcome> installOnPool(QString image, AppRelease release, QString executable, QByteArray manifestKey,
                                      QString fallbackId, InstallPlace place)
{
    auto promise = std::make_shared<QPromise<InstallOutcome>>();
    QFuture<InstallOutcome> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([=] {
        InstallOutcome outcome;
        try {
            const auto [current, bundleId] = runningCopy(executable, manifestKey, fallbackId);
            outcome.target = AppInstaller::installImage(image, release, current, bundleId, place);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        promise->addResult(outcome);
        promise->finish();
    });
    return future;
}

} // namespace

void AppUpdates::startInstall()
{
    detach(install());
}

QCoro::Task<void> AppUpdates::install()
{
    if (!m_required || m_installing)
        co_return;
    const AppRelease release = *m_required;
    setInstalling(true);
    setMessage(QString::fromUtf8(InstallTexts::started));
    QPointer<AppUpdates> self(this);

    InstallPlace place;
    place.home = m_setup.home.isEmpty() ? QDir::homePath() : m_setup.home;
    place.tempFolder = m_setup.tempFolder.isEmpty() ? QDir::tempPath() : m_setup.tempFolder;
    place.manifestKey = m_setup.manifestKey;
    place.folderWritable = m_setup.folderWritable;
    const QString executable =
        m_setup.executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : m_setup.executablePath;

    QString download;
    QString target;
    bool installed = false;
    try {
        // The version and file name passed the feed's patterns, so they need no escaping.
        const QUrl url(m_setup.origin.toString(QUrl::FullyEncoded) + QStringLiteral("/updates/") + release.version
                           + QLatin1Char('/') + release.file,
                       QUrl::StrictMode);
        if (!m_setup.origin.isValid() || !url.isValid())
            throw invalid();
        download = AppInstaller::makePrivateFolder(place.tempFolder);
        const QString image = download + QLatin1Char('/') + release.file;
        co_await downloadImage(m_client, url, image, release.size);
        if (self) {
            const InstallOutcome outcome = co_await installOnPool(image, release, executable, m_setup.manifestKey,
                                                                  m_setup.bundleIdentifier, place);
            if (outcome.error)
                std::rethrow_exception(outcome.error);
            target = outcome.target;
            installed = true;
        }
    } catch (const std::exception &) {
        // Whatever failed, the user sees the one failure text and can try again.
    }
    AppInstaller::removeTree(download);
    if (!self)
        co_return;

    if (installed) {
        setMessage(QString::fromUtf8(InstallTexts::installed));
        if (QProcess::startDetached(target + QStringLiteral("/bin/mirvelta"), {}, target)) {
            if (m_setup.quit)
                m_setup.quit();
            else
                QCoreApplication::quit();
            if (self)
                setInstalling(false);
            co_return;
        }
    }
    setMessage(QString::fromUtf8(InstallTexts::failed));
    setInstalling(false);
}

} // namespace mirvelta
