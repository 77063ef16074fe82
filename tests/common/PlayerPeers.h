#pragma once
// The peers of the player's tests: the fake catalogue service over HTTPS on loopback with a real
// clip, and a manual clock for the player's watchdogs and countdown. Every start request gets a job
// of its own whose stream is the clip served for the version asked for, beginning at the requested
// offset; each version's clip can be made to stall after a share of its bytes, request by request.
#include "Companion.h"
#include "FakeService.h"
#include "Player.h"
#include "TestCertificates.h"
#include "TestMedia.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace mirvelta::test {

inline Variant makeVersion(const QString &id, std::optional<int> season = std::nullopt,
                           std::optional<int> episode = std::nullopt, bool dubbed = false,
                           const QString &quality = QStringLiteral("1080p"), const QString &label = {})
{
    Variant v;
    v.id = id;
    v.provider = QStringLiteral("p1");
    v.quality = quality;
    v.format = QStringLiteral("mp4");
    v.label = label.isEmpty() ? QStringLiteral("Show.%1.WEB-DL").arg(quality) : label;
    v.season = season;
    v.episode = episode;
    v.dubbed = dubbed;
    return v;
}

// A copy of `source` in the offline folder, as the store keeps a downloaded file.
inline OfflineFile offlineCopy(const QString &source, const QString &name = QStringLiteral("Here"),
                               const QString &extension = QStringLiteral("mp4"))
{
    OfflineFile f;
    f.id = QUuid::createUuid();
    f.name = name;
    f.fileExtension = extension;
    QDir().mkpath(offlineFolderPath());
    QFile::copy(source, *f.videoPath());
    return f;
}

// A silent player of an offline file, with or without its picture.
inline std::unique_ptr<Player> offlinePlayer(Companion *api, const OfflineFile &file, bool video = false)
{
    PlaybackEngine::Options options;
    options.video = video;
    options.audio = false;
    return std::make_unique<Player>(api, std::nullopt, std::nullopt, QList<Variant>{}, file,
                                    Player::ProgressCallback(), Player::EditionCallback(), new PlaybackEngine(options));
}

class PlayerPeers {
public:
    struct Start {
        QString version;
        double offset = 0;
        bool announce = false;
        QString job;
    };

    QTemporaryDir dir;
    QTemporaryDir home;
    std::unique_ptr<FakeService> service;
    std::unique_ptr<Companion> api;
    std::unique_ptr<ManualClock> clock;
    QByteArray clip;
    QList<Start> starts;
    // The title duration each version's stream description gives (absent: none given).
    QHash<QString, double> durations;
    // The audio labels every stream description gives.
    QStringList audioLabels{QStringLiteral("فارسی")};

    // Call from initTestCase once TestMedia::available() holds.
    bool setUp(int clipSeconds)
    {
        if (!setUpPeers())
            return false;
        clip = makeClip(clipSeconds);
        return !clip.isEmpty();
    }

    // The same without the shared clip, for tests that make clips of their own.
    bool setUpPeers()
    {
        qputenv("HOME", home.path().toLocal8Bit());
        QStandardPaths::setTestModeEnabled(true);
        TestCertificates::installTrust();
        service = std::make_unique<FakeService>();
        if (!service->listen())
            return false;
        api = std::make_unique<Companion>(AccountClient::loopback(QUrl(service->origin())));
        clock = std::make_unique<ManualClock>();
        api->setClock(clock.get());
        return true;
    }

    // Another clip's bytes, `seconds` long, with these audio tracks.
    QByteArray makeClip(int seconds, const QStringList &audio = ClipSpec().audio)
    {
        ClipSpec spec;
        spec.seconds = seconds;
        spec.audio = audio;
        QFile file(TestMedia::make(dir.path(), spec, QStringLiteral("clip-%1s-%2").arg(seconds).arg(audio.join('-'))));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Call from init: every version streams the whole clip, and starts are answered at once.
    void reset()
    {
        starts.clear();
        durations.clear();
        audioLabels = QStringList{QStringLiteral("فارسی")};
        service->clearRequests();
        service->route("POST", QStringLiteral("/api/play"),
                       [this](const FakeService::Request &r) { return answerStart(r); });
    }

    // The clip of `version`, its n-th request stalling after stallShares[n] of the clip's bytes (the
    // last share repeats; a negative share never stalls).
    void serve(const QString &version, QList<double> stallShares = {-1}, QByteArray bytes = {})
    {
        auto requests = std::make_shared<int>(0);
        if (bytes.isEmpty())
            bytes = clip;
        service->route("GET", mediaPath(version), [bytes, stallShares, requests](const FakeService::Request &r) {
            FakeService::Response reply = FakeService::bytesReply(r, bytes, "video/mp4");
            const double share = stallShares.value(std::min<int>((*requests)++, stallShares.size() - 1));
            if (share >= 0)
                reply.stallAfterBytes = qint64(bytes.size() * share);
            return reply;
        });
    }

    static QString mediaPath(const QString &version) { return QStringLiteral("/media/%1.mp4").arg(version); }

    QStringList startedVersions() const
    {
        QStringList out;
        for (const Start &s : starts)
            out << s.version;
        return out;
    }

    // Every start request's version, refused ones included.
    QStringList requestedVersions() const
    {
        QStringList out;
        for (const FakeService::Request &r : service->requests("POST", QStringLiteral("/api/play")))
            out << QJsonDocument::fromJson(r.body).object().value(QStringLiteral("id")).toString();
        return out;
    }

    int stops(const QString &job) const { return service->count("DELETE", QStringLiteral("/api/play/") + job); }

    std::unique_ptr<Player> player(std::optional<Title> title, QList<Variant> variants,
                                   Player::ProgressCallback onProgress = {}, Player::EditionCallback onEdition = {},
                                   std::optional<Variant> current = std::nullopt)
    {
        PlaybackEngine::Options options;
        options.video = false;
        options.audio = false;
        if (!current && !variants.isEmpty())
            current = variants.first();
        return std::make_unique<Player>(api.get(), std::move(title), current, variants, std::nullopt,
                                        std::move(onProgress), std::move(onEdition), new PlaybackEngine(options));
    }

    static Title series(const QString &name = QStringLiteral("Dark"))
    {
        Title t;
        t.title = name;
        t.type = Kind::series;
        t.sources = {Source{QStringLiteral("digimoviez"), QStringLiteral("7")}};
        return t;
    }

    static bool ready(const Player &p, int ms = 20000)
    {
        return QTest::qWaitFor([&] { return !p.loading() || p.hasError(); }, ms) && !p.hasError();
    }

private:
    FakeService::Response answerStart(const FakeService::Request &r)
    {
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        Start start;
        start.version = body.value(QStringLiteral("id")).toString();
        start.offset = body.value(QStringLiteral("offset")).toDouble();
        start.announce = body.value(QStringLiteral("announce")).toBool();
        start.job = QStringLiteral("job-%1").arg(starts.size() + 1);
        starts << start;
        QJsonObject stream{{QStringLiteral("id"), start.job},
                           {QStringLiteral("url"), mediaPath(start.version)},
                           {QStringLiteral("offset"), start.offset},
                           {QStringLiteral("audio"), QJsonArray::fromStringList(audioLabels)},
                           {QStringLiteral("selected_audio"), 0}};
        if (durations.contains(start.version))
            stream.insert(QStringLiteral("duration"), durations.value(start.version));
        return FakeService::Response::json(QJsonValue(stream));
    }
};

} // namespace mirvelta::test
