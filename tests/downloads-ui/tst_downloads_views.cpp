// The downloads views rendered offscreen with the software scene graph in the right-to-left window:
// the segmented bar and the offline poster. Each test writes a PNG of what it drew.
#include "ArtworkCache.h"
#include "CardTexts.h"
#include "Design.h"
#include "DownloadFormat.h"
#include "Fixtures.h"
#include "LocalPoster.h"
#include "OffscreenScene.h"
#include "TestCertificates.h"

#include <QFile>
#include <QQuickWindow>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cmath>
#include <limits>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Loads the segmented bar, the poster view and the two download cards from QML into an offscreen
// window and checks their properties, accessible names, geometry and drawn pixels. Scene puts the
// module imports before a QML body, whose bindings read the test's values through root; near,
// over, fillOnTrack and pixelAt turn theme colours into pixel checks. initTestCase picks the
// renderer and starts the service behind the remote poster, and init empties the shared poster
// cache before each test and data row. Poster decodes end on another thread, so poster tests wait
// for the picture or call settleDecodes.
class Scene : public OffscreenScene {
public:
    explicit Scene(QSize size = {360, 120}) : OffscreenScene(size) {}
    QQuickItem *load(const QByteArray &body, const QVariantMap &properties = {})
    {
        return OffscreenScene::load("import QtQuick\nimport Mirvelta.Design\nimport Mirvelta.DownloadsUI\n", body,
                                    properties);
    }
};

// Compares channel by channel and ignores alpha, which suits grabbed pixels that are already
// blended. The tolerance absorbs rounding in the blend; JPEG tests pass a wider one.
bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// `colour` drawn at `opacity` over `base` (the window's ink unless given).
QColor over(QColor colour, qreal opacity, QColor base = Design::ink())
{
    // The colour's own alpha and the item's opacity multiply. The track, white at alpha 20, has a
    // = 20 / 255 = 0.078 at opacity 1, so each channel becomes 0.078 plus 0.922 of the base. The
    // result is opaque and can serve as the base of the next layer, as fillOnTrack does.
    const qreal a = colour.alphaF() * opacity;
    return QColor::fromRgbF(colour.redF() * a + base.redF() * (1 - a), colour.greenF() * a + base.greenF() * (1 - a),
                            colour.blueF() * a + base.blueF() * (1 - a));
}

// A fill as drawn: over its slot's track, over the ink.
QColor fillOnTrack(QColor colour, qreal opacity = 1) { return over(colour, opacity, over(DownloadTheme::track(), 1)); }

// Item geometry is in logical pixels and the image in device pixels, so the point is scaled first.
// At a ratio of 2 the logical point (10, 5) is read at (20, 10).
QColor pixelAt(const QImage &image, QPointF point)
{
    return image.pixelColor((point * image.devicePixelRatio()).toPoint());
}

// A small landscape JPEG, red on its left half and blue on its right, whose EXIF orientation tag (6)
// says it must be turned a quarter clockwise to stand upright.
QByteArray rotatedJpeg()
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            image.setPixelColor(x, y, Qt::red);
    QByteArray jpeg = encode(image, "JPEG", 95);
    // "Exif\0\0", a big-endian TIFF header, one IFD entry: Orientation (0x0112), SHORT, 1, value 6.
    const QByteArray exif = QByteArray("Exif\0\0", 6)
                            + QByteArray::fromHex("4d4d002a00000008" "0001" "011200030000000100060000" "00000000");
    // An APP1 segment is its marker, a two-byte big-endian length and the payload. The length
    // counts its own two bytes but not the marker: the payload is 6 + 26 = 32 bytes, so 34 is
    // written.
    QByteArray app1 = QByteArray::fromHex("ffe1");
    const quint16 length = quint16(exif.size() + 2);
    app1.append(char(length >> 8)).append(char(length & 0xff)).append(exif);
    // Offset 2 is just behind the start-of-image marker that opens every JPEG, so the new segment
    // comes before everything the encoder wrote and the compressed data stays untouched.
    jpeg.insert(2, app1);
    return jpeg;
}

// A failed check here returns from this helper alone and the calling test runs on, with the
// failure recorded. The file is closed when the function returns, so a decode started afterwards
// reads the complete contents.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Every decode handed to the pool has ended and its result has reached the main thread.
void settleDecodes()
{
    // This blocks the main thread until the pool is idle, so a test that holds a worker must
    // release it first or the wait never ends. Results come back as events, and the repeated
    // passes also deliver events posted while earlier ones were handled.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class DownloadsViewsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // The cache is shared by the whole process. Without this, a picture decoded by one test could
    // satisfy a later one that means to test the decode itself.
    void init() { LocalPosterCache::images().clear(); }

    void formatsFromQml();
    void barSlots_data();
    void barSlots();
    void barSlotsDrawLeftToRight();
    void barSizeless_data();
    void barSizeless();
    void barIsOneAccessibleElement();

    void posterScalesLargeFile();
    void posterAppliesOrientation();
    void posterCacheServesDeletedFile();
    void posterDiscardsCancelledDecode();
    void posterFallbacks();

    void transferCard_data();
    void transferCard();
    void transferCardLongTitle();
    void completedCard_data();
    void completedCard();

private:
    std::unique_ptr<FakeService> m_service;
    QTemporaryDir m_dir;
};

