// The home page built for a catalogue of 2,000 films, 2,000 series and 20 collections of 100
// titles, against one of 10 films, 10 series and 2 collections of 5, alternately in one process,
// offscreen. Prints the medians of the time from building the page to its first frame and of the
// number of cards alive, and their ratios. Goals: at most 1.3 times the small catalogue's time, and
// live cards bounded by what the rows show, whatever the catalogue's size.
//
//   bench_home [--runs N]
#include "Library.h"

#include "FakeService.h"
#include "TestCertificates.h"
#include "TestWait.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace mirvelta;
using Response = test::FakeService::Response;

namespace {

// perCollection is counted per shelf, so 20 collections of 100 add 2,000 shelf entries to the
// catalogue's own titles.
struct Size {
    const char *name;
    int films, series, collections, perCollection;
};

// The id is "tt" plus the name, as in "ttFilm 3", so distinct names are what keep ids distinct.
// Poster and backdrop share one address.
QJsonObject wireTitle(const QString &name, const char *type, const QString &art)
{
    return QJsonObject{{"title", name}, {"type", type}, {"imdb_id", "tt" + name}, {"poster_url", art},
                       {"backdrop_url", art}};
}

// Goes through the JSON text of a service reply, so Catalog::fromReply parses the made-up titles
// as it would a real answer.
Catalog catalogOf(const Size &size, const QString &art)
{
    QJsonArray films, series;
    for (int i = 0; i < size.films; ++i)
        films.append(wireTitle(QStringLiteral("Film %1").arg(i), "movie", art));
    for (int i = 0; i < size.series; ++i)
        series.append(wireTitle(QStringLiteral("Series %1").arg(i), "series", art));
    return Catalog::fromReply(QJsonDocument(QJsonObject{{"movies", films}, {"series", series}}).toJson());
}

// Even positions are films and odd ones series: a shelf of 5 holds 3 films and 2 series. Shelf and
// position both go into the name ("Pick 3-7"), which keeps ids unique across shelves.
QJsonObject collectionsOf(const Size &size, const QString &art)
{
    QJsonArray shelves;
    for (int s = 0; s < size.collections; ++s) {
        QJsonArray items;
        for (int i = 0; i < size.perCollection; ++i)
            items.append(wireTitle(QStringLiteral("Pick %1-%2").arg(s).arg(i), i % 2 ? "series" : "movie", art));
        shelves.append(QJsonObject{{"id", QStringLiteral("c%1").arg(s)}, {"title", QStringLiteral("Shelf %1").arg(s)},
                                   {"items", items}});
    }
    return QJsonObject{{"collections", shelves}};
}

// Walks the visual tree, so a card counts even when it is hidden or scrolled out of view. It
// recognises cards by objectName alone; renaming them in the QML would bring the count to 0.
int countCards(QQuickItem *item)
{
    int n = 0;
    const QString name = item->objectName();
    if (name == QLatin1String("shelfCard") || name == QLatin1String("resumeCard"))
        ++n;
    for (QQuickItem *child : item->childItems())
        n += countCards(child);
    return n;
}

// Sorts its own copy. An even count gives the upper of the two middle values: of 4 samples, the
// third smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The card count is a double so that median() serves both fields.
struct Sample {
    double firstFrameMs;
    double cards;
};

Sample runOnce(const Size &size, test::FakeService &service, const QString &art)
{
    // Settings outlast a run, so the catalogue left by the other size is dropped before this one
    // is stored.
    QSettings().clear();
    QSettings().setValue(QLatin1String(Library::kRecentCatalogKey), catalogOf(size, art).encode());
    service.route("GET", "/api/collections", Response::json(collectionsOf(size, art)));
    auto *api = new Companion(AccountClient::loopback(QUrl(service.origin())));
    Library library(api);
    // Waiting here keeps the collections request out of the measured time.
    test::awaitTask(library.loadCollections(false));

    // Declared after the library, so the engine, window and component are destroyed before the
    // object their QML uses.
    QQmlEngine engine;
    QQuickWindow window;
    window.resize(1200, 800);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Mirvelta.Browse\nItem { anchors.fill: parent\n"
                      "  LayoutMirroring.enabled: true; LayoutMirroring.childrenInherit: true\n"
                      "  property QtObject store\n  HomeView { anchors.fill: parent; library: parent.store } }\n",
                      QUrl(QStringLiteral("qrc:/bench.qml")));
    // Connected before the window is shown, so the first frame cannot be missed. With the window
    // as context, the lambda runs on the window's thread even if a render thread emits the signal,
    // so the flag needs no lock.
    bool framed = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { framed = true; });

