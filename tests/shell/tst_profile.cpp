// The profile page over a real store: the library summary's figures and where each card and the
// continue-watching row lead, the layout right to left, hover feedback, and the website link: the
// setting it accepts, the addresses it refuses, and that a click hands only an https address to
// the desktop's handler. Pictures of the page land in <build>/screens/shell.
#include "tst_menu_scene.h"

#include "LibraryFixture.h"

#include "Json.h"
#include "PersianType.h"
#include "Shell.h"

#include <QDesktopServices>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Stands in for the desktop's handler of every scheme a hostile setting might name, so that a
// test sees what would have been opened and nothing leaves the process.
class UrlSink : public QObject {
    Q_OBJECT
public:
    // openingRefusesEverythingButHttps relies on this list: each scheme in its rows must be here,
    // or an address let through by mistake would reach the real desktop instead of the sink. Add a
    // scheme here before testing it there.
    static inline const QStringList schemes{"https", "http", "file", "ftp", "mailto", "javascript", "data", "smb"};
    UrlSink()
    {
        // Qt calls the slot by its name, so "open" has to match the public slot below, which takes
        // a single QUrl. The handlers hold for the whole process, not just for one scene.
        for (const QString &scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlSink() override
    {
        // Gives the schemes back at the end of the test, so that a sink made by the next row
        // starts from the same state.
        for (const QString &scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

const QByteArray kProfileScene = "    ProfileView { objectName: \"profile\"; anchors.fill: parent; library: root.store }\n";

// The button inside a card or the row, which carries its accessibility and its background.
QQuickItem *buttonOf(const QQuickItem *item)
{
    // Passes null on for a null item, so a card that was not found ends in a failed check on the
    // name and not in a crash here.
    return item ? item->property("button").value<QQuickItem *>() : nullptr;
}

// A missing child gives an empty string, which then fails the comparison with the expected text.
// The item itself must not be null.
QString textOf(const QQuickItem *item, const char *name)
{
    const auto *text = item->findChild<QQuickItem *>(QString::fromLatin1(name));
    return text ? text->property("text").toString() : QString();
}

} // namespace

class ProfileTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        fixture.setUpProcess();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QVERIFY(PersianType::registered().size() == 2);
    }
    void init()
    {
        fixture.reset();
        // The variable may be set in the environment the tests are run from, or left by an earlier
        // row. Each row starts without it and sets it only if it needs to.
        qunsetenv("MIRVELTA_WEBSITE");
    }
    void cleanup()
    {
        Typography::overrideRegisteredFaces(std::nullopt);
        // Repeated here because a failed check leaves a test at once, before any clearing of its
        // own.
        qunsetenv("MIRVELTA_WEBSITE");
    }

    void websiteSetting_data();
    void websiteSetting();
    void openingRefusesEverythingButHttps_data();
    void openingRefusesEverythingButHttps();
    void websiteLinkOnThePage_data();
    void websiteLinkOnThePage();
    void summaryFigures_data();
    void summaryFigures();
    void cardsAndRowNavigate_data();
    void cardsAndRowNavigate();
    void layoutRightToLeft();
    void hoverChangesOnlyBorderAndChevron_data();
    void hoverChangesOnlyBorderAndChevron();
    void pictures_data();
    void pictures();

private:
    // Makes a library with the given numbers of saved titles, offline files and history entries.
    // The offline part is written to the store and to disk before the library exists, since it is
    // taken up when the library is made; the other two go through the running library.
    std::unique_ptr<Library> filledLibrary(int saved, int offline, int history)
    {
        QList<OfflineFile> files;
        for (int i = 0; i < offline; ++i)
            files.append(makeOffline(QStringLiteral("clip-%1").arg(i)));
        for (const auto &file : files)
            writeFile(offlineFolderPath() + QLatin1Char('/') + file.id.toString(QUuid::WithoutBraces).toLower()
                      + QStringLiteral(".mp4"));
        LibraryFixture::store(Library::kOfflineKey, encodeList(files));
        auto library = fixture.makeLibrary();
        // Each title gets a name of its own. toggle() switches a title on and off, so the same
        // name twice would leave it unsaved and the count would be short.
        for (int i = 0; i < saved; ++i)
            library->toggle(film(QStringLiteral("Saved %1").arg(i)));
        // Each entry belongs to a different series, so that twelve calls give twelve entries in
        // the history and none stands in for another.
        for (int i = 0; i < history; ++i)
            library->record(makeResume(series(QStringLiteral("Watched %1").arg(i)), 1, i + 1, 300, 3000));
        return library;
    }

    LibraryFixture fixture;
};

void ProfileTest::websiteSetting_data()
{
    // An empty second column means that the setting is refused; otherwise it repeats the setting,
    // which must come through unchanged.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("accepted");
    QTest::newRow("https with a host") << "https://mirvelta.example" << "https://mirvelta.example";
    QTest::newRow("https with path and query") << "https://mirvelta.example/about?lang=fa"
                                               << "https://mirvelta.example/about?lang=fa";
    QTest::newRow("https with a port") << "https://mirvelta.example:8443/" << "https://mirvelta.example:8443/";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("not a URL") << "mirvelta website" << "";
    QTest::newRow("plain http") << "http://mirvelta.example" << "";
    // QUrl turns the scheme into lower case when it parses an address, so a check on the parsed
    // URL alone would let this pass. The row demands that the text as written begins in lower
    // case.
    QTest::newRow("upper-case scheme") << "HTTPS://mirvelta.example" << "";
    QTest::newRow("mixed-case scheme") << "Https://mirvelta.example" << "";
    QTest::newRow("no host") << "https://" << "";
    // Without the two slashes the name is parsed as a path, so the URL has the right scheme but no
    // host.
    QTest::newRow("no authority") << "https:mirvelta.example" << "";
    QTest::newRow("local file") << "file:///etc/passwd" << "";
    QTest::newRow("script") << "javascript:alert(1)" << "";
    QTest::newRow("mail") << "mailto:team@mirvelta.example" << "";
    QTest::newRow("bad characters in the host") << "https://mirvelta example" << "";
    // The setting is not trimmed first: a blank in front is enough to refuse it.
    QTest::newRow("leading space") << " https://mirvelta.example" << "";
}

void ProfileTest::websiteSetting()
{
    QFETCH(QString, value);
    QFETCH(QString, accepted);
    // The value is tried twice, first handed over directly and then through the environment, and
    // both ways must give the same answer. A refusal is an empty QUrl.
    QCOMPARE(Shell::websiteUrl(value), accepted.isEmpty() ? QUrl() : QUrl(accepted));
    qputenv("MIRVELTA_WEBSITE", value.toUtf8());
    QCOMPARE(Shell::websiteUrl(), accepted.isEmpty() ? QUrl() : QUrl(accepted));
    qunsetenv("MIRVELTA_WEBSITE");
    // The variable is removed within the same row, so the address must be read anew on each call;
    // one remembered from the call above would fail here.
    QCOMPARE(Shell::websiteUrl(), QUrl());
}

void ProfileTest::openingRefusesEverythingButHttps_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << QUrl("https://mirvelta.example/") << true;
    QTest::newRow("http") << QUrl("http://mirvelta.example/") << false;
    QTest::newRow("local file") << QUrl::fromLocalFile("/etc/passwd") << false;
    QTest::newRow("ftp") << QUrl("ftp://mirvelta.example/") << false;
    QTest::newRow("script") << QUrl("javascript:alert(1)") << false;
    QTest::newRow("data") << QUrl("data:text/html,hi") << false;
    QTest::newRow("network share") << QUrl("smb://mirvelta.example/share") << false;
    // The scheme alone is not enough: "relative" is parsed as a path, so there is no host to open.
    QTest::newRow("https without a host") << QUrl("https:relative") << false;
    QTest::newRow("empty") << QUrl() << false;
}

void ProfileTest::openingRefusesEverythingButHttps()
{
    QFETCH(QUrl, url);
    QFETCH(bool, opens);
    // Has to exist before the call, so that an address let through lands in its list.
    UrlSink sink;
    QCOMPARE(Shell::openWebsite(url), opens);
    // The return value and the delivered addresses are compared separately. A function that
    // returned false and still opened the address would pass the first check and fail this one.
    QCOMPARE(sink.opened, opens ? QList<QUrl>{url} : QList<QUrl>{});
}

void ProfileTest::websiteLinkOnThePage_data()
{
    QTest::addColumn<QByteArray>("setting");
    // Tells a variable that is not set from one that is set but empty; the value alone is empty in
    // both cases.
    QTest::addColumn<bool>("set");
    QTest::addColumn<bool>("shown");
    QTest::newRow("unset") << QByteArray() << false << false;
    QTest::newRow("empty") << QByteArray("") << true << false;
    QTest::newRow("plain http") << QByteArray("http://mirvelta.example") << true << false;
    QTest::newRow("upper-case scheme") << QByteArray("HTTPS://mirvelta.example") << true << false;
    QTest::newRow("local file") << QByteArray("file:///home") << true << false;
    QTest::newRow("https") << QByteArray("https://mirvelta.example/fa") << true << true;
}

void ProfileTest::websiteLinkOnThePage()
{
    QFETCH(QByteArray, setting);
    QFETCH(bool, set);
    QFETCH(bool, shown);
    if (set)
        qputenv("MIRVELTA_WEBSITE", setting);
    // Set up before the page is loaded, so an address opened on loading, without a click, would
    // show up in the final comparison as well.
    UrlSink sink;
    auto library = fixture.makeLibrary();
    QSignalSpy notices(library.get(), &Library::noticeChanged);
    Scene scene;
    QVERIFY(scene.load(kProfileScene, library.get()));
    QQuickItem *link = scene.find(QStringLiteral("profile-website"));
    // A link that is absent and one that exists but is hidden both count as not shown.
    QCOMPARE(link != nullptr && Scene::shows(link), shown);
    // A refused setting is passed over silently: the page must not raise a notice about it.
    QCOMPARE(notices.count(), 0);
    if (!shown)
        return;
    // Under the library section.
    const QRectF section = Scene::inWindow(scene.find(QStringLiteral("librarySection")));
    QVERIFY(Scene::inWindow(link).top() >= section.bottom());
    QCOMPARE(accessibleName(link), QStringLiteral("وب\u200cسایت \u2068Mirvelta+\u2069"));
    scene.click(link);
    // Compares the whole list, so the click must open the address exactly once and with its path
    // intact.
    QCOMPARE(sink.opened, QList<QUrl>{QUrl(QString::fromUtf8(setting))});
}

void ProfileTest::summaryFigures_data()
{
    QTest::addColumn<int>("saved");
    QTest::addColumn<int>("offline");
    QTest::addColumn<int>("history");
    QTest::newRow("empty library") << 0 << 0 << 0;
    QTest::newRow("one of each") << 1 << 1 << 1;
    QTest::newRow("several") << 3 << 2 << 12;
}

void ProfileTest::summaryFigures()
{
    QFETCH(int, saved);
    QFETCH(int, offline);
    QFETCH(int, history);
    auto library = filledLibrary(saved, offline, history);
    // The library's own figures come first, so that a wrong number on a card can be put down to
    // the page and not to the setup.
    QCOMPARE(library->saved().size(), saved);
    QCOMPARE(library->offline().size(), offline);
    QCOMPARE(library->history().size(), history);
    Scene scene;
    QVERIFY(scene.load(kProfileScene, library.get()));

    QQuickItem *savedCard = scene.find(QStringLiteral("profile-card-saved"));
    QQuickItem *offlineCard = scene.find(QStringLiteral("profile-card-offline"));
    QVERIFY(savedCard && offlineCard);
    QCOMPARE(textOf(savedCard, "count"), QString::number(saved));
    QCOMPARE(textOf(savedCard, "caption"), QStringLiteral("فهرست تماشا \u00b7 عنوان"));
    QCOMPARE(accessibleName(buttonOf(savedCard)), QStringLiteral("فهرست تماشا، %1 عنوان").arg(saved));
    QCOMPARE(textOf(offlineCard, "count"), QString::number(offline));
    QCOMPARE(textOf(offlineCard, "caption"), QStringLiteral("دانلودها \u00b7 ویدیو"));
    QCOMPARE(accessibleName(buttonOf(offlineCard)), QStringLiteral("دانلودها، %1 ویدیو").arg(offline));

    QQuickItem *row = scene.find(QStringLiteral("profile-resume"));
    // Without history the row must not exist at all; a hidden one would fail here. The cards, in
    // contrast, are there with a count of 0.
    QCOMPARE(row != nullptr, history > 0);
    if (row) {
        QVERIFY(Scene::shows(row));
        QCOMPARE(textOf(row, "count"), QStringLiteral("%1 عنوان").arg(history));
        QCOMPARE(accessibleName(buttonOf(row)), QStringLiteral("ادامهٔ تماشا، %1 عنوان").arg(history));
    }

    // The page follows the lists: a title saved and the history cleared while it is shown.
    library->toggle(film(QStringLiteral("One more")));
    // Goes through a copy of the list, because removeHistory() changes the original while the loop
    // runs.
    for (const Resume &r : QList<Resume>(library->history()))
        library->removeHistory(r);
    QCoreApplication::processEvents();
    // Reads the same card item as before, so the page has to update the card in place; one built
    // anew would leave this pointer stale.
    QCOMPARE(textOf(savedCard, "count"), QString::number(saved + 1));
    // The row may be removed only in a later turn of the event loop, so the check waits for it to
    // go.
    QTRY_VERIFY(!scene.find(QStringLiteral("profile-resume")));
}

void ProfileTest::cardsAndRowNavigate_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("destination");
    QTest::newRow("watchlist card") << "profile-card-saved" << "saved";
    QTest::newRow("offline card") << "profile-card-offline" << "offline";
    // There is no history page to go to: the row leads to the home page.
    QTest::newRow("continue-watching row") << "profile-resume" << "home";
}