void DownloadsViewsTest::initTestCase()
{
    // The backend has to be chosen before the first Quick window starts rendering, and the tests
    // create theirs later, one or more per test. It lets the pixel checks run without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    TestCertificates::installTrust();
    m_service = std::make_unique<FakeService>();
    QVERIFY(m_service->listen());
    // A warm amber picture, chosen far from the dark symbol tile so that posterFallbacks can tell
    // the two apart by colour alone.
    serveImage(*m_service, QStringLiteral("/art/remote-poster.jpg"),
               encode(drawArtwork({300, 450}, QColor(200, 120, 40), QColor(60, 20, 10), QStringLiteral("REMOTE"))));
    QVERIFY(m_dir.isValid());
}

// Reads the singletons through real bindings, so a wrong registration, a missing overload or a
// renamed map key fails here even when the C++ format tests pass.
void DownloadsViewsTest::formatsFromQml()
{
    // What the title page reads: the formats and colours as singletons, a snapshot's status pair.
    DownloadItemSnapshot item;
    item.record.state = DownloadState::failed;
    item.record.errorMessage = QStringLiteral("لینک منقضی شد");
    Scene scene;
    QVERIFY(scene.load(R"(
    Text {
        objectName: "label"
        readonly property var status: DownloadFormat.threadStatus(root.item)
        text: DownloadFormat.percent(0.125) + " " + DownloadFormat.bytes(1234567890) + " " + status.text
        color: status.color
        readonly property color active: DownloadTheme.active
    })",
                       {{"item", QVariant::fromValue(item)}}));
    auto *label = scene.find("label");
    QVERIFY(label);
    QCOMPARE(label->property("text").toString(), QStringLiteral("13% 1.23 GB لینک منقضی شد"));
    QCOMPARE(label->property("color").value<QColor>().rgba(), DownloadTheme::failed().rgba());
    QCOMPARE(label->property("active").value<QColor>().rgba(), Design::lime().rgba());
}

// Slots are parted by 2 px gaps: at width 206 four slots share 206 - 6 = 200 and get 50 each, so
// an entry of 0.5 fills 25. A fill's width is the entry times the slot width, and the colour
// column follows the state, not the entries.
void DownloadsViewsTest::barSlots_data()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::addColumn<int>("width");
    QTest::addColumn<QVariantList>("entries");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QList<double>>("fills"); // expected fill width per slot, 0 for none
    QTest::addColumn<QColor>("colour");
    QTest::newRow("four slots share the width") << 206 << QVariantList{1, 1, 0.5, 0} << "downloading"
                                                << QList<double>{50, 50, 25, 0} << DownloadTheme::active();
    // 0.001 of 300 is 0.3 px, which would hardly be seen, so a started slot is widened to 2 px. An
    // entry of exactly 0 gets no such minimum, as the next row shows.
    QTest::newRow("a sliver is at least 2 px") << 300 << QVariantList{0.001} << "downloading" << QList<double>{2}
                                               << DownloadTheme::active();
    QTest::newRow("a single empty slot is the bare track") << 300 << QVariantList{0} << "paused" << QList<double>{0}
                                                           << DownloadTheme::paused();
    // Entries are held to 0..1 and NaN counts as 0. Three slots in 302 px are (302 - 4) / 3 =
    // 99.33 wide, so 1.5 fills one slot and does not spill into the next.
    QTest::newRow("out-of-range entries") << 302 << QVariantList{1.5, -0.3, nan} << "reconnecting"
                                          << QList<double>{99.33, 0, 0} << DownloadTheme::waiting();
    QTest::newRow("failed fills") << 206 << QVariantList{1, 0.5, 0.5, 0.5} << "failed"
                                  << QList<double>{50, 25, 25, 25} << DownloadTheme::failed();
    QTest::newRow("waiting for the network") << 206 << QVariantList{0.8, 0.2, 0, 0.4} << "waiting_network"
                                             << QList<double>{40, 10, 0, 20} << DownloadTheme::waiting();
    QTest::newRow("queued fills are quiet") << 206 << QVariantList{0.5, 0, 0, 0} << "queued"
                                            << QList<double>{25, 0, 0, 0} << DownloadTheme::paused();
}

