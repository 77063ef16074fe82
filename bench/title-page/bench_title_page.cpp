// An episode click on the title page of a series with 3,000 versions (30 seasons of 25 episodes,
// four versions each) against one with 30 (one season of ten episodes, three versions each): from
// the click to the redrawn page, over the fake service on loopback. The page recomputes what it
// shows from its versions on every read, so the larger reply must not make a click slow. Run by
// hand: prints both medians and their ratio (goals: at most 2.0, and under 16 ms).
#include "DetailState.h"

#include "FakeService.h"
#include "Library.h"
#include "TestCertificates.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <vector>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Builds seasons × episodes × perEpisode entries: 30, 25 and 4 give 3,000, and 1, 10 and 3 give
// 30. The two replies differ in the number of entries, not in the shape of one.
QJsonObject versionsReply(int seasons, int episodes, int perEpisode)
{
    static const char *const tags[] = {"1080p.WEB-DL.x264", "720p.WEB-DL.x264", "1080p.BluRay.x265.10bit", "720p.Dubbed.WEBRip"};
    QJsonArray variants;
    for (int s = 1; s <= seasons; ++s)
        for (int e = 1; e <= episodes; ++e)
            for (int v = 0; v < perEpisode; ++v) {
                // Index 3 is both the tag with "Dubbed" in it and the one flagged dubbed below, so
                // label and flag agree. With three versions per episode none is dubbed. The
                // quality is the tag up to its first dot, such as "1080p".
                const QString tag = QString::fromLatin1(tags[v % 4]);
                // The letters between the numbers keep ids unique: season 1, episode 12, version 0
                // is "s1e12v0", which no other combination yields.
                variants.append(QJsonObject{{"id", QStringLiteral("s%1e%2v%3").arg(s).arg(e).arg(v)},
                                            {"provider", "bench"},
                                            {"quality", tag.left(tag.indexOf('.'))},
                                            {"format", v % 2 ? "mkv" : "mp4"},
                                            {"label", QStringLiteral("Show.S%1E%2.").arg(s).arg(e) + tag},
                                            {"season", s},
                                            {"episode", e},
                                            {"dubbed", v == 3}});
            }
    return QJsonObject{{"variants", variants}, {"metadata", QJsonObject{{"status", "ongoing"}}}};
}

// Takes a copy, so the caller's samples keep their order. The list must not be empty, which main
// checks first. 101 samples give index 50, the middle one; an even count gives the upper of the
// two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds from each episode click to the page drawn again, for one title page.
std::vector<double> clicks(QQmlEngine &engine, Library &library, const QString &source, int episodes, int runs)
{
    Title title;
    title.title = QStringLiteral("Bench");
    title.type = Kind::series;
    title.imdbId = QStringLiteral("tt0000001");
    // The service picks its reply by looking for "large" in the request body, so this source text
    // decides which list the page gets.
    title.sources = {Source{QStringLiteral("bench"), source}};

    // Declared before the root object and so destroyed after it: the item is gone before the
    // window that shows it.
    QQuickWindow window;
    window.resize(1200, 800);
    window.setColor(Qt::black);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Mirvelta.Detail\nDetailView { width: 1200; height: 800 }\n", QUrl());
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{"library", QVariant::fromValue(static_cast<QObject *>(&library))}, {"title", QVariant::fromValue(title)}}));
    auto *item = qobject_cast<QQuickItem *>(root.get());
    // Covers a component that failed to build and a root that is no item. The empty list tells
    // main that there is nothing to measure.
    if (!item) {
        QTextStream(stderr) << component.errorString() << '\n';
        return {};
    }
    // This sets the visual parent only; the item still belongs to the unique_ptr.
    item->setParentItem(window.contentItem());
    window.show();
    auto *state = qobject_cast<DetailState *>(root->property("detail").value<QObject *>());
    QElapsedTimer wait;
    wait.start();
    // No event loop is running yet, so events are pumped by hand until the versions have arrived,
    // for at most 30 seconds.
    while (!state->loaded() && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!state->loaded())
        return {};
    // Draws the page once before timing, so the cost of the first frame stays out of the first
    // sample.
    window.grabWindow();

    std::vector<double> out;
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        // A step of 7 shares no factor with 10 or 25, so the clicks visit every episode before
        // repeating: 1, 8, 5, 2, 9 and so on for ten episodes.
        const int episode = 1 + (i * 7) % episodes;
        timer.start();
        // An episode already selected is swapped for the next one, wrapping from the last to 1, so
        // that a click changes the selection.
        state->chooseEpisode(episode == state->episodeValue() ? 1 + episode % episodes : episode);
        // One pass delivers what the click has queued, then the grab renders the window before it
        // returns. Replies that arrive later are not waited for.
        QCoreApplication::processEvents();
        window.grabWindow();
        out.push_back(timer.nsecsElapsed() / 1e6);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen when the application object is built, so the default must be
    // set before that. A value from the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // Text that is not a number becomes 0 and is raised to 5, as is any smaller count.
    const int runs = argc > 1 ? std::max(5, atoi(argv[1])) : 101;
    TestCertificates::installTrust();
    FakeService server;
    if (!server.listen())
        return 1;
    // Both replies are serialised once, ahead of the clicks; the handler only picks one.
    const QByteArray large = QJsonDocument(versionsReply(30, 25, 4)).toJson(QJsonDocument::Compact);
    const QByteArray small = QJsonDocument(versionsReply(1, 10, 3)).toJson(QJsonDocument::Compact);
    server.route("POST", "/api/versions", [&](const FakeService::Request &r) {
        return FakeService::Response::json(r.body.contains("large") ? large : small);
    });
    server.route("POST", "/api/prepare", FakeService::Response::json(QJsonObject{}));
    server.route("GET", "/api/episode", FakeService::Response::json(QJsonObject{{"name", "Episode"}}));

    auto *api = new Companion(AccountClient::loopback(QUrl(server.origin())));
    Library library(api);
    QQmlEngine engine;
    // The episode counts must match those given to versionsReply, or clicks would ask for episodes
    // the reply lacks. Both titles share one engine and one library.
    const auto smallTimes = clicks(engine, library, QStringLiteral("small"), 10, runs);
    const auto largeTimes = clicks(engine, library, QStringLiteral("large"), 25, runs);
    if (smallTimes.empty() || largeTimes.empty()) {
        QTextStream(stderr) << "the page did not load\n";
        return 1;
    }
    const double a = median(smallTimes), b = median(largeTimes);
    QTextStream(stdout) << QStringLiteral("episode click to redrawn page, median of %1 runs\n").arg(runs)
                        << QStringLiteral("  30 versions:    %1 ms\n").arg(a, 0, 'f', 2)
                        << QStringLiteral("  3,000 versions: %1 ms\n").arg(b, 0, 'f', 2)
                        << QStringLiteral("  ratio:          %1 (goal at most 2.0, and under 16 ms)\n").arg(b / a, 0, 'f', 2);
    // The goals are printed for the reader and not enforced: a slow page still exits with 0.
    return 0;
}
