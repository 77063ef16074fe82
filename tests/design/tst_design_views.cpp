// The design kit's components built with real records and artwork served by the fake service,
// rendered offscreen with the software scene graph. Each test also writes a PNG of what it drew.
#include "ArtworkCache.h"
#include "Design.h"
#include "EpisodeBadgeStore.h"
#include "Fixtures.h"
#include "OffscreenScene.h"
#include "Persian.h"
#include "PersianType.h"
#include "Progress.h"
#include "SymbolIcon.h"
#include "TestCertificates.h"
#include "Title.h"
#include "Variant.h"

#include <QDir>
#include <QFontInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// The design kit's scene: the shared offscreen scene with the kit's module imported.
class Scene : public OffscreenScene {
public:
    // 800 by 500 is the fallback size; a test whose checks depend on geometry passes its own, so
    // the expected coordinates can be worked out from the numbers beside them.
    explicit Scene(QSize size = {800, 500}) : OffscreenScene(size) {}

    // The body is a fragment, not a whole QML document: four import lines go in front of it and
    // the base class does the rest. Entries of `properties` are read in the fragment as
    // `root.<key>`, and properties the fragment declares itself land on that same object. Layout
    // is right to left unless the last argument says otherwise.
    QQuickItem *load(const QByteArray &body, const QVariantMap &properties = {}, bool rightToLeft = true)
    {
        // `T` gives access to the unstyled template controls, which the font test needs for a
        // control that hands its font down to its content.
        return OffscreenScene::load("import QtQuick\nimport QtQuick.Layouts\nimport QtQuick.Templates as T\nimport Mirvelta.Design\n", body, properties,
                                    rightToLeft);
    }
    // Looks a named object up by its `objectName` through the QObject tree, and gives null when
    // nothing has been loaded, the name is absent or the object is not a `T`. Items made by a
    // Repeater may not hang in that tree; `itemsUnder` reaches those.
    template <class T = QQuickItem> T *find(const char *name) const
    {
        return root() ? root()->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    // Pictures that just arrived fade in over 0.2 s; the PNG shows them once they have.
    QImage save(const QString &name) { return OffscreenScene::save(name, 300); }
};

// Where an item lies in window coordinates.
QRectF inWindow(const QQuickItem *item)
{
    // The rectangle starts as the item's own box at (0, 0) and is mapped through its ancestors, so
    // items with different parents can be compared and the result can be used directly as a mouse
    // position.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Every item drawn under `root`, by the visual tree: the delegates a Repeater makes are children of
// its parent item but not QObject children of anything the QML named.
QList<QQuickItem *> itemsUnder(const QQuickItem *root)
{
    // Depth first, with a parent listed before its own children and `root` itself left out. A loop
    // that keeps overwriting its result therefore ends on the last match in this order, while one
    // that returns at once gets the outermost.
    QList<QQuickItem *> items;
    for (QQuickItem *child : root->childItems()) {
        items << child;
        items << itemsUnder(child);
    }
    return items;
}

} // namespace

// Qt Test runs the private slots in order of declaration. A slot ending in `_data` fills the table
// for the test of the same name, which then runs once per row. The fake service lives for the
// whole run, while fonts and pictures are reset between tests by `cleanup`.
class DesignViewsTest : public QObject {
    Q_OBJECT

private slots:
    // Called once, before the first test. If one of its checks fails, the tests after it do not
    // run.
    void initTestCase();
    // Called after each test and after each data row, also when a check failed and left the test
    // early.
    void cleanup();

    void typographyRule_data();
    void typographyRule();
    void buttons();
    void emptyState();
    void emptyStateMessageTakesTheSurroundingFont_data();
    void emptyStateMessageTakesTheSurroundingFont();
    void pageHeading();
    void titleCardBadges_data();
    void titleCardBadges();
    void titleCardFollowsTheBadgeSet();
    void titleCardResume_data();
    void titleCardResume();
    void titleCardHover_data();
    void titleCardHover();
    void titleCardsRightToLeft();
    void artworkFallsBack();
    void artworkPrefersTheSharpPicture_data();
    void artworkPrefersTheSharpPicture();
    void versionList_data();
    void versionList();
    void versionListChips();
    void versionListWidthFollowsItsRows();
    void featureArtwork();
    void glassAndIcons();

private:
    // Builds a record by way of its JSON form, so the tests go through the same parsing as
    // `Title::fromJson`. Poster and backdrop are paths on the fake service, not full addresses.
    Title title(const QString &name, const QString &type, const QString &poster = {}, const QString &backdrop = {},
                const QJsonObject &extra = {}) const;
    // An unset `dubbed` leaves the edition to be worked out from the label; true or false states
    // it outright.
    Variant variant(const QString &id, const QString &quality, const QString &label, std::optional<bool> dubbed,
                    const QString &format = QStringLiteral("mkv")) const;