void DownloadsViewsTest::barSlots()
{
    QFETCH(int, width);
    QFETCH(QVariantList, entries);
    QFETCH(QString, state);
    QFETCH(QList<double>, fills);
    QFETCH(QColor, colour);

    Scene scene;
    QVERIFY(scene.load("SegmentBar { objectName: \"bar\"; x: 20; y: 40; width: " + QByteArray::number(width)
                           + "; slots: root.entries; downloadState: root.state }",
                       {{"entries", entries}, {"state", state}}));
    auto *bar = scene.find("bar");
    QVERIFY(bar);
    QCOMPARE(bar->height(), 6.0);
    const QList<QQuickItem *> slotItems = scene.findAll("segmentSlot");
    QCOMPARE(slotItems.size(), fills.size());
    // The same arithmetic as the bar's layout, taken from the number of expected fills; n slots
    // have n - 1 gaps, so a single slot gets the full width.
    const qreal slotWidth = (width - 2.0 * (fills.size() - 1)) / fills.size();
    const QImage picture = scene.save(QStringLiteral("bar-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    for (int i = 0; i < fills.size(); ++i) {
        QQuickItem *slot = slotItems[i];
        const QRectF area = Scene::inWindow(slot);
        QCOMPARE(area.left(), 20 + i * (slotWidth + 2));
        QCOMPARE(area.width(), slotWidth);
        // A lone slot is rounded by half the bar's height of 6, and slots in a row by 2.
        QCOMPARE(slot->property("radius").toReal(), fills.size() > 1 ? 2.0 : 3.0);
        auto *fill = slot->findChild<QQuickItem *>(QStringLiteral("segmentFill"));
        QVERIFY(fill);
        // An empty slot still owns a fill item, which is hidden and not merely zero wide.
        QCOMPARE(fill->isVisible(), fills[i] > 0);
        if (fills[i] > 0) {
            // The tolerance covers expected widths typed with two decimals, such as 99.33 for
            // 99.333.
            QVERIFY2(std::abs(fill->width() - fills[i]) < 0.01, qPrintable(QString::number(fill->width())));
            QCOMPARE(Scene::inWindow(fill).left(), area.left());
            // What the picture shows at the fill's start, and the bare track past its end.
            QVERIFY(near(pixelAt(picture, {area.left() + 1, area.center().y()}), fillOnTrack(colour)));
        }
        // The bare track is sampled 1 px inside the slot's right end, so the check runs only when
        // the fill stops more than 2 px short of it. A full slot has no bare track to sample.
        if (fills[i] < slotWidth - 2)
            QVERIFY(near(pixelAt(picture, {area.right() - 1, area.center().y()}), over(DownloadTheme::track(), 1)));
    }
}

// The bar is placed by anchors here, and those are what a mirrored layout swaps, whereas the other
// bar tests set x directly. One full entry among empty ones makes a reversed order visible in the
// pixels as well as in the geometry.
void DownloadsViewsTest::barSlotsDrawLeftToRight()
{
    // The first entry is the leftmost slot inside the right-to-left window, and fills grow rightwards.
    Scene scene;
    QVERIFY(scene.load(R"(
    Item {
        anchors.fill: parent
        anchors.margins: 20
        SegmentBar { objectName: "bar"; anchors.left: parent.left; anchors.right: parent.right; y: 20
                     slots: [1, 0, 0, 0]; downloadState: "downloading" }
    })"));
    auto *bar = scene.find("bar");
    QVERIFY(bar);
    const QList<QQuickItem *> slotItems = scene.findAll("segmentSlot");
    QCOMPARE(slotItems.size(), 4);
    QVERIFY(Scene::inWindow(slotItems[0]).left() < Scene::inWindow(slotItems[3]).left());
    QCOMPARE(Scene::inWindow(slotItems[0]).left(), 20.0);
    const QImage picture = scene.save(QStringLiteral("bar-first-entry-leftmost"));
    const QRectF first = Scene::inWindow(slotItems[0]);
    const QRectF last = Scene::inWindow(slotItems[3]);
    QVERIFY(near(pixelAt(picture, first.center()), fillOnTrack(DownloadTheme::active())));
    QVERIFY(near(pixelAt(picture, last.center()), over(DownloadTheme::track(), 1)));
}

// With no slots the bar shows a small block in the downloading and probing states, and the bare
// track in the six others. Those rows pass an invalid colour, which barSizeless does not read when
// no block is expected.
void DownloadsViewsTest::barSizeless_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("block");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("downloading") << "downloading" << true << DownloadTheme::active();
    QTest::newRow("probing") << "probing" << true << DownloadTheme::paused();
    for (const char *state : {"queued", "paused", "waiting_network", "reconnecting", "failed", "completed"})
        QTest::newRow(state) << state << false << QColor();
}

void DownloadsViewsTest::barSizeless()
{
    QFETCH(QString, state);
    QFETCH(bool, block);
    QFETCH(QColor, colour);
    Scene scene;
    QVERIFY(scene.load("SegmentBar { objectName: \"bar\"; x: 20; y: 40; width: 300; slots: []; downloadState: root.state }",
                       {{"state", state}}));
    auto *bar = scene.find("bar");
    auto *track = scene.find("sizelessTrack");
    auto *blockItem = scene.find("sizelessBlock");
    QVERIFY(bar && track && blockItem);
    QCOMPARE(bar->height(), 6.0);
    QVERIFY(scene.findAll("segmentSlot").isEmpty());
    // The block item exists in every state, so the test asks whether it is shown, not whether it
    // is found.
    QCOMPARE(Scene::shows(blockItem), block);
    const QImage picture = scene.save(QStringLiteral("bar-sizeless-") + state);
    const QRectF area = Scene::inWindow(bar);
    // Past the block, and at the bar's left end: the track, or the block over it.
    QVERIFY(near(pixelAt(picture, {area.left() + 100, area.center().y()}), over(DownloadTheme::track(), 1)));
    if (block) {
        QCOMPARE(blockItem->width(), 44.0);
        QCOMPARE(blockItem->opacity(), 0.42);
        QCOMPARE(Scene::inWindow(blockItem).left(), area.left());
        // 20 px from the left lies inside the 44 px block, and the sample at 100 px above lies
        // beyond it. The expected colour is the theme colour at 0.42 over the track over the ink;
        // for probing the colour's own alpha multiplies in as well, 71 / 255 * 0.42 = 0.117.
        QVERIFY(near(pixelAt(picture, {area.left() + 20, area.center().y()}), fillOnTrack(colour, 0.42)));
    } else {
        QVERIFY(near(pixelAt(picture, {area.left() + 20, area.center().y()}), over(DownloadTheme::track(), 1)));
    }
}

// Assistive technology should meet one named progress element, so the inner items must be marked
// as ignored; lacking an accessible object is not accepted.
void DownloadsViewsTest::barIsOneAccessibleElement()
{
    Scene scene;
    QVERIFY(scene.load(R"(SegmentBar { objectName: "bar"; width: 300; slots: [0.4, 0.2, 0.1]; downloadState: "downloading" })"));
    auto *bar = scene.find("bar");
    QVERIFY(bar);
    QObject *accessible = accessibleOf(bar);
    QVERIFY(accessible);
    QCOMPARE(accessible->property("name").toString(), QStringLiteral("پیشرفت دانلود"));
    QVERIFY(!accessible->property("ignored").toBool());
    // No slot or fill is an element of its own.
    QList<QQuickItem *> parts = scene.findAll("segmentSlot") + scene.findAll("segmentFill");
    parts << scene.find("sizelessTrack") << scene.find("sizelessBlock");
    // Three slots, their three fills and the two sizeless items, which are present though slots
    // are in use. The count keeps the loop below from passing on a short list.
    QCOMPARE(parts.size(), 8);
    for (QQuickItem *part : parts) {
        QObject *a = accessibleOf(part);
        QVERIFY(a);
        QVERIFY(a->property("ignored").toBool());
    }
}

void DownloadsViewsTest::posterScalesLargeFile()
{
    const QByteArray big = ffmpegPicture({3000, 4500}, QStringLiteral("jpg"));
    // Without a generated picture the test stops here, instead of timing out later on a decode
    // that cannot succeed.
    QVERIFY(!big.isEmpty());
    const QString path = m_dir.filePath(QStringLiteral("large-poster.jpg"));
    writeFile(path, big);

    Scene scene({120, 120});
    QVERIFY(scene.load(R"(LocalPosterView { objectName: "poster"; x: 34; y: 21; localUrl: root.file; symbol: "film" })",
                       {{"file", QUrl::fromLocalFile(path)}}));
    auto *picture = scene.find("localPicture");
    QVERIFY(picture);
    QTRY_VERIFY_WITH_TIMEOUT(picture->property("hasImage").toBool(), 10000);
    // The decoded picture is reduced before it is kept: 3000 x 4500 divided by 18.75 is 160 x 240,
    // the same 2:3 shape. Keeping the full size would hold over 50 MB of pixels, at four bytes
    // each, for a tile of 52 x 78.
    QCOMPARE(picture->property("imageSize").toSize(), QSize(160, 240));
    auto *poster = scene.find("poster");
    QCOMPARE(QSizeF(poster->width(), poster->height()), QSizeF(52, 78));
    QVERIFY(LocalPosterCache::images().contains(path));
    scene.save(QStringLiteral("poster-local"));
}

void DownloadsViewsTest::posterAppliesOrientation()
{
    const QString path = m_dir.filePath(QStringLiteral("rotated-poster.jpg"));
    const QByteArray fixture = rotatedJpeg();
    QVERIFY(fixture.size() < 1500);
    writeFile(path, fixture);

    // The loader is driven without a scene, so the test makes the two calls the QML engine
    // normally makes around setting properties: classBegin before them and componentComplete
    // after.
    LocalPosterLoader loader;
    loader.classBegin();
    loader.setLocalUrl(QUrl::fromLocalFile(path));
    loader.componentComplete();
    QTRY_VERIFY_WITH_TIMEOUT(loader.hasImage(), 10000);
    const QImage image = loader.image();
    // Upright: portrait, the red half on top.
    QCOMPARE(image.size(), QSize(20, 40));
    // Both samples lie 15 px from the colour boundary at y = 20, clear of its JPEG blur; the wide
    // tolerance covers the colour loss of compression.
    QVERIFY(near(image.pixelColor(10, 5), Qt::red, 40));
    QVERIFY(near(image.pixelColor(10, 35), Qt::blue, 40));
}

void DownloadsViewsTest::posterCacheServesDeletedFile()
{
    const QString path = m_dir.filePath(QStringLiteral("cached-poster.jpg"));
    writeFile(path, encode(drawArtwork({300, 450}, QColor(60, 140, 90), QColor(10, 40, 30), QStringLiteral("CACHED"))));
    {
        // The inner scope destroys the first window and its view before the file is removed, so
        // what the second view finds can come from the cache alone.
        Scene scene({120, 120});
        QVERIFY(scene.load(R"(LocalPosterView { x: 34; y: 21; localUrl: root.file })", {{"file", QUrl::fromLocalFile(path)}}));
        auto *picture = scene.find("localPicture");
        QTRY_VERIFY_WITH_TIMEOUT(picture->property("hasImage").toBool(), 10000);
    }
    QVERIFY(QFile::remove(path));

    // A second view of the same path shows the cached picture without the file.
    Scene scene({120, 120});
    QVERIFY(scene.load(R"(LocalPosterView { objectName: "poster"; x: 34; y: 21; localUrl: root.file })",
                       {{"file", QUrl::fromLocalFile(path)}}));
    auto *picture = scene.find("localPicture");
    // There is no wait here on purpose: a cache hit has to supply the picture while the view
    // loads, so the poster appears without a blank frame.
    QVERIFY(picture->property("hasImage").toBool());

    // A miss (a file that is not there) keeps the picture shown.
    scene.find("poster")->setProperty("localUrl", QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("gone.jpg"))));
    // The failed decode must have reported back before the next checks, or they would pass just
    // because nothing had happened yet.
    settleDecodes();
    QVERIFY(picture->property("hasImage").toBool());
    QVERIFY(Scene::shows(picture));
    // The key is the path exactly as given: another spelling of it is another entry.
    QVERIFY(!LocalPosterCache::images().contains(m_dir.path() + QStringLiteral("/./cached-poster.jpg")));
}

