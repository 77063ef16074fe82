// The references for the start-up benchmark: the least a Qt Quick program does to show one text,
// and (built with the controls) a window loading the modules the application's first page uses.
#include "FirstFrameReport.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#ifdef BENCH_CONTROLS
#include <QQuickStyle>
#endif

#ifndef BENCH_WINDOW_QML
#define BENCH_WINDOW_QML "qrc:/BareWindow.qml"
#endif

int main(int argc, char **argv)
{
#ifdef BENCH_CONTROLS
    // The application's own style.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
#endif
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral(BENCH_WINDOW_QML)));
    const auto roots = engine.rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!window)
        return 1;
    mirvelta::demo::reportFirstFrame(window, [] { return true; });
    return application.exec();
}