    // Shared by the tests, so its log of requests grows from one to the next. A test that counts
    // requests has to clear the log first.
    std::unique_ptr<FakeService> m_service;
};

// Sets up what the tests share: the renderer, the trusted certificates, the running service and
// its pictures. The pictures are drawn here and not read from disk, so their sizes are known
// exactly and the size checks further down rest on this table.
void DesignViewsTest::initTestCase()
{
    // Qt Quick accepts the choice of graphics API only before the first window exists, so this has
    // to precede any `Scene`.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    TestCertificates::installTrust();
    m_service = std::make_unique<FakeService>();
    // Listening comes before any use of `url()` or `port()`, which the tests rely on to reach the
    // service.
    QVERIFY(m_service->listen());
    // Both faces have to be registered for real. The typography rows expect the families Estedad
    // and Vazirmatn back from the font system, and overriding the set of names cannot supply a
    // face that is not there.
    QVERIFY(PersianType::registered().size() == 2);

    const struct {
        const char *path;
        QSize size;
        QColor top, bottom;
        const char *caption;
    } art[] = {
        {"/art/dark-poster.jpg", {600, 900}, QColor(40, 70, 120), QColor(10, 15, 30), "NIGHT"},
        {"/art/amber-poster.jpg", {600, 900}, QColor(200, 120, 40), QColor(60, 20, 10), "AMBER"},
        {"/art/green-poster.jpg", {600, 900}, QColor(60, 140, 90), QColor(10, 40, 30), "FIELD"},
        {"/art/red-poster.jpg", {600, 900}, QColor(160, 40, 60), QColor(30, 5, 20), "RED"},
        {"/art/wide-backdrop.jpg", {1920, 1080}, QColor(30, 90, 110), QColor(5, 20, 25), "HORIZON"},
        {"/art/narrow-backdrop.jpg", {1280, 720}, QColor(110, 90, 30), QColor(25, 20, 5), "NARROW"},
    };
    // The pictures are encoded once and answered by path. Later checks follow from their sizes: a
    // 600 × 900 poster brought to a height of 700 is 600 × 700 / 900 = 466.7, hence the 467 × 700
    // they expect.
    for (const auto &a : art)
        serveImage(*m_service, QString::fromLatin1(a.path), encode(drawArtwork(a.size, a.top, a.bottom, QString::fromLatin1(a.caption))));
    // Gives the fallback, placeholder and unavailable cases a definite failure to react to.
    m_service->route("GET", QStringLiteral("/art/missing.jpg"), FakeService::Response::error(404, "not_found"));
}

// Undoes what a test leaves in process-wide state. The font override would otherwise carry over to
// the next test, and a cached picture would show at once where the next test expects a request.
// The badge store is not reset here; the tests that fill it empty it themselves.
void DesignViewsTest::cleanup()
{
    Typography::overrideRegisteredFaces(std::nullopt);
    ArtworkCache::images().clear();
}

// An empty poster or backdrop leaves its key out of the JSON altogether, so the record has no such
// picture instead of one with an empty address.
Title DesignViewsTest::title(const QString &name, const QString &type, const QString &poster, const QString &backdrop,
                             const QJsonObject &extra) const
{
    // `extra` is copied first and the named arguments are written over it, so a `title` or `type`
    // inside `extra` would lose to them.
    QJsonObject o = extra;
    o[QStringLiteral("title")] = name;
    o[QStringLiteral("type")] = type;
    if (!poster.isEmpty())
        o[QStringLiteral("posterUrl")] = m_service->url(poster).toString();
    if (!backdrop.isEmpty())
        o[QStringLiteral("backdropUrl")] = m_service->url(backdrop).toString();
    return Title::fromJson(o);
}

// The provider is the same for each variant, so the tests tell them apart by `id` alone.
Variant DesignViewsTest::variant(const QString &id, const QString &quality, const QString &label,
                                 std::optional<bool> dubbed, const QString &format) const
{
    Variant v;
    v.id = id;
    v.provider = QStringLiteral("p");
    v.quality = quality;
    v.format = format;
    v.label = label;
    v.dubbed = dubbed;
    return v;
}

// ---------------------------------------------------------------------------------------------

void DesignViewsTest::typographyRule_data()
{
    // The names of the faces taken to be registered, as handed to the override; the other two
    // columns hold the families that must come out.
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QString>("headingFamily");
    QTest::addColumn<QString>("bodyFamily");
    // The system family differs from one machine to another, so it is asked for at run time.
    // Passing it through `QFontInfo` gives the family actually used, the same form the test
    // compares against.
    const QString system = QFontInfo(Typography::systemFont(13)).family();
    QTest::newRow("both faces") << QStringList{"Vazirmatn-Regular", "Estedad-SemiBold"} << "Estedad" << "Vazirmatn";
    QTest::newRow("no face") << QStringList{} << system << system;
    // The two roles fall back separately: with only Vazirmatn present the body keeps it and just
    // the heading goes to the system family. The next row is the mirror case.
    QTest::newRow("only the body face") << QStringList{"Vazirmatn-Regular"} << system << "Vazirmatn";
    QTest::newRow("only the heading face") << QStringList{"Estedad-SemiBold"} << "Estedad" << system;
}

// Pretends that only the row's faces are registered, then reads the fonts back from a real heading
// and a real body text.
void DesignViewsTest::typographyRule()
{
    QFETCH(QStringList, registered);
    QFETCH(QString, headingFamily);
    QFETCH(QString, bodyFamily);
    // Has to come before the scene is loaded, because the font bindings in the QML are evaluated
    // while it is being built.
    Typography::overrideRegisteredFaces(QSet<QString>(registered.begin(), registered.end()));

    Scene scene({420, 160});
    QVERIFY(scene.load(R"(
    Column {
        anchors.centerIn: parent
        spacing: 10
        PageHeading { objectName: "heading"; title: "فیلم‌ها و سریال‌ها" }
        Text { objectName: "body"; text: "متن بدنه با فونت وزیر"; font: Design.bodyFont(15); color: "white" }
    })"));
    auto *heading = scene.find("heading");
    auto *body = scene.find("body");
    QVERIFY(heading && body);
    // Read through the property system, because the test knows the heading only as a plain
    // `QQuickItem`.
    const QFont headingFont = heading->property("font").value<QFont>();
    const QFont bodyFont = body->property("font").value<QFont>();
    // The same sizes whichever face serves them; the fallback heading stays semibold.
    QCOMPARE(headingFont.pixelSize(), 31);
    // 15 is the size passed to `Design.bodyFont` in the fragment, while the heading's 31 is the
    // component's own.
    QCOMPARE(bodyFont.pixelSize(), 15);
    // `QFontInfo` reports the family that was matched. `QFont::family()` would only repeat the one
    // asked for and would pass even if the face could not be used.
    QCOMPARE(QFontInfo(headingFont).family(), headingFamily);
    QCOMPARE(QFontInfo(bodyFont).family(), bodyFamily);
    QCOMPARE(headingFont.weight(), QFont::DemiBold);
    QCOMPARE(bodyFont.weight(), QFont::Normal);
    // Puts the row's tag in the file name so the rows do not overwrite one another: "both faces"
    // becomes `typography-both-faces`.
    scene.save(QStringLiteral("typography-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-')));
}

// Covers look, order of symbol and label, and clicks for both button kinds, in a right-to-left
// window. The filled button's clicks are counted in `retries` on the fragment's root, which shows
// that the handler written in QML ran.
void DesignViewsTest::buttons()
{
    Scene scene({520, 140});
    QVERIFY(scene.load(R"(
    property int retries: 0
    Row {
        anchors.centerIn: parent
        spacing: 12
        SurfaceButton { objectName: "filled"; filled: true; text: "پخش"; symbol: "play.fill"; onClicked: root.retries++ }
        SurfaceButton { objectName: "plain"; text: "فهرست تماشا" }
        SurfaceButton { objectName: "disabled"; text: "غیرفعال"; enabled: false }
        RoundButton { objectName: "round"; size: 40; symbol: "bookmark"; text: "ذخیره" }
        RoundButton { objectName: "roundOff"; size: 40; symbol: "chevron.backward"; enabled: false }
    })"));
    auto *filled = scene.find("filled");
    auto *plain = scene.find("plain");
    auto *disabled = scene.find("disabled");
    auto *round = scene.find("round");
    auto *roundOff = scene.find("roundOff");
    QVERIFY(filled && plain && disabled && round && roundOff);

    QCOMPARE(filled->height(), 38.0);
    QCOMPARE(filled->opacity(), 1.0);
    // 0.62 serves as the dimmed opacity for disabled and for pressed alike; the press further down
    // waits for the same number.
    QCOMPARE(disabled->opacity(), 0.62);
    // A filled button shows no border; a plain one a faint white one.
    auto border = [](QQuickItem *button) {
        // The border is a grouped property: the background item hands out an object and the colour
        // sits on that, hence the two steps.
        auto *background = button->property("background").value<QQuickItem *>();
        return background->property("border").value<QObject *>()->property("color").value<QColor>();
    };
    QCOMPARE(border(filled).alpha(), 0);
    QVERIFY(border(plain).alpha() > 0);
    // A round button looks the same disabled.
    QCOMPARE(roundOff->opacity(), round->opacity());
    // The symbol leads the label: right of the text in the right-to-left window.
    QQuickItem *symbol = nullptr, *label = nullptr;
    // The parts inside the button have no names the test could look up, so they are recognised by
    // what they show: the symbol by its `name`, the label by its text.
    for (auto *item : itemsUnder(filled)) {
        if (item->property("name").toString() == QStringLiteral("play.fill"))
            symbol = item;
        if (item->property("text").toString() == QStringLiteral("پخش") && item != filled)
            label = item;
    }
    QVERIFY(symbol && label);
    // Compares edges, not centres, so an overlap of the two fails as well.
    QVERIFY2(inWindow(symbol).left() >= inWindow(label).right(), "the symbol trails the label");

    // Pressing dims like disabling; the click reaches the action.
    const QPoint centre = inWindow(filled).center().toPoint();
    // Press and release are sent separately so that the pressed state can be observed.
    // `QTRY_COMPARE` keeps the event loop turning until the opacity arrives, which also allows for
    // a change that takes time.
    QTest::mousePress(&scene.window(), Qt::LeftButton, {}, centre);
    QTRY_COMPARE(filled->opacity(), 0.62);
    QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, centre);
    QTRY_COMPARE(filled->opacity(), 1.0);
    // Two steps up from the button: its parent is the Row, and the Row's parent is the root that
    // declares `retries`.
    QCOMPARE(scene.find<QQuickItem>("filled")->parentItem()->parentItem()->property("retries").toInt(), 1);

    // Only the disc of a round button takes clicks: its square corner does not.
    QSignalSpy clicks(round, SIGNAL(clicked()));
    // The button is 40 wide, so its disc has a radius of 20 around (20, 20). The point (2, 2) lies
    // 18 off on both axes, about 25.5 from the centre, and so is outside the disc though inside
    // the item's square.
    const QRectF r = inWindow(round);
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, (r.topLeft() + QPointF(2, 2)).toPoint());
    QCOMPARE(clicks.count(), 0);
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, r.center().toPoint());
    QCOMPARE(clicks.count(), 1);
    scene.save(QStringLiteral("buttons"));
}

// Sets the smallest form of the block against the fullest, then clicks the retry button and checks
// that its signal reaches the QML handler.
void DesignViewsTest::emptyState()
{
    Scene scene({560, 640});
    QVERIFY(scene.load(R"(
    property int retries: 0
    Column {
        anchors.fill: parent
        EmptyState { objectName: "bare"; width: parent.width; icon: "bookmark"; title: "هنوز عنوانی نیست" }
        EmptyState {
            objectName: "full"; width: parent.width
            icon: "wifi.exclamationmark"; title: "فهرست دریافت نشد"
            message: "اتصال اینترنت را بررسی کنید و بعد دوباره امتحان کنید؛ این پیام برای آزمودن شکستن سطرها بلند است."
            hasRetry: true
            onRetry: root.retries++
        }
    })"));
    auto *bare = scene.find("bare");
    auto *full = scene.find("full");
    QVERIFY(bare && full);
    // Tile and title only, still at least 250 points high.
    QCOMPARE(bare->implicitHeight(), 250.0);
    // Only a lower bound here, because the height of the full block depends on how the message
    // wraps and on the font's metrics.
    QVERIFY(full->implicitHeight() >= 250.0);

    // The button has no name to search for, so it is found by base class; `inherits` also accepts
    // types derived from it.
    QQuickItem *retry = nullptr;
    for (auto *item : itemsUnder(full))
        if (item->inherits("QQuickAbstractButton"))
            retry = item;
    QVERIFY(retry && retry->isVisible());
    // Short titles stay on one line and a long message wraps to the block's width, not word by word.
    auto textItem = [](QQuickItem *block, const QString &text) -> QQuickItem * {
        // Matches the complete text, so the item it returns is the one showing exactly that
        // string; the first hit in tree order wins.
        for (auto *item : itemsUnder(block))
            if (item->property("text").toString() == text)
                return item;
        return nullptr;
    };
    QCOMPARE(textItem(bare, QStringLiteral("هنوز عنوانی نیست"))->property("lineCount").toInt(), 1);
    QCOMPARE(textItem(full, QStringLiteral("فهرست دریافت نشد"))->property("lineCount").toInt(), 1);
    auto *message = textItem(full, full->property("message").toString());
    // Together with the width check this rules out a column that has collapsed to its narrowest
    // word: the message may take up to three lines but has to be wider than 300 of the scene's
    // 560.
    QVERIFY(message->property("lineCount").toInt() <= 3);
    QVERIFY(message->width() > 300);
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, inWindow(retry).center().toPoint());
    // `bare` sits in the Column just as `full` does, so two steps up from it lead to the same root
    // and its counter.
    QTRY_COMPARE(scene.find<QQuickItem>("bare")->parentItem()->parentItem()->property("retries").toInt(), 1);
    scene.save(QStringLiteral("empty-state"));
}

void DesignViewsTest::emptyStateMessageTakesTheSurroundingFont_data()
{
    // This column holds a piece of QML source, not a value. It is pasted in as the right-hand side
    // of a `font:` binding, so whatever a row holds must be a valid expression there.
    QTest::addColumn<QByteArray>("surrounding");
    QTest::addColumn<int>("pixelSize");
    QTest::newRow("the window's body face") << QByteArray("Design.bodyFont(14)") << 14;
    QTest::newRow("another size") << QByteArray("Design.bodyFont(17)") << 17;
}

// The message should take its font from the control around it and not choose one itself. The
// template label beside it inherits from the same control and serves as the reference.
void DesignViewsTest::emptyStateMessageTakesTheSurroundingFont()
{
    QFETCH(QByteArray, surrounding);
    QFETCH(int, pixelSize);
    Scene scene({560, 420});
    // The fragment is three byte strings joined together; for the second row the middle one makes
    // the line `font: Design.bodyFont(17)`.
    QVERIFY(scene.load(R"(
    T.Control {
        anchors.fill: parent
        font: )" + surrounding + R"(
        contentItem: Column {
            T.Label { objectName: "page"; width: parent.width; text: "متن صفحه در همان قلم"; color: "white" }
            EmptyState {
                objectName: "state"; width: parent.width
                icon: "wifi.exclamationmark"; title: "فهرست دریافت نشد"
                message: "اتصال اینترنت را بررسی کنید."
            }
        }
    })"));
    auto *state = scene.find("state");
    auto *page = scene.find("page");
    QVERIFY(state && page);
    QQuickItem *message = nullptr;
    // The message is known only by its text, which is compared with the block's own `message`
    // property, so rewording the fragment does not break the search.
    for (auto *item : itemsUnder(state))
        if (item->property("text").toString() == state->property("message").toString())
            message = item;
    QVERIFY(message);
    const QFont messageFont = message->property("font").value<QFont>();
    const QFont pageFont = page->property("font").value<QFont>();
    QCOMPARE(messageFont.pixelSize(), pixelSize);
    // Compared with the neighbouring label and not with a fixed family, so the check holds
    // whichever face the body font resolves to.
    QCOMPARE(QFontInfo(messageFont).family(), QFontInfo(pageFont).family());
    QCOMPARE(messageFont.weight(), pageFont.weight());
    scene.save(QStringLiteral("empty-state-font-%1").arg(pixelSize));
}

void DesignViewsTest::pageHeading()
{
    Scene scene({420, 90});
    // `Accessible` is an attached property that C++ cannot read by a plain property lookup on the
    // item. The fragment therefore turns the role into a boolean on the root, which is the
    // heading's parent.
    QVERIFY(scene.load(R"(
    readonly property bool isHeader: heading.Accessible.role === Accessible.Heading
    PageHeading { id: heading; objectName: "heading"; anchors.left: parent.left; anchors.leftMargin: 28; anchors.verticalCenter: parent.verticalCenter; title: "فهرست تماشا" })"));
    auto *heading = scene.find("heading");
    QVERIFY(heading);
    QVERIFY(heading->parentItem()->property("isHeader").toBool());
    QCOMPARE(heading->property("font").value<QFont>().pixelSize(), 31);
    // Placed at the leading edge, which is the right one.
    QCOMPARE(inWindow(heading).right(), 420.0 - 28);
    scene.save(QStringLiteral("page-heading"));
}

// ---------------------------------------------------------------------------------------------
// Title card

void DesignViewsTest::titleCardBadges_data()
{
    // The expected badges come from kind, dubbing and the badge set together. A series in the set
    // shows the new-episode badge even when dubbed, so that one ranks first; a film in the same
    // set ignores it and shows the dubbed badge.
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("dubbed");
    QTest::addColumn<bool>("inBadgeSet");
    // Held as a JSON value because a rating may come as a number, as text with Persian digits or
    // as nothing usable. The text "۷.۱" has to read "7.1", and both null and an empty string have
    // to give no rating text.
    QTest::addColumn<QJsonValue>("rating");
    QTest::addColumn<QString>("stateBadge");
    QTest::addColumn<QString>("ratingText");
    const QString newEpisode = QStringLiteral("قسمت جدید");
    const QString dubbed = QStringLiteral("دوبله");
    QTest::newRow("series in the set, dubbed") << "series" << true << true << QJsonValue(8.4) << newEpisode << "8.4";
    QTest::newRow("film in the set, dubbed") << "movie" << true << true << QJsonValue("۷.۱") << dubbed << "7.1";
    QTest::newRow("film in the set") << "movie" << false << true << QJsonValue() << QString() << QString();
    QTest::newRow("series not in the set") << "series" << false << false << QJsonValue("") << QString() << QString();
}

// Runs one card through a row of the table and reads the two computed texts from it, without
// looking at the drawn badges.
void DesignViewsTest::titleCardBadges()
{
    QFETCH(QString, type);
    QFETCH(bool, dubbed);
    QFETCH(bool, inBadgeSet);
    QFETCH(QJsonValue, rating);
    QFETCH(QString, stateBadge);
    QFETCH(QString, ratingText);

    QJsonObject extra{{"dubbed", dubbed}};
    // A null rating means the key is left out of the record, while the empty string of the last
    // row does go in. The two cases reach the parser differently and must end in the same empty
    // label.
    if (!rating.isNull())
        extra[QStringLiteral("rating")] = rating;
    const Title t = title(QStringLiteral("تست"), type, QStringLiteral("/art/dark-poster.jpg"), {}, extra);
    Scene scene({240, 380});
    QVERIFY(scene.load(R"(
    TitleCard { objectName: "card"; x: 20; y: 20; width: 180; title: root.t })",
                       {{"t", QVariant::fromValue(t)}}));
    auto *card = scene.find("card");
    QVERIFY(card);
    // Filled only after the card exists, so the card has to pick up a change and not just read the
    // set when it is created. The extra id `other` shows that the card tests for membership, not
    // for a set with one entry.
    EpisodeBadgeStore::shared().setIds(inBadgeSet ? QSet<QString>{t.id(), QStringLiteral("other")} : QSet<QString>{});
    QCOMPARE(card->property("stateBadge").toString(), stateBadge);
    QCOMPARE(card->property("ratingText").toString(), ratingText);
    // The store is shared by the whole process; ids left in it could reach the cards of later
    // tests.
    EpisodeBadgeStore::shared().setIds({});
}

// Follows one series and one film through a run of changes to the set and counts the signals, so
// that needless updates are caught as well as missing ones.
void DesignViewsTest::titleCardFollowsTheBadgeSet()
{
    const Title series = title(QStringLiteral("سریال"), QStringLiteral("series"), QStringLiteral("/art/dark-poster.jpg"));
    const Title film = title(QStringLiteral("فیلم"), QStringLiteral("movie"), QStringLiteral("/art/red-poster.jpg"));
    Scene scene({420, 380});
    QVERIFY(scene.load(R"(
    Row {
        x: 20; y: 20; spacing: 20
        TitleCard { objectName: "series"; width: 180; title: root.series }
        TitleCard { objectName: "film"; width: 180; title: root.film }
    })",
                       {{"series", QVariant::fromValue(series)}, {"film", QVariant::fromValue(film)}}));
    auto *seriesCard = scene.find("series");
    auto *filmCard = scene.find("film");
    QVERIFY(seriesCard && filmCard);
    // The spies are in place before the first change, so the counts below are totals from here on:
    // the series goes from 1 to 2 and the film stays at 0.
    QSignalSpy seriesChanges(seriesCard, SIGNAL(newEpisodeChanged()));
    QSignalSpy filmChanges(filmCard, SIGNAL(newEpisodeChanged()));
    QSignalSpy storeChanges(&EpisodeBadgeStore::shared(), &EpisodeBadgeStore::idsChanged);

    // Both ids go in together, so the film's silence comes from its kind and not from its absence.
    EpisodeBadgeStore::shared().setIds({series.id(), film.id()});
    QCOMPARE(seriesCard->property("stateBadge").toString(), QStringLiteral("قسمت جدید"));
    QCOMPARE(filmCard->property("stateBadge").toString(), QString());
    QCOMPARE(seriesChanges.count(), 1);
    // A film never reads the set.
    QCOMPARE(filmChanges.count(), 0);
    // An identical set changes nothing.
    EpisodeBadgeStore::shared().setIds({film.id(), series.id()});
    // The same two ids in another order make an equal set, so neither the store nor the card may
    // signal a second time.
    QCOMPARE(storeChanges.count(), 1);
    QCOMPARE(seriesChanges.count(), 1);
    scene.save(QStringLiteral("title-card-new-episode"));
    // Taking the series out while the film stays is a real change: the badge goes away and the
    // second signal arrives.
    EpisodeBadgeStore::shared().setIds({film.id()});
    QCOMPARE(seriesCard->property("stateBadge").toString(), QString());
    QCOMPARE(seriesChanges.count(), 2);
    EpisodeBadgeStore::shared().setIds({});
}

void DesignViewsTest::titleCardResume_data()
{
    // Position and duration are in the same unit, so the fraction is their quotient: 1800 / 3600 =
    // 0.5. A duration of 0 must give 0 and not a division by zero, and 4000 / 3600, about 1.11,
    // must be held at 1.
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("fraction");
    QTest::newRow("half way") << 1800.0 << 3600.0 << 0.5;
    QTest::newRow("no duration") << 120.0 << 0.0 << 0.0;
    QTest::newRow("past the end") << 4000.0 << 3600.0 << 1.0;
}

// The record goes into the card twice, as the title and as the resume entry, because the card
// takes the two separately.
void DesignViewsTest::titleCardResume()
{
    QFETCH(double, position);
    QFETCH(double, duration);
    QFETCH(double, fraction);
    Resume resume;
    resume.title = title(QStringLiteral("Dark"), QStringLiteral("series"), QStringLiteral("/art/dark-poster.jpg"), {},
                         {{"dubbed", true}});
    resume.position = position;
    resume.duration = duration;
    Scene scene({240, 380});
    QVERIFY(scene.load(R"(
    TitleCard { objectName: "card"; x: 20; y: 20; width: 180; title: root.r.title; resume: root.r })",
                       {{"r", QVariant::fromValue(resume)}}));
    auto *card = scene.find("card");
    QVERIFY(card);
    QCOMPARE(card->property("resumeFraction").toDouble(), fraction);
    // The play disc shows without hovering, and the state badge clears the bar.
    QVERIFY(card->property("discShown").toBool());
    // The marks U+2068 and U+2069 isolate the time, so its digits and colons keep their own order
    // inside the right-to-left caption. They are part of the text, and the comparison is exact, so
    // the card's caption has to contain them too.
    const QString watched = QStringLiteral("تماشا شده · ") + QChar(0x2068) + timeLabel(position) + QChar(0x2069);
    bool captionFound = false;
    for (auto *item : itemsUnder(card))
        if (item->property("text").toString() == watched)
            captionFound = true;
    QVERIFY(captionFound);
}

void DesignViewsTest::titleCardHover_data()
{
    QTest::addColumn<bool>("reduceMotion");
    QTest::newRow("animated") << false;
    QTest::newRow("reduce motion") << true;
}

// Runs the same pointer movement with and without animation. The resting values are checked first,
// so that the later ones prove a change.
void DesignViewsTest::titleCardHover()
{
    QFETCH(bool, reduceMotion);
    const Title t = title(QStringLiteral("Heat"), QStringLiteral("movie"), QStringLiteral("/art/red-poster.jpg"));
    Scene scene({240, 380});
    // The flag is set on the shared `Design` object while the scene completes, so it already holds
    // when the pointer moves.
    QVERIFY(scene.load(R"(
    Component.onCompleted: Design.reduceMotion = root.reduce
    TitleCard { objectName: "card"; x: 20; y: 20; width: 180; title: root.t })",
                       {{"t", QVariant::fromValue(t)}, {"reduce", reduceMotion}}));
    auto *card = scene.find("card");
    QVERIFY(card);
    QQuickItem *disc = nullptr;
    QQuickItem *ring = nullptr;
    // Disc and ring carry no names and are picked out by shape: the disc is the 34 × 34 rectangle,
    // the ring the one with a transparent fill and the card's full width of 180. Changing either
    // size in the component means changing it here as well.
    for (auto *item : itemsUnder(card)) {
        if (item->width() == 34 && item->height() == 34 && item->inherits("QQuickRectangle"))
            disc = item;
        if (item->inherits("QQuickRectangle") && item->property("color").value<QColor>().alpha() == 0
            && item->width() == 180)
            ring = item;
    }
    QVERIFY(disc && ring);
    // Reads the colour afresh at each call, so the retrying checks below follow the animation as
    // it runs.
    auto ringAlpha = [ring] {
        return ring->property("border").value<QObject *>()->property("color").value<QColor>().alphaF();
    };
    QCOMPARE(disc->opacity(), 0.0);
    // Compared within a margin, because a colour channel is kept in rounded form and need not give
    // back exactly 0.12.
    QVERIFY(qAbs(ringAlpha() - 0.12) < 0.005);

