/*
 * Opens a plain file, maps its bytes read only and passes ownership of the mapping from object to
 * object. The descriptor is needed only inside the constructor; from then on address, size and
 * handle together stand for the mapping, and release() gives all three back.
 */
#include "platform/files/MappedFile.h"

#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemErrorText.h"
#include "platform/text/Errors.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace norvex::files {

namespace {

[[noreturn]] void cannotRead(const QString& path, const std::error_code& err) {
    throw Error(QStringLiteral("无法读取 %1：%2").arg(shownPath(path), systemErrorText(err)), err);
}

}  // namespace

MappedFile::MappedFile(const QString& path) {
    std::error_code err;
    const Fd fd(openNoFollow(path, sys::kRead, err));
    if (!fd) {
        cannotRead(path, err);
    }
    sys::Status status;
    if ((err = sys::status(fd.get(), status))) {
        cannotRead(path, err);
    }
    // A folder opens for reading on POSIX, and anything but a plain file
    // (a device, a pipe) has no size that tells what it holds.
    if (status.kind != sys::Kind::File) {
        // No system call has failed at this point, so the code is made by hand: EISDIR for a
        // folder, ENODEV for the rest.
        cannotRead(path, std::error_code(status.kind == sys::Kind::Folder ? EISDIR : ENODEV,
                                         std::generic_category()));
    }
    const auto size = static_cast<std::uint64_t>(status.size);
    if ((err = sys::mapReadOnly(fd.get(), size, address_, handle_))) {
        cannotRead(path, err);
    }
    // A constructor that throws runs no destructor, so nothing after a successful mapReadOnly()
    // may fail, or the mapping would stay behind.
    size_ = size;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      handle_(std::exchange(other.handle_, nullptr)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Without this check a self-move would unmap the very bytes it should keep.
    if (this != &other) {
        release();
        address_ = std::exchange(other.address_, nullptr);
        size_ = std::exchange(other.size_, 0);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

MappedFile::~MappedFile() {
    release();
}

void MappedFile::release() noexcept {
    // Runs for a moved-from object too, with null, 0 and null.
    sys::unmap(address_, size_, handle_);
    address_ = nullptr;
    size_ = 0;
    handle_ = nullptr;
}

}  // namespace norvex::files
