// Typing into the search page: ten characters 80 ms apart against the fake service on loopback,
// which answers suggestions and searches after 20 ms. Per run: from the last key to the quick
// suggestions applied and to the results applied, less the page's own waits (0.07 s and 0.26 s)
// and the service's delay, side by side with a bare QNetworkAccessManager request to the same
// search endpoint less the same delay. Prints medians, the ratio and the requests each run sent.
// Goal: the page's overhead at most 1.5 × the bare request's; one search request per run.
//
//   bench_search_typing [--runs N]
#include "SearchViewModel.h"

#include "FakeService.h"
#include "Net.h"
#include "TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace mirvelta;
using test::FakeService;

namespace {

constexpr int kServiceDelayMs = 20;
constexpr int kKeyGapMs = 80;
const QString kTyped = QStringLiteral("abcdefghij");

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

void waitFor(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

QJsonArray titles(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{"title", QStringLiteral("Title %1").arg(i)}, {"type", "movie"},
                                {"imdb_id", QStringLiteral("tt%1").arg(i)}, {"rating", 7.5}});
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 15;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--runs")); at >= 0 && at + 1 < args.size())
        runs = std::max(1, args.at(at + 1).toInt());

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    test::TestCertificates::installTrust();

    FakeService service;
    if (!service.listen()) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 1;
    }
    FakeService::Response suggestions = FakeService::Response::json(QJsonObject{{"results", titles(6)}});
    suggestions.delayMs = kServiceDelayMs;
    service.route("GET", "/api/suggest", suggestions);
    FakeService::Response results = FakeService::Response::json(
        QJsonObject{{"results", titles(24)}, {"providers", QJsonArray{QJsonObject{{"has_more", true}}}}});
    results.delayMs = kServiceDelayMs;
    service.route("GET", "/api/search", results);

    Library library(new Companion(AccountClient::loopback(QUrl(service.origin()))));

    // The bare request: one GET of the same endpoint on a session of its own.
    QList<double> bare;
    {
        QNetworkAccessManager manager;
        for (int i = 0; i < runs + 1; ++i) {
            QElapsedTimer timer;
            timer.start();
            QNetworkReply *reply = manager.get(makeRequest(service.url(QStringLiteral("/api/search?q=abc&page=1")), 60000));
            waitFor([reply] { return reply->isFinished(); });
            const double ms = timer.nsecsElapsed() / 1e6 - kServiceDelayMs;
            reply->deleteLater();
            if (i > 0) // the first one pays for the connection
                bare.append(ms);
        }
    }

    QList<double> toSuggestions, toResults;
    QList<int> searches, suggests;
    for (int run = 0; run < runs + 1; ++run) {
        service.clearRequests();
        SearchViewModel search(&library);
        search.appear();
        QElapsedTimer sinceLastKey;
        double suggestionsAt = -1, resultsAt = -1;
        QObject::connect(&search, &SearchViewModel::stateChanged, [&] {
            if (!sinceLastKey.isValid())
                return;
            if (suggestionsAt < 0 && !search.suggestions().isEmpty())
                suggestionsAt = sinceLastKey.nsecsElapsed() / 1e6;
            if (resultsAt < 0 && !search.entries().isEmpty())
                resultsAt = sinceLastKey.nsecsElapsed() / 1e6;
        });
        for (int i = 1; i <= kTyped.size(); ++i) {
            search.setQuery(kTyped.left(i));
            if (i == kTyped.size())
                sinceLastKey.start();
            else
                waitFor([] { return false; }, kKeyGapMs);
        }
        waitFor([&] { return resultsAt >= 0; });
        if (run == 0)
            continue; // the first run pays for the connection
        toSuggestions.append(suggestionsAt - SearchViewModel::kSuggestionDelayMs - kServiceDelayMs);
        toResults.append(resultsAt - SearchViewModel::kDebounceMs - kServiceDelayMs);
        searches.append(service.count("GET", "/api/search"));
        suggests.append(service.count("GET", "/api/suggest"));
    }

    const double bareMedian = median(bare);
    std::printf("runs: %d, ten keys %d ms apart, service delay %d ms\n", runs, kKeyGapMs, kServiceDelayMs);
    std::printf("bare request (less the delay):            median %.2f ms\n", bareMedian);
    std::printf("last key to suggestions (less 70 ms, delay): median %.2f ms  ratio %.2f\n", median(toSuggestions),
                bareMedian > 0 ? median(toSuggestions) / bareMedian : 0);
    std::printf("last key to results (less 260 ms, delay):    median %.2f ms  ratio %.2f\n", median(toResults),
                bareMedian > 0 ? median(toResults) / bareMedian : 0);
    std::printf("search requests per run: %d to %d; suggestion requests per run: %d to %d\n",
                *std::min_element(searches.begin(), searches.end()), *std::max_element(searches.begin(), searches.end()),
                *std::min_element(suggests.begin(), suggests.end()), *std::max_element(suggests.begin(), suggests.end()));
    return 0;
}
