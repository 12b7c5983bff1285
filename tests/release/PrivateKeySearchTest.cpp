// A private key in a release, in the forms a key is kept, pasted or
// converted in, wherever it lies: check, sign and verify each refuse the
// release and say where the key is and in which form, never what it is.
// The archives here are written with libzip, so that the tests run where
// there is no Python (the Windows pass).

#include "KeySearch.h"
#include "ReleaseFixture.h"
#include "ReleaseTexts.h"
#include "platform/files/SystemCalls.h"

#include <QDir>
#include <QFileInfo>

#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

namespace norvex::release {
namespace {

// A deflated archive of the entries, by libzip.
bool zipWithLibzip(const QString& archivePath, const test::ArchiveEntries& entries) {
    int code = 0;
    zip_t* archive = zip_open(sys::libraryPath(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        return false;
    }
    for (const auto& [name, data] : entries) {
        // libzip reads the data as it closes the archive; entries outlive that.
        zip_source_t* source =
            zip_source_buffer(archive, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
        const zip_int64_t index =
            source == nullptr ? -1 : zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return true;
}

QByteArray pemOf(int key) {
    return test::readFile(privateKey(key));
}

// The key's PKCS#8 DER as keygen writes it (v1, 48 bytes, the seed last).
QByteArray derOf(int key) {
    QByteArray body;
    for (const QByteArray& line : pemOf(key).split('\n')) {
        if (!line.startsWith("-----")) {
            body += line.trimmed();
        }
    }
    return QByteArray::fromBase64(body);
}

QByteArray seedOf(int key) {
    return derOf(key).right(32);
}

// The same key as PKCS#8 v2, with its public key after the seed: as
// "81 21 00 <key>" (RFC 8410's layout), or wrapped as "a1 23 03 21 00 <key>".
QByteArray derV2Of(int key, bool wrapped) {
    const QByteArray v1 = derOf(key);
    const QByteArray tail = (wrapped ? QByteArray("\xa1\x23\x03\x21\x00", 5) : QByteArray("\x81\x21\x00", 3)) +
                            QByteArray::fromBase64(publicKey(key).toLatin1());
    // The sequence's length, version 1, then v1's algorithm and seed.
    const auto length = static_cast<char>(3 + (v1.size() - 5) + tail.size());
    return QByteArray("\x30", 1) + length + QByteArray("\x02\x01\x01", 3) + v1.mid(5) + tail;
}

QByteArray utf16(const QByteArray& ascii, bool bigEndian) {
    QByteArray out;
    for (const char c : ascii) {
        out += bigEndian ? QByteArray(1, '\0') + c : QByteArray(1, c) + '\0';
    }
    return out;
}

// Every byte of a literal that holds zero bytes, but its terminator.
template <std::size_t N>
QByteArray bytesOf(const char (&literal)[N]) {
    return QByteArray(literal, N - 1);
}

QString inUtf16(const QString& form, const char* encoding) {
    return format(kReleaseKeyFormUtf16, {form, QString::fromLatin1(encoding)});
}

// What an error says of a key in a file of the folder, or in an entry of a
// listed archive.
QString inFile(const QString& name, const QString& form) {
    return QDir::toNativeSeparators(name) + QStringLiteral(" 中有私钥（") + form + u'）';
}

QString inEntry(const QString& archive, const QString& entry, const QString& form) {
    return format(kReleasePrivateKeyInEntry, {archive, entry, form});
}

bool anErrorLineHolds(const QString& text, const QString& words) {
    const QStringList lines = text.split(u'\n');
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
        return line.startsWith(kReleaseDefect) && line.contains(words);
    });
}

// Whether the text shows any of the key's bytes, in the forms a person
// would recognise.
bool showsTheKey(const QString& text, int key) {
    const QByteArray seed = seedOf(key);
    for (const QByteArray& shown : {seed.toHex(), seed.toHex().toUpper(), seed.toBase64().left(16),
                                    derOf(key).toBase64().mid(24, 16)}) {
        if (text.contains(QString::fromLatin1(shown))) {
            return true;
        }
    }
    return false;
}

class PrivateKeySearchTest : public ReleaseToolTest {
public:
    // Two listed archives of ordinary content, signed with the key.
    void makeCleanRelease(int key) {
        writeManifest("Ver=2.2.0", {"Patch2.1.4.zip", "Bin\\Patch2.2.0.zip"});
        ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.1.4.zip"), {{"a.txt", "a"}}, zipWithLibzip));
        ASSERT_TRUE(release.publishArchive(QStringLiteral("Bin/Patch2.2.0.zip"),
                                           {{"Bin/b.dll", test::randomBytes(300000, 7)}}, zipWithLibzip));
        const Printed signed_ = signWith(key);
        ASSERT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();
    }

    // A file of the release folder.
    void put(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(release.path(name)).absolutePath());
        test::writeFile(release.path(name), bytes);
    }

    void putArchive(const QString& listed, const test::ArchiveEntries& entries) {
        ASSERT_TRUE(release.publishArchive(listed, entries, zipWithLibzip));
    }

    Printed verifyWith(int key) {
        return capture([&](Streams io) { return verify(release.path(), publicKey(key), io); });
    }
};

struct KeyRow {
    const char* name;
    std::function<void(PrivateKeySearchTest&)> plant;
    QString says;  // where the key is and its form, as the error line has them
    int key = 1;   // the key the release is signed with
    // The signing key's seed in a form of its own: only sign knows the key.
    bool onlySignKnows = false;
};

void PrintTo(const KeyRow& row, std::ostream* os) {
    *os << row.name;
}

class PrivateKeyFormTest : public PrivateKeySearchTest, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(PrivateKeyFormTest, CheckSignAndVerifyRefuseTheReleaseAndSayWhereAndInWhichForm) {
    const KeyRow& row = GetParam();
    makeCleanRelease(row.key);
    if (HasFatalFailure()) {
        return;
    }
    row.plant(*this);
    if (HasFatalFailure()) {
        return;
    }
    std::vector<Printed> printed;

