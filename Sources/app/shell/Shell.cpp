#include "Shell.h"

#include "ShellNotifications.h"

#include <QDesktopServices>
#include <QImageReader>

namespace mirvelta {

Shell::Shell(QObject *parent) : QObject(parent)
{
    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this, &Shell::notification);
}

QUrl Shell::wordmark()
{
    // Read once per process; a missing or unreadable resource leaves the band empty.
    static const QUrl mark = [] {
        const QString path = QStringLiteral(":/mirvelta/resources/MirveltaWordmark.png");
        QImageReader reader(path);
        return reader.canRead() && !reader.read().isNull() ? QUrl(QStringLiteral("qrc") + path) : QUrl();
    }();
    return mark;
}

QString Shell::importMedia()
{
    return importMediaNotification();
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

void Shell::post(const QString &name)
{
    NotificationCenter::defaultCenter().post(name);
}

} // namespace mirvelta