void DownloadsViewsTest::posterDiscardsCancelledDecode()
{
    const QString path = m_dir.filePath(QStringLiteral("cancelled-poster.jpg"));
    writeFile(path, encode(drawArtwork({600, 900}, QColor(160, 40, 60), QColor(30, 5, 20), QStringLiteral("GONE"))));
    const QString other = m_dir.filePath(QStringLiteral("other-poster.jpg"));
    writeFile(other, encode(drawArtwork({300, 450}, QColor(40, 70, 120), QColor(10, 15, 30), QStringLiteral("OTHER"))));

    // The decodes wait behind a held worker, so that each view leaves or moves on while its decode
    // is still under way.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With one worker, and that one blocked on the semaphore, the decodes queue up in a known
    // order and none can finish early. The old limit is put back below because the pool is shared
    // by the whole process.
    pool->setMaxThreadCount(1);
    QSemaphore hold;
    pool->start([&hold] { hold.acquire(); });
    {
        // The view leaves before its decode reports back.
        auto *loader = new LocalPosterLoader;
        loader->classBegin();
        loader->setLocalUrl(QUrl::fromLocalFile(path));
        loader->componentComplete();
        // The decode is already queued and outlives its loader, so its result must be dropped
        // without touching the deleted object.
        delete loader;
    }
    // A view that moves to another file before the first decode reports back.
    LocalPosterLoader loader;
    loader.classBegin();
    loader.componentComplete();
    loader.setLocalUrl(QUrl::fromLocalFile(path));
    // The second address replaces the first while both decodes wait. When the worker is released
    // the first one finishes as stale work, and its picture must not be shown.
    loader.setLocalUrl(QUrl::fromLocalFile(other));
    // Nothing has been decoded yet, so a picture here would mean that the loader did not go
    // through the held pool.
    QVERIFY(!loader.hasImage());
    hold.release();
    settleDecodes();
    pool->setMaxThreadCount(threads);
    QTRY_VERIFY_WITH_TIMEOUT(loader.hasImage(), 10000);
    // Both loaders asked for this path and both gave it up, so a cancelled decode leaves no cache
    // entry either.
    QVERIFY(!LocalPosterCache::images().contains(path));
    QVERIFY(LocalPosterCache::images().contains(other));
    // Equal cache keys mean that the loader and the cache share one set of pixels, not two copies
    // that look the same.
    QCOMPARE(loader.image().cacheKey(), LocalPosterCache::images().object(other)->cacheKey());
}

