// Extracts a 1 GiB archive of mixed files with our ZipReader and with Info-ZIP
// unzip, several runs each, and prints the wall times, the throughput, their
// ratio and the peak resident memory of each extracting process.
//
// Each extraction runs in a child process of its own (this program again, or
// unzip), so that its peak memory is its own; wait4 reports it. The archive
// is made once by make_mixed_archive.py and kept in the data folder.
//
// usage: zip_extract_bench [--runs N] [--data FOLDER]

#include "platform/text/Errors.h"
#include "platform/zip/ZipReader.h"

#include <zip.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// One child's result: wall time in seconds and peak resident memory in KiB, the unit Linux uses
// for ru_maxrss.
struct Run {
    double seconds = 0;
    long peakKiB = 0;
};

// The child's side: extract and report failure by the exit status.
int extractOnly(const char* archive, const char* folder) {
    // Only norvex::Error is turned into exit status 1. Any other exception ends the child by a
    // signal, which runChild also counts as a failure.
    try {
        norvex::ZipReader reader;
        reader.open(QString::fromLocal8Bit(archive));
        reader.extractAll(QString::fromLocal8Bit(folder));
        reader.close();
        return 0;
    } catch (const norvex::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// Forks, runs the command in the child and waits for it. It returns only when the child exits with
// status 0; any failure ends the whole benchmark with status 1, so callers need no check. The
// first element must be a full path, because execv does not search PATH.
Run runChild(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& part : command) {
        // The pointers refer to the strings in command, which must stay unchanged until execv has
        // run. The cast is there only because execv takes non-const pointers.
        argv.push_back(const_cast<char*>(part.c_str()));
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    // The clock starts before fork, so process start-up counts equally for both tools.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // execv returns only on failure, so the two lines after it run only when the program could
        // not be started.
        execv(argv[0], argv.data());
        std::perror(argv[0]);
        // _exit leaves without flushing the stdio buffers copied from the parent, which would
        // otherwise print pending output twice.
        _exit(127);
    }
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest peak of all children so far, mixing the two tools.
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("wait4");
        std::exit(1);
    }
    const auto end = std::chrono::steady_clock::now();
    // A child killed by a signal fails the first test. The printed status is the raw wait status,
    // so an exit code of 1 shows as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
        std::exit(1);
    }
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

std::string selfPath() {
    // The kernel's link names the running binary whatever the current folder or the spelling of
    // argv[0], so execv can use it.
    return fs::read_symlink("/proc/self/exe").string();
}

void ensureArchive(const fs::path& archive) {
    // Existence alone decides: a file already there is used as it is, so a changed generator takes
    // effect only after the old archive is deleted.
    if (fs::exists(archive)) {
        return;
    }
    fs::create_directories(archive.parent_path());
    std::printf("making %s (once; it is kept for later runs) ...\n", archive.c_str());
    // Flushed so that the message is visible during the long wait, even when stdout is a pipe.
    std::fflush(stdout);
    const Run made = runChild({"/usr/bin/python3", NORVEX_BENCH_MAKE_ARCHIVE, archive.string()});
    std::printf("made in %.1f s\n", made.seconds);
}

// Adds up the sizes recorded in the archive's directory, without decompressing anything. Returns
// the total in bytes and hands back the entry count through entries; an archive that cannot be
// opened ends the program.
std::uint64_t uncompressedSize(const fs::path& archive, std::uint64_t& entries) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) {
        std::fprintf(stderr, "cannot open %s (libzip error %d)\n", archive.c_str(), error);
        std::exit(1);
    }
    std::uint64_t total = 0;
    const auto count = static_cast<std::uint64_t>(zip_get_num_entries(zip, 0));
    for (std::uint64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        // An entry whose data cannot be read adds nothing to the total but still counts as an
        // entry.
        if (zip_stat_index(zip, i, 0, &stat) == 0) {
            total += stat.size;
        }
    }
    // Closes the archive without writing anything back to it.
    zip_discard(zip);
    entries = count;
    return total;
}

