/*
 * Makes test pictures in two ways, painted in memory with QPainter or rendered by an ffmpeg
 * process, and carries them over loopback. A painted image becomes bytes through encode,
 * ffmpegPicture returns encoded bytes directly, and serveImage puts such bytes behind a GET route
 * of the fake service. On the client side LoopbackManager redirects requests to the port it was
 * given.
 */
#include "Fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

namespace mirvelta::test {

QImage drawArtwork(QSize size, QColor top, QColor bottom, const QString &caption)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, size.width() * 0.3, size.height());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(image.rect(), g);
    // The shorter side is the unit for pen, rings and caption, which keeps their proportions in
    // tall and wide pictures. At 300x450 the pen is 7.5 wide, the radii are 36, 72 and 108, and
    // the font is 33 pixels.
    const int side = qMin(size.width(), size.height());
    p.setPen(QPen(QColor(255, 255, 255, 70), side / 40.0));
    for (int i = 1; i <= 3; ++i)
        p.drawEllipse(QPointF(size.width() * 0.62, size.height() * 0.38), side * 0.12 * i, side * 0.12 * i);
    QFont f;
    // The floor of 8 takes effect when the shorter side is under 72.
    f.setPixelSize(qMax(8, side / 9));
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(QRectF(0, size.height() * 0.7, size.width(), size.height() * 0.25), Qt::AlignCenter, caption);
    return image;
}

QByteArray encode(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

void serveImage(FakeService &service, const QString &path, const QByteArray &bytes, const QByteArray &type)
{
    FakeService::Response r;
    r.body = bytes;
    r.header("Content-Type", type);
    service.route("GET", path, r);
}

QByteArray ffmpegPicture(QSize size, const QString &format)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("picture.") + format);
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=%1x%2:duration=1").arg(size.width()).arg(size.height()),
                     QStringLiteral("-frames:v"), QStringLiteral("1")};
    if (format == QLatin1String("jpg"))
        args << QStringLiteral("-pix_fmt") << QStringLiteral("yuvj420p") << QStringLiteral("-q:v") << QStringLiteral("4");
    // Without -y ffmpeg could stop to ask about overwriting. The extension of the output name
    // selects the picture format.
    args << QStringLiteral("-y") << out;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // A program that cannot be started, a run over two minutes, a crash and a nonzero exit code
    // all give an empty array.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return {};
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QNetworkReply *LoopbackManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *data)
{
    QNetworkRequest local(request);
    QUrl url = request.url();
    // Read before setHost below replaces the name.
    local.setRawHeader("X-Original-Host", url.host().toUtf8());
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    local.setUrl(url);
    ++m_sent;
    return QNetworkAccessManager::createRequest(op, local, data);
}

} // namespace mirvelta::test
