#pragma once
// What the floating transfer indicator shows of one download: its short title, the colour of its
// dot and percent (a table of its own: a stopped or finished download reads as paused here), and
// the one status it names beside the percent.
#include "DownloadRecord.h"

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace mirvelta {

struct IndicatorStatus {
    QString text;  // empty when the indicator names no status
    QColor color;
    bool word = false; // a Persian word (the body face) rather than a figure (monospaced)
};

class TransferIndicator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    static constexpr int titleLimit = 26;

    // The title with its digits folded to ASCII, cut to 25 user-perceived characters and "…" when
    // longer than 26, then " · S01E02" when the version has both a season and an episode.
    static QString compactTitle(const DownloadRecord &record);
    static QColor dotColor(DownloadState state);
    static IndicatorStatus status(const DownloadItemSnapshot &item);

    // For QML, over a DownloadItemSnapshot; status is { text, color, word }.
    Q_INVOKABLE static QString compactTitle(const QVariant &item);
    Q_INVOKABLE static QColor dotColor(const QVariant &item);
    Q_INVOKABLE static QVariantMap status(const QVariant &item);
};

} // namespace mirvelta
