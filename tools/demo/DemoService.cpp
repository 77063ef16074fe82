/*
 * Registers the demo's routes on the fake HTTP service and answers them from three sources: JSON
 * replies built by the catalogue, pictures from the art object, and clip and subtitle files read
 * from disk. install() takes the service's origin first, because handlers keep copies of it. Media
 * requests pass through mediaBytes(), which turns a "folder/name" path into bytes and a content
 * type; empty bytes mean "nothing there", and each handler turns that into its own error status.
 * Handlers refer to the catalogue and to this object, so both must live as long as the routes are
 * in use.
 */
#include "DemoService.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

namespace mirvelta::demo {

namespace {

using Response = test::FakeService::Response;

Response error(const char *reason, int status)
{
    return Response::json(QJsonObject{{QStringLiteral("error"), QString::fromLatin1(reason)}}, status);
}

Response json(const QJsonObject &object)
{
    return Response::json(QJsonValue(object));
}

// Goes by the ending alone and is case-sensitive, so "a.JPG" ends up as application/octet-stream.
// The image proxy depends on the "image/" prefix given here.
QByteArray typeOf(const QString &name)
{
    if (name.endsWith(QLatin1String(".jpg")))
        return "image/jpeg";
    if (name.endsWith(QLatin1String(".mp4")))
        return "video/mp4";
    if (name.endsWith(QLatin1String(".mkv")))
        return "video/x-matroska";
    if (name.endsWith(QLatin1String(".vtt")))
        return "text/vtt; charset=utf-8";
    return "application/octet-stream";
}

} // namespace

// m_folder is declared before m_art and m_media, so it is already filled when their paths are
// built from it. Declaring it after them would break this, and `dataFolder` itself has been moved
// from by then.
DemoService::DemoService(test::FakeService &service, QString dataFolder, const DemoCatalog &catalog)
    : m_service(service), m_catalog(catalog), m_folder(std::move(dataFolder)), m_art(m_folder + QStringLiteral("/art")),
      m_media(m_folder + QStringLiteral("/media"))
{
}

void DemoService::install()
{
    // Must come before the three calls below: they copy the origin into handlers and into the
    // proxy's prefix, and a later change of m_origin would not reach those copies.
    m_origin = m_service.origin();
    installCatalogue();
    installPlayback();
    installMedia();
}

void DemoService::installCatalogue()
{
    const QString origin = m_origin;
    // A reference to the catalogue object itself, not to a local, so the handlers may use it after
    // this function has returned.
    const DemoCatalog &c = m_catalog;
    m_service.route("GET", QStringLiteral("/api/discover"),
                    [&c, origin](const Request &) { return json(c.catalogReply(false, origin)); });
    m_service.route("GET", QStringLiteral("/api/browse"),
                    [&c, origin](const Request &) { return json(c.catalogReply(true, origin)); });
    m_service.route("GET", QStringLiteral("/api/collections"),
                    [&c, origin](const Request &) { return json(c.collectionsReply(origin)); });
    m_service.route("GET", QStringLiteral("/api/search"),
                    [&c, origin](const Request &r) { return json(c.searchReply(r.query, origin)); });
    m_service.route("GET", QStringLiteral("/api/suggest"),
                    [&c, origin](const Request &r) { return json(c.suggestReply(r.query, origin)); });
    m_service.route("GET", QStringLiteral("/api/filter"),
                    [&c, origin](const Request &r) { return json(c.filterReply(r.query, origin)); });
    // No reply here means a 400, while the artwork, versions and episode routes answer a missing
    // reply with 404.
    m_service.route("GET", QStringLiteral("/api/person"), [&c, origin](const Request &r) {
        const auto reply = c.personReply(r.query, origin);
        return reply ? json(*reply) : error("bad_request", 400);
    });
    m_service.route("GET", QStringLiteral("/api/artwork"), [&c, origin](const Request &r) {
        const auto reply = c.artworkReply(r.query, origin);
        return reply ? json(*reply) : error("not_found", 404);
    });
    m_service.route("POST", QStringLiteral("/api/versions"), [&c, origin](const Request &r) {
        const auto reply = c.versionsReply(r.body, origin);
        return reply ? json(*reply) : error("not_found", 404);
    });
    m_service.route("GET", QStringLiteral("/api/episode"), [&c, origin](const Request &r) {
        const auto reply = c.episodeReply(r.query, origin);
        return reply ? json(*reply) : error("not_found", 404);
    });
}

void DemoService::installPlayback()
{
    const DemoCatalog &c = m_catalog;
    m_service.route("POST", QStringLiteral("/api/prepare"),
                    [](const Request &) { return json(QJsonObject{{QStringLiteral("ok"), true}}); });
    // On the very first run the clips are still being made: a job then answers "not ready yet",
    // each poll after a wait, as the service does while it prepares a stream.
    const auto clipReady = [this](const QString &variantId) {
        // Checked afresh at each request, so a clip counts as soon as it appears. size() is 0 for
        // a missing file as well as an empty one, and an unknown variant is never ready.
        const DemoVariant *v = m_catalog.variant(variantId);
        return v && QFileInfo(m_media.clipsFolder() + QLatin1Char('/') + v->clip).size() > 0;
    };
    m_service.route("POST", QStringLiteral("/api/play"), [&c, clipReady](const Request &r) {
        // A body that is not a JSON object becomes an empty object: the id is then "", the offset
        // 0 and the audio index 0.
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        const QString id = body.value(QStringLiteral("id")).toString();
        const auto reply = c.streamReply(id, body.value(QStringLiteral("offset")).toDouble(),
                                         body.value(QStringLiteral("audio")).toInt(0));
        // Tested before clipReady(), which is false for an unknown id too: in the other order such
        // an id would get 202, as if its clip were still coming.
        if (!reply)
            return error("playback_failed", 404);
        if (!clipReady(id))
            return Response::json(QJsonValue(QJsonObject{{QStringLiteral("id"), reply->value(QStringLiteral("id"))}}), 202);
        return json(*reply);
    });
    // The variant's id is part of the path, so each variant gets its own routes. The handlers
    // capture copies of the strings, not `v`, which is gone after its turn of the loop.
    for (const DemoVariant &v : c.allVariants()) {
        const QString id = v.id;
        const QString job = QStringLiteral("/api/play/job-") + id;
        m_service.route("GET", job, [&c, id, clipReady](const Request &) {
            const auto reply = c.streamReply(id, 0, 0);
            if (!reply)
                return error("not_found", 404);
            if (!clipReady(id)) {
                Response waiting = Response::json(QJsonValue(QJsonObject{}), 202);
                // Holding back the 202 paces the client: one that asks again at once still sends
                // only about one request every two seconds.
                waiting.delayMs = notReadyWaitMs;
                return waiting;
            }
            return json(*reply);
        });
        // No state is kept for a job, so there is nothing to drop, and the same address can be
        // polled again afterwards.
        m_service.route("DELETE", job, [](const Request &) { return Response::text(QByteArray(), 204); });

        const QString clip = QStringLiteral("clips/") + v.downloadClip();
        const auto download = [this, clip](const Request &r) {
            QByteArray type;
            const QByteArray bytes = mediaBytes(clip, &type);
            // Empty bytes are answered as a passing condition, 503 with a retry after five
            // seconds, since the clip may still be in the making.
            if (bytes.isEmpty())
                return error("download_failed", 503).header("Retry-After", "5");
            Response reply = test::FakeService::bytesReply(r, bytes, type);
            // The limit belongs to one reply: 256 * 1024 is 262144 bytes per second, so four
            // parallel connections together reach 1 MiB per second.
            reply.rateBytesPerSecond = downloadRateBytesPerSecond;
            if (r.method == "HEAD") {
                // The length has to be read before the body is cleared, or a HEAD request would be
                // told 0.
                reply.header("Content-Length", QByteArray::number(reply.body.size()));
                reply.body.clear();
            }
            return reply;
        };
        const QString downloadPath = QStringLiteral("/api/offline-download/") + id;
        m_service.route("GET", downloadPath, download);
        m_service.route("HEAD", downloadPath, download);
        // Keeps the part before the first dot, so "feature.mp4" gives "subs/feature.vtt", and
        // clips that differ only in their ending share one subtitle file.
        const QString subtitle = QStringLiteral("subs/") + v.clip.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".vtt");
        m_service.route("GET", QStringLiteral("/api/offline-subtitle/") + id, [this, subtitle](const Request &r) {
            QByteArray type;
            const QByteArray bytes = mediaBytes(subtitle, &type);
            return bytes.isEmpty() ? error("not_found", 404) : test::FakeService::bytesReply(r, bytes, type);
        });
    }
}

