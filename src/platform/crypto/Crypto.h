#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace norvex::crypto {

inline constexpr qsizetype kSha256Size = 32;
inline constexpr qsizetype kEd25519PublicKeySize = 32;
inline constexpr qsizetype kEd25519SignatureSize = 64;

// SHA-256 of bytes in memory.
QByteArray sha256(QByteArrayView data);

// SHA-256 of bytes that come in pieces: a download hashes its body as it
// writes it, so the archive's check needs no second read of the file.
// Move-only. Throws norvex::Error when OpenSSL fails (it does not for
// SHA-256 short of running out of memory).
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void add(QByteArrayView data);
    // The 32 bytes of everything added so far; more may be added after.
    QByteArray digest() const;
    // Forgets everything added.
    void reset();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// SHA-256 and size of a file, read in large blocks. Throws norvex::Error when
// the file cannot be read.
struct FileDigest {
    QByteArray sha256;  // 32 bytes
    quint64 size = 0;
};
FileDigest sha256OfFile(const QString& path);

// True when signature is a valid Ed25519 signature of message by the 32-byte
// public key. Any malformed input is simply not valid.
bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

// True when publicKey is the canonical encoding of a point on Ed25519 that
// is not of small order; false for anything else, which no release key may
// be (with a small-order key, forged signatures verify).
bool isTrustworthyEd25519Key(QByteArrayView publicKey);

// An Ed25519 private key, for the release tool.
class SigningKey {
public:
    // A new random key.
    static SigningKey generate();
    // From PKCS#8 PEM. Throws norvex::Error when the text holds no Ed25519
    // private key.
    static SigningKey fromPem(const QByteArray& pem);

    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;
    ~SigningKey();

    QByteArray toPem() const;          // PKCS#8, unencrypted
    QByteArray publicKey() const;      // the 32 raw bytes
    QByteArray sign(QByteArrayView message) const;  // 64 bytes

private:
    struct Key;
    explicit SigningKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

}  // namespace norvex::crypto
