// The desktop's conventions over the real window: Ctrl+Q ends the event loop the way SIGTERM
// does, Alt+Left and the mouse's back button go back from a title page, the window's frame comes
// back at the next start (never off every screen or under the minimum size), and Qt's own texts
// read Persian.
#include "tst_window_app.h"

#include "Design.h"
#include "WindowFrame.h"

#include <QCoreApplication>
#include <QQuickStyle>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

using namespace mirvelta;
using namespace mirvelta::test;

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        shell.setUpProcess();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    }
    void init() { shell.reset(); }
    void cleanup() { shell.stop(); }

    void controlQQuitsThroughTheSignalPath();
    void backKeysLeaveTheTitlePage_data();
    void backKeysLeaveTheTitlePage();
    void frameKeptAcrossStarts();
    void savedFramePlacement_data();
    void savedFramePlacement();
    void qtTextsReadPersian();
    void keyboardFocusIsDrawn();
    void openMenuKeepsTheFocus();
    void viewMenuReadsRightToLeft();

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

QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
