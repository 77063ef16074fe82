// The trailer sheet over the title page, against the fake catalogue service with an ffmpeg clip:
// it resolves the address and plays it with the account's cookie, a failed trailer shows its card,
// an address the client refuses never reaches the player, closing leaves no engine and no failure,
// the header folds digits, the video area keeps its size, and Escape closes the sheet only.
#include "TrailerSheet.h"

#include "DetailPage.h"
#include "ServiceFixture.h"
#include "TestMedia.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

Title trailerFilm(const QString &name = QStringLiteral("Signal Lost"))
{
    Title t = makeTitle(name, Kind::movie, std::nullopt, QStringLiteral("tt9000010"));
    t.sources = {Source{QStringLiteral("demo"), QStringLiteral("signal")}};
    return t;
}

} // namespace

class TrailerSheetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("MIRVELTA_AUDIO", "null");
        fixture.setUpProcess();
        if (!TestMedia::available())
            QSKIP("ffmpeg is not installed");
        QVERIFY(dir.isValid());
        ClipSpec spec;
        spec.seconds = 4;
        spec.subtitles = {};
        QFile clip(TestMedia::make(dir.path(), spec, QStringLiteral("trailer")));
        QVERIFY(clip.open(QIODevice::ReadOnly));
        bytes = clip.readAll();
    }
    void init()
    {
        fixture.reset();
        fixture.server->route("POST", "/api/prepare", FakeService::Response::json(QJsonObject{}));
        library = fixture.makeLibrary();
        AccountClient::sharedCookieJar()->setCookiesFromUrl({QNetworkCookie("session", "trailer-cookie")},
                                                            QUrl(fixture.server->origin() + "/"));
        library->open(trailerFilm(), std::nullopt);
    }
    void cleanup()
    {
        view.close();
        library.reset();
        fixture.server.reset();
    }

    void playsWithTheAccountCookie();
    void failedTrailerShowsItsCard();
    void closingWhileOpeningLeavesNothing();
    void headerFoldsDigits();
    void coverDimsWhatLiesAboveThePage();

private:
    void serveTrailer()
    {
        const QByteArray clip = bytes;
        fixture.server->route("GET", "/api/trailer", [clip](const FakeService::Request &r) {
            return FakeService::bytesReply(r, clip, "video/mp4");
        });
    }
    bool build(const QString &trailer, const Title &title = trailerFilm())
    {
        const QJsonObject reply{
            {"variants", QJsonArray{QJsonObject{{"id", "v1"}, {"provider", "demo"}, {"quality", "1080p"},
                                                {"format", "mp4"}, {"label", "WEB-DL"}, {"dubbed", false}}}},
            {"metadata", QJsonObject{{"trailer_url", trailer}}}};
        fixture.server->route("POST", "/api/versions", FakeService::Response::json(reply));
        return view.open(library.get(), title, QSize(1100, 800)) && view.loaded();
    }
    DetailState *state() const { return view.state(); }
    // The sheet lies in the window's overlay, outside the page.
    QQuickItem *find(const QString &name) const { return view.find(name, view.window->contentItem()); }
    TrailerSheet *sheet() const
    {
        QQuickItem *loader = find(QStringLiteral("trailerLoader"));
        QQuickItem *shown = loader ? loader->property("item").value<QQuickItem *>() : nullptr;
        return shown ? qobject_cast<TrailerSheet *>(shown->property("sheet").value<QObject *>()) : nullptr;
    }
    void openSheet()
    {
        view.click(find(QStringLiteral("trailerButton")));
        QTRY_VERIFY(sheet());
    }
    // The video area holds its size and centres what it shows.
    void checkVideoArea(const QString &shown)
    {
        QQuickItem *area = find(QStringLiteral("trailerVideoArea"));
        QVERIFY(area);
        QVERIFY(area->width() >= 720 && area->height() >= 405);
        if (shown.isEmpty())
            return;
        QQuickItem *content = find(shown);
        QVERIFY(content && content->isVisible());
        const QPointF a = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
        const QPointF c = content->mapToScene(QPointF(content->width() / 2, content->height() / 2));
        QVERIFY2(qAbs(a.x() - c.x()) < 1 && qAbs(a.y() - c.y()) < 1, qPrintable(shown));
    }

    ServiceFixture fixture;
    QTemporaryDir dir;
    QByteArray bytes;
    DetailPage view;
    std::unique_ptr<Library> library;
};

void TrailerSheetTest::playsWithTheAccountCookie()
{
    serveTrailer();
    QVERIFY(build(QStringLiteral("https://cdn.example/trailer.mp4")));
    openSheet();
    TrailerSheet *s = sheet();
    QCOMPARE(s->phase(), QStringLiteral("playing"));
    QVERIFY(s->engine());
    QTRY_VERIFY_WITH_TIMEOUT(s->engine()->status() == PlaybackEngine::ItemStatus::ready, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(s->position() > 0, 20000);
    QVERIFY(s->duration() > 3);
    checkVideoArea(QString());
    QVERIFY(find(QStringLiteral("trailerTimeline"))->isVisible());

    // The address went to the account origin with the catalogue's address as its query, carrying
    // the account's cookie and no other.
    const auto requests = fixture.server->requests("GET", "/api/trailer");
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.first().query.queryItemValue("url", QUrl::FullyDecoded),
             QStringLiteral("https://cdn.example/trailer.mp4"));
    QVERIFY(requests.first().header("cookie").contains("session=trailer-cookie"));

    // Pause and play again from the sheet's own control row.
    s->togglePlay();
    QVERIFY(s->paused());
    s->togglePlay();
    QVERIFY(!s->paused());

    // Escape closes the sheet, not the page; the engine goes with it.
    QPointer<PlaybackEngine> engineLeft = s->engine();
    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QTRY_VERIFY(!sheet());
    QVERIFY(!state()->activeTrailer());
    QVERIFY(library->selection());
    QTRY_VERIFY(!engineLeft);
}