    // The pointer enters from outside the card (an earlier window may have left it on the same spot).
    QTest::mouseMove(&scene.window(), QPoint(4, 4));
    QTest::mouseMove(&scene.window(), inWindow(card).center().toPoint());
    // Hovering is awaited first, so that the opacity read next belongs to the hovered state.
    QTRY_VERIFY(card->property("hovered").toBool());
    if (reduceMotion) {
        // Both change at once.
        QCOMPARE(disc->opacity(), 1.0);
        QVERIFY(qAbs(ringAlpha() - 0.45) < 0.01);
    } else {
        // Read directly after the hover is noticed, when a fade cannot have finished yet; a disc
        // that jumped straight to 1 would fail here.
        QVERIFY(disc->opacity() < 1.0);
        QTRY_COMPARE(disc->opacity(), 1.0);
        QTRY_VERIFY(qAbs(ringAlpha() - 0.45) < 0.01);
        scene.save(QStringLiteral("title-card-hover"));
    }
    scene.engine().singletonInstance<Design *>(qmlTypeId("Mirvelta.Design", 1, 0, "Design"))->setReduceMotion(false);
}

// Draws portrait and landscape cards side by side and checks where their parts lie. `newEpisode`
// is set by hand on two cards, so the badge store plays no part here.
void DesignViewsTest::titleCardsRightToLeft()
{
    Resume resume;
    resume.title = title(QStringLiteral("سریال تاریک"), QStringLiteral("series"), QStringLiteral("/art/dark-poster.jpg"),
                         QStringLiteral("/art/wide-backdrop.jpg"), {{"year", "۱۴۰۲"}, {"rating", 8.6}});
    resume.position = 1234;
    resume.duration = 3000;
    const QVariantMap data{
        {"series", QVariant::fromValue(title(QStringLiteral("شب‌های روشن"), QStringLiteral("series"),
                                             QStringLiteral("/art/dark-poster.jpg"), {},
                                             {{"year", "2021"}, {"rating", "۸.۴"}, {"dubbed", true}}))},
        {"film", QVariant::fromValue(title(QStringLiteral("درباره الی"), QStringLiteral("movie"),
                                           QStringLiteral("/art/amber-poster.jpg"), {},
                                           {{"year", "2009"}, {"rating", 7.9}, {"dubbed", true}}))},
        {"latin", QVariant::fromValue(title(QStringLiteral("The Long Way Home Across Every Mountain"),
                                            QStringLiteral("movie"), QStringLiteral("/art/green-poster.jpg"), {},
                                            {{"year", "2019"}}))},
        {"broken", QVariant::fromValue(title(QStringLiteral("بدون پوستر"), QStringLiteral("series"),
                                             QStringLiteral("/art/missing.jpg"), {}, {{"year", "2020"}}))},
        {"resume", QVariant::fromValue(resume)},
        {"landscapeNoBackdrop", QVariant::fromValue(title(QStringLiteral("فقط پوستر"), QStringLiteral("movie"),
                                                          QStringLiteral("/art/red-poster.jpg"), {}, {{"year", "2018"}}))},
    };
    Scene scene({1000, 720});
    QVERIFY(scene.load(R"(
    Column {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 24
        Row {
            spacing: 14
            TitleCard { objectName: "series"; width: 150; title: root.series; newEpisode: true }
            TitleCard { objectName: "film"; width: 150; title: root.film; newEpisode: true }
            TitleCard { objectName: "latin"; width: 150; title: root.latin }
            TitleCard { objectName: "broken"; width: 150; title: root.broken }
        }
        Row {
            spacing: 14
            TitleCard { objectName: "resume"; width: 300; landscape: true; title: root.resume.title; resume: root.resume }
            TitleCard { objectName: "landscapeNoBackdrop"; width: 300; landscape: true; title: root.landscapeNoBackdrop }
        }
    })",
                       data));
    auto *series = scene.find("series");
    auto *resumeCard = scene.find("resume");
    auto *noBackdrop = scene.find("landscapeNoBackdrop");
    QVERIFY(series && resumeCard && noBackdrop);

    // The pictures arrive over the network; the broken one keeps its placeholder.
    auto pictureOf = [](QQuickItem *card) -> QQuickItem * {
        // The artwork item is known by having both a `hasPicture` and a `symbol` property. Tree
        // order puts the outermost such item first, and that is the one returned.
        for (auto *item : itemsUnder(card))
            if (item->metaObject()->indexOfProperty("hasPicture") >= 0 && item->metaObject()->indexOfProperty("symbol") >= 0)
                return item;
        return nullptr;
    };
    // Waits for the pictures one after another, up to ten seconds each, and a failure reports the
    // name of the card that stayed empty.
    for (const char *name : {"series", "film", "latin", "resume", "landscapeNoBackdrop"})
        QTRY_VERIFY2_WITH_TIMEOUT(pictureOf(scene.find(name))->property("hasPicture").toBool(), name, 10000);
    QVERIFY(!pictureOf(scene.find("broken"))->property("hasPicture").toBool());

    // Leading is the right edge: the rating badge sits top right, the state badge bottom right.
    QQuickItem *ratingBadge = nullptr;
    QQuickItem *stateBadge = nullptr;
    // The search finds the text inside a badge, and its parent is the badge's frame; the frame is
    // what keeps the distance to the card's edge.
    for (auto *item : itemsUnder(series)) {
        const QString text = item->property("text").toString();
        if (text.startsWith(QStringLiteral("★ ")))
            ratingBadge = item->parentItem();
        if (text == QStringLiteral("قسمت جدید"))
            stateBadge = item->parentItem();
    }
    QVERIFY(ratingBadge && stateBadge);
    const QRectF cardRect = inWindow(series);
    // 6 is the gap between badge and edge. The rating is measured against the card itself, while
    // the lower edge of the state badge is measured against the picture.
    QCOMPARE(inWindow(ratingBadge).right(), cardRect.right() - 6);
    QCOMPARE(inWindow(ratingBadge).top(), cardRect.top() + 6);
    QCOMPARE(inWindow(stateBadge).right(), cardRect.right() - 6);
    QCOMPARE(inWindow(stateBadge).bottom(), inWindow(pictureOf(series)).bottom() - 6);
    // With a resume entry the badge clears the bar, and the bar fills from the right.
    QQuickItem *strip = nullptr;
    // Matched by its C++ class name, namespace included, so renaming or moving that class breaks
    // this search without a compile error.
    for (auto *item : itemsUnder(resumeCard))
        if (item->inherits("mirvelta::ProgressStrip"))
            strip = item;
    QVERIFY(strip && strip->isVisible());
    QVERIFY(strip->property("fromRight").toBool());
    // The same division as in the component, 1234 / 3000, about 0.41, so the two doubles can be
    // compared directly.
    QCOMPARE(strip->property("fraction").toDouble(), 1234.0 / 3000.0);
    QCOMPARE(inWindow(strip).bottom(), inWindow(pictureOf(resumeCard)).bottom());

    // A landscape card without a backdrop keeps its 16:9 shape and shows the poster.
    auto *art = pictureOf(noBackdrop);
    // 300 × 9 / 16 = 168.75, so the height follows from the width alone and not from the 2:3 shape
    // of the poster shown in it.
    QCOMPARE(art->height(), 300 * 9.0 / 16.0);
    // 467 × 700 is the poster's proportion, which shows that the poster was loaded; this record
    // has no backdrop.
    QCOMPARE(art->property("pictureSize").toSize(), QSize(467, 700));

    scene.save(QStringLiteral("title-cards"));
}

