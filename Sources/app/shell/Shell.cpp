#include "Shell.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QDesktopServices>
#include <QImageReader>
#include <QQuickImageProvider>

namespace mirvelta {

namespace {

const QString imagesId = QStringLiteral("mirvelta-shell");

// Read once per process; a missing or unreadable resource gives a null image. Read as the PNG it
// is: left to guess, the reader would load every image format plugin first, before the first frame.
const QImage &wordmarkImage()
{
    static const QImage image = [] {
        QImageReader reader(QStringLiteral(":/mirvelta/resources/MirveltaWordmark.png"), "png");
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    }();
    return image;
}

class ShellImages : public QQuickImageProvider {
public:
    ShellImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString &id, QSize *size, const QSize &) override
    {
        const QImage image = id == QLatin1String("wordmark") ? wordmarkImage() : QImage();
        if (size)
            *size = image.size();
        return image;
    }
};

} // namespace

Shell::Shell(QObject *parent) : QObject(parent) {}

void Shell::provideImages(QQmlEngine *engine)
{
    if (!engine->imageProvider(imagesId))
        engine->addImageProvider(imagesId, new ShellImages);
}

QUrl Shell::wordmark()
{
    // A missing or unreadable resource leaves the band empty.
    return wordmarkImage().isNull() ? QUrl() : QUrl(QStringLiteral("image://") + imagesId + QStringLiteral("/wordmark"));
}

QUrl Shell::websiteUrl()
{
    if (!qEnvironmentVariableIsSet("MIRVELTA_WEBSITE"))
        return {};
    return websiteUrl(qEnvironmentVariable("MIRVELTA_WEBSITE"));
}

QUrl Shell::websiteUrl(const QString &value)
{
    // The scheme is compared as written: the URL parser would lower-case it.
    if (!value.startsWith(QLatin1String("https:")))
        return {};
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    return url;
}

bool Shell::openWebsite(const QUrl &url)
{
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.isValid())
        return false;
    return QDesktopServices::openUrl(url);
}

QUrl Shell::importFolder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!videos.isEmpty() && QFileInfo(videos).isDir())
        return QUrl::fromLocalFile(videos);
    return QUrl::fromLocalFile(QDir::homePath());
}

void Shell::requestImportMedia() { emit importMediaRequested(); }

} // namespace mirvelta
