#pragma once
// An updater against the fake service over the test CA, with a key pair made for the process and
// its cache in a settings file of a temporary folder.
#include "AppUpdates.h"
#include "FakeService.h"
#include "ReleaseSigning.h"
#include "TestCertificates.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace mirvelta::test {

class UpdateFixture {
public:
    void setUpProcess()
    {
        QStandardPaths::setTestModeEnabled(true);
        TestCertificates::installTrust();
    }

    bool reset()
    {
        updates.reset();
        folder = std::make_unique<QTemporaryDir>();
        server = std::make_unique<FakeService>();
        return folder->isValid() && server->listen();
    }

    // Made on first use, so that a test can set the cache and the version first.
    AppUpdates *make(const QString &running = QStringLiteral("1.0.0"), const QByteArray &feedKey = {})
    {
        AppUpdates::Setup setup;
        setup.origin = QUrl(server->origin());
        setup.feedKey = feedKey.isEmpty() ? key.publicPem() : feedKey;
        setup.runningVersion = running;
        setup.settingsFile = settingsFile();
        updates.reset(AppUpdates::loopback(setup));
        return updates.get();
    }

    QString settingsFile() const { return folder->filePath(QStringLiteral("settings.ini")); }
    void setCache(const QByteArray &bytes)
    {
        QSettings(settingsFile(), QSettings::IniFormat).setValue(QLatin1String(AppUpdates::cacheKey), bytes);
    }
    QByteArray cache() const
    {
        return QSettings(settingsFile(), QSettings::IniFormat).value(QLatin1String(AppUpdates::cacheKey)).toByteArray();
    }
    void serveFeed(const FakeService::Response &response) { server->route("GET", "/updates.json", response); }
    int feedRequests() const { return server->count("GET", "/updates.json"); }

    // Runs one check to its end.
    void check()
    {
        bool done = false;
        auto task = [](AppUpdates *u, bool *flag) -> QCoro::Task<void> {
            co_await u->check();
            *flag = true;
        }(updates.get(), &done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    }
    QString requiredVersion() const { return updates->required() ? updates->required()->version : QString(); }

    SigningKey key = SigningKey::generate();
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<FakeService> server;
    std::unique_ptr<AppUpdates> updates;
};

} // namespace mirvelta::test