// One frame starts with an address that answers 404 and has a second one to turn to, and the other
// frame has no address. The request log shows what was asked for.
void DesignViewsTest::artworkFallsBack()
{
    // Earlier tests used the same service, and their requests would spoil the counts below.
    m_service->clearRequests();
    // The record's own URL fails; its fallback (a fast candidate after it) fills the frame.
    Scene scene({260, 200});
    QVERIFY(scene.load(R"(
    Row {
        anchors.centerIn: parent
        spacing: 10
        Artwork { objectName: "falls"; width: 100; height: 150; radius: 9; symbol: "film"; url: root.bad; fallback: root.good }
        Artwork { objectName: "none"; width: 100; height: 150; radius: 9; symbol: "tv" }
    })",
                       {{"bad", m_service->url(QStringLiteral("/art/missing.jpg"))},
                        {"good", m_service->url(QStringLiteral("/art/green-poster.jpg"))}}));
    auto *falls = scene.find("falls");
    auto *none = scene.find("none");
    QVERIFY(falls && none);
    QTRY_VERIFY_WITH_TIMEOUT(falls->property("hasPicture").toBool(), 10000);
    QCOMPARE(falls->property("pictureSize").toSize(), QSize(467, 700));
    // Exactly one request for the failing address: it is neither repeated nor passed over in
    // favour of the fallback.
    QCOMPARE(m_service->count("GET", QStringLiteral("/art/missing.jpg")), 1);
    // Nothing to load: the placeholder stays and the two requests are the other view's.
    QVERIFY(!none->property("hasPicture").toBool());
    // One request for the failing address and one for the fallback make two, which leaves none for
    // the empty frame.
    QCOMPARE(m_service->requests().size(), 2);
    scene.save(QStringLiteral("artwork-fallback"));
}