void DownloadsViewsTest::posterFallbacks()
{
    // A missing poster file with a remote poster keeps the remote one; with neither, the symbol tile.
    Scene scene({200, 120});
    QVERIFY(scene.load(R"(
    Row {
        x: 30; y: 21
        spacing: 30
        LocalPosterView { objectName: "remote"; localUrl: root.missing; remoteUrl: root.remote; symbol: "film" }
        LocalPosterView { objectName: "bare"; symbol: "tv" }
    })",
                       {{"missing", QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing.jpg")))},
                        {"remote", m_service->url(QStringLiteral("/art/remote-poster.jpg"))}}));
    auto *remote = scene.find("remote");
    auto *bare = scene.find("bare");
    QVERIFY(remote && bare);
    auto *remoteArtwork = remote->findChild<QQuickItem *>(QStringLiteral("remoteArtwork"));
    QVERIFY(remoteArtwork);
    QTRY_VERIFY_WITH_TIMEOUT(remoteArtwork->property("hasPicture").toBool(), 10000);
    // The remote picture may arrive before the missing file has been tried. Letting the decode end
    // first proves that its failure does not remove the remote picture.
    settleDecodes();
    QVERIFY(remote->property("showsRemote").toBool());
    QVERIFY(!remote->property("showsLocal").toBool());

    QVERIFY(!bare->property("showsRemote").toBool());
    auto *symbol = bare->findChild<QQuickItem *>(QStringLiteral("posterSymbol"));
    QVERIFY(symbol && Scene::shows(symbol));
    QCOMPARE(symbol->property("name").toString(), QStringLiteral("tv"));
    QCOMPARE(symbol->property("size").toReal(), 18.0);

    const QImage picture = scene.save(QStringLiteral("poster-remote-and-symbol"), 400);
    const QRectF tile = Scene::inWindow(bare);
    // The poster keeps its fixed 52 x 78 size even with no picture and no address given.
    QCOMPARE(tile.size(), QSizeF(52, 78));
    // The dark tile inside the border, and the rule's hairline at the edge's middle.
    QVERIFY(near(pixelAt(picture, {tile.left() + 6, tile.top() + 10}), QColor::fromRgbF(0.11f, 0.13f, 0.12f), 3));
    const QColor tileColour = QColor::fromRgbF(0.11f, 0.13f, 0.12f);
    const QColor edge = pixelAt(picture, {tile.left(), tile.center().y()});
    // The edge pixel is the half-transparent or solid rule blended over the tile, so the expected
    // value is computed from the tile's colour and not from the window's ink.
    QVERIFY2(near(edge, over(Design::rule(), 1, tileColour), 4), qPrintable(edge.name()));
    // The remote picture's warm amber, not the tile, fills the other poster.
    const QColor art = pixelAt(picture, Scene::inWindow(remote).center() + QPointF(0, -20));
    // The tile's red, 0.11, is below its blue, 0.12, so it cannot pass. The amber the picture was
    // drawn with has 200 against 40, which leaves ample room for scaling and compression.
    QVERIFY2(art.red() > art.blue() + 40, qPrintable(art.name()));
}

