// A whole companion session run as its own process, so that a test can read every byte the
// service client writes: the companion folder comes from MIRVELTA_PROJECT_DIRECTORY as usual. It
// starts the companion, lets it expire the session once (renewal), sends a request that fails, and
// prints every outcome, error and address it saw to standard output and standard error.
#include "CompanionProbe.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

void report(const char *step, std::exception_ptr error)
{
    if (!error) {
        printf("%s: success\n", step);
        return;
    }
    fprintf(stderr, "%s: %s\n", step, qPrintable(describe(error)));
    if (const auto e = errorAs<MirveltaError>(error))
        fprintf(stderr, "%s: %s (%s)\n", step, qPrintable(e->errorDescription()), e->what());
    if (const auto e = errorAs<URLError>(error))
        fprintf(stderr, "%s: %s\n", step, qPrintable(e->detail()));
    qWarning("%s failed: %s", step, qPrintable(describe(error)));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int code = 0;
    QTimer::singleShot(0, &app, [&] {
        {
            Companion client(AccountClient::loopback(QUrl(QStringLiteral("https://127.0.0.1:1"))));
            const auto started = failureOf(CompanionProbe::response(client, QStringLiteral("/api/offline-play/0a1b.mkv"), "POST",
                                                                    QByteArray(R"({"offset":0,"height":1080})")));
            report("start", started);
            if (const auto process = CompanionProbe::process(client)) {
                printf("companion: %s pid %lld\n", qPrintable(process->base().toString()), process->processId());
                qDebug() << "companion at" << process->base();
            }
            report("missing", failureOf(CompanionProbe::response(client, QStringLiteral("/api/offline-play/missing"), "GET")));
            if (started)
                code = 1;
        }
        QCoreApplication::exit(code);
    });
    return app.exec();
}
