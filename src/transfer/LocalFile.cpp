#include "transfer/LocalFile.h"

#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"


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

LocalFile::LocalFile(const QString& path) : path_(path) {
    // Try the existing file first, so that the message says which of the two
    // failed: opening what is there, or creating what is not. A link is never
    // followed: what it points to may lie outside the installation.
    std::error_code err;
    fd_.reset(files::openNoFollow(path, sys::kWrite, err));
    if (fd_) {
        return;
    }
    if (!sys::is(err, std::errc::no_such_file_or_directory)) {
        throw Error(QStringLiteral("Cannot open file \"%1\". %2").arg(shownPath(path), reasonFor(err)));
    }
    fd_.reset(files::openNoFollow(path, sys::kWrite | sys::kCreate, err, 0666));
    if (!fd_) {
        throw Error(QStringLiteral("Cannot create file \"%1\". %2").arg(shownPath(path), reasonFor(err)));
    }
}

std::int64_t LocalFile::size() const {
    sys::Status info;
    if (!fd_ || sys::status(fd_.get(), info)) {
        return 0;
    }
    return info.size;
}

bool LocalFile::write(const char* data, std::size_t length) {
    if (const std::error_code err = files::writeAllAt(fd_.get(), data, length, position_)) {
        lastError_ = err;
        return false;
    }
    position_ += static_cast<std::int64_t>(length);
    return true;
}

bool LocalFile::truncateHere() {
    if (const std::error_code err = sys::truncate(fd_.get(), position_)) {
        lastError_ = err;
        return false;
    }
    return true;
}

bool LocalFile::close() {
    if (const std::error_code err = fd_.close()) {
        lastError_ = err;
        return false;
    }
    return true;
}

QString LocalFile::errorText() const {
    return reasonFor(lastError_);
}

}  // namespace norvex
