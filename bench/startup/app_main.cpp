// The real program for the start-up benchmark: the process entry of mirvelta, with its store and
// updater pointed at the benchmark's service on 127.0.0.1 and trusting that service's CA, the
// way the demo is. Built for the benchmark only; the shipped program has no such seam.
//   MIRVELTA_BENCH_ORIGIN=https://127.0.0.1:PORT MIRVELTA_BENCH_CA=ca.pem
//   MIRVELTA_BENCH_FEED_KEY=public-key.pem bench_startup_app
#include "FirstFrameReport.h"
#include "LoopbackApp.h"

#include "Net.h"

#include <QFile>
#include <QGuiApplication>
#include <QSslCertificate>
#include <QTextStream>

int main(int argc, char **argv)
{
    mirvelta::MirveltaApp::prepareProcess();
    QGuiApplication application(argc, argv);

    const QUrl origin(qEnvironmentVariable("MIRVELTA_BENCH_ORIGIN"));
    const QString caFile = qEnvironmentVariable("MIRVELTA_BENCH_CA");
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(caFile, QSsl::Pem);
    QFile keyFile(qEnvironmentVariable("MIRVELTA_BENCH_FEED_KEY"));
    if (ca.size() != 1 || !keyFile.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "bench_startup_app: needs MIRVELTA_BENCH_ORIGIN, MIRVELTA_BENCH_CA and "
                               "MIRVELTA_BENCH_FEED_KEY\n";
        return 2;
    }
    mirvelta::Trust::addCertificateAuthority(ca.first(), caFile);
    mirvelta::AppUpdates::Setup updates = mirvelta::AppUpdates::production();
    updates.origin = origin;
    updates.feedKey = keyFile.readAll();
    updates.manifestKey = updates.feedKey;

    mirvelta::MirveltaApp app(mirvelta::demo::loopbackFactories(origin, updates));
    if (!app.show())
        return 1;
    QQuickWindow *window = app.window();
    mirvelta::demo::reportFirstFrame(window, [window] { return mirvelta::demo::mainViewShown(window); });
    return app.exec();
}
