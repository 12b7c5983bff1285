#include "transfer/LocalFile.h"

#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"


#include <cerrno>
#include <system_error>
#include <utility>

namespace norvex {
namespace {

QString reasonFor(int err) {
    if (err == ELOOP) {
        return files::openFailureText(err);
    }
    return QString::fromStdString(std::generic_category().message(err));
}

}  // namespace

LocalFile::LocalFile(const QString& path) : path_(path) {
    // Try the existing file first, so that the message says which of the two
    // failed: opening what is there, or creating what is not. A link is never
    // followed: what it points to may lie outside the installation.
    fd_.reset(files::openNoFollow(path, sys::kWrite));
    if (fd_) {
        return;
    }
    if (errno != ENOENT) {
        const int err = errno;
        throw Error(QStringLiteral("Cannot open file \"%1\". %2").arg(shownPath(path), reasonFor(err)));
    }
    fd_.reset(files::openNoFollow(path, sys::kWrite | sys::kCreate, 0666));
    if (!fd_) {
        const int err = errno;
        throw Error(QStringLiteral("Cannot create file \"%1\". %2").arg(shownPath(path), reasonFor(err)));
    }
}

std::int64_t LocalFile::size() const {
    sys::Status info;
    if (!fd_ || sys::status(fd_.get(), info) != 0) {
        return 0;
    }
    return info.size;
}

bool LocalFile::write(const char* data, std::size_t length) {
    if (const int err = files::writeAllAt(fd_.get(), data, length, position_); err != 0) {
        lastError_ = err;
        return false;
    }
    position_ += static_cast<std::int64_t>(length);
    return true;
}

bool LocalFile::truncateHere() {
    if (const int err = sys::truncate(fd_.get(), position_); err != 0) {
        lastError_ = err;
        return false;
    }
    return true;
}

bool LocalFile::close() {
    if (const int err = fd_.close(); err != 0) {
        lastError_ = err;
        return false;
    }
    return true;
}

QString LocalFile::errorText() const {
    return reasonFor(lastError_);
}

}  // namespace norvex