// In both rows the plain picture is cached; the rows differ in whether the sharp one is cached
// too.
void DesignViewsTest::artworkPrefersTheSharpPicture_data()
{
    QTest::addColumn<bool>("sharpCached");
    QTest::newRow("sharp picture cached") << true;
    QTest::newRow("plain picture cached") << false;
}

// The view is given the address of a reduced picture, `still-300x450.jpg`, and is expected to
// prefer the one without the size suffix, `still.jpg`. Sizes tell them apart: 300 × 450 for the
// reduced one, 467 × 700 for the sharp one.
void DesignViewsTest::artworkPrefersTheSharpPicture()
{
    QFETCH(bool, sharpCached);
    // Outside hosts reach the fake service through loopback sessions.
    LoopbackManager sessions(m_service->port());
    ArtworkCache::useSessions(&sessions, &sessions);
    // The cache is left holding pointers to a local object. Locals are destroyed in reverse order,
    // so the scene goes first, then this guard takes the pointers back, and only then does
    // `sessions` end. The guard also runs when a check leaves the test early.
    const auto restore = qScopeGuard([] { ArtworkCache::useSessions(nullptr, nullptr); });
    const QString upload = QStringLiteral("https://films-a.mirvelta.invalid/wp-content/uploads/2024/");
    const QUrl plain(upload + "still-300x450.jpg");
    const QUrl sharp(upload + "still.jpg");
    // Only the sharp picture is given a route in this test; the plain one is supplied through the
    // cache.
    serveImage(*m_service, QStringLiteral("/wp-content/uploads/2024/still.jpg"),
               encode(drawArtwork({600, 900}, QColor(60, 140, 90), QColor(10, 40, 30), QStringLiteral("SHARP"))));
    m_service->clearRequests();
    // Both are put straight into the cache at the sizes they would have there. The keys are made
    // with the same 700 the view uses, or the view would not find them.
    const QImage cachedPlain = drawArtwork({300, 450}, QColor(160, 40, 60), QColor(30, 5, 20), QStringLiteral("PLAIN"));
    const QImage cachedSharp = drawArtwork({467, 700}, QColor(40, 70, 120), QColor(10, 15, 30), QStringLiteral("SHARP"));
    if (sharpCached)
        ArtworkCache::images().insert(ArtworkCache::cacheKey(700, sharp), cachedSharp);
    ArtworkCache::images().insert(ArtworkCache::cacheKey(700, plain), cachedPlain);

    Scene scene({200, 200});
    QVERIFY(scene.load(R"(
    Artwork { objectName: "art"; x: 25; y: 10; width: 120; height: 180; symbol: "film"; url: root.url })",
                       {{"url", plain}}));
    auto *art = scene.find("art");
    QVERIFY(art);
    QObject *loader = nullptr;
    // The loader is a direct QObject child of the view and not a visual item, so `itemsUnder`
    // would not list it.
    for (QObject *child : art->findChildren<QObject *>(Qt::FindDirectChildrenOnly))
        if (child->inherits("mirvelta::ArtworkLoader"))
            loader = child;
    // Nothing has waited on the event loop between loading the scene and the checks that follow,
    // so a picture present now came from the cache and not from the network.
    QVERIFY(loader);
    // Whatever is cached shows at once, without a fade.
    QVERIFY(art->property("hasPicture").toBool());
    QVERIFY(!loader->property("animated").toBool());
    if (sharpCached) {
        QCOMPARE(art->property("pictureSize").toSize(), QSize(467, 700));
        // Gives a request that should not happen time to show up; without the pause a count of 0
        // would prove little.
        QTest::qWait(100);
        QCOMPARE(m_service->requests().size(), 0);
    } else {
        QCOMPARE(art->property("pictureSize").toSize(), QSize(300, 450));
        // The sharp rendition is still loaded and replaces it with a fade.
        QTRY_COMPARE(art->property("pictureSize").toSize(), QSize(467, 700));
        QVERIFY(loader->property("animated").toBool());
        QCOMPARE(m_service->count("GET", QStringLiteral("/wp-content/uploads/2024/still.jpg")), 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Version list

void DesignViewsTest::versionList_data()
{
    // none
    QTest::addColumn<QStringList>("editions"); // per option: o or d
    // The ids are `v` plus the position in `editions`, so "o, d, o" gives v0 and v2 as originals
    // and v1 as the dubbed one.
    QTest::addColumn<QString>("selectedID");
    QTest::addColumn<bool>("chips");
    // The note stands in for the chips when there is only the dubbed edition; with originals only,
    // neither appears.
    QTest::addColumn<bool>("dubbedNote");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("checked");
    QTest::newRow("no options") << QStringList{} << QString() << false << false << QStringList{} << QString();
    QTest::newRow("only dubbed") << QStringList{"d", "d"} << QString() << false << true << QStringList{"v0", "v1"} << QString();
    QTest::newRow("only original") << QStringList{"o", "o"} << "v1" << false << false << QStringList{"v0", "v1"} << "v1";
    // With both editions present and nothing selected the list opens on the originals, v0 and v2.
    QTest::newRow("both, nothing selected") << QStringList{"o", "d", "o"} << QString() << true << false
                                           << QStringList{"v0", "v2"} << QString();
    // A selected version decides which edition opens: v1 is dubbed, so only it is listed, and it
    // is checked.
    QTest::newRow("both, dubbed selected") << QStringList{"o", "d", "o"} << "v1" << true << false << QStringList{"v1"} << "v1";
    // An id that matches no version counts as no selection. The originals are shown, here v1 since
    // the dubbed one comes first, and no row is checked.
    QTest::newRow("selection matching nothing") << QStringList{"d", "o"} << "zz" << true << false << QStringList{"v1"}
                                               << QString();
}

// Builds the options from the row's letters, then compares the list's model first and the visible
// items after it.
void DesignViewsTest::versionList()
{
    QFETCH(QStringList, editions);
    QFETCH(QString, selectedID);
    QFETCH(bool, chips);
    QFETCH(bool, dubbedNote);
    QFETCH(QStringList, rows);
    QFETCH(QString, checked);
    QVariantList options;
    // The edition is always stated, true for `d` and false otherwise, so the neutral label has no
    // say in it. Qualities alternate: 1080p at even positions, 720p at odd ones.
    for (int i = 0; i < editions.size(); ++i)
        options << QVariant::fromValue(variant(QStringLiteral("v%1").arg(i), i % 2 ? QStringLiteral("720p") : QStringLiteral("1080p"),
                                               QStringLiteral("Film.2020.WEB-DL.x264"), editions[i] == "d"));
    Scene scene({420, 320});
    QVERIFY(scene.load(R"(
    VersionList { objectName: "list"; x: 20; y: 20; width: 380; options: root.options; selectedID: root.selected })",
                       {{"options", options}, {"selected", selectedID}}));
    auto *list = scene.find("list");
    QVERIFY(list);
    // Two editions are what calls for the chips, so their number stands in for the chips being
    // shown.
    QCOMPARE(list->property("editions").toStringList().size() == 2, chips);
    QStringList shown;
    for (const QVariant &v : list->property("rows").toList())
        shown << v.value<Variant>().id;
    QCOMPARE(shown, rows);
    bool noteVisible = false;
    QString check;
    // The note and the dubbed chip carry the same word. The note is told apart by being a direct
    // child of the list, which the chip's text is not.
    for (auto *item : itemsUnder(list)) {
        if (item->property("text").toString() == QStringLiteral("دوبله") && item->isVisible()
            && item->parentItem() == list)
            noteVisible = true;
        // Hidden marks are passed over, so `check` stays empty when no row is selected. From a
        // visible mark, three steps up lead to the row, whose `modelData` is the version.
        if (item->property("name").toString() == QStringLiteral("checkmark") && item->isVisible())
            check = item->parentItem()->parentItem()->parentItem()->property("modelData").value<Variant>().id;
    }
    QCOMPARE(noteVisible, dubbedNote);
    QCOMPARE(check, checked);
}

// Walks through the list as a user would: checks the layout, switches the edition, picks a row and
// then takes the dubbed versions away. The steps build on each other, so their order matters.
void DesignViewsTest::versionListChips()
{
    // `dubbed` is unset in all four, so the label decides. The word stands in the labels of c and
    // d, in different letter case, and those two form the dubbed edition.
    const QVariantList options{
        QVariant::fromValue(variant("a", "1080p", "Movie.2023.1080p.BluRay.x265.10bit.mkv", std::nullopt)),
        QVariant::fromValue(variant("b", "720p", "Movie.2023.720p.WEB-DL.x264", std::nullopt, "mp4")),
        QVariant::fromValue(variant("c", "1080p", "Movie.2023.1080p.Dubbed.WEBRip", std::nullopt)),
        QVariant::fromValue(variant("d", "", "Movie.2023.DUBBED", std::nullopt, "mp4")),
    };
    Scene scene({440, 300});
    // The handlers collect what the list signals into two arrays on the root. The list itself is
    // not told of a pick, so `selectedID` remains "a" throughout.
    QVERIFY(scene.load(R"(
    property var picked: []
    property var editionsPicked: []
    VersionList {
        objectName: "list"; x: 20; y: 20; width: 400; options: root.options; selectedID: "a"
        onSelect: (v) => root.picked = root.picked.concat([v.id])
        onSelectEdition: (e) => root.editionsPicked = root.editionsPicked.concat([e])
    })",
                       {{"options", options}}));
    auto *list = scene.find("list");
    QVERIFY(list);
    scene.save(QStringLiteral("version-list-original"));
    // Right to left, the quality leads at the right edge and the check mark trails at the left one.
    for (auto *item : itemsUnder(list)) {
        // The steps up to the row mirror how it is nested: three from the mark here, four from the
        // quality text below. 10 is the row's inner margin on both sides.
        if (item->property("name").toString() == QStringLiteral("checkmark") && item->isVisible()) {
            const QRectF rowRect = inWindow(item->parentItem()->parentItem()->parentItem());
            QCOMPARE(inWindow(item).left(), rowRect.left() + 10);
        }
        if (item->property("text").toString() == QStringLiteral("1080p") && item->isVisible()) {
            const QRectF rowRect = inWindow(item->parentItem()->parentItem()->parentItem()->parentItem());
            QCOMPARE(inWindow(item).right(), rowRect.right() - 10);
        }
    }

    // Starts at a visible text and climbs to the nearest enclosing button, so the result can be
    // clicked and asked for its state. Null means there is no such text or no button around it.
    auto buttonWithText = [list](const QString &text) -> QQuickItem * {
        for (auto *item : itemsUnder(list))
            if (item->property("text").toString() == text && item->isVisible())
                for (QQuickItem *p = item; p; p = p->parentItem())
                    if (p->inherits("QQuickAbstractButton"))
                        return p;
        return nullptr;
    };
    // The selected row carries the check and the lime quality; the original chip is selected.
    auto *dubbedChip = buttonWithText(QStringLiteral("دوبله"));
    QVERIFY(dubbedChip);
    QVERIFY(!dubbedChip->property("selected").toBool());
    // Switches the edition, which has to change the rows without counting as a pick of a version.
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, inWindow(dubbedChip).center().toPoint());
    // The dubbed rows are listed; the selection did not change, so no row is checked.
    QStringList shown;
    for (const QVariant &v : list->property("rows").toList())
        shown << v.value<Variant>().id;
    QCOMPARE(shown, (QStringList{"c", "d"}));
    QCOMPARE(list->property("selectedID").toString(), QStringLiteral("a"));
    // Exactly one edition was signalled, and `picked` being empty shows that changing the filter
    // does not choose a version.
    QCOMPARE(list->parentItem()->property("editionsPicked").toStringList(), QStringList{"dubbed"});
    QCOMPARE(list->parentItem()->property("picked").toStringList(), QStringList{});

    // A version without a quality reads as its format in upper case, on screen and for accessibility.
    auto *mp4Row = buttonWithText(QStringLiteral("MP4"));
    QVERIFY(mp4Row);
    QVERIFY(accessibleOf(mp4Row));
    // The spoken name is edition, format and technical label joined by the Persian comma. The two
    // Latin parts are isolated separately, so neither disturbs the order of the right-to-left text
    // around it.
    QCOMPARE(accessibleOf(mp4Row)->property("name").toString(),
             QStringLiteral("دوبله، ") + QChar(0x2068) + "MP4" + QChar(0x2069) + QStringLiteral("، ") + QChar(0x2068)
                 + options[3].value<Variant>().technicalLabel() + QChar(0x2069));
    // The state offered to accessibility has to agree with the chip's own property, checked on the
    // next line.
    QVERIFY(accessibleOf(dubbedChip)->property("selected").toBool());
    QVERIFY(dubbedChip->property("selected").toBool());
    // Only now is a version picked, and the log holds exactly "d"; the earlier click on the chip
    // added nothing.
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, inWindow(mp4Row).center().toPoint());
    QCOMPARE(list->parentItem()->property("picked").toStringList(), QStringList{"d"});
    scene.save(QStringLiteral("version-list-dubbed"));

    // A filter left on an edition that no longer occurs is ignored.
    list->setProperty("options", QVariantList{options[0], options[1]});
    // a and b are both originals while the filter still stands on dubbed. Applied as it is, the
    // filter would leave an empty list, so the rows have to come back as a and b.
    shown.clear();
    for (const QVariant &v : list->property("rows").toList())
        shown << v.value<Variant>().id;
    QCOMPARE(shown, (QStringList{"a", "b"}));
}

