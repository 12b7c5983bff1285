// Each library of the Windows prefix does one real piece of work, the way
// the updater uses it; the exit status is 0 only when all of them did.

#include <curl/curl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <openssl/evp.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef VERIFY_QT
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#endif

namespace {

// Counted up in report alone and read by main at the end, so a failed check does not keep the
// later ones from running.
int failures = 0;

void report(bool ok, const std::string &what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    // Flushed at once, so that the results so far are already out if the next library crashes the
    // process.
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

// Two digits a byte, the high half first: 0xba gives 11 and 10, hence "ba".
std::string hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Text that compresses a little, over several deflate blocks.
std::vector<unsigned char> sampleData()
{
    std::string s;
    for (int i = 0; s.size() < 200000; ++i)
        s += "line " + std::to_string(i) + ": " + std::to_string(i * 7919 % 10007) + "\n";
    return {s.begin(), s.end()};
}

void checkSha256()
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const bool done = EVP_Digest("abc", 3, md, &len, EVP_sha256(), nullptr) == 1;
    // A failed call leaves a text that cannot equal the expected digest, so the comparison below
    // covers both cases.
    const std::string got = done ? hex(md, len) : "(no digest)";
    report(got == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
           std::string(OpenSSL_version(OPENSSL_VERSION)) + ": SHA-256(\"abc\") = " + got);
}

// Writes a zip with one deflated entry into memory, then opens those bytes
// as a zip from memory and reads the entry back.
void checkZip(const std::vector<unsigned char> &data)
{
    const std::string where = std::string("libzip ") + zip_libzip_version() + ": ";
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *out = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!out)
        return report(false, where + "no buffer source");
    // The archive takes over one reference to the source when it opens and drops it when it
    // closes. This second one keeps the written bytes reachable after zip_close.
    zip_source_keep(out);
    zip_t *writer = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    if (!writer) {
        zip_source_free(out);
        return report(false, where + "cannot write into memory: " + zip_error_strerror(&error));
    }
    // With the last argument 0, libzip neither copies nor frees the data; it has to stay in place
    // until zip_close, which is when the entry is read and compressed.
    zip_source_t *entry = zip_source_buffer(writer, data.data(), data.size(), 0);
    // A missing source becomes index -1, so it ends in the same failure branch as a refused entry.
    const zip_int64_t index = entry ? zip_file_add(writer, "data/lines.txt", entry, 0) : -1;
    if (index < 0 || zip_set_file_compression(writer, index, ZIP_CM_DEFLATE, 9) < 0
        || zip_close(writer) < 0) {
        // The error text belongs to the writer and has to be read before zip_discard frees it.
        report(false, where + "cannot add the entry: " + zip_strerror(writer));
        zip_discard(writer);
        zip_source_free(out);
        return;
    }