    QElapsedTimer timer;
    timer.start();
    // Creation is split in two so that the store and the visual parent are set before
    // completeCreate() evaluates the bindings; HomeView then finds its library at once instead of
    // starting with null.
    QObject *object = component.beginCreate(engine.rootContext());
    auto *root = qobject_cast<QQuickItem *>(object);
    if (!root) {
        qFatal("%s", qPrintable(component.errorString()));
    }
    component.setInitialProperties(object, {{QStringLiteral("store"), QVariant::fromValue<QObject *>(&library)}});
    root->setParentItem(window.contentItem());
    component.completeCreate();
    window.show();
    // No exec() is running, so the window is shown and drawn by the events handled here.
    while (!framed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // Read before the cards are counted, so the tree walk is not timed.
    const double ms = timer.nsecsElapsed() / 1e6;
    const int cards = countCards(root);
    // A visual parent does not own its children, so the root is deleted by hand, while the library
    // and engine still exist.
    delete root;
    return {ms, double(cards)};
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen when QGuiApplication is constructed, so the default must be
    // set earlier; a value from the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QGuiApplication app(argc, argv);
    // QSettings() finds its store by these names, so they must be set before runOnce clears and
    // fills it.
    QCoreApplication::setOrganizationName(QStringLiteral("MirveltaBench"));
    QCoreApplication::setApplicationName(QStringLiteral("HomeBench"));
    QStandardPaths::setTestModeEnabled(true);
    // Must come before the first QQuickWindow is made; drawing then needs no GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    QCommandLineParser parser;
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of each size."), QStringLiteral("N"),
                                  QStringLiteral("7"));
    parser.addOption(runsOption);
    parser.addHelpOption();
    parser.process(app);
    // Text that is not a number converts to 0, so "--runs abc", like 0 or a negative count, gives
    // one run.
    const int runs = std::max(1, parser.value(runsOption).toInt());

    test::TestCertificates::installTrust();
    test::FakeService service;
    if (!service.listen())
        qFatal("the fake service did not start");
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(QColor(40, 70, 120));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");
    service.serveBytes(QStringLiteral("/art/picture.jpg"), jpeg, "image/jpeg");
    service.route("GET", "/api/artwork", Response::error(404, "not_found"));
    const QString art = service.url(QStringLiteral("/art/picture.jpg")).toString();

    const Size small{"small", 10, 10, 2, 5};
    const Size large{"large", 2000, 2000, 20, 100};
    std::vector<double> smallMs, largeMs, smallCards, largeCards;
    runOnce(small, service, art); // warms the caches and the QML type loader
    // The sizes run back to back in each round, so a slow drift in machine load falls on both
    // alike.
    for (int i = 0; i < runs; ++i) {
        const Sample s = runOnce(small, service, art);
        const Sample l = runOnce(large, service, art);
        smallMs.push_back(s.firstFrameMs);
        largeMs.push_back(l.firstFrameMs);
        smallCards.push_back(s.cards);
        largeCards.push_back(l.cards);
    }
    QTextStream out(stdout);
    out << "runs of each: " << runs << "\n";
    out << "small (10 + 10, 2 x 5):       first frame " << median(smallMs) << " ms, cards alive " << median(smallCards)
        << "\n";
    out << "large (2000 + 2000, 20 x 100): first frame " << median(largeMs) << " ms, cards alive "
        << median(largeCards) << "\n";
    // Ratios of medians: 40 ms against 50 ms prints 1.25. The lower bounds prevent division by
    // zero; with no small cards, the card ratio is simply the large count. The goal is only
    // printed and does not affect the exit code.
    out << "ratio: time " << median(largeMs) / std::max(1e-9, median(smallMs)) << " (goal <= 1.3), cards "
        << median(largeCards) / std::max(1.0, median(smallCards)) << "\n";
    return 0;
}