void ProfileTest::cardsAndRowNavigate()
{
    QFETCH(QString, element);
    QFETCH(QString, destination);
    // Empty cards stay clickable; the row needs one entry of history.
    auto library = filledLibrary(0, 0, 1);
    // The starting state differs from the expected one on both counts, page and open menu, so the
    // click has to change each of them.
    library->navigate(Destination::profile);
    library->setNavigationOpen(true);
    Scene scene;
    QVERIFY(scene.load(kProfileScene, library.get()));
    scene.click(scene.find(element));
    QCOMPARE(library->destinationName(), destination);
    QVERIFY(!library->navigationOpen());
    // Going to a page from here must not ask for the search field's focus as a side effect.
    QVERIFY(!library->searchFocusRequested());
}

void ProfileTest::layoutRightToLeft()
{
    auto library = filledLibrary(2, 1, 1);
    Scene scene({1200, 800});
    QVERIFY(scene.load(kProfileScene, library.get()));
    const QRectF savedCard = Scene::inWindow(scene.find(QStringLiteral("profile-card-saved")));
    const QRectF offlineCard = Scene::inWindow(scene.find(QStringLiteral("profile-card-offline")));
    const QRectF row = Scene::inWindow(scene.find(QStringLiteral("profile-resume")));
    const QRectF section = Scene::inWindow(scene.find(QStringLiteral("librarySection")));
    // A column of at most 720 points, centred; the watchlist card on the right, both as wide.
    QCOMPARE(section.width(), 720.0);
    // Of 1200 points, 720 in the middle leave 240 on each side, so the column runs from 240 to
    // 960.
    QCOMPARE(section.center().x(), 600.0);
    QVERIFY(savedCard.left() > offlineCard.right());
    QCOMPARE(savedCard.right(), section.right());
    QCOMPARE(offlineCard.left(), section.left());
    // With a gap of 12 points each card is (720 - 12) / 2 = 354 points wide. The same 12 points
    // separate the cards from the row below them.
    QCOMPARE(savedCard.left() - offlineCard.right(), 12.0);
    QCOMPARE(savedCard.width(), offlineCard.width());
    QCOMPARE(savedCard.height(), offlineCard.height());
    QCOMPARE(row.width(), section.width());
    QCOMPARE(row.top() - savedCard.bottom(), 12.0);
    // The heading starts 32 points under the wordmark's 33-point band, at the leading edge.
    const QRectF heading = Scene::inWindow(scene.find(QStringLiteral("profileHeading")));
    QCOMPARE(heading.top(), 33.0 + 32.0);
    QCOMPARE(heading.right(), section.right());
    // The chevrons point forward, which is to the left here.
    for (const QString &name : {QStringLiteral("profile-card-saved"), QStringLiteral("profile-resume")}) {
        // The symbol itself points to the right and is mirrored for this layout, so the property
        // shows the direction without looking at pixels.
        const auto *chevron = scene.find(name)->findChild<QQuickItem *>(QStringLiteral("chevron"));
        QVERIFY2(chevron && chevron->property("mirror").toBool(), qPrintable(name));
    }

    // In a narrow window the column keeps 26 points on each side.
    scene.window().resize(700, 600);
    // Lets the window pass its new size on to the page before the positions are read.
    QCoreApplication::processEvents();
    const QRectF narrow = Scene::inWindow(scene.find(QStringLiteral("librarySection")));
    // 700 points less both margins leave 648, under the limit of 720, so the column now follows
    // the window's width.
    QCOMPARE(narrow.left(), 26.0);
    QCOMPARE(narrow.right(), 700.0 - 26.0);
}

