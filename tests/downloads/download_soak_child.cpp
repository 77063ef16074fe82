// The download engine in a process of its own, for the soak test to kill, starve and restart: the
// real store (and so the real queue and pipeline) against the test's fake service, no window.
//
//   download_soak_child <origin> <certificate folder> [--fast-clock] [--kill-after-store]
//
// Commands, one a line on standard input:
//   enqueue <clip id> <name>   queue the film's version
//   resume                     resume every download that is not running
//   online | offline           what the network source reports
//   fsize <bytes> | fsize max  the largest file offset this process may write
//   remount <folder> <bytes>   grow the tmpfs mounted at the folder
//   items | library            list the queue / the offline library, then "end"
// Reports, one a line on standard output: "ready"; "state <id> <state> <message>" when a
// download's state or message changes; "progress <id> <bytes>"; "gone <id>" when it leaves the
// queue; "stored <id> <taken>" once the store answered a hand-over.
#include "DownloadManager.h"
#include "Library.h"
#include "TestCertificates.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace mirvelta;

namespace {

class SwitchedNetwork final : public NetworkSource {
public:
    void start(std::function<void(bool)> onChange) override
    {
        m_onChange = std::move(onChange);
        m_onChange(true);
    }
    void set(bool online)
    {
        if (m_onChange)
            m_onChange(online);
    }

private:
    std::function<void(bool)> m_onChange;
};

// Ten times the system's pace, so the stall watchdog and the retry waits pass in a tenth of the
// time while the wall clock stays true.
class FastClock final : public Clock {
public:
    qint64 monotonicMs() const override { return m_system.monotonicMs() * 10; }
    QDateTime now() const override { return m_system.now(); }
    QCoro::Task<void> sleep(qint64 ms, CancelToken token) override
    {
        return m_system.sleep(std::max<qint64>(1, ms / 10), token);
    }

private:
    SystemClock m_system;
};

void say(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool setFileSizeLimit(rlim_t limit)
{
    rlimit current{};
    if (::getrlimit(RLIMIT_FSIZE, &current) != 0)
        return false;
    current.rlim_cur = std::min(limit, current.rlim_max);
    return ::setrlimit(RLIMIT_FSIZE, &current) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Writes beyond the file size limit must fail with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("MirveltaSoak"));
    QCoreApplication::setApplicationName(QStringLiteral("DownloadSoak"));
    const QStringList args = app.arguments();
    if (args.size() < 3 || !test::TestCertificates::loadSharedFrom(args.at(2))) {
        std::fputs("usage: download_soak_child <origin> <certificate folder> [options]\n", stderr);
        return 2;
    }
    test::TestCertificates::installTrust();
    FastClock fast;
    if (args.contains(QStringLiteral("--fast-clock")))
        Clock::setShared(&fast);
    const bool killAfterStore = args.contains(QStringLiteral("--kill-after-store"));

    auto network = std::make_unique<SwitchedNetwork>();
    SwitchedNetwork *switched = network.get();
    Library library(new Companion(AccountClient::loopback(QUrl(args.at(1)))), nullptr, nullptr, std::move(network));
    DownloadManager *downloads = library.downloads();

    auto storeFile = downloads->onComplete;
    downloads->onComplete = [storeFile, killAfterStore](const OfflineFile &file) {
        const bool taken = storeFile(file);
        say(QStringLiteral("stored %1 %2").arg(file.id.toString(QUuid::WithoutBraces), taken ? "1" : "0"));
        if (killAfterStore)
            ::raise(SIGKILL);
        return taken;
    };

    struct Seen {
        QString state;
        QString message;
        qint64 received = -1;
    };
    QHash<QUuid, Seen> seen;
    auto report = [&] {
        QSet<QUuid> present;
        for (const auto &item : downloads->items()) {
            const QString id = item.record.id.toString(QUuid::WithoutBraces);
            present.insert(item.record.id);
            Seen &last = seen[item.record.id];
            const QString message = item.record.errorMessage.value_or(QString());
            if (last.state != item.stateText() || last.message != message) {
                last.state = item.stateText();
                last.message = message;
                say(QStringLiteral("state %1 %2 %3").arg(id, last.state, message));
            }
            if (last.received != item.receivedBytes()) {
                last.received = item.receivedBytes();
                say(QStringLiteral("progress %1 %2").arg(id).arg(last.received));
            }
        }
        for (auto it = seen.begin(); it != seen.end();) {
            if (present.contains(it.key())) {
                ++it;
                continue;
            }
            say(QStringLiteral("gone %1").arg(it.key().toString(QUuid::WithoutBraces)));
            it = seen.erase(it);
        }
    };
    QObject::connect(downloads, &DownloadManager::itemsChanged, &app, report);

    auto run = [&](const QString &line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        const QString command = words.first();
        if (command == QLatin1String("enqueue") && words.size() >= 3) {
            Title title;
            title.title = words.mid(2).join(QLatin1Char(' '));
            title.type = Kind::movie;
            title.sources = {Source{QStringLiteral("alpha"), QStringLiteral("a")}};
            Variant version;
            version.id = words.at(1);
            version.provider = QStringLiteral("alpha");
            version.quality = QStringLiteral("1080p");
            version.format = QStringLiteral("mkv");
            version.label = QStringLiteral("WEB");
            downloads->enqueue(title, version, library.offline());
        } else if (command == QLatin1String("resume")) {
            QList<QUuid> ids;
            for (const auto &item : downloads->items())
                ids.append(item.record.id);
            for (const auto &id : ids)
                downloads->resume(id);
        } else if (command == QLatin1String("online") || command == QLatin1String("offline")) {
            switched->set(command == QLatin1String("online"));
        } else if (command == QLatin1String("fsize") && words.size() == 2) {
            const bool ok = setFileSizeLimit(words.at(1) == QLatin1String("max") ? RLIM_INFINITY
                                                                                 : rlim_t(words.at(1).toLongLong()));
            say(ok ? QStringLiteral("fsize ok") : QStringLiteral("fsize refused"));
        } else if (command == QLatin1String("remount") && words.size() == 3) {
            const QByteArray options = "size=" + words.at(2).toLatin1();
            const bool ok = ::mount("tmpfs", QFile::encodeName(words.at(1)).constData(), "tmpfs", MS_REMOUNT,
                                    options.constData())
                            == 0;
            say(ok ? QStringLiteral("remount ok") : QStringLiteral("remount refused"));
        } else if (command == QLatin1String("items")) {
            for (const auto &item : downloads->items())
                say(QStringLiteral("item %1 %2 %3 %4")
                        .arg(item.record.id.toString(QUuid::WithoutBraces), item.stateText())
                        .arg(item.receivedBytes())
                        .arg(item.record.errorMessage.value_or(QString())));
            say(QStringLiteral("end"));
        } else if (command == QLatin1String("library")) {
            for (const auto &file : library.offline())
                say(QStringLiteral("offline %1 %2 %3")
                        .arg(file.id.toString(QUuid::WithoutBraces))
                        .arg(file.fileSize.value_or(-1))
                        .arg(file.videoPath().value_or(QString())));
            say(QStringLiteral("end"));
        } else {
            say(QStringLiteral("unknown ") + line);
        }
    };

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            run(line);
        }
    });
    report();
    say(QStringLiteral("ready"));
    const int code = app.exec();
    downloads->joinRunners(10'000);
    DownloadJournalStore::shared().drain();
    return code;
}
