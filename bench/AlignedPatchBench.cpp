// Makes the "zstd-aligned" patch between two files and applies it, each in a
// child process of its own (this program again), so that the peak memory
// wait4 reports is that step's alone. Prints the times, the peak resident
// memory, the patch's size and its streams' sizes; checks that the
// result comes out the same (SHA-256).
//
// usage: aligned_patch_bench BASE RESULT [LEVEL]   (LEVEL: zstd's, 19 unless told)
//
// The applying child maps the base (the customer's side does the same), so
// its peak memory counts the base's pages that it touched.

#include "platform/delta/AlignedPatch.h"
#include "platform/text/Errors.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// An unreadable file ends the whole process with code 2, so callers get no failure to check. In a
// child, runChild then sees the non-zero code and ends the parent too.
QByteArray readWhole(const char* path) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    return file.readAll();
}

// The patch read from its file a piece at a time, as from an archive entry.
class FilePatch final : public norvex::delta::PatchData {
public:
    explicit FilePatch(const char* path) : file_(QString::fromLocal8Bit(path)) {
        if (!file_.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", path);
            std::exit(2);
        }
    }
    std::uint64_t size() const override { return static_cast<std::uint64_t>(file_.size()); }
    // Returns fewer bytes than asked when the end of the file comes first. A failed seek or read
    // throws norvex::Error, which applyOnly turns into exit code 1.
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
        if (!file_.seek(static_cast<qint64>(offset)))
            throw norvex::Error(QStringLiteral("seek"));
        const qint64 got = file_.read(buffer, static_cast<qint64>(size));
        if (got < 0)
            throw norvex::Error(QStringLiteral("read"));
        return static_cast<std::size_t>(got);
    }

private:
    QFile file_;
};

// Hashes the result piece by piece as it is produced and keeps none of it, so this sink does not
// add the result's size to the measured peak.
class HashSink final : public norvex::delta::ResultSink {
public:
    void write(const char* data, std::size_t size) override {
        hash.addData(QByteArrayView(data, static_cast<qsizetype>(size)));
        total += size;
    }
    QCryptographicHash hash{QCryptographicHash::Sha256};
    std::uint64_t total = 0;
};

// The time covers only the call to make, not the file reading or writing. The peak memory does
// include both files, which are held whole.
int makeOnly(const char* base, const char* result, const char* patch, int level) {
    const QByteArray baseBytes = readWhole(base);
    const QByteArray resultBytes = readWhole(result);
    const auto start = Clock::now();
    const QByteArray made = norvex::delta::aligned::make(baseBytes, resultBytes, level);
    std::printf("%.3f\n", secondsSince(start));
    QFile out(QString::fromLocal8Bit(patch));
    if (!out.open(QIODevice::WriteOnly) || out.write(made) != made.size())
        return 2;
    return 0;
}

// Prints the seconds, a space and the hash in hex on one line; main picks both out of that text.
// The time includes the hashing, since the sink hashes inside write.
int applyOnly(const char* base, const char* patch, std::uint64_t resultSize) {
    QFile baseFile(QString::fromLocal8Bit(base));
    if (!baseFile.open(QIODevice::ReadOnly))
        return 2;
    // An empty file cannot be mapped, so an empty base becomes a null pointer with length 0. The
    // view points into the mapping, so baseFile has to outlive it.
    const uchar* mapped = baseFile.size() > 0 ? baseFile.map(0, baseFile.size()) : nullptr;
    const QByteArrayView baseView(reinterpret_cast<const char*>(mapped), baseFile.size());
    FilePatch patchData(patch);
    HashSink sink;
    const auto start = Clock::now();
    try {
        norvex::delta::aligned::apply(baseView, patchData, resultSize, sink);
    } catch (const norvex::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%.3f %s\n", secondsSince(start), sink.hash.result().toHex().constData());
    return 0;
}

struct Child {
    std::string output;
    long peakKiB = 0;
};

// Runs one step and returns only if it succeeded; otherwise the parent exits here. The command
// needs at least two parts: the program's name and the mode, which the failure message names.
Child runChild(const std::vector<std::string>& command) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        std::exit(2);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only standard output goes into the pipe; the child's error messages still reach the
        // terminal.
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        std::vector<char*> argv;
        for (const std::string& part : command)
            argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        // Starts the running executable itself, whatever argv[0] says or the current folder is.
        execv("/proc/self/exe", argv.data());
        // Reached only if execv failed. Unlike exit, _exit does not flush the output buffers
        // copied from the parent, which could print their text twice.
        _exit(127);
    }
    // The parent's copy of the write end must be closed, or the read loop below would never see
    // the end of the output.
    close(pipeEnds[1]);
    Child child;
    char buffer[256];
    // The pipe is drained before the wait: a child blocked on a full pipe would never end.
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        child.output.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    // A child killed by a signal has no exit code and counts as failed as well.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", command[1].c_str());
        std::exit(1);
    }
    child.peakKiB = usage.ru_maxrss;
    return child;
}

}  // namespace