void DesignViewsTest::versionListWidthFollowsItsRows()
{
    // Rows made in a list whose width follows its content, with a long technical line and a row
    // end whose width changes (as the offline control's does when a download finishes): the rows
    // settle with no layout loop, and a narrow list shortens the technical line, not the row end.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("[Pp]olish loop")));
    // Both technical labels are long on purpose, the second above all, so that the narrow width
    // further down forces a text to be cut.
    const QVariantList options{
        QVariant::fromValue(variant("a", "1080p", "Movie.2023.1080p.BluRay.x265.10bit.mkv", std::nullopt)),
        QVariant::fromValue(variant("b", "720p", "Movie.2023.720p.BluRay.HEVC.10bit.DDP5.1.Atmos.x265", std::nullopt)),
    };
    Scene scene({620, 300});
    // `shown` starts empty and the versions are assigned after loading, so the rows are made
    // inside a list that already exists. The list takes its own implicit width until `panelWidth`
    // is above 0, and the rows therefore help to set the width they are laid out in.
    QQuickItem *root = scene.load(R"(
    property real endWidth: 30
    property real panelWidth: 0
    property var shown: []
    VersionList {
        objectName: "list"; x: 20; y: 20
        width: root.panelWidth > 0 ? root.panelWidth : implicitWidth
        options: root.shown; selectedID: "a"
        rowEnd: Component { Rectangle { objectName: "rowEnd"; implicitWidth: root.endWidth; implicitHeight: 30 } }
    })",
                                  {{"options", options}});
    QVERIFY(root);
    auto *list = scene.find("list");
    QVERIFY(list);
    root->setProperty("shown", options);
    // Polishing happens in the event loop, so a layout loop could only give its warning while that
    // is running.
    QTest::qWait(20);
    // The widths go down and up in turn, so the rows have to shrink as well as grow. The last one,
    // 52, stays in force for the checks on the narrow list.
    for (const qreal width : {68.0, 30.0, 96.0, 52.0}) {
        root->setProperty("endWidth", width);
        QTest::qWait(20);
        // There is one row end per row, all with the same name, which is why they are fetched
        // together.
        for (QQuickItem *end : scene.findAll(QStringLiteral("rowEnd")))
            QCOMPARE(end->width(), width);
    }
    // A positive value switches the list from its implicit width to a fixed 220, too narrow for
    // the long technical lines.
    root->setProperty("panelWidth", 220);
    QTest::qWait(20);
    bool elided = false;
    // Setting an elide mode only permits shortening; `truncated` tells that the text really was
    // cut.
    for (auto *item : itemsUnder(list))
        elided = elided || (item->property("elide").toInt() == Qt::ElideRight && item->property("truncated").toBool());
    QVERIFY(elided);
    for (QQuickItem *end : scene.findAll(QStringLiteral("rowEnd"))) {
        QCOMPARE(end->width(), 52.0);
        // The row end lies at the trailing side, which is the left one here, so this is the edge
        // where it would be pushed out of a list that is too narrow.
        QVERIFY(inWindow(end).left() >= inWindow(list).left());
    }
}

