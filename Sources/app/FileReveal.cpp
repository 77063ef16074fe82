/*
 * Shows a file in the desktop's file manager through two replaceable functions. reveal tries
 * showItem first and hands it a fallback that opens the containing folder; desktop() fills the two
 * slots with a D-Bus call and an xdg-open launch. The D-Bus answer arrives through the event loop,
 * so the fallback can run after reveal has returned.
 */
#include "FileReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace mirvelta {

void FileReveal::reveal(const QString &file) const
{
    const QString folder = QFileInfo(file).absolutePath();
    // Copies the opener and the folder instead of capturing this, since the call may fail after
    // this FileReveal is gone or replaced.
    auto fallback = [opener = openFolder, folder] {
        if (opener)
            opener(folder);
    };
    if (showItem)
        showItem(file, fallback);
    else
        fallback();
}

namespace {

void showOverSessionBus(const QString &file, std::function<void()> failed)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        failed();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    // asyncCall returns at once, and no answer within 5000 ms counts as an error. The watcher has
    // no parent, so it must delete itself.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [failed = std::move(failed)](QDBusPendingCallWatcher *w) {
                         if (QDBusPendingReply<> reply = *w; reply.isError())
                             failed();
                         w->deleteLater();
                     });
}

void openWithDesktopOpener(const QString &folder)
{
    // The folder is one argument of its own; no shell reads it.
    QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}

} // namespace

FileReveal FileReveal::desktop() { return FileReveal{showOverSessionBus, openWithDesktopOpener}; }

} // namespace mirvelta
