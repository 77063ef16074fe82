#pragma once
// The demo catalogue served by the fake catalogue service: every catalogue, version and playback
// endpoint, the offline downloads, the image proxy and the media files themselves.
#include "DemoArt.h"
#include "DemoCatalog.h"
#include "DemoMedia.h"

#include "FakeService.h"

#include <QHash>
#include <QMutex>
#include <QString>

namespace mirvelta::demo {

class DemoService {
public:
    // `dataFolder` keeps the drawn pictures and the made clips between runs.
    DemoService(test::FakeService &service, QString dataFolder, const DemoCatalog &catalog = DemoCatalog::shared());

    // How long a poll for a stream whose clip is not made yet waits before answering 202.
    static constexpr int notReadyWaitMs = 2000;
    // How many such waits the trailer's address takes while its clip is made (a player follows
    // no more than eight redirects).
    static constexpr int trailerWaits = 7;
    // Each connection of an offline download is held to this, so that a user sees a transfer
    // (the large clip takes about half a minute on four connections) instead of an instant file.
    static constexpr qint64 downloadRateBytesPerSecond = 256 * 1024;

    // Installs every route; the service must already listen (the replies name its origin).
    void install();

    DemoMedia &media() { return m_media; }
    const DemoCatalog &catalog() const { return m_catalog; }
    QString origin() const { return m_origin; }


private:
    using Request = test::FakeService::Request;
    using Response = test::FakeService::Response;

    void installCatalogue();
    void installPlayback();
    void installMedia();
    // The bytes behind a path under /media/ ("posters/x.jpg", "clips/feature.mp4", ...), empty
    // for anything else.
    QByteArray mediaBytes(const QString &path, QByteArray *contentType);
    QByteArray fileBytes(const QString &path);

    test::FakeService &m_service;
    const DemoCatalog &m_catalog;
    QString m_folder;
    QString m_origin;
    DemoArt m_art;
    DemoMedia m_media;
    QMutex m_filesLock;
    QHash<QString, QByteArray> m_files;
};

} // namespace mirvelta::demo