namespace {
// Builds a series episode that is partly transferred. Speed, time and active connections are set
// whatever the state, so a card that hides them must do so because of the state and not because
// the values are missing.
DownloadItemSnapshot transferItem(DownloadState state, std::optional<QString> error = std::nullopt)
{
    DownloadItemSnapshot item;
    item.record.id = QUuid::createUuid();
    item.record.title = QStringLiteral("Dune Part 2");
    item.record.kind = Kind::series;
    item.record.variant.quality = QStringLiteral("1080p");
    item.record.variant.format = QStringLiteral("mkv");
    item.record.variant.season = 1;
    item.record.variant.episode = 3;
    item.record.state = state;
    item.record.errorMessage = error;
    item.record.totalBytes = 700'000'000;
    // Four ranges of 175,000,000 bytes cover the 700,000,000 total with inclusive ends. The fourth
    // field is an absolute offset, so the start is added to it: two full ranges and two with
    // 40,000,000 make 430,000,000 received, which is 61.4% and reads 61%.
    for (int i = 0; i < 4; ++i)
        item.record.segments.append(DownloadSegment{i, i * 175'000'000, (i + 1) * 175'000'000 - 1,
                                                    i * 175'000'000 + (i < 2 ? 175'000'000 : 40'000'000), false});
    item.telemetry.speedBytesPerSec = 2'500'000;
    item.telemetry.etaSeconds = 185;
    item.telemetry.activeThreads = 3;
    return item;
}

QString isolate(const QString &text) { return QChar(0x2068) + text + QChar(0x2069); }
} // namespace

// The primary button pauses in the active and waiting states, resumes a paused transfer, retries a
// failed one and is gone once completed. The error line, the failed border and the speed are
// separate columns because they do not change together.
void DownloadsViewsTest::transferCard_data()
{
    QTest::addColumn<DownloadItemSnapshot>("item");
    QTest::addColumn<QString>("primary"); // the button's text, empty for none
    QTest::addColumn<QString>("label");   // its accessibility label before the title
    QTest::addColumn<bool>("errorLine");
    QTest::addColumn<bool>("failedBorder");
    QTest::addColumn<bool>("speed");
    const QString message = QStringLiteral("اتصال قطع شد");
    QTest::newRow("downloading") << transferItem(DownloadState::downloading) << "توقف" << "توقف موقت دانلود" << false
                                 << false << true;
    QTest::newRow("queued") << transferItem(DownloadState::queued) << "توقف" << "توقف موقت دانلود" << false << false
                            << false;
    QTest::newRow("probing") << transferItem(DownloadState::probing) << "توقف" << "توقف موقت دانلود" << false << false
                             << false;
    // A message stored while the transfer waits for the network is not shown; the error line
    // belongs to the paused and failed states.
    QTest::newRow("waiting with a message") << transferItem(DownloadState::waitingNetwork, message) << "توقف"
                                            << "توقف موقت دانلود" << false << false << false;
    QTest::newRow("reconnecting") << transferItem(DownloadState::reconnecting) << "توقف" << "توقف موقت دانلود" << false
                                  << false << false;
    QTest::newRow("paused with a message") << transferItem(DownloadState::paused, message) << "ادامه" << "ادامهٔ دانلود"
                                           << true << false << false;
    QTest::newRow("paused") << transferItem(DownloadState::paused) << "ادامه" << "ادامهٔ دانلود" << false << false << false;
    QTest::newRow("failed with a message") << transferItem(DownloadState::failed, message) << "تلاش دوباره"
                                           << "تلاش دوباره برای ادامهٔ دانلود" << true << true << false;
    QTest::newRow("completed") << transferItem(DownloadState::completed) << "" << "" << false << false << false;
}