// ---------------------------------------------------------------------------------------------

void DesignViewsTest::featureArtwork()
{
    // Three records for three outcomes: a backdrop wide enough, one too small with a poster to
    // fall back on, and a poster that cannot be loaded with no backdrop at all.
    const QVariantMap data{
        {"wide", QVariant::fromValue(title(QStringLiteral("افق"), QStringLiteral("movie"), QStringLiteral("/art/amber-poster.jpg"),
                                           QStringLiteral("/art/wide-backdrop.jpg")))},
        {"narrow", QVariant::fromValue(title(QStringLiteral("باریک"), QStringLiteral("movie"), QStringLiteral("/art/dark-poster.jpg"),
                                             QStringLiteral("/art/narrow-backdrop.jpg")))},
        {"nothing", QVariant::fromValue(title(QStringLiteral("هیچ"), QStringLiteral("movie"), QStringLiteral("/art/missing.jpg")))},
    };
    Scene scene({1200, 1100});
    QVERIFY(scene.load(R"(
    property int unavailableCalls: 0
    Column {
        FeatureArtwork { objectName: "wide"; width: 1200; height: 420; title: root.wide }
        FeatureArtwork { objectName: "narrow"; width: 1200; height: 420; title: root.narrow }
        FeatureArtwork { objectName: "nothing"; width: 1200; height: 260; title: root.nothing; onUnavailable: root.unavailableCalls++ }
    })",
                       data));
    auto *wide = scene.find("wide");
    auto *narrow = scene.find("narrow");
    QVERIFY(wide && narrow);
    // The limit for this banner is 1440 pixels, 1.2 times its 1200 points. The 1920-pixel backdrop
    // passes it and the 1280-pixel one does not.
    QCOMPARE(wide->property("minimumWidth").toInt(), 1440);
    QTRY_VERIFY_WITH_TIMEOUT(wide->property("showsBackdrop").toBool(), 10000);
    // 1280 × 720 is too narrow for a 1200-point banner: the poster composition shows.
    QTRY_VERIFY_WITH_TIMEOUT(narrow->property("showsPoster").toBool(), 10000);
    // With nothing to show, the third banner has to say so once. The counter is on the root, two
    // steps up from a banner: first the Column, then the root.
    QTRY_COMPARE_WITH_TIMEOUT(scene.find<QQuickItem>("wide")->parentItem()->parentItem()->property("unavailableCalls").toInt(), 1, 10000);
    QTest::qWait(300);
    scene.save(QStringLiteral("feature-artwork"));
}

