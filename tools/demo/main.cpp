// The demo: the real window and store against the demo catalogue, served in this same process by
// the fake catalogue service on 127.0.0.1.
#include "DemoEnvironment.h"

#include "AccountClient.h"
#include "Companion.h"
#include "Library.h"
#include "MirveltaApp.h"

#include <QGuiApplication>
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
    mirvelta::MirveltaApp app({[origin] {
        return new mirvelta::Library(new mirvelta::Companion(mirvelta::AccountClient::loopback(origin)));
    }});
    return app.exec();
}
