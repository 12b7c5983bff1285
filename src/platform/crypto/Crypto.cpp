/*
 * Wraps OpenSSL's EVP interface for SHA-256 hashing and for Ed25519 keys, signatures and checks.
 * The hashing paths share one course: a context started by newDigest, any number of updates, then
 * finish, whether the bytes come whole, in pieces or from a file. OpenSSL objects sit in
 * unique_ptr owners, so a throw midway still frees them. Most OpenSSL failures leave through fail,
 * which reads the thread's error queue; code that handles a failure without it empties that queue
 * itself, so that a later fail doesn't report a stale reason.
 */
#include "platform/crypto/Crypto.h"

#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemErrorText.h"


#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <system_error>

namespace norvex::crypto {
namespace {

// Owners of OpenSSL's objects, released on every path.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Call it straight after the failed OpenSSL call. It reports the oldest queued error and drops the
// rest; when nothing is queued, as after a mere length mismatch, the code is 0 and the text names
// no real reason.
[[noreturn]] void fail(const char* what) {
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw Error(QStringLiteral("%1: %2").arg(QLatin1String(what), QLatin1String(text)));
}

const unsigned char* bytes(QByteArrayView data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}

// The context comes back already initialised, so callers can update it at once.
MdCtx newDigest() {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        fail("SHA-256");
    }
    return ctx;
}

// Finalises the context itself: it takes no more data until it is initialised again.
QByteArray finish(EVP_MD_CTX* ctx) {
    QByteArray digest(kSha256Size, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
        length != kSha256Size) {
        fail("SHA-256");
    }
    return digest;
}

}  // namespace

struct Sha256::Context {
    MdCtx ctx = newDigest();
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
// A moved-from object holds a null context_, so it may only be destroyed or assigned to; add,
// digest and reset would dereference null.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView data) {
    if (EVP_DigestUpdate(context_->ctx.get(), data.data(), static_cast<size_t>(data.size())) != 1) {
        fail("SHA-256");
    }
}

QByteArray Sha256::digest() const {
    // Finished on a copy, so that this one goes on.
    const MdCtx copy(EVP_MD_CTX_new());
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_->ctx.get()) != 1) {
        fail("SHA-256");
    }
    return finish(copy.get());
}

// Initialising again drops a partly fed state and keeps the allocated context.
void Sha256::reset() {
    if (EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr) != 1) {
        fail("SHA-256");
    }
}

QByteArray sha256(QByteArrayView data) {
    const MdCtx ctx = newDigest();
    if (EVP_DigestUpdate(ctx.get(), data.data(), static_cast<size_t>(data.size())) != 1) {
        fail("SHA-256");
    }
    return finish(ctx.get());
}

FileDigest sha256OfFile(const QString& path) {
    const auto cannotRead = [&](const std::error_code& err) {
        throw Error(QStringLiteral("无法读取文件 %1：%2").arg(path, systemErrorText(err)));
    };
    int opened = -1;
    const std::error_code openError = sys::open(path, sys::kRead, opened);
    const files::Fd file(opened);
    if (openError) {
        cannotRead(openError);
    }
    const int fd = file.get();
    const MdCtx ctx = newDigest();
    FileDigest result;
    constexpr std::size_t kBlock = 1024 * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBlock);
    for (;;) {
        // A short read is no end of file; only a read of 0 bytes is. With full reads, a file of
        // 2.5 MiB gives 1048576, 1048576 and 524288 bytes, then 0, and size ends at 2621440.
        std::size_t got = 0;
        if (const std::error_code err = sys::read(fd, buffer.get(), kBlock, got)) {
            // A signal cut the read short before it delivered data, so nothing is hashed or
            // counted and the same read is tried again.
            if (sys::is(err, std::errc::interrupted)) {
                continue;
            }
            cannotRead(err);
        }
        if (got == 0) {
            break;
        }
        if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(got)) != 1) {
            fail("SHA-256");
        }
        result.size += static_cast<quint64>(got);
    }
    result.sha256 = finish(ctx.get());
    return result;
}

// Gives false for OpenSSL's own failures too, so false doesn't prove a forged signature.
// Small-order keys aren't looked for here; isTrustworthyEd25519Key is the separate check for that.
bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature) {
    if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
        return false;
    }
    const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey),
                                               static_cast<size_t>(publicKey.size())));
    const MdCtx ctx(EVP_MD_CTX_new());
    // The order matters: key and ctx are tested for null before use. The digest argument is null
    // because Ed25519 does its own hashing and takes the message in one call. Comparing with 1 is
    // needed since errors may return negative values, which would count as true.
    const bool valid =
        key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), bytes(signature), static_cast<size_t>(signature.size()),
                         bytes(message), static_cast<size_t>(message.size())) == 1;
    ERR_clear_error();  // a refused signature leaves its reason queued
    return valid;
}

struct SigningKey::Key {
    Pkey pkey;
};

SigningKey::SigningKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

SigningKey SigningKey::generate() {
    Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!pkey) {
        fail("Ed25519 key generation");
    }
    return SigningKey(std::make_unique<Key>(Key{std::move(pkey)}));
}

SigningKey SigningKey::fromPem(const QByteArray& pem) {
    // The BIO reads straight from pem's memory without copying it, so pem must outlive it.
    const Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    Pkey pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // A PEM of another key type, such as RSA, parses well and is refused only by the id test.
    if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519) {
        ERR_clear_error();
        throw Error(QStringLiteral("不是 Ed25519 私钥（PKCS#8 PEM）"));
    }
    return SigningKey(std::make_unique<Key>(Key{std::move(pkey)}));
}

QByteArray SigningKey::toPem() const {
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_->pkey.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        fail("PEM");
    }
    // data points into memory the BIO owns and isn't null-terminated, so the bytes are copied by
    // length before bio is freed.
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

QByteArray SigningKey::publicKey() const {
    QByteArray raw(kEd25519PublicKeySize, Qt::Uninitialized);
    // Goes in as the buffer's capacity and comes out as the bytes written; both must be 32.
    size_t length = static_cast<size_t>(raw.size());
    if (EVP_PKEY_get_raw_public_key(key_->pkey.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                    &length) != 1 ||
        length != kEd25519PublicKeySize) {
        fail("Ed25519 public key");
    }
    return raw;
}

// Ed25519 signing is deterministic: the same key and message give the same 64 bytes. As in
// ed25519Verify, the digest is null and the whole message goes in one call.
QByteArray SigningKey::sign(QByteArrayView message) const {
    const MdCtx ctx(EVP_MD_CTX_new());
    QByteArray signature(kEd25519SignatureSize, Qt::Uninitialized);
    size_t length = static_cast<size_t>(signature.size());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       bytes(message), static_cast<size_t>(message.size())) != 1 ||
        length != kEd25519SignatureSize) {
        fail("Ed25519 signing");
    }
    return signature;
}

}  // namespace norvex::crypto
