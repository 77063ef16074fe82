// The main window as the application type opens it: its title, sizes, direction, locale and
// face; the update gate's three states in their order; the checks at showing and at activation;
// the four commands by key and from the View menu, present only while no update is required.
#include "tst_window_app.h"

#include "Design.h"
#include "PersianType.h"

#include <QGuiApplication>
#include <QSignalSpy>

using namespace mirvelta;
using namespace mirvelta::test;

Q_DECLARE_METATYPE(mirvelta::test::FeedServer::Answer)

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        shell.setUpProcess();
        QCOMPARE(PersianType::registered().size(), 2);
    }
    void init() { shell.reset(); }
    void cleanup() { shell.stop(); }

    void windowAtFirstLaunch();
    void gateStages_data();
    void gateStages();
    void laterReleaseReplacesTheMainView();
    void checksAtShowingAndActivation();
    void commands_data();
    void commands();
    void commandsWinOverTheSearchField();
    void viewMenuHoldsTheCommands();

private:
    WindowApp shell;
};

void WindowTest::windowAtFirstLaunch()
{
    QVERIFY(shell.startOnMainView());
    QQuickWindow *window = shell.window();
    QCOMPARE(window->title(), QStringLiteral("Mirvelta+"));
    QCOMPARE(window->size(), QSize(1200, 800));
    QCOMPARE(window->minimumSize(), QSize(820, 590));
    QCOMPARE(window->maximumSize(), QSize((1 << 24) - 1, (1 << 24) - 1)); // no maximum
    QCOMPARE(window->color(), Design::ink());
    // The window manager keeps its frame: moving and resizing stay the desktop's.
    QVERIFY(!(window->flags() & Qt::FramelessWindowHint));

    QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    // QLocale has no numbering-system override: digits it formats are folded to ASCII where shown.
    QCOMPARE(QLocale().name(), QStringLiteral("fa_IR"));
    QCOMPARE(QLocale().textDirection(), Qt::RightToLeft);
    const QFont font = QGuiApplication::font();
    QCOMPARE(font.family(), PersianType::family(QString::fromLatin1(Typography::bodyFace)));
    QCOMPARE(font.pixelSize(), 14);
    QCOMPARE(window->property("font").value<QFont>().pixelSize(), 14);

    // Leading is the right-hand side: the title page's back button sits in the top-right corner.
    shell.library()->open(film(QStringLiteral("Heat")), QVariant());
    auto *back = shell.find("backButton");
    QTRY_VERIFY(WindowApp::shows(back));
    const QRectF view = WindowApp::inWindow(shell.mainView());
    const QRectF r = WindowApp::inWindow(back);
    QCOMPARE(r.right(), view.right() - 26.0);
    // 16 points under the wordmark's 33-point band.
    QCOMPARE(r.top(), view.top() + 33.0 + 16.0);
    // The View menu's bar lies above the content, across the window's width.
    QCOMPARE(view.bottom(), window->height() * 1.0);
    QCOMPARE(view.width(), window->width() * 1.0);
}

void WindowTest::gateStages_data()
{
    QTest::addColumn<FeedServer::Answer>("answer");
    QTest::addColumn<QString>("gate");
    QTest::newRow("nothing required") << FeedServer::Answer::nothing << "main";
    QTest::newRow("check failed") << FeedServer::Answer::failure << "main";
    QTest::newRow("newer release") << FeedServer::Answer::release << "update";
}

void WindowTest::gateStages()
{
    QFETCH(FeedServer::Answer, answer);
    QFETCH(QString, gate);
    // The first check is held for a while by the service.
    shell.feed.serve(answer, 1500);
    QVERIFY(shell.start());

    // Until the first check ends the window holds only the checking indicator.
    QCOMPARE(shell.gate(), QStringLiteral("checking"));
    QTRY_COMPARE(shell.feed.asked(), 1);
    auto *label = shell.find("checkingLabel");
    QVERIFY(WindowApp::shows(label));
    QCOMPARE(label->property("text").toString(), QStringLiteral("در حال بررسی برنامه…"));
    QVERIFY(!shell.mainView());
    QVERIFY(!shell.find("updatePrompt"));

    // Ctrl+O now only changes the destination: no view listens for the import request yet.
    shell.key(Qt::Key_O);
    QCOMPARE(shell.library()->destinationName(), QStringLiteral("offline"));
    QTest::qWait(50);
    QCOMPARE(shell.server()->count("GET", "/api/discover"), 0);

    QTRY_COMPARE(shell.gate(), gate);
    QVERIFY(!shell.find("checkingLabel"));
    if (gate == QLatin1String("main")) {
        QVERIFY(WindowApp::shows(shell.mainView()));
        QVERIFY(!shell.find("updatePrompt"));
        QVERIFY(!shell.mainView()->property("importing").toBool());
        // The main view's refresh loop starts with it.
        QTRY_COMPARE(shell.server()->count("GET", "/api/discover"), 1);
    } else {
        QVERIFY(WindowApp::shows(shell.find("updatePrompt")));
        QVERIFY(!shell.mainView());
        QTest::qWait(50);
        QCOMPARE(shell.server()->count("GET", "/api/discover"), 0);
    }
}

