#pragma once
// Artwork and records the design tests share: posters and backdrops drawn at test time, served by
// the fake service, and titles that point at them.
#include "FakeService.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>

namespace mirvelta::test {

// A drawn picture: a two-colour gradient with rings and a caption, so crops and scaling show.
QImage drawArtwork(QSize size, QColor top, QColor bottom, const QString &caption);
QByteArray encode(const QImage &image, const char *format = "JPEG", int quality = 85);

// A picture of `size` made by ffmpeg in `format` ("jpg" or "png"), so that even a huge one never
// passes through this process at full size. Empty when ffmpeg fails.
QByteArray ffmpegPicture(QSize size, const QString &format);

// Serves `bytes` at `path` as `type`.
void serveImage(FakeService &service, const QString &path, const QByteArray &bytes,
                const QByteArray &type = "image/jpeg");

// Sends every request to the fake service's port on 127.0.0.1 whatever host it names, keeping
// the path and query, so artwork of outside hosts can be fetched "directly" in tests without
// leaving the machine. The original host travels in "X-Original-Host".
class LoopbackManager : public QNetworkAccessManager {
public:
    explicit LoopbackManager(quint16 port, QObject *parent = nullptr) : QNetworkAccessManager(parent), m_port(port) {}
    // Requests this manager has sent.
    int sent() const { return m_sent; }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override;

private:
    quint16 m_port;
    int m_sent = 0;
};

} // namespace mirvelta::test
