// The desktop's conventions over the real window: Ctrl+Q ends the event loop the way SIGTERM
// does, Alt+Left and the mouse's back button go back from a title page, the window's frame comes
// back at the next start (never off every screen or under the minimum size), and Qt's own texts
// read Persian.
#include "tst_window_app.h"

#include "Design.h"
#include "WindowFrame.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

using namespace mirvelta;
using namespace mirvelta::test;

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { shell.setUpProcess(); }
    void init() { shell.reset(); }
    void cleanup() { shell.stop(); }

    void controlQQuitsThroughTheSignalPath();
    void backKeysLeaveTheTitlePage_data();
    void backKeysLeaveTheTitlePage();
    void windowKeysWaitForTheTrailerSheet_data();
    void windowKeysWaitForTheTrailerSheet();
    void frameKeptAcrossStarts();
    void savedFramePlacement_data();
    void savedFramePlacement();
    void qtTextsReadPersian();
    void keyboardFocusIsDrawn();
    void openMenuKeepsTheFocus();
    void viewMenuReadsRightToLeft();
    void gridArrowsFollowReadingOrder();
    void homeArrowsMoveAlongAndBetweenShelves();
    void fallbackPanelReadsDarkAndRightToLeft();
    void tooltipsClearTheirControl_data();
    void tooltipsClearTheirControl();
    void bandTakesGlassOverScrolledContent();

private:
    WindowApp shell;
};

void DesktopTest::controlQQuitsThroughTheSignalPath()
{
    QVERIFY(shell.startOnMainView());
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    QTimer::singleShot(0, this, [this] { QTest::keyClick(shell.window(), Qt::Key_Q, Qt::ControlModifier); });
    // A loop the key never ends exits with 1 instead.
    QTimer fallback;
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    fallback.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(aboutToQuit.count(), 1);
}

void DesktopTest::backKeysLeaveTheTitlePage_data()
{
    QTest::addColumn<bool>("mouse");
    QTest::addColumn<bool>("menuOpen");
    QTest::addColumn<bool>("leaves");
    QTest::newRow("Alt+Left") << false << false << true;
    QTest::newRow("mouse back button") << true << false << true;
    // The open navigation menu makes the workspace inert: its back button is out of reach.
    QTest::newRow("Alt+Left under the open menu") << false << true << false;
}

void DesktopTest::backKeysLeaveTheTitlePage()
{
    QFETCH(bool, mouse);
    QFETCH(bool, menuOpen);
    QFETCH(bool, leaves);
    QVERIFY(shell.startOnMainView());
    Library *library = shell.library();
    library->navigateTo(QStringLiteral("movies"));
    library->open(series(QStringLiteral("Dark")), QVariant());
    library->setNavigationOpen(menuOpen);
    QCoreApplication::processEvents();
    QVERIFY(library->selection().has_value());

    const QPoint middle(shell.window()->width() / 2, shell.window()->height() / 2);
    if (mouse)
        QTest::mouseClick(shell.window(), Qt::BackButton, Qt::NoModifier, middle);
    else
        shell.key(Qt::Key_Left, Qt::AltModifier);
    QCoreApplication::processEvents();
    QCOMPARE(library->selection().has_value(), !leaves);
    QCOMPARE(library->destinationName(), QStringLiteral("movies"));
}

void DesktopTest::windowKeysWaitForTheTrailerSheet_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Alt+Left") << int(Qt::Key_Left) << int(Qt::AltModifier);
    QTest::newRow("Ctrl+K") << int(Qt::Key_K) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+F") << int(Qt::Key_F) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+O") << int(Qt::Key_O) << int(Qt::ControlModifier);
    QTest::newRow("mouse back button") << int(Qt::Key_unknown) << 0;
}

