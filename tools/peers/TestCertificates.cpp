/*
 * Makes a small set of throwaway TLS certificates with OpenSSL, hands them to Qt as PEM, and keeps
 * one process-wide instance of the result. The shared instance comes either from generating
 * everything and writing it to a temporary folder, or from reading a folder in the same layout.
 * Both routes, and the trust installation, take one mutex around that instance. Generation must
 * precede writing, because writing only saves the members that generation filled. A failed OpenSSL
 * key, extension or signing step ends the process instead of returning an error.
 */
#include "TestCertificates.h"

#include "Net.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace mirvelta::test {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509 *c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// qFatal ends the process; the throw behind it means control cannot return to the caller in any
// case, as noreturn promises.
[[noreturn]] void fail(const char *what)
{
    qFatal("test certificates: %s", what);
    throw std::runtime_error(what);
}

Key makeKey()
{
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        fail("EC key generation failed");
    return key;
}

// The subject key must already be set on cert, since the "hash" key identifier is computed from
// it. For a self-signed certificate issuer and cert are the same object.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        fail("certificate extension rejected");
    // X509_add_ext stores its own copy, so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `subjectKey`, signed by `issuerKey` (self-signed when issuer is null).
Cert makeCertificate(EVP_PKEY *subjectKey, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey, bool isCa,
                     const char *subjectAltName)
{
    Cert cert(X509_new());
    X509 *c = cert.get();
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(c, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the DER integer positive without a padding byte: a first byte of
    // 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    // Validity starts a day in the past, so a peer whose clock runs somewhat behind still accepts
    // the certificate.
    X509_gmtime_adj(X509_getm_notBefore(c), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600);
    X509_set_pubkey(c, subjectKey);
    X509_NAME *name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Mirvelta tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    X509 *signer = issuer ? issuer : c;
    // When self-signed, this copies the certificate's own subject name, so the name entries must
    // be complete by now.
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    // Added before the authority identifier and on issuers too, because a leaf's "keyid:always"
    // reads this extension from its issuer and fails when it is absent.
    addExtension(c, signer, NID_subject_key_identifier, "hash");
    if (issuer)
        addExtension(c, signer, NID_authority_key_identifier, "keyid:always");
    if (isCa) {
        addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(c, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(c, signer, NID_ext_key_usage, "serverAuth");
        // Leaves must pass a subjectAltName; CA callers pass null because this branch is not
        // reached for them.
        addExtension(c, signer, NID_subject_alt_name, subjectAltName);
    }
    // Signing comes last because the signature covers all fields and extensions set above. Success
    // returns the signature's size, hence the test for zero or less.
    if (X509_sign(c, issuerKey, EVP_sha256()) <= 0)
        fail("certificate signing failed");
    return cert;
}

QByteArray certificatePem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the bytes are copied out before BIO_free releases
    // it.
    QByteArray out(data, int(size));
    BIO_free(bio);
    return out;
}

QByteArray keyPem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase: the key is written unencrypted, so QSslKey and helper processes
    // can read it without a password.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(size));
    BIO_free(bio);
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Permissions are narrowed to the owner before any bytes are written, which matters for the
    // private key.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return f.write(bytes) == bytes.size();
}

// An unreadable file gives an empty array, which parses to a null certificate or key; load()
// detects failure that way.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

const char *kLeafSan = "DNS:localhost,IP:127.0.0.1";

// A function-local static is built on first use, so it is ready whenever the first caller arrives.
// Hold this mutex while touching instance().
QMutex &instanceMutex()
{
    static QMutex m;
    return m;
}
std::unique_ptr<TestCertificates> &instance()
{
    static std::unique_ptr<TestCertificates> p;
    return p;
}

} // namespace

// Defaulted here, where QTemporaryDir is a complete type; the header only forward-declares it, and
// destroying the unique_ptr needs the full definition.
TestCertificates::TestCertificates() = default;
TestCertificates::~TestCertificates() = default;

const TestCertificates &TestCertificates::shared()
{
    QMutexLocker lock(&instanceMutex());
    auto &p = instance();
    if (!p) {
        p.reset(new TestCertificates);
        p->generate();
        if (!p->write())
            fail("cannot write the test certificates");
    }
    return *p;
}

bool TestCertificates::loadSharedFrom(const QString &directory)
{
    QMutexLocker lock(&instanceMutex());
    auto &p = instance();
    // Loading into a separate object leaves the current instance untouched on failure. On success
    // the old instance is destroyed, so references obtained from shared() earlier would dangle.
    std::unique_ptr<TestCertificates> loaded(new TestCertificates);
    if (!loaded->load(directory))
        return false;
    p = std::move(loaded);
    return true;
}

