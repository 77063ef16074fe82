// The demo: the real window and store against the demo catalogue, served in this same process by
// the fake catalogue service on 127.0.0.1.
#include "DemoEnvironment.h"
#include "FirstFrameReport.h"

#include "AccountClient.h"
#include "Companion.h"
#include "Library.h"
#include "MirveltaApp.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextStream>

namespace {

// The main view counts as shown once the window offers it (the update gate lets it in only after
// the check) and it is visible.
bool mainViewShown(QQuickWindow *window)
{
    auto *view = window->property("mainView").value<QQuickItem *>();
    return view && view->isVisible();
}

} // namespace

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
    mirvelta::MirveltaApp::Factories factories;
    factories.library = [origin] {
        return new mirvelta::Library(new mirvelta::Companion(mirvelta::AccountClient::loopback(origin)));
    };
    mirvelta::MirveltaApp app(factories);
    if (!app.show())
        return 1;
    // The start-up benchmark's signal.
    if (qEnvironmentVariableIsSet("MIRVELTA_REPORT_FIRST_FRAME")) {
        QQuickWindow *window = app.window();
        mirvelta::demo::reportFirstFrame(window, [window] { return mainViewShown(window); });
    }
    return app.exec();
}
