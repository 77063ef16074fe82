#pragma once
// One release of the signed release feed, the feed's verification, and version order.
#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace mirvelta {

// One release entry of the feed; every field is required when decoding.
struct AppRelease {
    Q_GADGET
    Q_PROPERTY(QString version MEMBER version)
    Q_PROPERTY(QString file MEMBER file)
    Q_PROPERTY(qint64 size MEMBER size)
    Q_PROPERTY(QString sha256 MEMBER sha256)

public:
    QString version; // three dot-separated groups of one to three digits
    QString file;    // the image's file name
    qint64 size = 0; // the image's size in bytes
    QString sha256;  // the image's SHA-256, lower-case hexadecimal
    bool operator==(const AppRelease &) const = default;
};

namespace ReleaseFeed {

// The platform label this build reads, and the only image name its entry may give.
inline constexpr char platformLabel[] = "linux-x86_64";
inline constexpr char imageFile[] = "Mirvelta-linux-x86_64.squashfs";
inline constexpr qint64 maxImageSize = 268'435'456;

// Verifies one outer feed document with the PEM key and returns this platform's release. Throws
// UpdateError::invalidRelease for a feed that reads but fails a check, DocumentError otherwise.
AppRelease parse(const QByteArray &document, const QByteArray &publicKeyPem);

// Numeric order: runs of digits by value, other characters by code; negative, zero or positive.
int compareVersions(const QString &a, const QString &b);
inline bool isNewer(const QString &a, const QString &b) { return compareVersions(a, b) > 0; }

} // namespace ReleaseFeed

} // namespace mirvelta

Q_DECLARE_METATYPE(mirvelta::AppRelease)
