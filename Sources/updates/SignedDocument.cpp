/*
 * Opens a signed JSON envelope and hands back its payload only after an ECDSA P-256 signature over
 * those bytes has verified; it also computes SHA-256 over data given in pieces. verifiedPayload
 * decodes both base64 fields, then verify loads the key, insists on exact DER and runs the check.
 * Unreadable input throws DocumentError, while a readable signature that does not match makes
 * verify return false, which verifiedPayload turns into invalidRelease. The key, BIO, signature
 * and verifying context sit in unique_ptr, so the throws on the way release them.
 */
#include "SignedDocument.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

namespace mirvelta {

namespace {

struct FreeKey {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct FreeBio {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct FreeContext {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct FreeSignature {
    void operator()(ECDSA_SIG *sig) const { ECDSA_SIG_free(sig); }
};

std::unique_ptr<EVP_PKEY, FreeKey> readP256Key(const QByteArray &pem)
{
    // The BIO reads the caller's buffer in place without copying, so `pem` must outlive it.
    std::unique_ptr<BIO, FreeBio> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        throw DocumentError("no memory for the key");
    std::unique_ptr<EVP_PKEY, FreeKey> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        throw DocumentError("the public key is not PEM");
    char group[80] = {};
    size_t length = 0;
    // An RSA key fails the type test; a P-384 key passes it but fails on the group name.
    if (!EVP_PKEY_is_a(key.get(), "EC") || EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) != 1
        || std::strcmp(group, SN_X9_62_prime256v1) != 0)
        throw DocumentError("the public key is not a P-256 key");
    return key;
}

// A signature must be DER exactly: a BER variant or trailing bytes are not that encoding.
void requireDer(const QByteArray &signature)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(signature.constData());
    const unsigned char *p = begin;
    // The decoder moves `p` past what it consumed, so one extra byte after the signature leaves it
    // short of the end and is refused.
    std::unique_ptr<ECDSA_SIG, FreeSignature> sig(d2i_ECDSA_SIG(nullptr, &p, long(signature.size())));
    if (!sig || p != begin + signature.size())
        throw DocumentError("the signature is not DER");
    // Given a null pointer, the encoder allocates the buffer itself, so it must be freed before
    // the throw below. A failed encoding gives a negative length, which never equals the size, and
    // the bytes are then not compared.
    unsigned char *encoded = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &encoded);
    const bool same = length == signature.size() && std::memcmp(encoded, begin, size_t(length)) == 0;
    OPENSSL_free(encoded);
    if (!same)
        throw DocumentError("the signature is not DER");
}

} // namespace

std::optional<QByteArray> SignedDocument::decodeBase64(const QString &text)
{
    // Padding must be written out: "YWI=" decodes to "ab", while "YWI" has three characters and is
    // refused. Empty text passes and gives an empty array.
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (const QChar c : text)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return result.decoded;
}

std::optional<qint64> SignedDocument::exactInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger gives its default for anything that is not a whole number it can hold exactly.
    const qint64 a = value.toInteger(0);
    // Two different defaults reveal a failed conversion without reserving a value: 12.5 gives 0
    // and then 1, so it is refused, while a real 0 gives 0 both times.
    if (a != value.toInteger(1))
        return std::nullopt;
    return a;
}

bool SignedDocument::verify(const QByteArray &publicKeyPem, const QByteArray &payload, const QByteArray &signature)
{
    const auto key = readP256Key(publicKeyPem);
    requireDer(signature);
    std::unique_ptr<EVP_MD_CTX, FreeContext> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        throw DocumentError("the verifier did not start");
    // The result is 1 for a match, 0 for a mismatch and negative for an error, so a plain truth
    // test would take an error for a match.
    const int result = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                        size_t(signature.size()),
                                        reinterpret_cast<const unsigned char *>(payload.constData()),
                                        size_t(payload.size()));
    if (result < 0)
        throw DocumentError("the signature could not be checked");
    return result == 1;
}

QByteArray SignedDocument::verifiedPayload(const QByteArray &document, const QByteArray &publicKeyPem)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        throw DocumentError("the signed document is not a JSON object");
    const QJsonObject outer = json.object();
    const QJsonValue payloadText = outer.value(QLatin1String("payload"));
    const QJsonValue signatureText = outer.value(QLatin1String("signature"));
    if (!payloadText.isString() || !signatureText.isString())
        throw DocumentError("the signed document lacks its payload or signature");
    const auto payload = decodeBase64(payloadText.toString());
    const auto signature = decodeBase64(signatureText.toString());
    if (!payload || !signature)
        throw DocumentError("the signed document is not strict base64");
    if (!verify(publicKeyPem, *payload, *signature))
        throw UpdateError(UpdateError::Code::invalidRelease);
    // These are the very bytes that were verified; callers parse them and not a rebuilt form,
    // which the signature would not cover.
    return *payload;
}

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx || EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_ctx); }

void Sha256::add(const char *data, qint64 size)
{
    // A negative size would become a huge length once unsigned, so it adds nothing, as does zero.
    if (size > 0)
        EVP_DigestUpdate(m_ctx, data, size_t(size));
}

QString Sha256::hex()
{
    // The buffer fits the largest digest OpenSSL makes; for SHA-256 `length` comes back as 32,
    // hence 64 characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx, digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace mirvelta