    const QMap<QString, QByteArray> before = everyFile();
    printed.push_back(signWith(row.key));
    EXPECT_EQ(printed.back().code, kExitFailed);
    EXPECT_TRUE(anErrorLineHolds(printed.back().err, row.says)) << printed.back().err.toStdString();
    EXPECT_TRUE(printed.back().out.isEmpty()) << printed.back().out.toStdString();
    EXPECT_EQ(everyFile(), before);

    if (!row.onlySignKnows) {
        printed.push_back(checkWith(row.key));
        EXPECT_EQ(printed.back().code, kExitFailed);
        EXPECT_TRUE(anErrorLineHolds(printed.back().err, row.says)) << printed.back().err.toStdString();

        printed.push_back(verifyWith(row.key));
        EXPECT_EQ(printed.back().code, kExitFailed);
        EXPECT_TRUE(anErrorLineHolds(printed.back().err, row.says)) << printed.back().err.toStdString();
    }
    for (const Printed& p : printed) {
        EXPECT_FALSE(showsTheKey(p.all(), row.key)) << p.all().toStdString();
    }
}

constexpr qsizetype kChunk = KeySearch::kChunkSize;
const QByteArray kPemBegin = "-----BEGIN PRIVATE KEY-----";

INSTANTIATE_TEST_SUITE_P(
    Forms, PrivateKeyFormTest,
    ::testing::Values(
        KeyRow{"PemAsText",
               [](PrivateKeySearchTest& fixture) { fixture.put(QStringLiteral("Bin/notes.txt"), "the key, for now:\n" + pemOf(1)); },
               inFile(QStringLiteral("Bin/notes.txt"), kReleaseKeyFormPem)},
        KeyRow{"PemAsUtf16LeText",
               [](PrivateKeySearchTest& fixture) {
                   fixture.put(QStringLiteral("notes.txt"), "\xff\xfe" + utf16("the key:\r\n" + pemOf(1), false));
               },
               inFile(QStringLiteral("notes.txt"), inUtf16(kReleaseKeyFormPem, "UTF-16LE"))},
        KeyRow{"PemAsUtf16BeText",
               [](PrivateKeySearchTest& fixture) {
                   fixture.put(QStringLiteral("notes.txt"), "\xfe\xff" + utf16("the key:\r\n" + pemOf(1), true));
               },
               inFile(QStringLiteral("notes.txt"), inUtf16(kReleaseKeyFormPem, "UTF-16BE"))},
        KeyRow{"PemAfterTheFirst64KiB",
               [](PrivateKeySearchTest& fixture) {
                   fixture.put(QStringLiteral("Bin/build.log"), QByteArray("compiling...\n").repeated(8000) + pemOf(1));
               },
               inFile(QStringLiteral("Bin/build.log"), kReleaseKeyFormPem)},
        KeyRow{"PemInTheUpdatersWorkFolder",
               [](PrivateKeySearchTest& fixture) { fixture.put(QStringLiteral(".norvex-update/left.pem"), pemOf(1)); },
               inFile(QStringLiteral(".norvex-update/left.pem"), kReleaseKeyFormPem)},
        KeyRow{"Der", [](PrivateKeySearchTest& fixture) { fixture.put(QStringLiteral("keys/release.der"), derOf(1)); },
               inFile(QStringLiteral("keys/release.der"), kReleaseKeyFormDer)},
        KeyRow{"DerAsUpperCaseHex",
               [](PrivateKeySearchTest& fixture) {
                   fixture.put(QStringLiteral("dump.txt"), "key: " + derOf(1).toHex().toUpper() + "\n");
               },
               inFile(QStringLiteral("dump.txt"), kReleaseKeyFormDerHex)},
        // The PEM body without its BEGIN and END lines, in each layout the
        // key's DER may have.
        KeyRow{"PemBodyOfV1",
               [](PrivateKeySearchTest& fixture) { fixture.put(QStringLiteral("env.txt"), "KEY=" + derOf(1).toBase64()); },
               inFile(QStringLiteral("env.txt"), kReleaseKeyFormDerBase64)},
        KeyRow{"PemBodyOfV2WithThePublicKey",
               [](PrivateKeySearchTest& fixture) { fixture.put(QStringLiteral("env.txt"), derV2Of(1, false).toBase64()); },
               inFile(QStringLiteral("env.txt"), kReleaseKeyFormDerBase64)},
        KeyRow{"PemBodyOfV2WithTheWrappedPublicKey",
               [](PrivateKeySearchTest& fixture) { fixture.put(QStringLiteral("env.txt"), derV2Of(1, true).toBase64()); },
               inFile(QStringLiteral("env.txt"), kReleaseKeyFormDerBase64)},
        KeyRow{"PemInsideAListedArchive",
               [](PrivateKeySearchTest& fixture) {
                   fixture.putArchive(QStringLiteral("Patch2.1.4.zip"), {{"a.txt", "a"}, {"config/deploy.pem", pemOf(1)}});
               },
               inEntry(QStringLiteral("Patch2.1.4.zip"), QStringLiteral("config/deploy.pem"), kReleaseKeyFormPem)},
        // "PRIVATE KEY-----" itself cut by the end of the first chunk.
        KeyRow{"PemAcrossTheChunkBorder",
               [](PrivateKeySearchTest& fixture) {
                   fixture.put(QStringLiteral("big.txt"), QByteArray(kChunk - 11 - 8, 'x') + pemOf(1));
               },
               inFile(QStringLiteral("big.txt"), kReleaseKeyFormPem)},
        // The header at the end of the first chunk, the body that makes it
        // a key in the next.
        KeyRow{"PemBodyAfterTheChunkBorder",
               [](PrivateKeySearchTest& fixture) {
                   fixture.put(QStringLiteral("big.txt"), QByteArray(kChunk - kPemBegin.size(), 'x') + pemOf(1));
               },
               inFile(QStringLiteral("big.txt"), kReleaseKeyFormPem)},
        // The DER's algorithm identifier (from its sixth byte on) cut by the
        // end of the first chunk of the entry's data.
        KeyRow{"DerAcrossTheChunkBorderInsideAnEntry",
               [](PrivateKeySearchTest& fixture) {
                   fixture.putArchive(QStringLiteral("Bin/Patch2.2.0.zip"),
                                {{"Bin/b.dll", test::randomBytes(kChunk - 5 - 5, 8) + derOf(1) + test::randomBytes(999, 9)}});
               },
               inEntry(QStringLiteral("Bin\\Patch2.2.0.zip"), QStringLiteral("Bin/b.dll"), kReleaseKeyFormDer)},
        // sign's own key, as its seed alone.
        KeyRow{"SeedAsHex",
               [](PrivateKeySearchTest& fixture) { fixture.put(QStringLiteral("notes.txt"), "seed " + seedOf(1).toHex() + "\n"); },
               inFile(QStringLiteral("notes.txt"), kReleaseKeyFormSeedHex), 1, true},
        KeyRow{"SeedAsUpperCaseHexInUtf16",
               [](PrivateKeySearchTest& fixture) {
                   fixture.put(QStringLiteral("notes.txt"), utf16("seed " + seedOf(1).toHex().toUpper(), false));
               },
               inFile(QStringLiteral("notes.txt"), inUtf16(kReleaseKeyFormSeedHex, "UTF-16LE")), 1, true},
        KeyRow{"SeedRaw",
               [](PrivateKeySearchTest& fixture) {
                   fixture.put(QStringLiteral("Bin/cache.bin"), test::randomBytes(5000, 3) + seedOf(1) + test::randomBytes(100, 4));
               },
               inFile(QStringLiteral("Bin/cache.bin"), kReleaseKeyFormSeed), 1, true},
        KeyRow{"SeedAsBase64",
               [](PrivateKeySearchTest& fixture) {
                   fixture.put(QStringLiteral("deploy.env"), "SIGNING_SEED=" + seedOf(1).toBase64() + "\n");
               },
               inFile(QStringLiteral("deploy.env"), kReleaseKeyFormSeedBase64), 1, true},
        // Key 2's seed has a "+" in its first 40 base64 characters.
        KeyRow{"SeedAsBase64Url",
               [](PrivateKeySearchTest& fixture) {
                   fixture.put(QStringLiteral("deploy.env"),
                         "SIGNING_SEED=" +
                             seedOf(2).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
               },
               inFile(QStringLiteral("deploy.env"), kReleaseKeyFormSeedBase64Url), 2, true}),
    [](const auto& row) { return std::string(row.param.name); });

// What products and the libraries they ship hold is no key: the names of
// PEM blocks as string constants (every TLS library has them), public keys,
// text about keys, data that looks random, in archives and in the folder.
TEST_F(PrivateKeySearchTest, AnOrdinaryReleasePassesWithoutAWordOfKeys) {
    writeManifest("Ver=2.2.0", {"Patch2.1.4.zip", "Bin\\Patch2.2.0.zip"});
    const QByteArray constants = bytesOf("\0-----BEGIN RSA PRIVATE KEY-----\0-----END RSA PRIVATE KEY-----\0") +
                                 bytesOf("-----BEGIN PRIVATE KEY-----\n\0-----END PRIVATE KEY-----\n\0") +
                                 utf16("-----BEGIN EC PRIVATE KEY-----", false) + QByteArray(2, '\0');
    test::ArchiveEntries entries = {
        {"Bin/Network.dll", test::randomBytes(200000, 11) + constants + test::randomBytes(kChunk, 12)},
        {"doc/keys.txt", "Keep the file that starts with -----BEGIN PRIVATE KEY----- away from here.\n"},
        {"doc/manual-utf16.txt", utf16("Public key: " + publicKey(1).toLatin1() + "\r\n", false)},
    };
    const QDir fixtures(kKeys);
    for (const QString& name : fixtures.entryList({QStringLiteral("*.pub"), QStringLiteral("*.md")}, QDir::Files)) {
        entries.emplace_back(QStringLiteral("keys/") + name, test::readFile(fixtures.filePath(name)));
    }
    putArchive(QStringLiteral("Patch2.1.4.zip"), entries);
    putArchive(QStringLiteral("Bin/Patch2.2.0.zip"), {{"Bin/b.dll", constants + test::randomBytes(3 * kChunk, 13)}});
    put(QStringLiteral("release-notes.txt"), "The public key: " + publicKey(1).toLatin1() + "\n");

    const Printed signed_ = signWith(1);
    EXPECT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();
    const Printed checked = checkWith(1);
    EXPECT_EQ(checked.code, kExitOk) << checked.err.toStdString();
    const Printed verified = verifyWith(1);
    EXPECT_EQ(verified.code, kExitOk) << verified.err.toStdString();
    for (const Printed& p : {signed_, checked, verified}) {
        EXPECT_FALSE(p.all().contains(QStringLiteral("私钥"))) << p.all().toStdString();
    }
}

// However a stream comes in reads, and wherever in it a key lies (at its
// start, on either side of a chunk's end, at its very end), it is found, in
// the form it has; data that looks random holds none. (Each lies at an even
// offset, as text does in its file: that tells UTF-16's byte order.)
TEST(KeySearchTest, FindsAKeyWhereverItLiesHoweverTheStreamIsRead) {
    const KeySearch search(seedOf(1));
    const QByteArray noise = test::randomBytes(2 * kChunk + 64, 21);
    struct Planted {
        QByteArray bytes;
        QString form;
    };
    const Planted planted[] = {
        {pemOf(1), kReleaseKeyFormPem},
        {utf16(pemOf(1), true), inUtf16(kReleaseKeyFormPem, "UTF-16BE")},
        {derOf(1), kReleaseKeyFormDer},
        {seedOf(1).toHex(), kReleaseKeyFormSeedHex},
    };
    // Reads of the chunk's size, and reads of odd sizes that end anywhere.
    const auto reader = [](const QByteArray& data, bool odd) {
        return [&data, odd, at = qsizetype(0), turn = 0](char* into, qint64 most) mutable -> qint64 {
            static constexpr qint64 kOdd[] = {1, 7, 4093, 65537, 13, 300001};
            const qint64 n = std::min({odd ? kOdd[turn++ % 6] : most, most, qint64(data.size() - at)});
            std::copy_n(data.constData() + at, n, into);
            at += n;
            return n;
        };
    };
    for (const bool odd : {false, true}) {
        EXPECT_FALSE(search.search(reader(noise, odd)));
        for (const Planted& p : planted) {
            for (const qsizetype at : {qsizetype(0), kChunk - p.bytes.size(), kChunk - 6, kChunk, 2 * kChunk - 10,
                                       noise.size() - p.bytes.size()}) {
                QByteArray data = noise;
                data.replace(at, p.bytes.size(), p.bytes);
                const std::optional<QString> found = search.search(reader(data, odd));
                EXPECT_EQ(found, std::optional<QString>(p.form)) << p.form.toStdString() << " at " << at
                                                                 << (odd ? ", odd reads" : "");
            }
        }
    }
}

}  // namespace
}  // namespace norvex::release
