#include "MirveltaApp.h"

#include "Design.h"
#include "Library.h"
#include "AppUpdates.h"
#include "PanelTexts.h"
#include "Persian.h"
#include "QuitSignals.h"
#include "Shell.h"
#include "WindowFrame.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>

#include <csignal>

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
    connect(qGuiApp, &QCoreApplication::aboutToQuit, this, &MirveltaApp::keepFrame);
    // Each activation runs a check of its own; the updater coalesces overlapping ones.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            updates()->startCheck();
    });
}

MirveltaApp::~MirveltaApp()
{
    keepFrame();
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
    loadQtTranslations();
}

void MirveltaApp::loadQtTranslations()
{
    // Qt's own texts (the file panel's buttons, a text field's context menu) in Persian. A missing
    // catalogue leaves those texts in English and nothing else.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *catalogue : {"qtbase", "qtdeclarative"}) {
        auto *translator = new QTranslator(this);
        if (translator->load(Persian::locale(), QString::fromLatin1(catalogue), QStringLiteral("_"), folder))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
    // Installed last, so it is asked first; it answers only for what Qt's catalogue leaves out.
    QCoreApplication::installTranslator(new PanelTexts(this));
}

void MirveltaApp::quit()
{
    m_signals->raise(SIGTERM);
}

void MirveltaApp::keepFrame()
{
    if (m_window && !(m_window->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        m_normalFrame = m_window->geometry();
    if (m_window)
        WindowFrame::keep(m_window, m_normalFrame);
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
    const bool maximized = WindowFrame::restore(m_window);
    const auto track = [this] {
        if (m_window && !(m_window->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
            m_normalFrame = m_window->geometry();
    };
    track();
    for (auto changed : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(m_window, changed, this, track);
    // The content's check: once each time the window's content is shown.
    connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible)
            updates()->startCheck();
    });
    if (m_window->isVisible())
        updates()->startCheck();
    else if (maximized)
        m_window->showMaximized();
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
