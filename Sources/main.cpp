// The process entry: runs the application type, which owns the store, the updater and the one
// window, on the platform's event loop.
#include "MirveltaApp.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    mirvelta::MirveltaApp::prepareProcess();
    QGuiApplication application(argc, argv);
    mirvelta::MirveltaApp app;
    return app.exec();
}