void DemoService::installMedia()
{
    QStringList paths;
    for (const DemoTitle &t : m_catalog.titles()) {
        paths << QStringLiteral("posters/") + t.key + QStringLiteral(".jpg");
        paths << QStringLiteral("backdrops/") + t.key + QStringLiteral(".jpg");
        // The list counts seasons from 0 and the file names from 1: seasons of 3 and 2 episodes
        // give s1e1 to s1e3, then s2e1 and s2e2.
        for (int s = 0; s < t.seasons.size(); ++s)
            for (int e = 1; e <= t.seasons.at(s); ++e)
                paths << QStringLiteral("stills/%1-s%2e%3.jpg").arg(t.key).arg(s + 1).arg(e);
    }
    for (const QString &clip : DemoMedia::clipNames())
        paths << QStringLiteral("clips/") + clip;
    for (const QString &sub : DemoMedia::subtitleNames())
        paths << QStringLiteral("subs/") + sub;

    // Makes a handler holding its own copy of the path. The bytes are looked up per request, so a
    // route registered before its clip exists starts to work once the file is there.
    const auto serve = [this](const QString &path) {
        return [this, path](const Request &r) {
            QByteArray type;
            const QByteArray bytes = mediaBytes(path, &type);
            return bytes.isEmpty() ? error("not_found", 404) : test::FakeService::bytesReply(r, bytes, type);
        };
    };
    for (const QString &path : std::as_const(paths))
        m_service.route("GET", QStringLiteral("/media/") + path, serve(path));
    // On the very first run the trailer may still be being made: its address then holds the
    // player a while, by sending it back to itself after a wait, instead of answering "not found"
    // for a clip that is coming. A clip that cannot be made is not found at once.
    const auto trailer = serve(QStringLiteral("clips/trailer.mp4"));
    m_service.route("GET", QStringLiteral("/api/trailer"), [this, trailer](const Request &r) {
        // The count of waits travels in the address, so nothing is remembered here between
        // requests. "a=1&wait=2" gives waited = 2 and is sent on as "a=1&wait=3"; the other items
        // are kept in their raw, still encoded form.
        QList<QByteArray> query;
        int waited = 0;
        for (const QByteArray &item : r.rawQuery.split('&')) {
            if (item.startsWith("wait="))
                waited = item.mid(5).toInt();
            else if (!item.isEmpty())
                query << item;
        }
        const bool made = QFileInfo(m_media.clipsFolder() + QStringLiteral("/trailer.mp4")).size() > 0;
        // Waiting ends when the clip is there, when nothing is being made, or at the limit. A
        // request without "wait" counts as 0, so at most seven redirects of 2000 ms follow, about
        // 14 seconds, before the trailer handler gives the final answer.
        if (made || !m_media.isMaking() || waited >= trailerWaits)
            return trailer(r);
        query << "wait=" + QByteArray::number(waited + 1);
        Response again = Response::empty(307).header("Location", "/api/trailer?" + query.join('&'));
        again.delayMs = notReadyWaitMs;
        return again;
    });

    // The image proxy answers only for artwork of this service; it never fetches other hosts.
    const QString mediaPrefix = m_origin + QStringLiteral("/media/");
    m_service.route("GET", QStringLiteral("/api/image"), [this, mediaPrefix](const Request &r) {
        // Decoded fully before the tests below, so that an encoded ".." is compared in its plain
        // form.
        const QString url = r.query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
        if (!url.startsWith(mediaPrefix) || url.contains(QLatin1String("..")))
            return error("not_found", 404);
        QByteArray type;
        const QByteArray bytes = mediaBytes(url.mid(mediaPrefix.size()), &type);
        // Clips and subtitles share the /media/ prefix and can yield bytes here, so the type is
        // what limits this route to pictures.
        if (bytes.isEmpty() || !type.startsWith("image/"))
            return error("not_found", 404);
        return test::FakeService::bytesReply(r, bytes, type);
    });
}

