// A process that runs the download queue for the quitting test. "run": queues two downloads whose
// runs wait until they are stopped, says "ready" once both run, and waits for a quit signal.
// "list": restores the queue, lets the first events pass and prints each state and the number of
// running downloads.
#include "DownloadManager.h"
#include "QuitSignals.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>
#include <cstdio>

using namespace mirvelta;
using namespace std::chrono_literals;

namespace {

class Online final : public NetworkSource {
public:
    void start(std::function<void(bool)> onChange) override { onChange(true); }
};

int started = 0;

QCoro::Task<void> waitingRun(DownloadRun run)
{
    auto begin = DownloadManager::onMain(run.manager, [&] {
        if (run.initialRecord.title == QLatin1String("first"))
            run.manager->updateRecordState(run.initialRecord.id, run.runToken, DownloadState::downloading, std::nullopt);
        if (++started == 2) {
            std::puts("ready");
            std::fflush(stdout);
        }
    });
    co_await begin;
    while (!run.cancel.isCancelled())
        co_await QCoro::sleepFor(5ms);
    auto stopped = DownloadManager::onMain(run.manager, [&] {
        run.manager->handleRunnerStopped(run.initialRecord.id, run.runToken, run.initialRecord);
    });
    co_await stopped;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QuitSignals quit;
    DownloadManager manager(nullptr, nullptr, std::make_unique<Online>());
    manager.setPipeline(waitingRun);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (mode == QLatin1String("run")) {
        for (const char *name : {"first", "second"}) {
            Title title;
            title.title = QString::fromLatin1(name);
            Variant variant;
            variant.id = title.title;
            variant.format = QStringLiteral("mp4");
            manager.enqueue(title, variant, {});
        }
        return app.exec();
    }
    manager.restoreFromDisk();
    QTimer::singleShot(300, &app, [&] {
        for (const auto &item : manager.items())
            std::printf("%s ", qPrintable(item.stateText()));
        std::printf("%d\n", manager.runningCount());
        app.quit();
    });
    return app.exec();
}