// The trailer sheet is modal: what the window's keys would do beneath it (go back, open the menu,
// switch pages) waits until it is closed, and Escape closes the sheet alone.
void DesktopTest::windowKeysWaitForTheTrailerSheet()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    const QJsonObject versions{
        {"variants", QJsonArray{QJsonObject{{"id", "v1"}, {"provider", "demo"}, {"quality", "1080p"},
                                            {"format", "mp4"}, {"label", "WEB-DL"}, {"dubbed", false}}}},
        {"metadata", QJsonObject{{"trailer_url", "https://cdn.example/trailer.mp4"}}}};
    shell.server()->route("POST", "/api/versions", FakeService::Response::json(versions));
    shell.server()->route("POST", "/api/prepare", FakeService::Response::json(QJsonObject{}));
    shell.server()->route("GET", "/api/trailer", FakeService::Response::error(404, "not_found"));
    QVERIFY(shell.startOnMainView());
    Library *library = shell.library();
    library->navigateTo(QStringLiteral("movies"));
    Title title = film(QStringLiteral("Signal Lost"));
    title.sources = {Source{QStringLiteral("demo"), QStringLiteral("signal")}};
    library->open(title, QVariant());
    QTRY_VERIFY(WindowApp::shows(shell.find(QStringLiteral("trailerButton"))));
    QQuickItem *button = shell.find(QStringLiteral("trailerButton"));
    shell.click(button->mapToScene(QPointF(button->width() / 2, button->height() / 2)));
    // Going back would take the page and its sheet away.
    QPointer<QQuickItem> loader = shell.find(QStringLiteral("trailerLoader"));
    QVERIFY(loader);
    QTRY_VERIFY(loader->property("item").value<QQuickItem *>());

    if (key == Qt::Key_unknown)
        QTest::mouseClick(shell.window(), Qt::BackButton, Qt::NoModifier, QPoint(40, 40));
    else
        shell.key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCoreApplication::processEvents();
    QVERIFY(loader && loader->property("item").value<QQuickItem *>());
    QVERIFY(library->selection().has_value());
    QVERIFY(!library->navigationOpen());
    QCOMPARE(library->destinationName(), QStringLiteral("movies"));

    // Tab and Shift+Tab come round inside the sheet and never reach the page beneath.
    QQuickItem *sheet = loader->property("item").value<QQuickItem *>();
    const auto inSheet = [&] {
        QQuickItem *focused = shell.window()->activeFocusItem();
        return focused && (focused == sheet || sheet->isAncestorOf(focused));
    };
    for (const Qt::KeyboardModifiers tabModifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        for (int i = 0; i < 4; ++i) {
            shell.key(Qt::Key_Tab, tabModifiers);
            QCoreApplication::processEvents();
            QTRY_VERIFY(inSheet());
        }
    }

    // Escape closes the sheet and leaves the page; then the back key goes back again.
    shell.key(Qt::Key_Escape, Qt::NoModifier);
    QTRY_VERIFY(!loader->property("item").value<QQuickItem *>());
    QVERIFY(library->selection().has_value());
    shell.key(Qt::Key_Left, Qt::AltModifier);
    QVERIFY(!library->selection().has_value());
}

void DesktopTest::frameKeptAcrossStarts()
{
    QVERIFY(shell.startOnMainView());
    const QRect screen = shell.window()->screen()->availableGeometry();
    const QRect frame(screen.topLeft() + QPoint(30, 20), QSize(900, 640));
    shell.window()->setGeometry(frame);
    QTRY_COMPARE(shell.window()->size(), frame.size());
    shell.stop();

    const QRect kept = QSettings().value(QLatin1String(WindowFrame::geometryKey)).toRect();
    QCOMPARE(kept.size(), frame.size());
    QVERIFY(!QSettings().value(QLatin1String(WindowFrame::maximizedKey)).toBool());
    // A fresh service and home for the second start, with the kept frame in its defaults.
    shell.reset();
    QSettings().setValue(QLatin1String(WindowFrame::geometryKey), kept);
    QVERIFY(shell.startOnMainView());
    QCOMPARE(shell.window()->size(), frame.size());
}

