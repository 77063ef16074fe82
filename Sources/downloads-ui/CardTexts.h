#pragma once
// The derived texts of the downloads page's cards: a transfer's byte and speed readouts, an offline
// file's metadata line, and the poster files both kinds of card show (only through the records' safe
// paths: a stored name that is not one bare name gives no local poster).
#include "DownloadRecord.h"
#include "Progress.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace mirvelta {

class CardTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // "400 KB / 800 KB · 50%", whole megabytes from 1,000,000 bytes ("350 / 700 MB · 50%"), or the
    // received bytes alone while the size is unknown.
    static QString byteReadout(const DownloadRecord &record);
    // "2.5 MB/s · 3 دقیقه" while downloading at a speed; absent otherwise.
    static std::optional<QString> speedEtaReadout(const DownloadItemSnapshot &item);
    // Quality, edition, container, size and date joined with " · ", the Latin parts isolated.
    static QString metadataLine(const OfflineFile &file, std::optional<qint64> resolvedSize);

    // For QML, over DownloadItemSnapshot and OfflineFile values; an absent text is empty and an
    // absent size is null or undefined.
    Q_INVOKABLE static QString byteReadout(const QVariant &item);
    Q_INVOKABLE static QString speedEtaReadout(const QVariant &item);
    Q_INVOKABLE static QString metadataLine(const QVariant &file, const QVariant &resolvedSize);
    // The file URL of the poster file in the offline folder, or an empty URL.
    Q_INVOKABLE static QUrl transferPosterUrl(const QVariant &item);
    Q_INVOKABLE static QUrl offlinePosterUrl(const QVariant &file);
    // The poster's placeholder symbol: "tv" for a series, "film" otherwise.
    Q_INVOKABLE static QString transferSymbol(const QVariant &item);
};

} // namespace mirvelta