// The scene is there for its picture; the checks are made on the icons, each rendered directly
// without the scene.
void DesignViewsTest::glassAndIcons()
{
    Scene scene({760, 420});
    QVERIFY(scene.load(R"(
    Rectangle { anchors.fill: parent; gradient: Gradient { GradientStop { position: 0; color: "#2a5570" } GradientStop { position: 1; color: "#0e1010" } } }
    Item {
        x: 20; y: 20; width: 160; height: 40
        Glass { anchors.fill: parent; radius: height / 2; interactive: true }
        Row { anchors.centerIn: parent; spacing: 6
            Icon { anchors.verticalCenter: parent.verticalCenter; name: "chevron.backward"; size: 13; color: "white" }
            Text { text: "بازگشت"; font: Design.bodyFont(13); color: "white" } }
    }
    Flow {
        objectName: "icons"
        x: 20; y: 80; width: 720
        spacing: 10
        Repeater {
            model: root.names
            Column {
                width: 80
                spacing: 4
                Icon { anchors.horizontalCenter: parent.horizontalCenter; name: modelData; size: 20; color: Design.lime }
                Text { width: 80; text: modelData; font.pixelSize: 8; color: Design.quiet; horizontalAlignment: Text.AlignHCenter; elide: Text.ElideMiddle }
            }
        }
    })",
                       {{"names", QDir(QStringLiteral(":/mirvelta/icons")).entryList()
                                      .replaceInStrings(QStringLiteral(".svg"), QString())}}));
    const QStringList icons = QDir(QStringLiteral(":/mirvelta/icons")).entryList();
    // Guards the loop below, which would pass without checking anything if the resource folder
    // were empty.
    QVERIFY(icons.size() >= 40);
    // Every drawing parses and leaves ink (a malformed file draws nothing at all).
    for (QString name : icons) {
        // Drops the four characters of `.svg`, since the renderer is given the bare name. The loop
        // variable is a copy, so the list itself stays as it was.
        name.chop(4);
        const QImage image = SymbolIcon::render(name, 24, Qt::white, QFont::Normal);
        QVERIFY2(!image.isNull(), qPrintable(name));
        int inked = 0;
        // Counts the pixels that are more than half opaque. At least 10 are asked for, so a blank
        // image or a faint trace fails while a thin line drawing still passes.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 128;
        QVERIFY2(inked >= 10, qPrintable(name));
    }
    scene.save(QStringLiteral("glass-and-icons"));
}

// Supplies `main` with the application object the scenes need. The include after it brings in the
// meta-object code for the test class, which is needed here because the class is declared in a
// source file and not in a header.
QTEST_MAIN(DesignViewsTest)
#include "tst_design_views.moc"