void DesktopTest::savedFramePlacement_data()
{
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<bool>("placed");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("positioned");
    const QSize minimum(820, 590);
    // Two screens side by side: 0..1920 and 1920..3200.
    QTest::newRow("on the first screen") << QRect(100, 80, 1000, 700) << true << QSize(1000, 700) << true;
    QTest::newRow("on the second screen") << QRect(2000, 100, 900, 600) << true << QSize(900, 600) << true;
    QTest::newRow("spanning both") << QRect(1500, 100, 1000, 700) << true << QSize(1000, 700) << true;
    QTest::newRow("mostly off, its top still grabbable") << QRect(-800, 900, 1000, 700) << true << QSize(1000, 700) << true;
    QTest::newRow("on a screen that has gone") << QRect(4000, 100, 1000, 700) << true << QSize(1000, 700) << false;
    QTest::newRow("above every screen") << QRect(100, -2000, 1000, 700) << true << QSize(1000, 700) << false;
    QTest::newRow("only its bottom edge on a screen") << QRect(100, -690, 1000, 700) << true << QSize(1000, 700) << false;
    QTest::newRow("below the minimum size") << QRect(100, 100, 300, 200) << true << minimum << true;
    QTest::newRow("nothing saved") << QRect() << false << QSize() << false;
}

void DesktopTest::savedFramePlacement()
{
    QFETCH(QRect, saved);
    QFETCH(bool, placed);
    QFETCH(QSize, size);
    QFETCH(bool, positioned);
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const auto placement = WindowFrame::place(saved, screens, QSize(820, 590));
    QCOMPARE(placement.has_value(), placed);
    if (!placement)
        return;
    QCOMPARE(placement->size, size);
    QCOMPARE(placement->position.has_value(), positioned);
    if (positioned)
        QCOMPARE(*placement->position, saved.topLeft());
}

void DesktopTest::qtTextsReadPersian()
{
    QVERIFY(shell.startOnMainView());
    // Qt's own panels take their buttons' words from its catalogues.
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    QVERIFY2(cancel != QLatin1String("Cancel"), qPrintable(cancel));
    QVERIFY2(cancel.front().unicode() >= 0x0600 && cancel.front().unicode() <= 0x06ff, qPrintable(cancel));
}

namespace {

QQuickItem *ringOf(QQuickItem *control)
{
    return control ? control->findChild<QQuickItem *>(QStringLiteral("focusRing")) : nullptr;
}

bool inside(QQuickItem *item, QQuickItem *ancestor)
{
    for (; item; item = item->parentItem())
        if (item == ancestor)
            return true;
    return false;
}

} // namespace

void DesktopTest::keyboardFocusIsDrawn()
{
    QVERIFY(shell.startOnMainView());
    auto *toggle = shell.find("navigation-toggle");
    QQuickItem *ring = ringOf(toggle);
    QVERIFY(ring);
    QVERIFY(!ring->isVisible());

    // A click does not draw it.
    shell.click(toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)));
    QVERIFY(shell.library()->navigationOpen());
    QVERIFY(!ring->isVisible());
    shell.key(Qt::Key_Escape, Qt::NoModifier);
    QVERIFY(!shell.library()->navigationOpen());

    // Escape handed focus back to the toggle by key, so now it shows; Tab moves it on.
    QVERIFY(toggle->hasActiveFocus());
    QTRY_VERIFY(ring->isVisible());
    // Drawn: the ring's top edge, in the window's own pixels, is the accent colour.
    const QImage frame = shell.window()->grabWindow();
    const QPointF edge = ring->mapToScene(QPointF(ring->width() / 2, 1));
    const QColor seen = frame.pixelColor((edge * frame.devicePixelRatio()).toPoint());
    const QColor accent = Design::lime();
    QVERIFY2(qAbs(seen.red() - accent.red()) < 24 && qAbs(seen.green() - accent.green()) < 24
                 && qAbs(seen.blue() - accent.blue()) < 24,
             qPrintable(seen.name()));

    QTest::keyClick(shell.window(), Qt::Key_Tab);
    QTRY_VERIFY(!toggle->hasActiveFocus());
    QVERIFY(!ring->isVisible());
    QQuickItem *next = shell.window()->activeFocusItem();
    QVERIFY(next);
    if (QQuickItem *nextRing = ringOf(next))
        QVERIFY(nextRing->isVisible());
}

