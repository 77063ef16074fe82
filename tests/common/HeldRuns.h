#pragma once
// A download pipeline for the tests of views over a real queue: each run holds until it is paused
// or cancelled and then reports its stop, so the records show what the test writes into them as a
// run would; a run may instead fail at once, as a run that gave up does.
#include "DownloadManager.h"

#include <QCoroTimer>

#include <atomic>
#include <chrono>

namespace mirvelta::test {

struct HeldRuns {
    QList<DownloadRun> started; // main thread
    std::atomic<bool> failNext = false;
};

inline QCoro::Task<void> heldRun(DownloadRun run, HeldRuns *runs)
{
    using namespace std::chrono_literals;
    if (runs->failNext.exchange(false)) {
        auto failed = DownloadManager::onMain(run.manager, [&] {
            if (auto r = run.manager->currentRecordIfMatching(run.initialRecord.id, run.runToken)) {
                r->state = DownloadState::failed;
                r->errorMessage = QStringLiteral("دانلود ناموفق بود. دوباره تلاش کنید.");
                run.manager->finishWithNonCompleteState(r->id, run.runToken, *r);
            }
        });
        co_await failed;
        co_return;
    }
    auto started = DownloadManager::onMain(run.manager, [&] { runs->started.append(run); });
    co_await started;
    while (!run.cancel.isCancelled())
        co_await QCoro::sleepFor(5ms);
    auto stopped = DownloadManager::onMain(run.manager, [&] {
        run.manager->handleRunnerStopped(run.initialRecord.id, run.runToken, run.initialRecord);
    });
    co_await stopped;
}

} // namespace mirvelta::test