void ProfileTest::hoverChangesOnlyBorderAndChevron_data()
{
    QTest::addColumn<bool>("reduceMotion");
    QTest::newRow("eased") << false;
    QTest::newRow("reduce motion") << true;
}

void ProfileTest::hoverChangesOnlyBorderAndChevron()
{
    QFETCH(bool, reduceMotion);
    auto library = filledLibrary(1, 0, 0);
    Scene scene;
    QVERIFY(scene.load("    ProfileLibraryCard { objectName: \"card\"; x: 100; y: 100; width: 300\n"
                       "        destination: \"saved\"; count: 1; unit: \"عنوان\"\n"
                       "        reduceMotion: " + QByteArray(reduceMotion ? "true" : "false") + " }\n",
                       library.get()));
    QQuickItem *card = scene.find(QStringLiteral("card"));
    // The border belongs to the background of the button inside the card, not to the card item
    // itself.
    QQuickItem *background = buttonOf(card)->property("background").value<QQuickItem *>();
    QQuickItem *chevron = card->findChild<QQuickItem *>(QStringLiteral("chevron"));
    // Taken before the pointer arrives; compared at the end to show that hovering neither moves
    // nor resizes the card.
    const QRectF before = Scene::inWindow(card);
    const QColor rule = background->property("border").value<QObject *>()->property("color").value<QColor>();
    QCOMPARE(chevron->property("color").value<QColor>(), Design::quiet());

    scene.hover(card);
    QVERIFY(card->property("hovering").toBool());
    // The ring is the palette's lime at 34 percent opacity. It is put together from the same
    // floating-point parts, because the comparisons below ask for equal colours and not for
    // similar ones.
    const QColor ring = QColor::fromRgbF(Design::lime().redF(), Design::lime().greenF(), Design::lime().blueF(), 0.34f);
    // Reads the colour anew at each call, which the waiting comparison below needs while the
    // border is still changing.
    auto border = [&] { return background->property("border").value<QObject *>()->property("color").value<QColor>(); };
    if (reduceMotion) {
        QCOMPARE(border(), ring);
        QCOMPARE(chevron->property("color").value<QColor>(), Design::lime());
    } else {
        // Right after the pointer arrives the border must still be on its way; a colour that
        // jumped there at once would fail. With reduced motion the opposite holds, and both
        // colours must be final without waiting.
        QVERIFY(border() != ring);
        QTRY_COMPARE(border(), ring);
        QTRY_COMPARE(chevron->property("color").value<QColor>(), Design::lime());
    }
    // Without this a card whose border had the ring's colour at rest would pass the reduced-motion
    // checks with no change at all.
    QVERIFY(rule != ring);
    QCOMPARE(Scene::inWindow(card), before);
}

