#pragma once
// The words, numbers and colours every view of a download shares: the downloads page, its cards,
// the segmented bar, the floating indicator and the title page's download controls. Numbers are
// always written with ASCII digits and a "." whatever the window's or the process's locale.
#include "DownloadRecord.h"

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace mirvelta {

// The five colours of transfer states; `active` is the palette's lime itself.
class DownloadTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor active READ active CONSTANT)
    Q_PROPERTY(QColor paused READ paused CONSTANT)
    Q_PROPERTY(QColor waiting READ waiting CONSTANT)
    Q_PROPERTY(QColor failed READ failed CONSTANT)
    Q_PROPERTY(QColor track READ track CONSTANT)

public:
    using QObject::QObject;
    static QColor active();
    static QColor paused();
    static QColor waiting();
    static QColor failed();
    // The unfilled part of a progress bar.
    static QColor track();
};

struct ThreadStatus {
    QString text;
    QColor color;
    bool operator==(const ThreadStatus &) const = default;
};

class DownloadFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // "42%": the fraction within 0 … 1, rounded half away from zero; below 0 or NaN reads "0%".
    Q_INVOKABLE static QString percent(double fraction);
    // Decimal units (1 KB = 1,000 B): "999 B", "1 KB", "12.3 MB", "123 MB", "1.23 GB".
    Q_INVOKABLE static QString bytes(qint64 count);
    // "2.5 MB/s" from 1,000,000 B/s up, else whole kilobytes; anything not above 0 reads "0 KB/s".
    Q_INVOKABLE static QString speed(double bytesPerSecond);
    // Seconds and minutes rounded up, hours and their minutes cut; empty for nothing left.
    Q_INVOKABLE static QString eta(double seconds);
    // Plain ASCII digits; negative counts as 0.
    Q_INVOKABLE static QString integerGrouped(qint64 value);

    static ThreadStatus threadStatus(const DownloadItemSnapshot &snapshot);
    // For QML: { text, color } of a DownloadItemSnapshot.
    Q_INVOKABLE static QVariantMap threadStatus(const QVariant &snapshot);
};

} // namespace mirvelta
