#pragma once
// What the release service does, for tests and the demo: a P-256 key pair made at run time, and
// documents in the signed form (the base64 of a payload beside the base64 of its DER signature).
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

struct evp_pkey_st;

namespace mirvelta::test {

class SigningKey {
public:
    // A fresh key pair on the named curve ("P-256", or another to make a key the updater refuses).
    static SigningKey generate(const char *curve = "P-256");
    // A key pair kept as PEM; nothing when the text is not a private key.
    static std::optional<SigningKey> fromPrivatePem(const QByteArray &pem);

    QByteArray publicPem() const;
    QByteArray privatePem() const;
    // A DER ECDSA signature over SHA-256 of the payload.
    QByteArray sign(const QByteArray &payload) const;
    // {"payload": base64, "signature": base64}, compact.
    QByteArray document(const QByteArray &payload) const;

private:
    explicit SigningKey(std::shared_ptr<evp_pkey_st> key) : m_key(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> m_key;
};

namespace ReleaseSigning {

inline constexpr char platformLabel[] = "linux-x86_64";
inline constexpr char imageFile[] = "Mirvelta-linux-x86_64.squashfs";

// One release object as the feed lists it.
QJsonObject release(const QString &version, qint64 size, const QString &sha256,
                    const QString &file = QString::fromLatin1(imageFile));
// The inner document: {"schema": schema, "releases": {label: release}}, compact.
QByteArray payload(const QJsonObject &release, int schema = 1, const QString &label = QString::fromLatin1(platformLabel));
// A feed for this platform's release, signed with the key.
QByteArray feed(const SigningKey &key, const QString &version, qint64 size = 1024,
                const QString &sha256 = QString(64, QLatin1Char('a')));

} // namespace ReleaseSigning

} // namespace mirvelta::test
