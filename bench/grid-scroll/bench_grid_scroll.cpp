// Scrolling the title grid: 2,000 titles with posters from the fake service on loopback, flicked
// from end to end at a steady speed, against a bare grid of 2,000 rectangles of the same cell size
// in the same window. Prints the frame times (p50, p95), their ratio and the most cards alive at
// once. Goals: the grid's p95 at most 1.5 × the bare grid's and under 16.7 ms; live cards bounded
// by the visible rows.
//
//   bench_grid_scroll [--titles N] [--speed POINTS_PER_SECOND]
#include "FakeService.h"
#include "TestCertificates.h"
#include "Title.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace mirvelta;
using test::FakeService;

namespace {

QByteArray poster(int i)
{
    QImage image(600, 900, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 47) % 360, 150, 140));
    {
        QPainter p(&image);
        p.setBrush(QColor::fromHsv((i * 91) % 360, 120, 230));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(300, 300), 160, 160);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

struct Result {
    double p50 = 0;
    double p95 = 0;
    int frames = 0;
    int liveCards = 0;
};

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size())));
}

// Loads the scene into the window, lets it settle, then moves the grid's content from top to bottom
// at `speed` points per second, one step per frame, recording the time between frames.
Result flick(QQuickWindow &window, QQmlEngine &engine, const QByteArray &qml, const QVariantList &titles, double speed)
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("bench.qml")));
    QObject *object = component.createWithInitialProperties({{QStringLiteral("titles"), titles}});
    if (!object) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return {};
    }
    auto *root = qobject_cast<QQuickItem *>(object);
    root->setParentItem(window.contentItem());
    root->setSize(window.size());
    QQuickItem *grid = root->findChild<QQuickItem *>(QStringLiteral("titleGrid"));
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    Result result;
    QList<double> frames;
    QElapsedTimer clock;
    qint64 last = -1;
    const qreal start = grid->property("originY").toReal() - grid->property("topMargin").toReal();
    const qreal end = grid->property("contentHeight").toReal() + grid->property("originY").toReal()
                      + grid->property("bottomMargin").toReal() - grid->height();
    bool done = false;
    auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            frames.append((now - last) / 1e6);
        last = now;
        const qreal y = std::min(end, start + speed * now / 1e9);
        grid->setProperty("contentY", y);
        int live = 0;
        for (QQuickItem *cell : grid->property("contentItem").value<QQuickItem *>()->childItems())
            live += cell->isVisible() ? 1 : 0;
        result.liveCards = std::max(result.liveCards, live);
        if (y >= end)
            done = true;
        window.update();
    });
    clock.start();
    window.update();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    result.frames = int(frames.size());
    result.p50 = percentile(frames, 0.5);
    result.p95 = percentile(frames, 0.95);
    delete object;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    int count = 2000;
    double speed = 2400;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--titles")); at >= 0 && at + 1 < args.size())
        count = std::max(1, args.at(at + 1).toInt());
    if (const qsizetype at = args.indexOf(QStringLiteral("--speed")); at >= 0 && at + 1 < args.size())
        speed = std::max(100.0, args.at(at + 1).toDouble());

    test::TestCertificates::installTrust();
    FakeService service;
    if (!service.listen()) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 1;
    }
    constexpr int posters = 24;
    for (int i = 0; i < posters; ++i)
        service.route("GET", QStringLiteral("/art/%1.jpg").arg(i),
                      FakeService::Response(FakeService::Response::text(poster(i))).header("Content-Type", "image/jpeg"));
    QVariantList titles;
    for (int i = 0; i < count; ++i)
        titles.append(QVariant::fromValue(Title::fromJson(QJsonObject{
            {"title", QStringLiteral("Title %1").arg(i)}, {"type", i % 3 ? "movie" : "series"},
            {"imdbId", QStringLiteral("tt%1").arg(i)}, {"rating", 6 + (i % 40) / 10.0},
            {"posterUrl", service.url(QStringLiteral("/art/%1.jpg").arg(i % posters)).toString()}})));

    QQuickWindow window;
    window.resize(1200, 800);
    window.setColor(Qt::black);
    window.show();
    QQmlEngine engine;

    const QByteArray head = "import QtQuick\nimport Mirvelta.Design\nimport Mirvelta.Browse\n"
                            "Item {\n    LayoutMirroring.enabled: true\n    LayoutMirroring.childrenInherit: true\n"
                            "    required property var titles\n";
    const QByteArray page = head + "    GridPage { anchors.fill: parent; titles: parent.titles }\n}\n";
    // The same cells as the grid at 1200 points (8 columns of 129.5 with 16 apart, cards 3:2 plus
    // their two caption lines), each a plain rectangle.
    const QByteArray bare = head
                            + "    GridView {\n        objectName: \"titleGrid\"\n        anchors.fill: parent\n"
                              "        leftMargin: 18; rightMargin: 18; topMargin: 48; bottomMargin: 92\n"
                              "        cellWidth: 145.5; cellHeight: 194.25 + 60 + 21\n        model: parent.titles.length\n"
                              "        delegate: Item { width: 145.5; height: 275.25\n"
                              "            Rectangle { x: 8; width: 129.5; height: 194.25; radius: 12; color: \"#223\" } }\n"
                              "    }\n}\n";

    const Result grid = flick(window, engine, page, titles, speed);
    const Result plain = flick(window, engine, bare, titles, speed);
    std::printf("%d titles, flicked end to end at %.0f points/s, %s\n", count, speed,
                qPrintable(QGuiApplication::platformName()));
    std::printf("title grid:  frames %d  p50 %.2f ms  p95 %.2f ms  live cards at most %d\n", grid.frames, grid.p50,
                grid.p95, grid.liveCards);
    std::printf("bare grid:   frames %d  p50 %.2f ms  p95 %.2f ms  live cells at most %d\n", plain.frames, plain.p50,
                plain.p95, plain.liveCards);
    std::printf("ratio p95: %.2f\n", plain.p95 > 0 ? grid.p95 / plain.p95 : 0);
    std::fflush(stdout);
    // The figures are out; the teardown of the window, the artwork sessions and the service is not
    // what is measured here.
    std::_Exit(0);
}
