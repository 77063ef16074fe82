#pragma once
// What a player is handed: a job's start, a ready stream of a job, and a trailer's address. Cookies
// stay whole QNetworkCookies (domain, path, secure flag, expiry) so that the player can scope them
// to the stream's host instead of sending a joined header everywhere.
#include "Results.h"

#include <QList>
#include <QMetaType>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

#include <optional>

namespace mirvelta {

// A stream ready for the player.
struct ResolvedStream {
    Stream stream;                 // as the peer described it; its url as sent
    QUrl url;                      // stream.url made absolute against the peer that runs the job
    QList<QNetworkCookie> cookies; // what that peer's session stores for url
};

// The answer to starting a playback job.
struct PlaybackStart {
    QString id;                          // the job's id as the peer gave it
    std::optional<ResolvedStream> ready; // when the start answer already carried a playable stream
};

// A trailer the player loads from the account origin with the account's cookies.
struct TrailerStream {
    QUrl url;
    QList<QNetworkCookie> cookies;
};

} // namespace mirvelta

Q_DECLARE_METATYPE(mirvelta::ResolvedStream)
Q_DECLARE_METATYPE(mirvelta::TrailerStream)