void DesktopTest::openMenuKeepsTheFocus()
{
    QVERIFY(shell.startOnMainView());
    shell.key(Qt::Key_K);
    QVERIFY(shell.library()->navigationOpen());
    auto *menu = shell.find("navigationMenu");
    QVERIFY(menu);
    QTRY_VERIFY(inside(shell.window()->activeFocusItem(), menu));

    // Twice round the seven capsules and the toggle, each way: focus never leaves, and the first
    // Tab from the toggle lands on the top row's rightmost capsule.
    QStringList visited;
    for (int i = 0; i < 16; ++i) {
        QTest::keyClick(shell.window(), Qt::Key_Tab);
        QQuickItem *focused = shell.window()->activeFocusItem();
        QVERIFY2(inside(focused, menu), qPrintable(QString::number(i)));
        visited << focused->objectName();
    }
    QCOMPARE(QSet<QString>(visited.begin(), visited.end()).size(), 8);
    const int fromToggle = visited.indexOf(QStringLiteral("navigation-toggle"));
    QCOMPARE(visited.value(fromToggle + 1), QStringLiteral("navigation-search"));
    for (int i = 0; i < 16; ++i) {
        QTest::keyClick(shell.window(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(inside(shell.window()->activeFocusItem(), menu));
    }

    // Enter opens the focused page; Escape closes and returns focus to the toggle.
    shell.find("navigation-series")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(shell.window(), Qt::Key_Return);
    QCOMPARE(shell.library()->destinationName(), QStringLiteral("series"));
    shell.library()->setNavigationOpen(true);
    QCoreApplication::processEvents();
    shell.key(Qt::Key_Escape, Qt::NoModifier);
    QVERIFY(!shell.library()->navigationOpen());
    QCOMPARE(shell.window()->activeFocusItem(), shell.find("navigation-toggle"));
}

void DesktopTest::viewMenuReadsRightToLeft()
{
    QVERIFY(shell.startOnMainView());
    auto *menuBar = shell.window()->property("menuBar").value<QQuickItem *>();
    auto *menu = menuBar->findChild<QObject *>("viewMenu");
    QVERIFY(QMetaObject::invokeMethod(menu, "open"));
    QTRY_VERIFY(menu->property("opened").toBool());
    auto *item = menu->findChild<QQuickItem *>("commandSearch");
    QVERIFY(item);
    auto *label = item->findChild<QQuickItem *>("commandLabel");
    auto *keys = item->findChild<QQuickItem *>("commandKeys");
    QVERIFY(label && keys);
    const QRectF labelAt = label->mapRectToScene(label->boundingRect());
    const QRectF keysAt = keys->mapRectToScene(keys->boundingRect());
    const QRectF itemAt = item->mapRectToScene(item->boundingRect());
    // The label ends at the item's right padding, its keys start at the left one.
    QVERIFY2(labelAt.left() > keysAt.right(), qPrintable(QStringLiteral("%1 %2").arg(labelAt.left()).arg(keysAt.right())));
    QVERIFY(itemAt.right() - labelAt.right() < 20);

    // In the window's pixels: white text on the right half of the row, none on the left past the keys.
    const QImage frame = shell.window()->grabWindow();
    auto hasText = [&frame](const QRectF &area) {
        for (int x = int(area.left()); x < int(area.right()); ++x)
            for (int y = int(area.top()); y < int(area.bottom()); ++y)
                if (frame.pixelColor(x, y).lightness() > 200)
                    return true;
        return false;
    };
    QVERIFY(hasText(labelAt));
    const QRectF gap(keysAt.right() + 4, itemAt.top() + 4, labelAt.left() - keysAt.right() - 8, itemAt.height() - 8);
    QVERIFY(gap.width() > 0);
    QVERIFY(!hasText(gap));
}

namespace {

QJsonArray numberedTitles(const QString &stem, const QString &type, int count)
{
    QJsonArray titles;
    for (int i = 0; i < count; ++i)
        titles.append(wireTitle(stem + QString::number(i).rightJustified(2, QLatin1Char('0')), type));
    return titles;
}

// The name of the title whose card holds the keyboard focus, after its ring shows; empty when
// focus is on no card or the ring is missing.
QString focusedCard(QQuickWindow *window)
{
    QQuickItem *focused = window->activeFocusItem();
    if (!focused || !focused->property("title").isValid())
        return {};
    QQuickItem *ring = ringOf(focused);
    if (!ring || !ring->isVisible())
        return QStringLiteral("(no ring)");
    return focused->property("title").value<Title>().title;
}

} // namespace

void DesktopTest::gridArrowsFollowReadingOrder()
{
    QVERIFY(shell.startOnMainView());
    shell.server()->route("GET", "/api/browse", catalogueReply(numberedTitles("M", "movie", 11), {}));
    shell.library()->navigateTo(QStringLiteral("movies"));
    QTRY_VERIFY(WindowApp::shows(shell.find("browseGrid")));
    auto *grid = shell.find("titleGrid");
    QTRY_COMPARE(grid->property("count").toInt(), 11);
    // Eight columns at the window's width: a row of eight over a row of three.
    QCOMPARE(grid->property("columns").toInt(), 8);
    QVERIFY(QMetaObject::invokeMethod(grid->parentItem(), "focusCard", Q_ARG(QVariant, 0)));
    QTRY_COMPARE(focusedCard(shell.window()), QStringLiteral("M00"));
    const qreal firstX = WindowApp::inWindow(shell.window()->activeFocusItem()).x();

    struct Step { Qt::Key key; const char *lands; };
    const Step steps[] = {
        {Qt::Key_Left, "M01"},   // right to left: Left reads on
        {Qt::Key_Right, "M00"},
        {Qt::Key_Right, "M00"},  // nothing before the first
        {Qt::Key_Down, "M08"},
        {Qt::Key_Left, "M09"}, {Qt::Key_Left, "M10"}, {Qt::Key_Left, "M10"},
        {Qt::Key_Up, "M02"},
        {Qt::Key_Up, "M02"},     // nothing above the first row
        {Qt::Key_Left, "M03"}, {Qt::Key_Left, "M04"}, {Qt::Key_Left, "M05"},
        {Qt::Key_Down, "M10"},   // the short row's last card lies under the sixth
        {Qt::Key_Home, "M00"},
        {Qt::Key_End, "M10"},
    };
    for (const Step &step : steps) {
        shell.key(step.key, Qt::NoModifier);
        QCOMPARE(focusedCard(shell.window()), QLatin1String(step.lands));
    }
    shell.key(Qt::Key_Home, Qt::NoModifier);
    shell.key(Qt::Key_Left, Qt::NoModifier);
    QVERIFY(WindowApp::inWindow(shell.window()->activeFocusItem()).x() < firstX);

    // Enter opens the focused title.
    shell.key(Qt::Key_Return, Qt::NoModifier);
    QVERIFY(shell.library()->selection().has_value());
    QCOMPARE(shell.library()->selection()->title, QStringLiteral("M01"));

    // The title page holds the keys now: Tab stays out of the grid hidden under it, and going
    // back hands the focus, ring and all, to the card that opened it.
    auto *titleLayer = shell.find("titleLayer");
    QTRY_VERIFY(inside(shell.window()->activeFocusItem(), titleLayer));
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(shell.window(), Qt::Key_Tab);
        QVERIFY(!inside(shell.window()->activeFocusItem(), grid));
    }
    shell.key(Qt::Key_Left, Qt::AltModifier);
    QVERIFY(!shell.library()->selection().has_value());
    QTRY_COMPARE(focusedCard(shell.window()), QStringLiteral("M01"));
}

void DesktopTest::homeArrowsMoveAlongAndBetweenShelves()
{
    shell.server()->route("GET", "/api/discover",
                        catalogueReply(numberedTitles("M", "movie", 6), numberedTitles("S", "series", 6)));
    QVERIFY(shell.startOnMainView());
    auto *films = shell.find("moviesShelf");
    QTRY_VERIFY(films && WindowApp::shows(films));
    const auto focusFirst = [films] {
        QVariant focused;
        QMetaObject::invokeMethod(films, "focusCard", Q_RETURN_ARG(QVariant, focused), Q_ARG(QVariant, 0));
        return focused.toBool();
    };
    QTRY_VERIFY(focusFirst());
    QTRY_COMPARE(focusedCard(shell.window()), QStringLiteral("M00"));

    struct Step { Qt::Key key; const char *lands; };
    const Step steps[] = {
        {Qt::Key_Left, "M01"}, {Qt::Key_Left, "M02"}, {Qt::Key_Right, "M01"},
        {Qt::Key_Down, "S01"},   // the card under it on the series shelf
        {Qt::Key_End, "S05"},
        {Qt::Key_Up, "M05"},
        {Qt::Key_Up, "M05"},     // the first shelf has none above
        {Qt::Key_Home, "M00"},
    };
    for (const Step &step : steps) {
        shell.key(step.key, Qt::NoModifier);
        QCOMPARE(focusedCard(shell.window()), QLatin1String(step.lands));
    }
}

namespace {

void collect(QQuickItem *item, const std::function<bool(QQuickItem *)> &wanted, QList<QQuickItem *> &found)
{
    if (wanted(item))
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, wanted, found);
}

} // namespace

