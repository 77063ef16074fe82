/*
 * Fetches a download's poster and subtitle and stores each as a file in the given folder. The two
 * start functions pass their task to the main thread; the task fetches through the service client,
 * drops unusable bytes and hands the rest to store, which writes on a pool thread and then offers
 * the file name to the manager. A missing answer or a failed write ends the task without a retry,
 * and a file the manager does not take is removed.
 */
#include "SideFiles.h"

#include "DownloadManager.h"

#include "Companion.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>

namespace mirvelta {

namespace {

// Creates the folder and writes the file atomically, on a pool thread: the whole file or none.
QFuture<bool> writeOffMain(QString folder, QString path, QByteArray bytes)
{
    // Shared, because the pool's function must be copyable and QPromise can only be moved.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, folder, path, bytes] {
        bool written = false;
        if (QDir().mkpath(folder)) {
            QSaveFile file(path);
            // A full disk fails only the flush of the buffered bytes, which commit() does not heed.
            written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()
                      && file.commit();
        }
        // Added on failure too, so the awaiting store resumes in either case.
        promise->addResult(written);
        promise->finish();
    });
    return future;
}

// Writes the file and reports its name; removes it when nobody took it.
QCoro::Task<void> store(QPointer<DownloadManager> manager, QUuid id, QString folder, QString name, QByteArray bytes,
                        bool poster)
{
    const std::optional<QString> path = joinInFolder(folder, name);
    if (!path)
        co_return;
    auto writing = writeOffMain(folder, *path, bytes);
    const bool written = co_await writing;
    if (!written)
        co_return;
    // The manager can be destroyed during the write, so it is tested only now; a null manager
    // means the file was not taken.
    const bool taken = manager && (poster ? manager->applyPosterSidecar(id, name) : manager->applySubtitleSidecar(id, name));
    if (!taken)
        QFile::remove(*path);
}

void onMainThread(std::function<void()> start)
{
    QObject *main = QCoreApplication::instance();
    if (!main) {
        start();
        return;
    }
    // Queued even when the caller is already on the main thread, so the task begins from the event
    // loop and not inside the caller.
    QMetaObject::invokeMethod(main, std::move(start), Qt::QueuedConnection);
}

} // namespace

QCoro::Task<void> runPosterSideTask(QPointer<DownloadManager> manager, QPointer<Companion> api, DownloadRecord record,
                                    QString folder)
{
    if (record.posterFileName || !record.posterUrl || !api)
        co_return;
    auto fetching = api->fetchOfflinePoster(*record.posterUrl);
    const std::optional<QByteArray> bytes = co_await fetching;
    if (!bytes || !DownloadManager::isValidImageData(*bytes))
        co_return;
    co_await store(manager, record.id, folder, record.fileStem() + QStringLiteral(".jpg"), *bytes, true);
}

QCoro::Task<void> runSubtitleSideTask(QPointer<DownloadManager> manager, QPointer<Companion> api, QUuid id,
                                      QString clipId, QString folder)
{
    if (!api)
        co_return;
    auto fetching = api->fetchOfflineSubtitle(clipId);
    const std::optional<QByteArray> bytes = co_await fetching;
    if (!bytes || bytes->isEmpty())
        co_return;
    const QString stem = id.toString(QUuid::WithoutBraces).toLower();
    co_await store(manager, id, folder, stem + QStringLiteral(".vtt"), *bytes, false);
}

void startPosterSideTask(QPointer<DownloadManager> manager, Companion *api, DownloadRecord record)
{
    // Made before queuing, so a client destroyed before the task runs reads as null and the task
    // ends at its first check.
    QPointer<Companion> client(api);
    onMainThread([manager, client, record] { detach(runPosterSideTask(manager, client, record)); });
}

void startSubtitleSideTask(QPointer<DownloadManager> manager, Companion *api, QUuid id, QString clipId)
{
    QPointer<Companion> client(api);
    onMainThread([manager, client, id, clipId] { detach(runSubtitleSideTask(manager, client, id, clipId)); });
}

} // namespace mirvelta
