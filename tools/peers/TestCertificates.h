#pragma once
// The test CA and its leaf certificates, made with OpenSSL once per process when first asked for.
// Nothing here is ever written outside a temporary folder that goes away with the process.
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace mirvelta::test {

class TestCertificates {
public:
    // Made on first use (thread-safe); lives until the process ends.
    static const TestCertificates &shared();
    // Adds the test CA to the process-wide trust (idempotent).
    static void installTrust();

    QSslCertificate ca() const { return m_ca; }
    // The test CA as a PEM file (for libraries and programs doing their own TLS, such as curl).
    QString caPemPath() const { return m_caPemPath; }

    // Signed by the test CA, SAN DNS:localhost and IP:127.0.0.1.
    QSslCertificate leafCertificate() const { return m_leaf; }
    // The private key of every leaf below (one key serves them all).
    QSslKey leafKey() const { return m_leafKey; }

    // A leaf for localhost/127.0.0.1 signed by a different CA that nobody trusts.
    QSslCertificate otherCaLeaf() const { return m_otherCaLeaf; }
    QSslCertificate otherCa() const { return m_otherCa; }
    // Signed by the test CA but for another host name ("wrong-host.invalid") only.
    QSslCertificate wrongHostLeaf() const { return m_wrongHostLeaf; }

    // The folder holding ca.pem, leaf.pem, leaf-key.pem, other-ca-leaf.pem and wrong-host-leaf.pem,
    // so that a helper process can serve the same certificates.
    QString directory() const;

    // Makes shared() serve the certificates another process wrote to `directory` (see directory())
    // instead of making new ones. Call before the first shared(); false when a file is unreadable.
    static bool loadSharedFrom(const QString &directory);

    ~TestCertificates();
    TestCertificates(const TestCertificates &) = delete;
    TestCertificates &operator=(const TestCertificates &) = delete;

private:
    TestCertificates();
    void generate();
    bool write();
    bool load(const QString &directory);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_directory;
    QSslCertificate m_ca;
    QSslCertificate m_otherCa;
    QSslCertificate m_leaf;
    QSslCertificate m_otherCaLeaf;
    QSslCertificate m_wrongHostLeaf;
    QSslKey m_leafKey;
    QByteArray m_leafKeyPem;
    QString m_caPemPath;
};

} // namespace mirvelta::test
