#pragma once
// The signed form the release service writes: a JSON object holding "payload" (the base64 of the
// signed bytes) and "signature" (the base64 of a DER ECDSA signature made with a P-256 key over
// those bytes with SHA-256). The release feed and an application tree's manifest both use it.
#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

struct evp_md_ctx_st;

namespace mirvelta {

// The updater's failures; never shown to the user as such.
struct UpdateError : std::exception {
    enum class Code {
        invalidRelease, // a feed, download or image failed a check
        installation,   // a tool ended with a non-zero status
    };
    explicit UpdateError(Code code) : code(code) {}
    const char *what() const noexcept override
    {
        return code == Code::invalidRelease ? "invalid release" : "installation failed";
    }
    Code code;
};

// A document, key or signature that cannot be read at all (as distinct from one that reads but
// fails a check).
struct DocumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace SignedDocument {

// Decodes the outer document and verifies its signature with the PEM public key, which must be an
// EC key on P-256. Returns the payload bytes. Unreadable input throws DocumentError; a signature
// that does not match throws UpdateError::invalidRelease.
QByteArray verifiedPayload(const QByteArray &document, const QByteArray &publicKeyPem);

// Strict base64: the standard alphabet with padding, no white space; nothing otherwise.
std::optional<QByteArray> decodeBase64(const QString &text);

// A JSON number that is an exact 64-bit integer; nothing for a fraction, text, or a number too
// large to be exact.
std::optional<qint64> exactInteger(const QJsonValue &value);

// Whether `signature` (DER) is a valid P-256 ECDSA signature over SHA-256 of `payload`.
bool verify(const QByteArray &publicKeyPem, const QByteArray &payload, const QByteArray &signature);

} // namespace SignedDocument

// SHA-256 over data given in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void add(const char *data, qint64 size);
    // Lower-case hexadecimal, 64 characters; ends the digest.
    QString hex();

private:
    evp_md_ctx_st *m_ctx;
};

} // namespace mirvelta
