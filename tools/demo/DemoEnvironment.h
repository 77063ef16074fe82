#pragma once
// Everything the demo runs against, in this process: the fake catalogue service on 127.0.0.1 over
// HTTPS with a CA made at first run and kept in the demo's data folder, serving the demo catalogue.
#include "DemoService.h"

#include "FakeService.h"

#include <QString>

#include <memory>

namespace mirvelta::demo {

class DemoEnvironment {
public:
    // $MIRVELTA_DEMO_DATA when set, else "Mirvelta/Demo" under the user's data folder.
    static QString defaultDataFolder();

    explicit DemoEnvironment(QString dataFolder = defaultDataFolder());
    ~DemoEnvironment();

    // Loads or makes the certificates, trusts the CA, listens and installs the catalogue. The clips
    // are made in the background on first run (`waitForMedia` makes them before returning).
    bool start(QString *error = nullptr, bool waitForMedia = false);

    QString origin() const;
    QString dataFolder() const { return m_folder; }
    test::FakeService &service() { return *m_service; }
    DemoService &demo() { return *m_demo; }

private:
    bool prepareCertificates(QString *error);

    QString m_folder;
    std::unique_ptr<test::FakeService> m_service;
    std::unique_ptr<DemoService> m_demo;
};

} // namespace mirvelta::demo