void TestCertificates::installTrust()
{
    static bool installed = false;
    // shared() locks the same non-recursive mutex, so it must run before the lock below; the other
    // order would deadlock.
    const auto &certs = shared();
    QMutexLocker lock(&instanceMutex());
    if (installed)
        return;
    installed = true;
    mirvelta::Trust::addCertificateAuthority(certs.ca(), certs.caPemPath());
}

QString TestCertificates::directory() const { return m_directory; }

void TestCertificates::generate()
{
    Key caKey = makeKey();
    // A null issuer with the CA's own key makes it self-signed.
    Cert ca = makeCertificate(caKey.get(), "Mirvelta test CA", nullptr, caKey.get(), true, nullptr);
    Key otherKey = makeKey();
    Cert other = makeCertificate(otherKey.get(), "Mirvelta untrusted CA", nullptr, otherKey.get(), true, nullptr);
    Key leafKey = makeKey();
    Cert leaf = makeCertificate(leafKey.get(), "localhost", ca.get(), caKey.get(), false, kLeafSan);
    // Same key, name and SAN as leaf, but another issuer, so a client trusting only the test CA
    // rejects it because of its chain. The next one has the trusted issuer and fails on its host
    // name instead.
    Cert otherLeaf = makeCertificate(leafKey.get(), "localhost", other.get(), otherKey.get(), false, kLeafSan);
    Cert wrongHost = makeCertificate(leafKey.get(), "wrong-host.invalid", ca.get(), caKey.get(), false,
                                     "DNS:wrong-host.invalid");

    m_ca = QSslCertificate(certificatePem(ca.get()), QSsl::Pem);
    m_otherCa = QSslCertificate(certificatePem(other.get()), QSsl::Pem);
    m_leaf = QSslCertificate(certificatePem(leaf.get()), QSsl::Pem);
    m_otherCaLeaf = QSslCertificate(certificatePem(otherLeaf.get()), QSsl::Pem);
    m_wrongHostLeaf = QSslCertificate(certificatePem(wrongHost.get()), QSsl::Pem);
    m_leafKeyPem = keyPem(leafKey.get());
    m_leafKey = QSslKey(m_leafKeyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    if (m_ca.isNull() || m_leaf.isNull() || m_leafKey.isNull())
        fail("Qt did not read the generated certificates");
}

bool TestCertificates::write()
{
    // The member keeps the folder alive; it is removed when this object is destroyed. An instance
    // filled by load() has no m_dir, so it leaves the other process's folder in place.
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/mirvelta-test-ca-XXXXXX"));
    if (!m_dir->isValid())
        return false;
    m_directory = m_dir->path();
    const QDir d(m_directory);
    m_caPemPath = d.filePath(QStringLiteral("ca.pem"));
    return writeFile(m_caPemPath, m_ca.toPem()) && writeFile(d.filePath(QStringLiteral("leaf.pem")), m_leaf.toPem())
        && writeFile(d.filePath(QStringLiteral("leaf-key.pem")), m_leafKeyPem)
        && writeFile(d.filePath(QStringLiteral("other-ca.pem")), m_otherCa.toPem())
        && writeFile(d.filePath(QStringLiteral("other-ca-leaf.pem")), m_otherCaLeaf.toPem())
        && writeFile(d.filePath(QStringLiteral("wrong-host-leaf.pem")), m_wrongHostLeaf.toPem());
}

bool TestCertificates::load(const QString &directory)
{
    const QDir d(directory);
    m_directory = d.absolutePath();
    m_caPemPath = d.absoluteFilePath(QStringLiteral("ca.pem"));
    m_ca = QSslCertificate(readFile(m_caPemPath), QSsl::Pem);
    m_leaf = QSslCertificate(readFile(d.filePath(QStringLiteral("leaf.pem"))), QSsl::Pem);
    m_leafKeyPem = readFile(d.filePath(QStringLiteral("leaf-key.pem")));
    m_leafKey = QSslKey(m_leafKeyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    m_otherCa = QSslCertificate(readFile(d.filePath(QStringLiteral("other-ca.pem"))), QSsl::Pem);
    m_otherCaLeaf = QSslCertificate(readFile(d.filePath(QStringLiteral("other-ca-leaf.pem"))), QSsl::Pem);
    m_wrongHostLeaf = QSslCertificate(readFile(d.filePath(QStringLiteral("wrong-host-leaf.pem"))), QSsl::Pem);
    return !m_ca.isNull() && !m_leaf.isNull() && !m_leafKey.isNull() && !m_otherCaLeaf.isNull()
        && !m_wrongHostLeaf.isNull();
}

} // namespace mirvelta::test
