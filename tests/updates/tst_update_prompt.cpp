// The update prompt offscreen over a real updater and the fake service: first display, the
// button and Return starting an installation, a failed installation, and the title's face (with
// the bundled faces, and in a second run without them). PNGs of each state land in
// <build>/screens/updates.
#include "UpdateFixture.h"

#include "Design.h"
#include "InstallTexts.h"
#include "PersianType.h"

#include <QDir>
#include <QFontInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

using namespace mirvelta;
using namespace mirvelta::test;
using Response = FakeService::Response;

namespace {
// The late route and both request counts in startingAndFailing() use this path, so the version in
// it has to stay the one that init() puts in the feed.
const QString kImagePath = QStringLiteral("/updates/2.0.0/Mirvelta-linux-x86_64.squashfs");
// The second run of this test: the process registers no face at all.
bool withoutFaces() { return qEnvironmentVariableIsSet("MIRVELTA_TEST_WITHOUT_FACES"); }
}

// Each test function, and each data row of startingAndFailing(), gets its own updater, engine,
// window and prompt from init(), and cleanup() takes them down again. Only fx and m_temp last for
// the whole run.
class UpdatePromptTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstDisplay();
    void startingAndFailing_data();
    void startingAndFailing();
    void titleFace();

private:
    QQuickItem *find(const char *name) const { return m_root->findChild<QQuickItem *>(QString::fromLatin1(name)); }
    // Walks up through the parents, so an item inside a hidden parent counts as not shown. So does
    // an item that does not exist: a negated check alone does not prove that the name is right.
    bool shows(const char *name) const
    {
        const QQuickItem *item = find(name);
        for (const QQuickItem *i = item; i; i = i->parentItem())
            if (!i->isVisible())
                return false;
        return item != nullptr;
    }
    void save(const QString &name)
    {
        // Gives the scene time to draw its latest state before it is grabbed.
        QTest::qWait(100);
        QDir().mkpath(QStringLiteral(MIRVELTA_SCREENS_DIR));
        // The two runs write to the same folder, so the suffix keeps the second from overwriting
        // the pictures of the first.
        const QString suffix = withoutFaces() ? QStringLiteral("-without-faces") : QString();
        QVERIFY(m_window->grabWindow().save(QStringLiteral(MIRVELTA_SCREENS_DIR "/%1%2.png").arg(name, suffix)));
    }

    UpdateFixture fx;
    QTemporaryDir m_temp;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // The window's content item is only its visual parent, not its owner, so cleanup() deletes it
    // by hand.
    QQuickItem *m_root = nullptr;
};

void UpdatePromptTest::initTestCase()
{
    // The temporary folder stays empty, so no face can be found there. This has to come before the
    // first font is asked for below.
    if (withoutFaces())
        PersianType::setResourceFolder(m_temp.path());
    // Qt Quick takes the graphics API only before the first window is made, hence here and not in
    // init().
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QGuiApplication::setFont(Typography::font(QString::fromLatin1(Typography::bodyFace), 14));
    fx.setUpProcess();
    // Proves that the run is the one it claims to be: a run that silently lost its faces would
    // otherwise save misleading pictures.
    QCOMPARE(PersianType::registered().size(), withoutFaces() ? 0 : 2);
}

