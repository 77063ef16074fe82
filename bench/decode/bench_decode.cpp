// Decoding a catalogue reply of 10,000 titles into records, against a bare JSON parse of the same
// bytes, run by hand. The forms of the reply, timed interleaved: those the one-pass reader takes
// (compact, indented, a key written twice, a byte order mark, a NUL escape in the last title, which
// that title's own document reads, and one in a field no record reads; goal: at most 1.3 times
// the parse), and two it leaves to the walk over the whole parsed document, one at its first key
// and one after the lists, which pays for the pass it abandoned too (goal: at most 2.5 times the
// parse). Then the snake_case key mapping of one wide object, 20,000 and 200,000 keys: the cost
// per key of the wider one should stay within a few times that of the narrower (a mapping
// quadratic in the width gives ten times).
#include "Model.h"
#include "ReplyScanner.h"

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

struct Form {
    const char *name;
    QByteArray bytes;
    bool onePass; // read by the one-pass reader, else by the walk over the document
    double goal;
    std::vector<double> parseTimes, decodeTimes;
};

// `bytes` with `insert` put before the last occurrence of `before`.
QByteArray insertedBeforeLast(QByteArray bytes, const QByteArray &before, const QByteArray &insert)
{
    const qsizetype at = bytes.lastIndexOf(before);
    if (at < 0)
        qFatal("no %s in the reply", before.constData());
    return bytes.insert(at, insert);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 21;
    const QByteArray bytes = generatedReply(10000);
    qsizetype sink = 0;

    std::vector<Form> forms;
    forms.push_back({"compact", bytes, true, 1.3, {}, {}});
    forms.push_back({"indented", QJsonDocument::fromJson(bytes).toJson(QJsonDocument::Indented), true, 1.3, {}, {}});
    forms.push_back({"a key twice in the last title", insertedBeforeLast(bytes, "\"year\":", "\"year\":\"0\","), true, 1.3, {}, {}});
    forms.push_back({"byte order mark", "\xEF\xBB\xBF" + bytes, true, 1.3, {}, {}});
    forms.push_back({"NUL escape in the last title (that title from a document of its own)",
                     insertedBeforeLast(bytes, "\"year\":", "\"note\":\"\\u0000\","), true, 1.3, {}, {}});
    forms.push_back({"NUL escape in a field after the lists", bytes.chopped(1) + ",\"note\":\"\\u0000\"}", true, 1.3, {}, {}});
    forms.push_back({"NUL escape in a key before the lists (fallback at once)",
                     "{\"n\\u0000te\":1," + bytes.sliced(1), false, 2.5, {}, {}});
    forms.push_back({"NUL escape in a key after the lists (fallback after a whole pass)",
                     bytes.chopped(1) + ",\"n\\u0000te\":1}", false, 2.5, {}, {}});

    // Each form must take the path it stands for and give the records of the mapped document, or
    // its figure means nothing.
    for (const Form &form : forms) {
        const Catalog decoded = Catalog::fromReply(form.bytes);
        const Catalog reference = Catalog::fromJson(convertFromSnakeCase(parseJsonDocument(form.bytes, nullptr).object()));
        if (replyScanner::catalog(form.bytes, true).has_value() != form.onePass) {
            QTextStream(stderr) << form.name << ": not read by the path it stands for\n";
            return 1;
        }
        if (decoded.movies.size() + decoded.series.size() != 10000 || decoded.movies != reference.movies
            || decoded.series != reference.series) {
            QTextStream(stderr) << form.name << ": decoded records differ from the document path\n";
            return 1;
        }
    }

    // Interleaved, so that load on the machine falls on every form alike.
    for (int i = 0; i < runs; ++i) {
        for (Form &form : forms) {
            form.parseTimes.push_back(elapsedMs([&] { sink += QJsonDocument::fromJson(form.bytes).object().size(); }));
            form.decodeTimes.push_back(elapsedMs([&] {
                const Catalog c = Catalog::fromReply(form.bytes);
                sink += c.movies.size() + c.series.size();
            }));
        }
    }

    QTextStream out(stdout);
    out << "catalogue reply: 10000 titles, " << bytes.size() << " bytes compact, " << runs << " runs\n";
    for (const Form &form : forms) {
        const double parse = median(form.parseTimes);
        const double decode = median(form.decodeTimes);
        out << form.name << ": bare QJsonDocument::fromJson median " << QString::number(parse, 'f', 2)
            << " ms, decode into Title records median " << QString::number(decode, 'f', 2) << " ms, ratio "
            << QString::number(decode / parse, 'f', 2) << "x (goal <= " << QString::number(form.goal, 'f', 1)
            << "x)\n";
    }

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