    std::vector<unsigned char> bytes;
    if (zip_source_open(out) == 0) {
        // The source has been rewritten by zip_close; its end position is the size of the archive,
        // and the read then starts again from 0.
        zip_source_seek(out, 0, SEEK_END);
        bytes.resize(static_cast<size_t>(zip_source_tell(out)));
        zip_source_seek(out, 0, SEEK_SET);
        // A short read or an error empties the buffer, which the signature test below reports as
        // not a zip.
        if (zip_source_read(out, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
            bytes.clear();
        zip_source_close(out);
    }
    zip_source_free(out);
    // The size is tested first so that memcmp does not read past a shorter buffer. The four bytes
    // open the first local file header of a zip.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "PK\3\4", 4) != 0)
        return report(false, where + "the written archive is not a zip");

    // The reader works directly on bytes, which therefore has to outlive zip_close(reader).
    zip_source_t *in = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    // ZIP_CHECKCONS makes the opening itself fail when the archive's headers contradict each
    // other.
    zip_t *reader = in ? zip_open_from_source(in, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!reader) {
        // A failed open does not take the source over, so it is still ours to free.
        if (in)
            zip_source_free(in);
        return report(false, where + "cannot open the zip from memory: " + zip_error_strerror(&error));
    }
    zip_stat_t st;
    zip_stat_init(&st);
    // One byte more than expected: an entry that came back too long would fill it and fail the
    // comparison, instead of being cut to the right length.
    std::vector<unsigned char> back(data.size() + 1);
    // Stays -1 when the entry is not found or does not open; back then becomes empty and differs
    // from data.
    zip_int64_t got = -1;
    if (zip_stat(reader, "data/lines.txt", 0, &st) == 0) {
        if (zip_file_t *f = zip_fopen(reader, "data/lines.txt", 0)) {
            got = zip_fread(f, back.data(), back.size());
            zip_fclose(f);
        }
    }
    zip_close(reader);
    back.resize(got < 0 ? 0 : static_cast<size_t>(got));
    // Equal bytes alone would also pass for a stored entry, so the method and the smaller size are
    // checked as well.
    report(back == data && st.comp_method == ZIP_CM_DEFLATE && st.comp_size < st.size,
           where + "a zip of " + std::to_string(bytes.size()) + " bytes written to and read from memory, "
               + std::to_string(st.size) + " bytes deflated to " + std::to_string(st.comp_size));
}

// ISA-L and zlib each inflate what the other deflated, and agree on the CRC.
void checkIsal(const std::vector<unsigned char> &data)
{
    // zlib deflates, ISA-L inflates: what EntryStreamer does with an archive.
    std::vector<unsigned char> packed(compressBound(data.size()) + 64);
    // Zeroed, so that zlib uses its own allocation functions.
    z_stream z{};
    // The negative window size gives raw deflate without a zlib header or trailer, the form zip
    // entries hold and the one ISAL_DEFLATE expects below.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<unsigned char *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    // All input and enough room are given at once, so a single call has to reach the end of the
    // stream; anything else counts as a failure.
    const bool deflated = deflate(&z, Z_FINISH) == Z_STREAM_END;
    packed.resize(z.total_out);
    deflateEnd(&z);

    std::vector<unsigned char> out(data.size() + 16);
    inflate_state st;
    // Resets the whole state, so the buffers and crc_flag have to be set after it.
    isal_inflate_init(&st);
    st.next_in = packed.data();
    st.avail_in = static_cast<uint32_t>(packed.size());
    st.next_out = out.data();
    st.avail_out = static_cast<uint32_t>(out.size());
    st.crc_flag = ISAL_DEFLATE;
    const int rc = isal_inflate(&st);
    // avail_out has counted down to the room left over; the difference is what was written.
    out.resize(out.size() - st.avail_out);
    // isal_inflate can return OK before the stream has ended, so the block state has to say that
    // the last block was finished.
    report(deflated && rc == ISAL_DECOMP_OK && st.block_state == ISAL_BLOCK_FINISH && out == data,
           "ISA-L: isal_inflate gave back the " + std::to_string(data.size()) + " bytes zlib deflated to "
               + std::to_string(packed.size()) + " (status " + std::to_string(rc) + ")");

    // And the other way round.
    std::vector<unsigned char> packed2(data.size() + 1024);
    isal_zstream s;
    // The defaults it sets include raw deflate output, which is why zlib reads it below with -15.
    isal_deflate_init(&s);
    // Tells ISA-L that no more input follows; without it the final block would not be closed and
    // zlib would not see the end of the stream.
    s.end_of_stream = 1;
    s.flush = NO_FLUSH;
    s.next_in = const_cast<unsigned char *>(data.data());
    s.avail_in = static_cast<uint32_t>(data.size());
    s.next_out = packed2.data();
    s.avail_out = static_cast<uint32_t>(packed2.size());
    const int drc = isal_deflate(&s);
    packed2.resize(packed2.size() - s.avail_out);
    std::vector<unsigned char> out2(data.size() + 16);
    z_stream u{};
    inflateInit2(&u, -15);
    u.next_in = packed2.data();
    u.avail_in = static_cast<uInt>(packed2.size());
    u.next_out = out2.data();
    u.avail_out = static_cast<uInt>(out2.size());
    const int zrc = inflate(&u, Z_FINISH);
    out2.resize(u.total_out);
    inflateEnd(&u);
    // COMP_OK only says that the call went well; ZSTATE_END says that the whole stream was written
    // out.
    report(drc == COMP_OK && s.internal_state.state == ZSTATE_END && zrc == Z_STREAM_END && out2 == data,
           "ISA-L: zlib inflated what isal_deflate made of them (" + std::to_string(packed2.size()) + " bytes)");

    // Both functions start from 0 and do the inversions of the gzip CRC themselves, so the values
    // compare directly.
    const uint32_t a = crc32_gzip_refl(0, data.data(), data.size());
    const uLong b = crc32(0, data.data(), static_cast<uInt>(data.size()));
    char line[96];
    std::snprintf(line, sizeof line, "ISA-L: crc32_gzip_refl %08x, zlib %s crc32 %08lx", a, zlibVersion(),
                  static_cast<unsigned long>(b));
    report(a == b, line);
}

void checkCurl()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    std::string protocols;
    bool http = false, https = false, ftp = false;
    // The list ends with a null pointer. Names are compared whole, so "https" does not count as
    // "http".
    for (const char *const *p = info->protocols; *p; ++p) {
        protocols += std::string(protocols.empty() ? "" : " ") + *p;
        http |= std::strcmp(*p, "http") == 0;
        https |= std::strcmp(*p, "https") == 0;
        ftp |= std::strcmp(*p, "ftp") == 0;
    }
    report(http && https && ftp && (info->features & CURL_VERSION_SSL),
           std::string(curl_version()) + "; protocols: " + protocols);

    // A real connection attempt: the socket layer and the resolver are up,
    // and a closed port is told apart from anything else.
    CURL *easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:1/");
    // In seconds. A timeout gives another code than a refused connection and so fails the check.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 20L);
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    report(rc == CURLE_COULDNT_CONNECT,
           std::string("libcurl: a closed local port gives \"") + curl_easy_strerror(rc) + "\"");
    curl_global_cleanup();
}

#ifdef VERIFY_QT
void checkQt(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    bool ok = dir.isValid();
    // A file name in Chinese, as the installations' own paths may be.
    const QString name = dir.filePath(QString::fromUtf8("\xe5\x8d\x87\xe7\xba\xa7.txt"));
    QByteArray back;
    if (ok) {
        QFile f(name);
        // "Ver2.1.3" and the newline make 9 bytes. The close that follows flushes them before the
        // file is opened again.
        ok = f.open(QIODevice::WriteOnly) && f.write("Ver2.1.3\n") == 9;
        f.close();
        QFile g(name);
        if (ok && g.open(QIODevice::ReadOnly))
            back = g.readAll();
    }
    // The newline is trimmed before matching; the groups are then "2", "1" and "3". An unread file
    // leaves an empty text, which does not match.
    const auto m = QRegularExpression(QStringLiteral("^Ver(\\d+)\\.(\\d+)\\.(\\d+)$"))
                       .match(QString::fromLatin1(back).trimmed());
    report(ok && m.hasMatch() && m.captured(2) == QStringLiteral("1"),
           std::string("Qt ") + qVersion() + ": QCoreApplication, QTemporaryDir " + dir.path().toStdString()
               + ", a file named in Chinese written and read back, QRegularExpression");
}
#endif

} // namespace

int main(int argc, char **argv)
{
    const std::vector<unsigned char> data = sampleData();
    checkSha256();
    checkZip(data);
    checkIsal(data);
    checkCurl();
#ifdef VERIFY_QT
    checkQt(argc, argv);
#else
    (void)argc;
    (void)argv;
#endif
    std::printf("%s\n", failures == 0 ? "all checks passed" : "SOME CHECKS FAILED");
    return failures == 0 ? 0 : 1;
}