void DesktopTest::fallbackPanelReadsDarkAndRightToLeft()
{
    QVERIFY(shell.startOnMainView());
    shell.key(Qt::Key_O);
    auto *dialog = shell.find<QObject>("importer");
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("visible").toBool());
    QQuickItem *root = shell.window()->contentItem();

    // The path bar: Qt's panel paints it white by itself.
    QList<QQuickItem *> bars;
    QTRY_VERIFY((bars.clear(), collect(root, [](QQuickItem *i) {
                     return i->property("upButton").isValid() && i->property("textField").isValid() && i->isVisible();
                 }, bars), bars.size() == 1));
    QQuickItem *bar = bars.first();
    QList<QQuickItem *> crumbs;
    collect(bar, [](QQuickItem *i) { return i->property("folderName").isValid() && i->isVisible(); }, crumbs);
    QVERIFY(crumbs.size() >= 2);
    // The first folder (the root) on the right, the open one furthest left.
    const auto crumbX = [](QQuickItem *i) { return i->mapToScene(QPointF(0, 0)).x(); };
    QCOMPARE(crumbs.first()->property("folderName").toString(), QStringLiteral("/"));
    QVERIFY(crumbX(crumbs.first()) > crumbX(crumbs.last()));

    // In the window's pixels: a dark bar under light folder names.
    QTRY_VERIFY(bar->property("background").value<QQuickItem *>()->property("color").value<QColor>().lightness() < 80);
    const QImage frame = shell.window()->grabWindow();
    const QRectF name = WindowApp::inWindow(crumbs.last());
    int lightest = 0;
    for (int x = int(name.left()); x < int(name.right()); ++x)
        for (int y = int(name.top()); y < int(name.bottom()); ++y)
            lightest = std::max(lightest, frame.pixelColor(x, y).lightness());
    const QRectF barAt = WindowApp::inWindow(bar);
    const int ground = frame.pixelColor(QPoint(int(barAt.center().x()), int(barAt.top()) + 3)).lightness();
    QVERIFY2(ground < 80 && lightest > 180, qPrintable(QStringLiteral("%1 on %2").arg(lightest).arg(ground)));

    // Every label reads Persian, the file-type label too.
    QList<QQuickItem *> english;
    collect(root, [](QQuickItem *i) {
        const QString text = i->property("text").toString();
        return i->isVisible() && (text == QLatin1String("Filter") || text == QLatin1String("Open")
                                  || text == QLatin1String("Cancel"));
    }, english);
    QVERIFY(english.isEmpty());
    QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
}