void WindowTest::laterReleaseReplacesTheMainView()
{
    QVERIFY(shell.startOnMainView());
    QTRY_COMPARE(shell.server()->count("GET", "/api/discover"), 1);
    Player *player = shell.openPlayer(film(QStringLiteral("Heat")));
    QSignalSpy closed(player, &Player::closedChanged);

    // An activation's check finds a release: the prompt takes the whole window.
    shell.feed.serve(FeedServer::Answer::release);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTRY_COMPARE(shell.gate(), QStringLiteral("update"));
    QTRY_VERIFY(!shell.mainView());
    QVERIFY(WindowApp::shows(shell.find("updatePrompt")));

    // The main view closed and cleared the playback as it left.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!shell.library()->player());

    // The commands are gone, by key and from the menu alike.
    QVERIFY(!shell.window()->property("commandsPresent").toBool());
    auto *menuBar = shell.window()->property("menuBar").value<QQuickItem *>();
    QVERIFY(menuBar && !menuBar->isVisible());
    shell.key(Qt::Key_K);
    shell.key(Qt::Key_F);
    QVERIFY(!shell.library()->navigationOpen());
    QCOMPARE(shell.library()->destinationName(), QStringLiteral("home"));

    // The refresh loop went with the main view: nothing sleeps on the store's clock any more, so
    // no time that passes can start a refresh.
    QTRY_COMPARE(shell.home.clock.pendingSleeps(), 0);
    const qsizetype sleeps = shell.home.clock.sleeps().size();
    shell.home.clock.advance(200'000);
    QCOMPARE(shell.home.clock.sleeps().size(), sleeps);
    QCOMPARE(shell.server()->count("GET", "/api/discover"), 1);
}

void WindowTest::checksAtShowingAndActivation()
{
    shell.feed.serve(FeedServer::Answer::nothing, 1000);
    QVERIFY(shell.start());
    QTRY_COMPARE(shell.feed.asked(), 1);
    AppUpdates *updates = shell.app->updates();

    // An activation while the first check runs starts a check that returns at once.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTest::qWait(100);
    QCOMPARE(shell.feed.asked(), 1);
    QVERIFY(updates->checking());
    QTRY_VERIFY(updates->initialCheckComplete());
    QVERIFY(!updates->checking());

    // After it, each activation runs a fresh check; other states run none.
    shell.feed.serve(FeedServer::Answer::nothing);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    QTest::qWait(100);
    QCOMPARE(shell.feed.asked(), 1);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTRY_COMPARE(shell.feed.asked(), 2);
    QTRY_VERIFY(!updates->checking());

    // Showing the window anew checks again.
    shell.window()->hide();
    shell.window()->show();
    QTRY_COMPARE(shell.feed.asked(), 3);
    QCOMPARE(shell.gate(), QStringLiteral("main"));
}

void WindowTest::commands_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<bool>("withPlayer");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("menuOpen");
    QTest::addColumn<bool>("importer");

    QTest::newRow("Ctrl+K opens the menu") << Qt::Key_K << 1 << false << "home" << "home" << true << false;
    QTest::newRow("Ctrl+K again closes it") << Qt::Key_K << 2 << false << "home" << "home" << false << false;
    QTest::newRow("Ctrl+K under a player") << Qt::Key_K << 1 << true << "home" << "home" << false << false;
    QTest::newRow("Ctrl+F") << Qt::Key_F << 1 << false << "movies" << "search" << false << false;
    QTest::newRow("Ctrl+F under a player") << Qt::Key_F << 1 << true << "movies" << "search" << false << false;
    QTest::newRow("Ctrl+R") << Qt::Key_R << 1 << false << "saved" << "saved" << false << false;
    QTest::newRow("Ctrl+O") << Qt::Key_O << 1 << false << "home" << "offline" << false << true;
    QTest::newRow("Ctrl+O under a player") << Qt::Key_O << 1 << true << "home" << "offline" << false << true;
    QTest::newRow("Ctrl+O on the downloads page") << Qt::Key_O << 1 << false << "offline" << "offline" << false << true;
}