void ProfileTest::pictures_data() { addFaceRows(); }

void ProfileTest::pictures()
{
    QFETCH(bool, faces);
    const QString suffix = useRowFaces(faces);
    {
        // This library and its scene live only in the inner block, so both are gone before the
        // fixture is reset for the second picture.
        auto library = fixture.makeLibrary();
        Scene scene;
        QVERIFY(scene.load(kProfileScene, library.get()));
        const QImage picture = scene.save(QStringLiteral("profile-empty") + suffix);
        // The heading is drawn.
        QVERIFY(Scene::pixelsIn(picture, scene.find(QStringLiteral("profileHeading")), Scene::isWhite) > 20);
    }
    fixture.reset();
    // Set after the reset and before the page is loaded, so that the filled picture includes the
    // website link.
    qputenv("MIRVELTA_WEBSITE", "https://mirvelta.example");
    auto library = filledLibrary(3, 2, 4);
    Scene scene;
    QVERIFY(scene.load(kProfileScene, library.get()));
    scene.hover(scene.find(QStringLiteral("profile-card-offline")));
    // The hover colours are eased by default, and the picture is to show them at their end.
    QTest::qWait(250);
    const QImage picture = scene.save(QStringLiteral("profile-filled") + suffix);
    // The hovered card's chevron turns lime; the other card's stays quiet.
    const auto chevronOf = [&scene](const QString &card) {
        return scene.find(QStringLiteral("profile-card-") + card)->findChild<QQuickItem *>(QStringLiteral("chevron"));
    };
    // Makes sure that both chevrons exist before their areas are searched for pixels.
    QVERIFY(chevronOf(QStringLiteral("offline")) && chevronOf(QStringLiteral("saved")));
    QVERIFY(Scene::pixelsIn(picture, chevronOf(QStringLiteral("offline")), Scene::isLime) > 3);
    // Not a single lime pixel is allowed on the other card, so a hover that coloured both chevrons
    // is caught.
    QCOMPARE(Scene::pixelsIn(picture, chevronOf(QStringLiteral("saved")), Scene::isLime), 0);
    // The continue-watching row is there with the history.
    QVERIFY(Scene::pixelsIn(picture, scene.find(QStringLiteral("profile-resume")), Scene::isWhite) > 20);
}

QTEST_MAIN(ProfileTest)
#include "tst_profile.moc"
