// The demo: the real window and store against the demo catalogue, served in this same process by
// the fake catalogue service on 127.0.0.1.
#include "DemoEnvironment.h"
#include "DemoUpdates.h"
#include "FirstFrameReport.h"
#include "LoopbackApp.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSettings>
#include <QTextStream>

int main(int argc, char **argv)
{
    mirvelta::MirveltaApp::prepareProcess();
    // The demo keeps its own settings, so that it never mixes with the real catalogue's.
    QCoreApplication::setApplicationName(QStringLiteral("Mirvelta Demo"));
    QGuiApplication application(argc, argv);

    mirvelta::demo::DemoEnvironment environment;
    QString error;
    if (!environment.start(&error)) {
        QTextStream(stderr) << "mirvelta-demo: " << error << '\n';
        return 1;
    }
    const QUrl origin(environment.origin());

    // The demo's feed is signed afresh at every start; a feed kept from an earlier start names a
    // release this start does not serve.
    QSettings().remove(QLatin1String(mirvelta::AppUpdates::cacheKey));
    mirvelta::demo::DemoUpdates releases;
    if (!releases.prepare(environment.dataFolder(), &error)) {
        QTextStream(stderr) << "mirvelta-demo: " << error << '\n';
        return 1;
    }
    mirvelta::AppUpdates::Setup updates = mirvelta::AppUpdates::production();
    if (!releases.serve(environment.service(), updates.runningVersion,
                        QCoreApplication::arguments().contains(QStringLiteral("--offer-update")),
                        updates.bundleIdentifier, &error)) {
        QTextStream(stderr) << "mirvelta-demo: " << error << '\n';
        return 1;
    }
    updates.origin = origin;
    updates.feedKey = releases.publicKey();
    updates.manifestKey = releases.publicKey();
    // An installed update goes under the demo's own data folder, never the user's applications.
    updates.home = environment.dataFolder() + QStringLiteral("/home");
    mirvelta::MirveltaApp app(mirvelta::demo::loopbackFactories(origin, updates));
    if (!app.show())
        return 1;
    // The start-up benchmark's signal.
    if (qEnvironmentVariableIsSet("MIRVELTA_REPORT_FIRST_FRAME")) {
        QQuickWindow *window = app.window();
        mirvelta::demo::reportFirstFrame(window, [window] { return mirvelta::demo::mainViewShown(window); });
    }
    return app.exec();
}