void WindowTest::commands()
{
    QFETCH(Qt::Key, key);
    QFETCH(int, presses);
    QFETCH(bool, withPlayer);
    QFETCH(QString, from);
    QFETCH(QString, destination);
    QFETCH(bool, menuOpen);
    QFETCH(bool, importer);

    QVERIFY(shell.startOnMainView());
    QTRY_COMPARE(shell.server()->count("GET", "/api/discover"), 1);
    Library *library = shell.library();
    // The first refresh has ended: a refresh asked for while one runs joins it and sends nothing.
    QTRY_VERIFY(library->catalogRefreshed());
    library->navigateTo(from);
    library->open(series(QStringLiteral("Dark")), QVariant());
    int closed = 0;
    if (withPlayer)
        connect(shell.openPlayer(film(QStringLiteral("Heat"))), &Player::closedChanged, this, [&closed] { ++closed; });

    for (int i = 0; i < presses; ++i)
        shell.key(key);

    QCOMPARE(library->destinationName(), destination);
    QCOMPARE(library->navigationOpen(), menuOpen);
    // Ctrl+K leaves a player alone; the others close it and clear it.
    const bool closes = withPlayer && key != Qt::Key_K;
    QCOMPARE(closed, closes ? 1 : 0);
    QCOMPARE(library->player() != nullptr, withPlayer && !closes);
    // A command that navigates drops the title page.
    QCOMPARE(library->selection().has_value(), key == Qt::Key_K || key == Qt::Key_R);

    if (key == Qt::Key_F) {
        // The search field has the focus.
        QTRY_VERIFY(shell.window()->activeFocusItem());
        bool inField = false;
        for (QQuickItem *i = shell.window()->activeFocusItem(); i && !inField; i = i->parentItem())
            inField = i->objectName() == QLatin1String("searchField");
        QVERIFY(inField);
        QVERIFY(!library->searchFocusRequested());
    }
    if (key == Qt::Key_R)
        QTRY_COMPARE(shell.server()->count("GET", "/api/discover"), 2);

    QCOMPARE(shell.mainView()->property("importing").toBool(), importer);
    // The importer exists once it has been opened.
    auto *dialog = shell.find<QObject>("importer");
    QCOMPARE(dialog != nullptr, importer);
    if (dialog)
        QTRY_VERIFY(dialog->property("visible").toBool());
}

void WindowTest::commandsWinOverTheSearchField()
{
    QVERIFY(shell.startOnMainView());
    shell.key(Qt::Key_F);
    QTRY_VERIFY(shell.window()->activeFocusItem());
    QQuickItem *field = shell.window()->activeFocusItem();
    for (Qt::Key key : {Qt::Key_H, Qt::Key_E, Qt::Key_A, Qt::Key_T})
        QTest::keyClick(shell.window(), key);
    QTest::keyClick(shell.window(), Qt::Key_Home);
    const QString typed = field->property("text").toString();
    QCOMPARE(typed, QStringLiteral("heat"));

    // Ctrl+K can be a text field's delete-to-end-of-line; with the cursor at the start it would
    // empty the field. The command takes it first.
    shell.key(Qt::Key_K);
    QVERIFY(shell.library()->navigationOpen());
    QCOMPARE(field->property("text").toString(), typed);
    shell.key(Qt::Key_K);
    QVERIFY(!shell.library()->navigationOpen());
    shell.key(Qt::Key_O);
    QCOMPARE(shell.library()->destinationName(), QStringLiteral("offline"));
    QVERIFY(shell.mainView()->property("importing").toBool());
}

void WindowTest::viewMenuHoldsTheCommands()
{
    QVERIFY(shell.startOnMainView());
    auto *menuBar = shell.window()->property("menuBar").value<QQuickItem *>();
    QVERIFY(menuBar && menuBar->isVisible());
    auto *menu = menuBar->findChild<QObject *>("viewMenu");
    QVERIFY(menu);

    struct Entry {
        const char *name;
        QString title;
        QString keys;
    };
    const Entry entries[] = {
        {"commandNavigation", QStringLiteral("ناوبری"), QStringLiteral("Ctrl+K")},
        {"commandSearch", QStringLiteral("جست\u200cوجو"), QStringLiteral("Ctrl+F")},
        {"commandRefresh", QStringLiteral("به\u200cروزرسانی فهرست"), QStringLiteral("Ctrl+R")},
        {"commandImport", QStringLiteral("افزودن فایل…"), QStringLiteral("Ctrl+O")},
    };
    for (const Entry &entry : entries) {
        auto *item = menu->findChild<QObject *>(QLatin1String(entry.name));
        QVERIFY2(item, entry.name);
        QCOMPARE(item->property("text").toString(), entry.title);
        QCOMPARE(item->property("keys").toString(), entry.keys);
        QVERIFY(item->property("enabled").toBool());
    }

    // A menu item runs the same command as its key.
    auto *navigation = menu->findChild<QObject *>("commandNavigation");
    QVERIFY(QMetaObject::invokeMethod(navigation, "triggered"));
    QVERIFY(shell.library()->navigationOpen());
    auto *add = menu->findChild<QObject *>("commandImport");
    QVERIFY(QMetaObject::invokeMethod(add, "triggered"));
    QCOMPARE(shell.library()->destinationName(), QStringLiteral("offline"));
    QVERIFY(shell.mainView()->property("importing").toBool());
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