// A fresh, empty destination whose old files the kernel has written out, so
// that one tool's write-back does not slow the next one down.
void prepareDestination(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    // On Linux this waits for the writing to finish. It runs before runChild starts its clock, so
    // it is not part of any measured time.
    sync();
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; main
// ensures that with at least one run. {4, 2, 3} sorts to {2, 3, 4} and gives 3; {1, 2, 4, 9} gives
// (2 + 4) / 2 = 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The child's mode is tested before the options are parsed, since the loop below would reject
    // it with the usage text. The count of 4 matches readerCommand: program, flag, archive,
    // folder.
    if (argc == 4 && std::strcmp(argv[1], "--extract-only") == 0) {
        return extractOnly(argv[2], argv[3]);
    }

    int runs = 3;
    fs::path data = NORVEX_BENCH_DATA_DIR;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is no number, so such input, like zero or a negative
            // count, becomes one run.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            data = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--data FOLDER]\n", argv[0]);
            return 2;
        }
    }

    const fs::path archive = data / "mixed-1GiB.zip";
    const fs::path destination = data / "extracted";
    ensureArchive(archive);
    std::uint64_t entries = 0;
    const std::uint64_t bytes = uncompressedSize(archive, entries);
    const double mib = static_cast<double>(bytes) / kMiB;
    std::printf("archive: %s\n  %llu entries, %.1f MiB compressed, %.1f MiB extracted\n", archive.c_str(),
                static_cast<unsigned long long>(entries),
                static_cast<double>(fs::file_size(archive)) / kMiB, mib);
    std::printf("ZipReader: ISA-L inflate, %u threads, %zu KiB buffers; %d runs each, alternating "
                "which goes first\n\n",
                std::thread::hardware_concurrency(), norvex::EntryStreamer::kBufferSize / 1024, runs);

    const std::vector<std::string> readerCommand{selfPath(), "--extract-only", archive.string(),
                                                 destination.string()};
    // -o overwrites without asking, so unzip cannot stop at a prompt, and -q keeps it from
    // printing a line per file during the timing.
    const std::vector<std::string> unzipCommand{"/usr/bin/unzip", "-o", "-q", archive.string(), "-d",
                                                destination.string()};

    std::vector<double> readerTimes;
    std::vector<double> unzipTimes;
    long readerPeak = 0;
    long unzipPeak = 0;
    std::printf("%-4s %-10s %9s %9s %12s\n", "run", "tool", "wall s", "MiB/s", "peak RSS");
    for (int run = 1; run <= runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            // True when ZipReader's turn has come. In run 1 turn 0 gives true == true, so
            // ZipReader goes first; in run 2 it gives true == false, so unzip does.
            const bool reader = (turn == 0) == (run % 2 == 1);
            prepareDestination(destination);
            const Run result = runChild(reader ? readerCommand : unzipCommand);
            (reader ? readerTimes : unzipTimes).push_back(result.seconds);
            long& peak = reader ? readerPeak : unzipPeak;
            // Memory is reported as the worst of all runs, while times are reported as the median.
            peak = std::max(peak, result.peakKiB);
            std::printf("%-4d %-10s %9.2f %9.1f %9.1f MiB\n", run, reader ? "ZipReader" : "unzip",
                        result.seconds, mib / result.seconds, static_cast<double>(result.peakKiB) / 1024.0);
            std::fflush(stdout);
        }
    }
    fs::remove_all(destination);

    const double readerMedian = median(readerTimes);
    const double unzipMedian = median(unzipTimes);
    // Both tools extract the same bytes, so the throughput ratio is the inverse ratio of the
    // times: 12 s for unzip and 3 s for ZipReader give 4.00.
    const double ratio = unzipMedian / readerMedian;
    const double readerPeakMiB = static_cast<double>(readerPeak) / 1024.0;
    std::printf("\nmedian     ZipReader %.2f s (%.1f MiB/s), unzip %.2f s (%.1f MiB/s)\n", readerMedian,
                mib / readerMedian, unzipMedian, mib / unzipMedian);
    std::printf("throughput ratio ZipReader/unzip: %.2f  (goal >= 3.00: %s)\n", ratio,
                ratio >= 3.0 ? "met" : "NOT met");
    std::printf("peak RSS   ZipReader %.1f MiB (goal < 64 MiB: %s), unzip %.1f MiB\n", readerPeakMiB,
                readerPeakMiB < 64.0 ? "met" : "NOT met", static_cast<double>(unzipPeak) / 1024.0);
    return 0;
}