void DesktopTest::tooltipsClearTheirControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("above");
    // The back button has room above it under the menu bar; the toggle, at the window's top, not.
    QTest::newRow("back button") << "backButton" << true;
    QTest::newRow("menu toggle") << "navigation-toggle" << false;
}

void DesktopTest::tooltipsClearTheirControl()
{
    QFETCH(QString, control);
    QFETCH(bool, above);
    QVERIFY(shell.startOnMainView());
    shell.library()->open(series(QStringLiteral("Dark")), QVariant());
    auto *item = shell.find(control);
    QTRY_VERIFY(item && WindowApp::shows(item));
    const QRectF at = WindowApp::inWindow(item);
    QTest::mouseMove(shell.window(), QPoint(0, 0));
    QTest::mouseMove(shell.window(), at.center().toPoint());
    const auto shownTip = [this]() -> QQuickItem * {
        QList<QQuickItem *> tips;
        collect(shell.window()->contentItem(), [](QQuickItem *i) {
            return qstrcmp(i->metaObject()->className(), "QQuickPopupItem") == 0 && i->isVisible()
                   && i->parentItem() && i->parentItem()->inherits("QQuickOverlay");
        }, tips);
        return tips.isEmpty() ? nullptr : tips.first();
    };
    QQuickItem *tip = nullptr;
    QTRY_VERIFY((tip = shownTip()) != nullptr);
    const QRectF tipAt = WindowApp::inWindow(tip);
    QVERIFY2(!tipAt.intersects(at), qPrintable(QStringLiteral("tip at %1,%2").arg(tipAt.x()).arg(tipAt.y())));
    // Never over the menu bar, which lies above the content.
    auto *menuBar = shell.window()->property("menuBar").value<QQuickItem *>();
    QVERIFY(tipAt.top() >= WindowApp::inWindow(menuBar).bottom());
    QCOMPARE(tipAt.bottom() <= at.top(), above);
}

