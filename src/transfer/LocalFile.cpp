#include "transfer/LocalFile.h"

#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

namespace norvex {
namespace {

QString reasonFor(const std::error_code& err) {
    if (sys::is(err, std::errc::too_many_symbolic_link_levels)) {
        return files::openFailureText(err);
    }
    if (err.category() != std::generic_category()) {
        // A Windows code with no errno value near it: its number for support.
        return QStringLiteral("%1 (Windows error %2)").arg(sys::errorText(err)).arg(err.value());
    }
    return QString::fromStdString(err.message());
}

}  // namespace

LocalFile::LocalFile(const QString& path, Hashing hashing) : path_(path) {
    // The hash may have to read what the file held before.
    const auto access =
        hashing == Hashing::Sha256 ? files::OutputFile::Access::ReadWrite : files::OutputFile::Access::Write;
    if (hashing == Hashing::Sha256) {
        try {
            hash_.emplace();
        } catch (...) {
            // No memory for it: the file is written all the same, and the
            // check reads it.
        }
    }
    // The message says which of the two failed: opening what is there, or
    // creating what is not. A link is never followed: what it points to may
    // lie outside the installation.
    if (const std::error_code err = out_.open(path, files::OutputFile::Mode::InPlace, 0666, access)) {
        const QString what = out_.created() ? QStringLiteral("Cannot create file \"%1\". %2")
                                            : QStringLiteral("Cannot open file \"%1\". %2");
        throw Error(what.arg(shownPath(path), reasonFor(err)));
    }
}

std::int64_t LocalFile::size() const {
    std::int64_t bytes = 0;
    if (out_.isOpen()) {
        out_.length(bytes);
    }
    return bytes;
}

bool LocalFile::write(const char* data, std::size_t length) {
    const std::int64_t at = out_.position();
    changedFrom(at);
    if (const std::error_code err = out_.write(data, length)) {
        lastError_ = err;
        return false;
    }
    if (hash_) {
        try {
            // Hashed after the write, so that a gap it leaves reads as the
            // zeros it now holds.
            hashUpTo(at);
            if (hash_ && hashed_ == at) {
                hash_->add(QByteArrayView(data, static_cast<qsizetype>(length)));
                hashed_ += static_cast<std::int64_t>(length);
            }
        } catch (...) {
            hash_.reset();  // no memory: the write stands, the check reads the file
        }
    }
    return true;
}

bool LocalFile::truncateHere() {
    changedFrom(out_.position());
    if (const std::error_code err = out_.truncate()) {
        lastError_ = err;
        return false;
    }
    return true;
}

std::optional<QByteArray> LocalFile::sha256() {
    if (!hash_ || !out_.isOpen()) {
        return std::nullopt;
    }
    try {
        const std::int64_t length = size();
        hashUpTo(length);
        if (!hash_ || hashed_ != length) {
            return std::nullopt;
        }
        return hash_->digest();
    } catch (...) {
        hash_.reset();
        return std::nullopt;
    }
}

void LocalFile::changedFrom(std::int64_t position) {
    if (hash_ && position < hashed_) {
        try {
            hash_->reset();
            hashed_ = 0;
        } catch (...) {
            hash_.reset();
        }
    }
}

void LocalFile::hashUpTo(std::int64_t end) {
    if (hashed_ >= end) {
        return;
    }
    constexpr std::int64_t kBlock = 1024 * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(kBlock));
    while (hashed_ < end) {
        std::size_t got = 0;
        const std::error_code err =
            out_.readAt(buffer.get(), static_cast<std::size_t>(std::min(kBlock, end - hashed_)), hashed_, got);
        if (sys::is(err, std::errc::interrupted)) {
            continue;
        }
        if (err) {
            hash_.reset();  // the caller reads the file itself, and says why it cannot
            return;
        }
        if (got == 0) {
            return;  // the file ends before end
        }
        hash_->add(QByteArrayView(buffer.get(), static_cast<qsizetype>(got)));
        hashed_ += static_cast<std::int64_t>(got);
    }
}

bool LocalFile::close() {
    // Closed as it stands, not committed: the cut, when the data is complete,
    // is the transfer's own (truncateHere), and a transfer that failed leaves
    // what it wrote for the next to resume.
    if (const std::error_code err = out_.close()) {
        lastError_ = err;
        return false;
    }
    return true;
}

QString LocalFile::errorText() const {
    return reasonFor(lastError_);
}

}  // namespace norvex
