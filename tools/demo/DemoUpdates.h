#pragma once
// The demo's release service: a signing key made at first run and kept in the demo's data folder,
// and a release feed signed afresh at every start. By default its release is the running version,
// so nothing is offered; with an offer it lists the next major version, whose image is made at
// start and holds a tree whose program starts this demo again, without the offer.
#include "FakeService.h"
#include "ReleaseImages.h"
#include "ReleaseSigning.h"

#include <QString>

#include <optional>

namespace mirvelta::demo {

class DemoUpdates {
public:
    // Loads or makes the key under `dataFolder`; false (with `error`) when it cannot be kept.
    bool prepare(const QString &dataFolder, QString *error = nullptr);
    // Serves "/updates.json" for a release of `runningVersion`, or, when `offer` is set, of the
    // next major version with its image (its tree carrying `identifier`); false (with `error`)
    // when the image cannot be made.
    bool serve(test::FakeService &service, const QString &runningVersion, bool offer, const QString &identifier,
               QString *error = nullptr);

    QByteArray publicKey() const { return m_key ? m_key->publicPem() : QByteArray(); }
    const test::SigningKey &key() const { return *m_key; }
    // The next major version after `version` ("1.4.2" gives "2.0.0").
    static QString nextMajor(const QString &version);

private:
    std::optional<test::SigningKey> m_key;
    QString m_folder;
};

} // namespace mirvelta::demo