void DesktopTest::bandTakesGlassOverScrolledContent()
{
    QVERIFY(shell.startOnMainView());
    shell.server()->route("GET", "/api/browse", catalogueReply(numberedTitles("M", "movie", 60), {}));
    shell.library()->navigateTo(QStringLiteral("movies"));
    QQuickItem *grid = nullptr;
    QTRY_VERIFY((grid = shell.find("titleGrid")) && grid->property("count").toInt() == 60);
    auto *header = shell.find("wordmarkHeader");
    auto *glass = shell.find("wordmarkGlass");
    QVERIFY(header && glass);
    QTRY_VERIFY(!glass->isVisible());

    // A little scroll keeps the heading clear of the band; more carries the cards under it.
    const qreal top = grid->property("contentY").toReal();
    grid->setProperty("contentY", top + 8);
    shell.window()->update();
    QTest::qWait(50);
    QVERIFY(!glass->isVisible());
    grid->setProperty("contentY", top + 300);
    QTRY_VERIFY(glass->isVisible());
    QCOMPARE(WindowApp::inWindow(glass), WindowApp::inWindow(header));

    // Back at the top, and on a title page that has not scrolled, the band is clear.
    grid->setProperty("contentY", top);
    QTRY_VERIFY(!glass->isVisible());
    grid->setProperty("contentY", top + 300);
    QTRY_VERIFY(glass->isVisible());
    shell.library()->open(series(QStringLiteral("Dark")), QVariant());
    QTRY_VERIFY(!glass->isVisible());
}

QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
