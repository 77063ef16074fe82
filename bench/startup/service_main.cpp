// The peer of the measured mirvelta: the demo's catalogue and a signed release feed on 127.0.0.1,
// in a process of its own so that none of its work counts in the program's figure. Prints the
// origin, then the file of the feed's public key; ends when its standard input closes.
//   bench_startup_service DATA-FOLDER
#include "DemoEnvironment.h"
#include "DemoUpdates.h"

#include "AppUpdates.h"

#include <QGuiApplication>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <unistd.h>

int main(int argc, char **argv)
{
    // The catalogue's artwork is drawn on request; it needs fonts but no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: bench_startup_service DATA-FOLDER\n";
        return 2;
    }
    QString error;
    mirvelta::demo::DemoEnvironment environment(arguments.at(1));
    mirvelta::demo::DemoUpdates releases;
    const mirvelta::AppUpdates::Setup production = mirvelta::AppUpdates::production();
    if (!environment.start(&error, true) || !releases.prepare(environment.dataFolder(), &error)
        || !releases.serve(environment.service(), production.runningVersion, false, production.bundleIdentifier,
                           &error)) {
        QTextStream(stderr) << "bench_startup_service: " << error << '\n';
        return 1;
    }
    const QString keyFile = environment.dataFolder() + QStringLiteral("/update-public-key.pem");
    QSaveFile key(keyFile);
    if (!key.open(QIODevice::WriteOnly) || key.write(releases.publicKey()) < 0 || !key.commit()) {
        QTextStream(stderr) << "bench_startup_service: cannot write " << keyFile << '\n';
        return 1;
    }
    QTextStream(stdout) << environment.origin() << '\n' << keyFile << '\n' << Qt::flush;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return application.exec();
}