void DownloadsViewsTest::transferCard()
{
    QFETCH(DownloadItemSnapshot, item);
    QFETCH(QString, primary);
    QFETCH(QString, label);
    QFETCH(bool, errorLine);
    QFETCH(bool, failedBorder);
    QFETCH(bool, speed);
    // A hostile stored poster name gives no local poster: the remote one or the symbol shows.
    item.record.posterFileName = QStringLiteral("../../etc/poster.jpg");

    Scene scene({760, 160});
    QVERIFY(scene.load(R"(TransferCard { objectName: "card"; x: 20; y: 20; width: 720; item: root.item
                                          onPause: root.clicks.push("pause"); onResume: root.clicks.push("resume")
                                          onRetry: root.clicks.push("retry"); onCancel: root.clicks.push("cancel") })",
                       {{"item", QVariant::fromValue(item)}, {"clicks", QVariantList()}}));
    auto *card = scene.find("card");
    QVERIFY(card);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    const QImage picture = scene.save(QStringLiteral("transfer-") + tag);

    auto *button = scene.find("primaryButton");
    auto *cancel = scene.find("cancelButton");
    QVERIFY(button && cancel);
    // The button is found in every row, and the completed row requires it to be hidden.
    QCOMPARE(Scene::shows(button), !primary.isEmpty());
    if (!primary.isEmpty()) {
        QCOMPARE(button->property("text").toString(), primary);
        // The spoken name adds the title to the action, so cards in a list can be told apart. The
        // title is isolated because a Latin name inside Persian words would otherwise disturb
        // their order.
        QCOMPARE(accessibleOf(button)->property("name").toString(), label + ' ' + isolate(item.record.title));
    }
    QCOMPARE(accessibleOf(cancel)->property("name").toString(), QStringLiteral("لغو دانلود ") + isolate(item.record.title));
    QCOMPARE(Scene::shows(scene.find("errorLine")), errorLine);
    QCOMPARE(Scene::shows(scene.find("speedReadout")), speed);
    const QColor border = card->property("borderColor").value<QColor>();
    // The border's opacity is read as a whole percent, 28 for a failed card and 9 otherwise, which
    // removes the rounding of an 8-bit alpha.
    QCOMPARE(qRound(border.alphaF() * 100), failedBorder ? 28 : 9);
    // Compared with the formatter's own result, so this line checks the binding; the wording
    // itself is covered by the format tests.
    QCOMPARE(scene.find("statusText")->property("text").toString(), DownloadFormat::threadStatus(item).text);
    QCOMPARE(scene.find("byteReadout")->property("text").toString(), QStringLiteral("430 / 700 MB · 61%"));
    // The three tags, and the bar's accessible value.
    QCOMPARE(scene.find("qualityTag")->property("text").toString(), QStringLiteral("1080p"));
    QCOMPARE(scene.find("formatTag")->property("text").toString(), QStringLiteral("MKV"));
    QCOMPARE(accessibleOf(scene.find("transferBar"))->property("description").toString(),
             QStringLiteral("430 / 700 MB · 61%"));
    QVERIFY(!scene.find("transferPoster")->property("showsLocal").toBool());
    // A stored name that climbs out of its folder is dropped before it becomes an address, so the
    // poster view is given an empty one and does not try to load anything.
    QVERIFY(scene.find("transferPoster")->property("localUrl").toUrl().isEmpty());

    // Right to left: the poster at the right-hand side, the buttons at the left.
    QVERIFY(Scene::inWindow(scene.find("transferPoster")).left() > Scene::inWindow(cancel).right());
    // The byte readout reads left to right and is drawn whole in quiet grey.
    auto *bytes = scene.find("byteReadout");
    // A text item narrower than its implicit width would be cut or elided. The small allowance is
    // for fractional text widths.
    QVERIFY(bytes->width() >= bytes->property("implicitWidth").toReal() - 0.01);
    QVERIFY(Scene::pixelsIn(picture, bytes, [](QColor c) { return c.green() > 120; }) > 20);

    // Cancel is clicked first, so it is entry 0 in every row and the primary action, if there is
    // one, is entry 1. Each handler adds its own word, which also reveals two signals that were
    // swapped.
    scene.click(cancel);
    if (!primary.isEmpty())
        scene.click(button);
    const QStringList clicks = scene.root()->property("clicks").toStringList();
    // value() gives an empty string past the end of the list, so a click that did not arrive fails
    // the comparison and does not crash the test.
    QCOMPARE(clicks.value(0), QStringLiteral("cancel"));
    if (!primary.isEmpty())
        QCOMPARE(clicks.value(1), primary == "ادامه" ? "resume" : primary == "توقف" ? "pause" : "retry");
}

void DownloadsViewsTest::transferCardLongTitle()
{
    // A narrow card: the title shortens, the badge and tags keep their natural size; a title with
    // Persian digits shows folded while the labels keep it as it is.
    DownloadItemSnapshot item = transferItem(DownloadState::downloading);
    item.record.title = QStringLiteral("سریالی با نامی بسیار بسیار طولانی که در یک خط جا نمی‌شود ۱۴۰۳");
    // With an empty quality the first tag shows the format instead, which is why qualityTag is
    // expected to read MKV further down.
    item.record.variant.quality = QString();
    Scene scene({660, 160});
    QVERIFY(scene.load(R"(TransferCard { objectName: "card"; x: 20; y: 20; width: 620; item: root.item })",
                       {{"item", QVariant::fromValue(item)}}));
    scene.save(QStringLiteral("transfer-long-title"));
    auto *title = scene.find("cardTitle");
    // The text property keeps the full string even when the end is not drawn, so the folded year
    // 1403 can still be read from it below.
    QVERIFY(title->property("truncated").toBool());
    QVERIFY(title->property("text").toString().endsWith(QStringLiteral("1403")));
    for (const char *name : {"episodeBadge", "qualityTag", "editionTag", "formatTag"}) {
        auto *item = scene.find(QString::fromLatin1(name));
        QVERIFY2(Scene::shows(item), name);
        // The row must take the missing space from the title alone; a badge or tag below its
        // implicit width would mean that it was squeezed too.
        QVERIFY2(item->width() >= item->implicitWidth() - 0.01, name);
    }
    QCOMPARE(scene.find("qualityTag")->property("text").toString(), QStringLiteral("MKV"));
    // The shortened row still leaves the buttons their place.
    QVERIFY(Scene::inWindow(scene.find("formatTag")).left() > Scene::inWindow(scene.find("primaryButton")).right());
    QVERIFY(Scene::inWindow(scene.find("transferBar")).left() > Scene::inWindow(scene.find("primaryButton")).right());
    // The spoken name is built from the stored title, with its Persian digits intact, and not from
    // the folded text on the card.
    QCOMPARE(accessibleOf(scene.find("cancelButton"))->property("name").toString(),
             QStringLiteral("لغو دانلود ") + isolate(item.record.title));
}

