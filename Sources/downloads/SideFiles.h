#pragma once
// The poster and subtitle files beside a download, named by its id. Each is fetched, written
// atomically off the main thread and reported to the manager, which records the name on the
// running download or hands it to the offline library; a file nobody records is removed again.
// Both tasks run on the main thread, where the service client lives, and outlive the run.
#include "DownloadRecord.h"

#include "Async.h"

#include <QPointer>

namespace mirvelta {

class Companion;
class DownloadManager;

// From any thread: starts the side task on the main thread and returns at once.
void startPosterSideTask(QPointer<DownloadManager> manager, Companion *api, DownloadRecord record);
void startSubtitleSideTask(QPointer<DownloadManager> manager, Companion *api, QUuid id, QString clipId);

// The tasks themselves, on the main thread; `folder` is the offline folder.
QCoro::Task<void> runPosterSideTask(QPointer<DownloadManager> manager, QPointer<Companion> api, DownloadRecord record,
                                    QString folder = offlineFolderPath());
QCoro::Task<void> runSubtitleSideTask(QPointer<DownloadManager> manager, QPointer<Companion> api, QUuid id,
                                      QString clipId, QString folder = offlineFolderPath());

} // namespace mirvelta
