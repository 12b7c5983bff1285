#include "transfer/LocalFile.h"

#include "platform/Files.h"

#include "platform/Errors.h"

#include <QFile>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex {
namespace {

QString reasonFor(int err) {
    if (err == ELOOP) {
        return files::openFailureText(err);
    }
    return QString::fromStdString(std::system_category().message(err));
}

}  // namespace

LocalFile::LocalFile(const QString& path) : path_(path) {
    // Try the existing file first, so that the message says which of the two
    // failed: opening what is there, or creating what is not. A link is never
    // followed: what it points to may lie outside the installation.
    fd_ = files::openNoFollow(path, O_WRONLY);
    if (fd_ >= 0) {
        return;
    }
    if (errno != ENOENT) {
        const int err = errno;
        throw Error(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reasonFor(err)));
    }
    fd_ = files::openNoFollow(path, O_WRONLY | O_CREAT, 0666);
    if (fd_ < 0) {
        const int err = errno;
        throw Error(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reasonFor(err)));
    }
}

LocalFile::~LocalFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

LocalFile::LocalFile(LocalFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      position_(other.position_),
      lastError_(other.lastError_) {}

std::int64_t LocalFile::size() const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        return 0;
    }
    return info.st_size;
}

bool LocalFile::write(const char* data, std::size_t length) {
    if (const int err = files::writeAllAt(fd_, data, length, static_cast<off_t>(position_)); err != 0) {
        lastError_ = err;
        return false;
    }
    position_ += static_cast<std::int64_t>(length);
    return true;
}

bool LocalFile::truncateHere() {
    if (::ftruncate(fd_, position_) != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

bool LocalFile::close() {
    if (fd_ < 0) {
        return true;
    }
    if (::close(std::exchange(fd_, -1)) != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

QString LocalFile::errorText() const {
    return reasonFor(lastError_);
}

}  // namespace norvex
