// The download engine alone, with no window: one download manager with the real pipeline fetches
// one version from the service at --origin into the offline folder under --home, and reports how
// long it took from enqueue to the hand-over, once the hand-over has happened.
//   download_runner --origin https://127.0.0.1:PORT --certs DIR --clip ID --home DIR [--timeout S]
// Prints "seconds=S bytes=N connections=C path=P" (C: the most connections its progress reported
// open at once) and exits 0 once the store was handed the file, or "error=TEXT" and exits non-zero
// when the download stopped short or ran out of time.
#include "Companion.h"
#include "DownloadManager.h"
#include "TestCertificates.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

using namespace mirvelta;

namespace {

class SteadyNetwork final : public NetworkSource {
public:
    void start(std::function<void(bool)> onChange) override { onChange(true); }
};

void fail(const QString &text, int code)
{
    std::printf("error=%s\n", qPrintable(QString(text).replace(QLatin1Char(' '), QLatin1Char('_'))));
    std::fflush(stdout);
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption originOption("origin", "The service's origin.", "url");
    const QCommandLineOption certsOption("certs", "Folder of the test certificates.", "dir");
    const QCommandLineOption clipOption("clip", "The version to download.", "id");
    const QCommandLineOption homeOption("home", "Home folder whose offline folder receives the file.", "dir");
    const QCommandLineOption timeoutOption("timeout", "Seconds before giving up.", "s", "1800");
    parser.addOptions({originOption, certsOption, clipOption, homeOption, timeoutOption});
    parser.process(app);
    for (const auto &required : {originOption, certsOption, clipOption, homeOption})
        if (!parser.isSet(required)) {
            std::fprintf(stderr, "download_runner: --%s is required\n", qPrintable(required.names().first()));
            return 2;
        }

    // The offline folder and the journals go under the given home, nowhere else.
    qputenv("HOME", QFile::encodeName(parser.value(homeOption)));
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qunsetenv(name);
    if (!test::TestCertificates::loadSharedFrom(parser.value(certsOption))) {
        std::fprintf(stderr, "download_runner: cannot read the certificates\n");
        return 2;
    }
    test::TestCertificates::installTrust();

    Companion companion(AccountClient::loopback(QUrl(parser.value(originOption))));
    DownloadManager manager(&companion, nullptr, std::make_unique<SteadyNetwork>());

    Title title;
    title.title = QStringLiteral("Bench");
    title.type = Kind::movie;
    title.year = QStringLiteral("2024");
    title.sources = {Source{QStringLiteral("alpha"), QStringLiteral("a-1")}};
    Variant variant;
    variant.id = parser.value(clipOption);
    variant.provider = QStringLiteral("alpha");
    variant.quality = QStringLiteral("1080p");
    variant.format = QStringLiteral("mkv");
    variant.label = QStringLiteral("WEB-DL");

    QElapsedTimer clock;
    bool handedOver = false;
    int connections = 0;
    manager.onComplete = [&](const OfflineFile &file) {
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        handedOver = true;
        const QString path = file.videoPath().value_or(QString());
        std::printf("seconds=%.4f bytes=%lld connections=%d path=%s\n", seconds, QFileInfo(path).size(), connections,
                    QFile::encodeName(path).constData());
        std::fflush(stdout);
        // The run still forgets its journal after this answer; quit once it has wound down.
        QTimer::singleShot(0, &app, [&] {
            manager.joinRunners(10'000);
            QCoreApplication::exit(0);
        });
        return true;
    };
    QObject::connect(&manager, &DownloadManager::itemsChanged, &app, [&] {
        if (handedOver)
            return;
        for (const auto &item : manager.items()) {
            connections = std::max(connections, item.telemetry.activeThreads);
            const auto state = item.record.state;
            if (state == DownloadState::failed || state == DownloadState::paused
                || state == DownloadState::waitingNetwork)
                fail(downloadStateText(state) + QLatin1Char(':') + item.record.errorMessage.value_or(QString()), 5);
        }
    });
    QTimer::singleShot(parser.value(timeoutOption).toInt() * 1000, &app, [] { fail(QStringLiteral("timed out"), 6); });

    clock.start();
    manager.enqueue(title, variant, {});
    const int code = app.exec();
    manager.pauseAllWithoutDeleting(true);
    manager.joinRunners(10'000);
    return code;
}