int main(int argc, char** argv) {
    // The child modes need at least five arguments counting the program's name, while a normal
    // call has at most four, so a base file named "--make" is not mistaken for a mode.
    if (argc >= 5 && std::strcmp(argv[1], "--make") == 0)
        return makeOnly(argv[2], argv[3], argv[4], argc > 5 ? std::atoi(argv[5]) : 19);
    if (argc == 5 && std::strcmp(argv[1], "--apply") == 0)
        return applyOnly(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s BASE RESULT [LEVEL]\n", argv[0]);
        return 2;
    }
    const std::string level = argc > 3 ? argv[3] : "19";
    const QByteArray result = readWhole(argv[2]);
    // The process id keeps benchmarks running at the same time from overwriting each other's
    // patch.
    const std::string patchPath =
        "/tmp/aligned_patch_bench." + std::to_string(getpid()) + ".patch";

    // This step has to finish first: the next one reads the patch file it writes.
    const Child made = runChild({argv[0], "--make", argv[1], argv[2], patchPath, level});
    const Child applied = runChild(
        {argv[0], "--apply", argv[1], patchPath, std::to_string(result.size())});
    const QByteArray patchBytes = readWhole(patchPath.c_str());
    std::remove(patchPath.c_str());

    const QByteArray expected =
        QCryptographicHash::hash(result, QCryptographicHash::Sha256).toHex();
    const bool same = applied.output.find(expected.constData()) != std::string::npos;
    // Reads the i-th stream size, a little-endian 64-bit number, from the patch's header. The
    // sizes start at byte 16, so i = 4 takes bytes 48 to 55. Bytes 10 27 followed by six zeros
    // (hex) give 0x2710, which is 10000. The cast to unsigned char keeps bytes from 0x80 up from
    // being sign-extended over the higher bits.
    const auto streamSize = [&patchBytes](int i) {
        std::uint64_t value = 0;
        for (int b = 0; b < 8; ++b)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(patchBytes[16 + 8 * i + b]))
                     << (8 * b);
        return value;
    };
    std::printf("result %lld bytes, level %s\n", static_cast<long long>(result.size()), level.c_str());
    std::printf("patch  %lld bytes (%.2f %% of the result): control %llu, zeros %llu, runs %llu, "
                "digits %llu, extra %llu\n",
                static_cast<long long>(patchBytes.size()),
                100.0 * static_cast<double>(patchBytes.size()) / static_cast<double>(result.size()),
                static_cast<unsigned long long>(streamSize(0)),
                static_cast<unsigned long long>(streamSize(1)),
                static_cast<unsigned long long>(streamSize(2)),
                static_cast<unsigned long long>(streamSize(3)),
                static_cast<unsigned long long>(streamSize(4)));
    std::printf("make   %.3f s, peak %.1f MiB\n", std::atof(made.output.c_str()), static_cast<double>(made.peakKiB) / 1024.0);
    // atof stops at the space before the hash, so the same output line serves for the time here
    // and for the hash search above.
    std::printf("apply  %.3f s, peak %.1f MiB, %s\n", std::atof(applied.output.c_str()),
                static_cast<double>(applied.peakKiB) / 1024.0, same ? "result matches" : "RESULT DIFFERS");
    return same ? 0 : 1;
}
