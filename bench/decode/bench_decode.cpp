// Decoding a catalogue reply of 10,000 titles into records, against a bare JSON parse of the same
// bytes. Run by hand: prints both medians and their ratio (goal: at most 2.0). Then the snake_case
// key mapping of one wide object, 20,000 and 200,000 keys: the cost per key of the wider one should
// stay within a few times that of the narrower (a mapping quadratic in the width gives ten times).
#include "Model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace mirvelta;

namespace {

QByteArray generatedReply(int count)
{
    const QStringList genres = {"Drama", "Crime", "Comedy", " Thriller ", "Sci-Fi", "Animation"};
    const QStringList persian = {QString::fromUtf8("مخمصه"), QString::fromUtf8("تاریکی"),
                                 QString::fromUtf8("پدرخوانده"), QString::fromUtf8("بازی مرکب")};
    QJsonArray movies, series;
    for (int i = 0; i < count; ++i) {
        QJsonObject t;
        const bool isSeries = i % 3 == 0;
        t["title"] = QStringLiteral("Title number %1 of the catalogue").arg(i);
        t["type"] = isSeries ? "series" : "movie";
        t["year"] = QString::number(1960 + i % 65);
        if (i % 4)
            t["imdb_id"] = QStringLiteral("tt%1").arg(1000000 + i);
        t["poster_url"] = QStringLiteral("https://image.example.org/t/p/w500/poster%1.jpg").arg(i);
        t["backdrop_url"] = QStringLiteral("https://image.example.org/t/p/original/backdrop%1.jpg").arg(i);
        if (isSeries)
            t["updated"] = QStringLiteral("2024-05-%1T10:00:00Z").arg(1 + i % 28, 2, 10, QChar('0'));
        QJsonArray sources;
        sources.append(QJsonObject{{"provider", "alpha"}, {"id", QStringLiteral("a-%1").arg(i)}});
        if (i % 2)
            sources.append(QJsonObject{{"provider", "beta"}, {"id", QStringLiteral("b-%1").arg(i)}});
        t["sources"] = sources;
        if (i % 5 == 0)
            t["rating"] = QString::fromUtf8("۷.%1").arg(i % 10);
        else
            t["rating"] = 5.0 + (i % 50) / 10.0;
        t["dubbed"] = i % 2 == 0;
        t["subbed"] = i % 3 == 0;
        t["genres"] = QJsonArray{genres[i % 6], genres[(i + 1) % 6]};
        t["fa_title"] = persian[i % 4] + QStringLiteral(" ") + QString::number(i);
        (isSeries ? series : movies).append(t);
    }
    return QJsonDocument(QJsonObject{{"movies", movies}, {"series", series}}).toJson(QJsonDocument::Compact);
}

// One object of `count` snake_case keys, parsed from text (building it key by key would itself be
// quadratic).
QJsonObject wideObject(int count)
{
    QByteArray text = "{";
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        text += "\"field_number_" + QByteArray::number(i) + "_of_the_reply\":" + QByteArray::number(i);
    }
    text += '}';
    return QJsonDocument::fromJson(text).object();
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

template <class F> double elapsedMs(F &&work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 21;
    const QByteArray bytes = generatedReply(10000);
    qsizetype sink = 0;

    // The records must be the ones the document path gives, or the figure means nothing.
    const Catalog decoded = Catalog::fromReply(bytes);
    const Catalog reference = Catalog::fromJson(convertFromSnakeCase(QJsonDocument::fromJson(bytes).object()));
    if (decoded.movies.size() + decoded.series.size() != 10000 || decoded.movies != reference.movies
        || decoded.series != reference.series) {
        QTextStream(stderr) << "decoded records differ from the document path\n";
        return 1;
    }

    // Interleaved, so that load on the machine falls on both alike.
    std::vector<double> parseTimes, decodeTimes;
    for (int i = 0; i < runs; ++i) {
        parseTimes.push_back(elapsedMs([&] { sink += QJsonDocument::fromJson(bytes).object().size(); }));
        decodeTimes.push_back(elapsedMs([&] {
            const Catalog c = Catalog::fromReply(bytes);
            sink += c.movies.size() + c.series.size();
        }));
    }
    const double parse = median(parseTimes);
    const double decode = median(decodeTimes);

    QTextStream out(stdout);
    out << "catalogue reply: 10000 titles, " << bytes.size() << " bytes, " << runs << " runs\n";
    out << "bare QJsonDocument::fromJson median: " << QString::number(parse, 'f', 2) << " ms\n";
    out << "decode into Title records median:    " << QString::number(decode, 'f', 2) << " ms\n";
    out << "ratio: " << QString::number(decode / parse, 'f', 2) << "x (goal <= 2.0x)\n";

    const int narrowKeys = 20000, wideKeys = 200000;
    const QJsonObject narrow = wideObject(narrowKeys), wide = wideObject(wideKeys);
    if (narrow.size() != narrowKeys || wide.size() != wideKeys
        || !convertFromSnakeCase(narrow).toObject().contains(QStringLiteral("fieldNumber7OfTheReply"))) {
        QTextStream(stderr) << "wide objects were not built or mapped\n";
        return 1;
    }
    const int keyRuns = std::max(3, runs / 4);
    std::vector<double> narrowTimes, wideTimes;
    for (int i = 0; i < keyRuns; ++i) {
        narrowTimes.push_back(elapsedMs([&] { sink += convertFromSnakeCase(narrow).toObject().size(); }));
        wideTimes.push_back(elapsedMs([&] { sink += convertFromSnakeCase(wide).toObject().size(); }));
    }
    const double narrowPerKey = median(narrowTimes) * 1e6 / narrowKeys;
    const double widePerKey = median(wideTimes) * 1e6 / wideKeys;
    out << "key mapping, " << narrowKeys << " keys: " << QString::number(median(narrowTimes), 'f', 2) << " ms, "
        << QString::number(narrowPerKey, 'f', 0) << " ns per key\n";
    out << "key mapping, " << wideKeys << " keys: " << QString::number(median(wideTimes), 'f', 2) << " ms, "
        << QString::number(widePerKey, 'f', 0) << " ns per key\n";
    out << "per-key ratio: " << QString::number(widePerKey / narrowPerKey, 'f', 2) << "x (goal <= 3.0x)\n";
    return sink > 0 ? 0 : 1;
}
