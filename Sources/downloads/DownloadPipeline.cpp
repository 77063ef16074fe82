// The run of one download. The transfer itself is not built yet: a run ends at once as failed,
// so that the queue, its journal and its pages behave as they will once it is.
#include "DownloadManager.h"
#include "DownloadTexts.h"

namespace mirvelta {

QCoro::Task<void> runDownloadPipeline(DownloadRun run)
{
    DownloadRecord record = run.initialRecord;
    record.state = DownloadState::failed;
    record.errorMessage = DownloadTexts::failedRetry;
    auto report = DownloadManager::onMain(run.manager, [&] {
        if (run.cancel.isCancelled())
            run.manager->handleRunnerStopped(record.id, run.runToken, run.initialRecord);
        else
            run.manager->finishWithNonCompleteState(record.id, run.runToken, record);
    });
    co_await report;
}

} // namespace mirvelta
