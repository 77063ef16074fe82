#include "DemoEnvironment.h"

#include "TestCertificates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSslCertificate>
#include <QStandardPaths>

#include <algorithm>

namespace mirvelta::demo {

namespace {

const char *const certificateFiles[] = {"ca.pem", "leaf.pem", "leaf-key.pem", "other-ca-leaf.pem",
                                        "wrong-host-leaf.pem"};

// The kept certificates last a month; a set that ends within a day is made again, so that a demo
// started now and then never meets an expired server.
bool stillValid(const QString &path)
{
    const auto certificates = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certificates.isEmpty())
        return false;
    const QDateTime soon = QDateTime::currentDateTimeUtc().addDays(1);
    return std::all_of(certificates.cbegin(), certificates.cend(), [&soon](const QSslCertificate &c) {
        return !c.isNull() && c.expiryDate() > soon && c.effectiveDate() <= QDateTime::currentDateTimeUtc();
    });
}

void fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
}

} // namespace

QString DemoEnvironment::defaultDataFolder()
{
    if (qEnvironmentVariableIsSet("MIRVELTA_DEMO_DATA"))
        return qEnvironmentVariable("MIRVELTA_DEMO_DATA");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Mirvelta/Demo");
}

DemoEnvironment::DemoEnvironment(QString dataFolder) : m_folder(std::move(dataFolder)) {}

DemoEnvironment::~DemoEnvironment() = default;

bool DemoEnvironment::prepareCertificates(QString *error)
{
    const QString folder = m_folder + QStringLiteral("/certificates");
    // Two demos started at once on one data folder would otherwise both make a set and copy it
    // over each other: one fails to start, and the kept set can mix the two.
    QLockFile lock(m_folder + QStringLiteral("/certificates.lock"));
    if (!lock.tryLock(60000)) {
        fail(error, QStringLiteral("another demo holds ") + lock.fileName());
        return false;
    }
    bool complete = true;
    for (const char *name : certificateFiles)
        complete = complete && QFileInfo(folder + QLatin1Char('/') + QLatin1String(name)).size() > 0;
    complete = complete && stillValid(folder + QStringLiteral("/ca.pem")) && stillValid(folder + QStringLiteral("/leaf.pem"));
    if (complete && test::TestCertificates::loadSharedFrom(folder))
        return true;

    // First run (or a damaged folder): make a CA and keep it, readable by this user only.
    const test::TestCertificates &made = test::TestCertificates::shared();
    if (!QDir().mkpath(folder)) {
        fail(error, QStringLiteral("cannot create ") + folder);
        return false;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const char *name : certificateFiles) {
        const QString target = folder + QLatin1Char('/') + QLatin1String(name);
        QFile::remove(target);
        if (!QFile::copy(made.directory() + QLatin1Char('/') + QLatin1String(name), target)) {
            fail(error, QStringLiteral("cannot keep the demo certificates in ") + folder);
            return false;
        }
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return true;
}

bool DemoEnvironment::start(QString *error, bool waitForMedia)
{
    if (m_service)
        return true;
    if (!QDir().mkpath(m_folder)) {
        fail(error, QStringLiteral("cannot create ") + m_folder);
        return false;
    }
    if (!prepareCertificates(error))
        return false;
    test::TestCertificates::installTrust();
    m_service = std::make_unique<test::FakeService>();
    if (!m_service->listen()) {
        fail(error, QStringLiteral("the demo service cannot listen on 127.0.0.1"));
        m_service.reset();
        return false;
    }
    m_demo = std::make_unique<DemoService>(*m_service, m_folder);
    m_demo->install();
    if (waitForMedia)
        m_demo->media().prepareBlocking();
    else
        m_demo->media().prepare();
    return true;
}

QString DemoEnvironment::origin() const
{
    return m_service ? m_service->origin() : QString();
}

} // namespace mirvelta::demo