// Splits at the first slash: "posters/x.jpg" is folder "posters" and name "x.jpg", while
// "posters/a/x.jpg" is refused for the slash left in its name. `contentType` must not be null; it
// may be set even when the result is empty, so callers test the bytes first.
QByteArray DemoService::mediaBytes(const QString &path, QByteArray *contentType)
{
    const QString folder = path.section(QLatin1Char('/'), 0, 0);
    const QString name = path.section(QLatin1Char('/'), 1);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return {};
    *contentType = typeOf(name);
    if (folder == QLatin1String("posters"))
        return m_art.jpeg(m_catalog, DemoArt::Kind::poster, name);
    if (folder == QLatin1String("backdrops"))
        return m_art.jpeg(m_catalog, DemoArt::Kind::backdrop, name);
    if (folder == QLatin1String("stills"))
        return m_art.jpeg(m_catalog, DemoArt::Kind::still, name);
    // Clips and subtitles must be on the fixed lists, so another file lying in the same folder is
    // not served.
    if (folder == QLatin1String("clips") && DemoMedia::clipNames().contains(name))
        return fileBytes(m_media.clipsFolder() + QLatin1Char('/') + name);
    if (folder == QLatin1String("subs") && DemoMedia::subtitleNames().contains(name))
        return fileBytes(m_media.subtitlesFolder() + QLatin1Char('/') + name);
    return {};
}

QByteArray DemoService::fileBytes(const QString &path)
{
    // Held during the read as well, so simultaneous requests for one file read it from disk once;
    // requests for other files wait meanwhile.
    QMutexLocker locker(&m_filesLock);
    const auto it = m_files.constFind(path);
    if (it != m_files.cend())
        return *it;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Only real content is kept. An empty result would otherwise stick and hide a clip finished
    // later; once stored, the bytes stay for this object's lifetime, even if the file changes.
    if (!bytes.isEmpty())
        m_files.insert(path, bytes);
    return bytes;
}

} // namespace mirvelta::demo