// The second line holds the Persian title and appears when that title is present and differs from
// the main one. The three rows cover a different title, an equal one and an empty one.
void DownloadsViewsTest::completedCard_data()
{
    QTest::addColumn<OfflineFile>("file");
    QTest::addColumn<QVariant>("size");
    QTest::addColumn<bool>("secondLine");
    QTest::addColumn<QString>("symbol");
    OfflineFile film;
    film.id = QUuid::createUuid();
    film.name = QStringLiteral("clip.mp4");
    film.fileExtension = QStringLiteral("mp4");
    film.title = QStringLiteral("Arrival");
    film.faTitle = QStringLiteral("ورود");
    film.quality = QStringLiteral("1080p");
    film.dubbed = true;
    film.added = QDateTime(QDate(2025, 3, 21), QTime(12, 0), Qt::UTC);
    OfflineFile same = film;
    same.faTitle = QStringLiteral("Arrival");
    OfflineFile episode = film;
    // A title of spaces counts as no title, so the card falls back to the file's name. The season
    // and episode numbers turn the symbol from film to tv.
    episode.title = QStringLiteral("   ");
    episode.faTitle = QString();
    episode.season = 2;
    episode.episode = 5;
    episode.posterFileName = QStringLiteral("../outside.jpg");
    QTest::newRow("film with a Persian title") << film << QVariant(qint64(1'234'567'890)) << true << "film";
    // An invalid variant is how an unknown size reaches the card, as opposed to the size of 0 in
    // the next row.
    QTest::newRow("the same Persian title") << same << QVariant() << false << "film";
    QTest::newRow("an episode named by its file") << episode << QVariant(qint64(0)) << false << "tv";
}

void DownloadsViewsTest::completedCard()
{
    QFETCH(OfflineFile, file);
    QFETCH(QVariant, size);
    QFETCH(bool, secondLine);
    QFETCH(QString, symbol);
    Scene scene({760, 140});
    QVERIFY(scene.load(R"(CompletedDownloadCard { objectName: "card"; x: 20; y: 20; width: 720; file: root.file
                                                   resolvedSize: root.size })",
                       {{"file", QVariant::fromValue(file)}, {"size", size}}));
    auto *card = scene.find("card");
    QVERIFY(card);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    scene.save(QStringLiteral("completed-") + tag);
    QCOMPARE(Scene::shows(scene.find("faTitle")), secondLine);
    QCOMPARE(scene.find("completedPoster")->property("symbol").toString(), symbol);
    QVERIFY(scene.find("completedPoster")->property("localUrl").toUrl().isEmpty());
    // Turns the variant into the optional that the C++ overload takes: an invalid one becomes
    // nullopt, while 0 stays an engaged 0. The expected line then comes from the same function the
    // card uses.
    const std::optional<qint64> resolved = size.isValid() ? std::optional<qint64>(size.toLongLong()) : std::nullopt;
    QCOMPARE(scene.find("metadataLine")->property("text").toString(), CardTexts::metadataLine(file, resolved));
    // displayTitle picks the name to show, so the episode row checks that the spoken labels use
    // the fallback and not the blank title.
    const QString title = isolate(file.displayTitle());
    QCOMPARE(accessibleOf(scene.find("playButton"))->property("name").toString(), QStringLiteral("پخش ") + title);
    QCOMPARE(accessibleOf(scene.find("deleteButton"))->property("name").toString(), QStringLiteral("حذف ") + title);
    QCOMPARE(accessibleOf(scene.find("revealButton"))->property("name").toString(), QStringLiteral("نمایش در پوشه"));

    // The border brightens at once while the pointer is over the card.
    QCOMPARE(qRound(card->property("borderColor").value<QColor>().alphaF() * 100), 9);
    // The pointer is placed on a child of the card, so hovering has to hold for the whole card and
    // not be lost to the text under the pointer.
    scene.hover(scene.find("metadataLine"));
    QTRY_VERIFY(card->property("hovering").toBool());
    // Read straight after hovering turns true, so an animated border that was still on its way
    // from 9 to 16 would fail.
    QCOMPARE(qRound(card->property("borderColor").value<QColor>().alphaF() * 100), 16);
    if (secondLine)
        scene.save(QStringLiteral("completed-hovered"));
    // The card starts at (20, 20), so (5, 5) lies outside it and the hover must end.
    QTest::mouseMove(&scene.window(), QPoint(5, 5));
    QTRY_VERIFY(!card->property("hovering").toBool());
}

// Quick windows need a full GUI application, unlike the format tests, which do without one.
QTEST_MAIN(DownloadsViewsTest)
#include "tst_downloads_views.moc"