// The updater has to know of a required release before the view is made, because the view receives
// that release as an initial property.
void UpdatePromptTest::init()
{
    QVERIFY(fx.reset());
    // The 4096 here equals the length of the body that startingAndFailing() serves, so that body
    // differs from the release in content and not in length.
    fx.serveFeed(Response::json(ReleaseSigning::feed(fx.key, QStringLiteral("2.0.0"), 4096)));
    AppUpdates::Setup setup;
    setup.origin = QUrl(fx.server->origin());
    setup.feedKey = fx.key.publicPem();
    setup.runningVersion = QStringLiteral("1.0.0");
    setup.settingsFile = fx.settingsFile();
    setup.tempFolder = fx.folder->filePath(QStringLiteral("tmp"));
    setup.home = fx.folder->filePath(QStringLiteral("home"));
    // A quit that does nothing keeps the test process alive whatever the updater asks for.
    setup.quit = [] {};
    fx.updates.reset(AppUpdates::loopback(setup));
    fx.check();
    QVERIFY(fx.updates->required());

    m_engine = std::make_unique<QQmlEngine>();
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(820, 590);
    QQmlComponent component(m_engine.get());
    component.setData("import QtQuick\nimport Mirvelta.Updates\n"
                      "UpdateView { anchors.fill: parent; LayoutMirroring.enabled: true; "
                      "LayoutMirroring.childrenInherit: true }\n",
                      QUrl(QStringLiteral("qrc:/prompt.qml")));
    // Creation is split in two so that the parent item and the initial properties are in place
    // before completeCreate() finishes the bindings. "anchors.fill: parent" needs the parent, and
    // the texts need the updater and the release.
    QObject *object = component.beginCreate(m_engine->rootContext());
    QVERIFY2(object, qPrintable(component.errorString()));
    m_root = qobject_cast<QQuickItem *>(object);
    m_root->setParentItem(m_window->contentItem());
    component.setInitialProperties(object, {{"updates", QVariant::fromValue<QObject *>(fx.updates.get())},
                                            {"release", fx.updates->requiredValue()}});
    component.completeCreate();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Items get key events through the active focus, which needs an active window. Without this
    // wait the Return and Enter presses could be lost.
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

// Goes from the user to the used: the view first, then its window and engine, and the updater it
// points to last. Deleting a null m_root is harmless, so this also works when init() stopped
// early.
void UpdatePromptTest::cleanup()
{
    delete m_root;
    m_root = nullptr;
    m_window.reset();
    m_engine.reset();
    fx.updates.reset();
}

void UpdatePromptTest::firstDisplay()
{
    QVERIFY(shows("updateSymbol"));
    QCOMPARE(find("updateTitle")->property("text").toString(), QStringLiteral("به‌روزرسانی میرولتا"));
    QCOMPARE(find("versionLine")->property("text").toString(),
             QStringLiteral("نسخهٔ 2.0.0 آماده است. برای ادامه، آن را نصب کنید."));
    QVERIFY(find("installButton")->isEnabled());
    QCOMPARE(find("installButton")->property("text").toString(), QStringLiteral("دریافت و نصب"));
    QVERIFY(!shows("installIndicator"));
    QVERIFY(!shows("installStatus"));
    // The card keeps to 430 points, centred on the ink background.
    const QRectF card = find("updateTitle")->parentItem()->parentItem()->mapRectToScene(
        QRectF(0, 0, find("updateTitle")->parentItem()->parentItem()->width(),
               find("updateTitle")->parentItem()->parentItem()->height()));
    QCOMPARE(card.width(), 430.0);
    // The window is 820 wide, so the centre is 410 and the card runs from 195 to 625.
    QCOMPARE(card.center().x(), m_window->width() / 2.0);
    // Right to left: the symbol sits at the card's right-hand edge.
    const QQuickItem *symbol = find("updateSymbol");
    // Compares right edges: with the card ending at 625 and 28 points of padding, the symbol has
    // to end at 597.
    QCOMPARE(symbol->mapToScene(QPointF(symbol->width(), 0)).x(), card.right() - 28.0);
    save(QStringLiteral("prompt"));
}

void UpdatePromptTest::startingAndFailing_data()
{
    QTest::addColumn<bool>("byReturn");
    QTest::newRow("button") << false;
    QTest::newRow("Return") << true;
}

void UpdatePromptTest::startingAndFailing()
{
    QFETCH(bool, byReturn);
    // The image arrives late and is not the release's, so the installation runs a while and fails.
    Response late = Response::text(QByteArray(4096, 'x'));
    // Long enough for the checks of the running state and the 100 ms wait in save() to finish
    // before the answer comes.
    late.delayMs = 600;
    fx.server->route("GET", kImagePath, late);

    if (byReturn) {
        QTest::keyClick(m_window.get(), Qt::Key_Return);
    } else {
        QQuickItem *button = find("installButton");
        // The click takes window coordinates, so the button's centre is mapped to the scene first.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier,
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    }
    QTRY_VERIFY(fx.updates->installing());
    QVERIFY(!find("installButton")->isEnabled());
    QVERIFY(shows("installIndicator"));
    QVERIFY(shows("installStatus"));
    QCOMPARE(find("installStatus")->property("text").toString(), QStringLiteral("در حال دریافت و بررسی فایل…"));
    // Both rows reach the same states, so only the button row saves them.
    if (!byReturn)
        save(QStringLiteral("prompt-installing"));
    // Return does nothing while the button is disabled.
    QTest::keyClick(m_window.get(), Qt::Key_Enter);

    QTRY_VERIFY_WITH_TIMEOUT(!fx.updates->installing(), 10000);
    // Still one request: the Enter pressed during the installation did not start another.
    QCOMPARE(fx.server->count("GET", kImagePath), 1);
    QVERIFY(find("installButton")->isEnabled());
    QVERIFY(!shows("installIndicator"));
    QCOMPARE(find("installStatus")->property("text").toString(), QString::fromUtf8(InstallTexts::failed));
    if (!byReturn)
        save(QStringLiteral("prompt-failed"));
    // Enter starts it again once the button is back.
    QTest::keyClick(m_window.get(), Qt::Key_Enter);
    QTRY_VERIFY(fx.updates->installing());
    // Waits for the second attempt to end as well, so that cleanup() does not remove the updater
    // in the middle of it.
    QTRY_VERIFY_WITH_TIMEOUT(!fx.updates->installing(), 10000);
    QCOMPARE(fx.server->count("GET", kImagePath), 2);
}

void UpdatePromptTest::titleFace()
{
    const QFont font = find("updateTitle")->property("font").value<QFont>();
    QCOMPARE(font.pixelSize(), 24);
    if (withoutFaces()) {
        // The semibold system font of the same size.
        QCOMPARE(font.weight(), QFont::DemiBold);
        // Compares the whole font request, not only the size and weight checked above.
        QCOMPARE(font, Typography::systemFont(24, QFont::DemiBold));
    } else {
        QCOMPARE(font.family(), PersianType::family(QStringLiteral("Estedad-SemiBold")));
        QCOMPARE(font.weight(), PersianType::weight(QStringLiteral("Estedad-SemiBold")));
    }
}

QTEST_MAIN(UpdatePromptTest)
#include "tst_update_prompt.moc"
