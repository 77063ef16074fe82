#include "MirveltaApp.h"

#include "Design.h"
#include "Library.h"
#include "AppUpdates.h"
#include "Persian.h"
#include "QuitSignals.h"
#include "Shell.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace mirvelta {

void MirveltaApp::prepareProcess()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Mirvelta"));
    QCoreApplication::setApplicationName(QStringLiteral("Mirvelta"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Mirvelta+"));
    // Our own look everywhere; the desktop's control style would not match the dark palette.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

MirveltaApp::MirveltaApp(Factories factories, QObject *parent) : QObject(parent), m_factories(std::move(factories))
{
    applyProcessDefaults();
    m_signals = new QuitSignals(this);
    // Each activation runs a check of its own; the updater coalesces overlapping ones.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            updates()->startCheck();
    });
}

MirveltaApp::~MirveltaApp()
{
    // The window goes first: its views still read the store and the updater while they close.
    m_engine.reset();
    delete m_library;
    delete m_updates;
}

void MirveltaApp::applyProcessDefaults()
{
    QLocale::setDefault(Persian::locale());
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QGuiApplication::setFont(Typography::font(QString::fromLatin1(Typography::bodyFace), 14));
}

Library *MirveltaApp::library()
{
    if (!m_library)
        m_library = m_factories.library ? m_factories.library() : new Library();
    return m_library;
}

AppUpdates *MirveltaApp::updates()
{
    if (!m_updates)
        m_updates = m_factories.updates ? m_factories.updates() : new AppUpdates();
    return m_updates;
}

bool MirveltaApp::show()
{
    if (m_window)
        return true;
    m_engine = std::make_unique<QQmlApplicationEngine>();
    Shell::provideImages(m_engine.get());
    m_engine->setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(this)},
                                    {QStringLiteral("library"), QVariant::fromValue(library())},
                                    {QStringLiteral("updates"), QVariant::fromValue(updates())}});
    m_engine->load(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Mirvelta/App/qml/MirveltaWindow.qml")));
    const auto roots = m_engine->rootObjects();
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!m_window)
        return false;
    // The content's check: once each time the window's content is shown.
    connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible)
            updates()->startCheck();
    });
    if (m_window->isVisible())
        updates()->startCheck();
    else
        m_window->show();
    return true;
}

QQuickWindow *MirveltaApp::window() const
{
    return m_window;
}

int MirveltaApp::exec()
{
    if (!show())
        return 1;
    return QGuiApplication::exec();
}

} // namespace mirvelta