void TrailerSheetTest::failedTrailerShowsItsCard()
{
    fixture.server->route("GET", "/api/trailer", FakeService::Response::error(404, "not_found"));
    QVERIFY(build(QStringLiteral("https://cdn.example/trailer.mp4")));
    openSheet();
    TrailerSheet *s = sheet();
    QTRY_COMPARE_WITH_TIMEOUT(s->phase(), QStringLiteral("failed"), 20000);
    QCOMPARE(s->failure(), QStringLiteral("عملیات انجام نشد. دوباره تلاش کنید."));
    QVERIFY(!s->engine());
    checkVideoArea(QStringLiteral("trailerFailure"));
    QQuickItem *card = find(QStringLiteral("trailerFailure"));
    QCOMPARE(card->property("title").toString(), QStringLiteral("تریلر در دسترس نیست"));
    QCOMPARE(card->property("message").toString(), s->failure());
    QVERIFY(!find(QStringLiteral("trailerPlaying"))->isVisible());

    // An address the client refuses fails at once and sends nothing.
    fixture.server->clearRequests();
    TrailerSheet refused;
    refused.setLibraryObject(library.get());
    refused.setTrailerURL(QStringLiteral("http://insecure.example/t.mp4"));
    refused.start();
    QCOMPARE(refused.phase(), QStringLiteral("failed"));
    QCOMPARE(refused.failure(), QStringLiteral("پاسخ سرویس پخش قابل خواندن نبود."));
    QVERIFY(!refused.engine());
    QTest::qWait(50);
    QVERIFY(fixture.server->requests("GET", "/api/trailer").isEmpty());
}

void TrailerSheetTest::closingWhileOpeningLeavesNothing()
{
    // The clip's bytes never come: the engine is still opening when the sheet goes.
    fixture.server->route("GET", "/api/trailer", [](const FakeService::Request &) {
        FakeService::Response slow = FakeService::Response::error(404, "not_found");
        slow.delayMs = 5000;
        return slow;
    });
    QVERIFY(build(QStringLiteral("https://cdn.example/trailer.mp4")));
    openSheet();
    TrailerSheet *s = sheet();
    QPointer<PlaybackEngine> opening = s->engine();
    QVERIFY(opening);
    QVERIFY(opening->status() != PlaybackEngine::ItemStatus::ready);
    state()->dismissTrailer();
    QTRY_VERIFY(!sheet());
    QTRY_VERIFY(!opening);

    // A sheet closed before it resolved takes no stream and shows no failure afterwards.
    TrailerSheet direct;
    direct.setLibraryObject(library.get());
    direct.setTrailerURL(QStringLiteral("http://insecure.example/t.mp4"));
    direct.close();
    direct.start();
    QCOMPARE(direct.phase(), QStringLiteral("resolving"));
    QVERIFY(!direct.engine());
    QVERIFY(direct.failure().isEmpty());
}

void TrailerSheetTest::headerFoldsDigits()
{
    serveTrailer();
    QVERIFY(build(QStringLiteral("https://cdn.example/trailer.mp4"), trailerFilm(QStringLiteral("اتاق ۱۲۳"))));
    openSheet();
    QCOMPARE(find(QStringLiteral("trailerHeader"))->property("text").toString(), QStringLiteral("تریلر · اتاق 123"));
}

void TrailerSheetTest::coverDimsWhatLiesAboveThePage()
{
    fixture.server->route("GET", "/api/trailer", FakeService::Response::error(404, "not_found"));
    QVERIFY(build(QStringLiteral("https://cdn.example/trailer.mp4")));
    // A white button stacked above the page, as the window's floating menu is.
    QQmlComponent component(&view.engine);
    component.setData("import QtQuick\nRectangle { x: 20; y: 20; width: 40; height: 40; z: 5; color: \"white\"\n"
                      "    property int clicks: 0\n    MouseArea { anchors.fill: parent; onClicked: parent.clicks++ } }\n",
                      QUrl());
    std::unique_ptr<QQuickItem> above(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY(above);
    above->setParentItem(view.window->contentItem());
    openSheet();
    QTRY_COMPARE_WITH_TIMEOUT(sheet()->phase(), QStringLiteral("failed"), 20000);
    const QColor drawn = view.window->grabWindow().pixelColor(40, 40);
    QVERIFY2(drawn.lightness() < 180, qPrintable(drawn.name()));
    // And it takes no click while the sheet is open.
    QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, QPoint(40, 40));
    QCOMPARE(above->property("clicks").toInt(), 0);
}

QTEST_MAIN(TrailerSheetTest)
#include "tst_trailer_sheet.moc"
