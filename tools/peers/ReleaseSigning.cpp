/*
 * Creates and loads EC signing keys, signs payloads with SHA-256 and builds the signed JSON
 * documents of a release feed. feed() nests the steps: release() describes one file, payload()
 * wraps it under a label, and document() signs those bytes and packs them with the signature. Key
 * generation and signing throw on failure, while loading a PEM returns nullopt.
 */
#include "ReleaseSigning.h"

#include <QJsonDocument>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace mirvelta::test {

namespace {

// Takes over the key and frees it with the last shared pointer, so copies can share one key.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY *key)
{
    if (!key)
        throw std::runtime_error("no key");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// Consumes the BIO: the text is copied first because the memory belongs to the BIO, which callers
// must not use afterwards.
QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray text(data, int(size));
    BIO_free(bio);
    return text;
}

} // namespace

SigningKey SigningKey::generate(const char *curve)
{
    return SigningKey(own(EVP_EC_gen(curve)));
}

std::optional<SigningKey> SigningKey::fromPrivatePem(const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key)
        return std::nullopt;
    return SigningKey(own(key));
}

QByteArray SigningKey::publicPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, m_key.get());
    return bioText(bio);
}

// The null cipher writes the key unencrypted, so fromPrivatePem() can read it back without a
// passphrase.
QByteArray SigningKey::privatePem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio);
}

QByteArray SigningKey::sign(const QByteArray &payload) const
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t length = 0;
    QByteArray signature;
    // The first EVP_DigestSign() has no output buffer and only reports the maximum length. EC
    // signatures vary in size, for P-256 up to 72 bytes and often 70 or 71, so the second call's
    // length trims the buffer.
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, m_key.get()) == 1
        && EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(payload.constData()),
                          size_t(payload.size())) == 1) {
        signature.resize(qsizetype(length));
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &length,
                           reinterpret_cast<const unsigned char *>(payload.constData()), size_t(payload.size()))
            == 1)
            signature.resize(qsizetype(length));
        else
            signature.clear();
    }
    // Freed before the throw, so the failure path does not leak the context.
    EVP_MD_CTX_free(ctx);
    if (signature.isEmpty())
        throw std::runtime_error("signing failed");
    return signature;
}

// The signature covers the raw payload, not its base64 text. Carrying the payload encoded keeps
// the exact signed bytes, which re-serialised JSON might not match.
QByteArray SigningKey::document(const QByteArray &payload) const
{
    return QJsonDocument(QJsonObject{{"payload", QString::fromLatin1(payload.toBase64())},
                                     {"signature", QString::fromLatin1(sign(payload).toBase64())}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject ReleaseSigning::release(const QString &version, qint64 size, const QString &sha256, const QString &file)
{
    return QJsonObject{{"version", version}, {"file", file}, {"size", size}, {"sha256", sha256}};
}

QByteArray ReleaseSigning::payload(const QJsonObject &release, int schema, const QString &label)
{
    return QJsonDocument(QJsonObject{{"schema", schema}, {"releases", QJsonObject{{label, release}}}})
        .toJson(QJsonDocument::Compact);
}

QByteArray ReleaseSigning::feed(const SigningKey &key, const QString &version, qint64 size, const QString &sha256)
{
    return key.document(payload(release(version, size, sha256)));
}

} // namespace mirvelta::test
