#include "platform/zip/ZipWorkers.h"

#include "platform/text/Errors.h"
#include "platform/files/ReplacingFile.h"
#include "platform/zip/ZipFailures.h"
#include "platform/zip/ZipHandles.h"
#include "platform/zip/ZipOpening.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

namespace norvex {
namespace {

// The failure the writing stops with, as the threads meet failures.
class Failure {
public:
    Failure(const QString& archivePath, const std::vector<ZipFileTarget>& files)
        : archivePath_(archivePath), files_(files), failedAt_(files.size()) {}

    // An interruption, or what is no norvex::Error: passed on as it is.
    void stopWith(std::exception_ptr failure) {
        const std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
        failedAt_ = 0;
        stop_ = true;
    }

    // Of several failing entries the first in directory order is reported,
    // whichever thread met it first.
    void entryFailed(std::size_t at, const QString& reason, const std::error_code& systemError) {
        const std::lock_guard lock(mutex_);
        if (failedAt_ == files_.size() || files_[at].entry.index < files_[failedAt_].entry.index) {
            failure_ = std::make_exception_ptr(entryFailure(archivePath_, files_[at].entry.name, reason, systemError));
            failedAt_ = at;
        }
        stop_ = true;
    }

    bool stopped() const noexcept { return stop_; }

    void rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    const QString& archivePath_;
    const std::vector<ZipFileTarget>& files_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::size_t failedAt_;
    std::exception_ptr failure_;
};

// Writes one file: beside its target first, renamed over it once complete.
void writeFile(zip_t* archive, EntryStreamer& streamer, const EntryFacts& facts,
               const ZipFileTarget& file) {
    const ZipEntry& entry = file.entry;
    ZipFileHandle data(zip_fopen_index(archive, entry.index, streamer.openFlags()));
    if (!data) {
        refuse(describeZipError(zip_get_error(archive)));
    }
    ReplacingFile out(file.path, entry.mode);
    streamer.stream(data.get(), facts, out);
    // libzip checks the CRC of what it inflates when the data runs out;
    // zip_fclose repeats the verdict and is the last word on it.
    if (const int closed = data.close(); closed != 0) {
        refuse(describeZipError(closed));
    }
    if (entry.hasTime) {
        out.setTimes(entry.modified);
    }
    // The commit makes every staged file durable before its first rename;
    // the disk starts on this one now, while the next ones are extracted.
    out.startWriteback();
    out.commit();
}

// One thread's share: the next file not yet taken, until none is left or
// the writing stops.
void writeShare(const ZipWriting& how, zip_t* archive, const std::vector<ZipFileTarget>& files,
                std::atomic<std::size_t>& next, Failure& failure, const std::stop_token& stop) {
    EntryStreamer streamer(how.inflate);
    for (std::size_t i = next++; i < files.size() && !failure.stopped() && !stop.stop_requested();
         i = next++) {
        try {
            if (how.interrupted && how.interrupted()) {
                throw SilentAbort();
            }
            writeFile(archive, streamer, how.facts->at(files[i].entry.index), files[i]);
        } catch (const SilentAbort&) {
            failure.stopWith(std::current_exception());
        } catch (const Error& e) {
            failure.entryFailed(i, e.message(), e.systemError());
        } catch (...) {
            failure.stopWith(std::current_exception());
        }
    }
}

}  // namespace

std::jthread startThread(std::function<void(std::stop_token)> body) {
    return std::jthread(std::move(body));
}

void runOnThreads(int threads, const std::function<void(int, std::stop_token)>& body,
                  const ThreadStarter& start) {
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<std::size_t>(std::max(threads, 0)));
    // Asks every started thread to stop before waiting for the first, so
    // that they stop together; a jthread waits for its thread as it goes.
    const auto stopAll = [&pool] {
        for (std::jthread& thread : pool) {
            thread.request_stop();
        }
        pool.clear();
    };
    try {
        for (int worker = 0; worker < threads; ++worker) {
            pool.push_back(start([&body, worker](std::stop_token stop) { body(worker, std::move(stop)); }));
        }
    } catch (const std::system_error& e) {
        stopAll();
        throw Error(withSystemReason(QStringLiteral("无法启动线程"), e.code().value()));
    } catch (...) {
        stopAll();
        throw;
    }
    for (std::jthread& thread : pool) {
        thread.join();
    }
}

void writeZipFiles(const ZipWriting& how, std::vector<ZipFileTarget>& files) {
    // The largest first, so that no thread is left with a big file at the end.
    std::sort(files.begin(), files.end(), [&](const ZipFileTarget& a, const ZipFileTarget& b) {
        return how.facts->at(a.entry.index).size > how.facts->at(b.entry.index).size;
    });
    std::atomic<std::size_t> next{0};
    Failure failure(how.archivePath, files);
    if (how.threads <= 1) {
        writeShare(how, how.archive, files, next, failure, {});
        failure.rethrow();
        return;
    }
    std::vector<ZipArchiveHandle> handles;
    for (int t = 0; t < how.threads; ++t) {
        handles.push_back(reopenZip(how.archivePath));
    }
    const auto work = [&](int worker, const std::stop_token& stop) {
        try {
            writeShare(how, handles[static_cast<std::size_t>(worker)].get(), files, next, failure, stop);
        } catch (...) {
            failure.stopWith(std::current_exception());  // nothing may leave a thread
        }
    };
    try {
        runOnThreads(how.threads, work, how.start);
    } catch (const Error& e) {
        throw extractFailure(how.archivePath, e.message());
    }
    failure.rethrow();
}

}  // namespace norvex
