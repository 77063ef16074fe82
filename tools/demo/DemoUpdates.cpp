#include "DemoUpdates.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>

namespace mirvelta::demo {

bool DemoUpdates::prepare(const QString &dataFolder, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QDir().mkpath(dataFolder))
        return fail(QStringLiteral("cannot create ") + dataFolder);
    const QString path = dataFolder + QStringLiteral("/update-signing-key.pem");
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(60000))
        return fail(QStringLiteral("another demo holds ") + lock.fileName());
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly))
        m_key = test::SigningKey::fromPrivatePem(existing.readAll());
    if (m_key)
        return true;
    // First run, or a damaged key: a new one, readable by this user only.
    m_key = test::SigningKey::generate();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write ") + path);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(m_key->privatePem());
    if (!file.commit())
        return fail(QStringLiteral("cannot write ") + path);
    return true;
}

QString DemoUpdates::nextMajor(const QString &version)
{
    const int major = version.section(QLatin1Char('.'), 0, 0).toInt();
    return QString::number(qBound(0, major + 1, 999)) + QStringLiteral(".0.0");
}

void DemoUpdates::serve(test::FakeService &service, const QString &runningVersion, bool offer)
{
    const QString running = runningVersion.isEmpty() ? QStringLiteral("0.0.0") : runningVersion;
    const QString version = offer ? nextMajor(running) : running;
    service.route("GET", "/updates.json",
                  test::FakeService::Response::json(test::ReleaseSigning::feed(*m_key, version)));
}

} // namespace mirvelta::demo
