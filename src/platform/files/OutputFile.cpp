#include "platform/files/OutputFile.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <utility>

namespace norvex::files {
namespace {

std::error_code invalid() noexcept {
    return std::make_error_code(std::errc::invalid_argument);
}

}  // namespace

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      mode_(other.mode_),
      fd_(std::move(other.fd_)),
      position_(other.position_),
      opened_(other.opened_),
      appendedFrom_(other.appendedFrom_),
      appended_(other.appended_),
      created_(other.created_),
      pending_(std::exchange(other.pending_, false)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        cancel();
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        mode_ = other.mode_;
        fd_ = std::move(other.fd_);
        position_ = other.position_;
        opened_ = other.opened_;
        appendedFrom_ = other.appendedFrom_;
        appended_ = other.appended_;
        created_ = other.created_;
        pending_ = std::exchange(other.pending_, false);
    }
    return *this;
}

OutputFile::~OutputFile() {
    cancel();
}

std::error_code OutputFile::open(const QString& target, Mode mode, sys::FileMode permissions,
                                 Access access) {
    cancel();
    target_ = target;
    mode_ = mode;
    position_ = 0;
    appendedFrom_ = -1;
    appended_ = 0;
    created_ = false;
    const unsigned reading = access == Access::ReadWrite ? sys::kRead : 0u;
    std::error_code err;
    switch (mode) {
    case Mode::Replace:
    case Mode::CreateNew: {
        // A short name of our own rather than one made from the target's: that
        // may already be as long as the file system allows.
        const QString folder = QFileInfo(target).path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            temporary_ = folder + QStringLiteral("/.norvex-%1.tmp").arg(QRandomGenerator::global()->generate(), 8,
                                                                         16, QChar(u'0'));
            int fd = -1;
            err = sys::open(temporary_, reading | sys::kWrite | sys::kCreate | sys::kExclusive, fd, permissions);
            fd_.reset(fd);
            if (fd_ || !sys::is(err, std::errc::file_exists)) {
                break;
            }
        }
        if (!fd_) {
            temporary_.clear();
        }
        break;
    }
    case Mode::Append:
        fd_.reset(openNoFollow(target, sys::kWrite | sys::kAppend | sys::kCreate, err, permissions));
        // Only a plain file is cut back; a device under the name (or a file
        // whose length cannot be had) is written and left.
        if (fd_ && !sys::status(fd_.get(), opened_) && opened_.kind == sys::Kind::File) {
            appendedFrom_ = opened_.size;
        }
        break;
    case Mode::InPlace:
        // What is there first, so that a failure tells which of the two it
        // was: opening the file, or making one where none was.
        fd_.reset(openNoFollow(target, reading | sys::kWrite, err));
        if (!fd_ && sys::is(err, std::errc::no_such_file_or_directory)) {
            created_ = true;
            fd_.reset(openNoFollow(target, reading | sys::kWrite | sys::kCreate, err, permissions));
        }
        break;
    }
    pending_ = static_cast<bool>(fd_);
    return fd_ ? std::error_code() : err;
}

std::error_code OutputFile::write(const char* data, std::size_t size) noexcept {
    if (!fd_) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    if (mode_ != Mode::Append) {
        const std::error_code err = writeAllAt(fd_.get(), data, size, position_);
        if (!err) {
            position_ += static_cast<std::int64_t>(size);
        }
        return err;
    }
    // Counted as it goes, so that a write that fails half-way is cut back too.
    while (size > 0) {
        std::size_t written = 0;
        if (const std::error_code err = sys::write(fd_.get(), data, size, written)) {
            if (sys::is(err, std::errc::interrupted)) {
                continue;
            }
            return err;
        }
        data += written;
        size -= written;
        appended_ += static_cast<std::int64_t>(written);
    }
    return {};
}

std::error_code OutputFile::truncate() noexcept {
    if (mode_ == Mode::Append) {
        return invalid();
    }
    return fd_ ? sys::truncate(fd_.get(), position_) : std::make_error_code(std::errc::bad_file_descriptor);
}

std::error_code OutputFile::readAt(char* buffer, std::size_t size, std::int64_t offset,
                                   std::size_t& done) const noexcept {
    return sys::readAt(fd_.get(), buffer, size, offset, done);
}

std::error_code OutputFile::length(std::int64_t& bytes) const noexcept {
    sys::Status info;
    const std::error_code err = sys::status(fd_.get(), info);
    bytes = err ? 0 : info.size;
    return err;
}

std::error_code OutputFile::preallocate(std::uint64_t size) noexcept {
    return sys::preallocate(fd_.get(), size);
}

std::error_code OutputFile::sync() noexcept {
    return sys::sync(fd_.get());
}

void OutputFile::startWriteback() noexcept {
    sys::startWriteback(fd_.get(), false);
}

std::error_code OutputFile::setTimes(std::time_t modified) noexcept {
    return sys::setTimes(fd_.get(), modified);
}

std::error_code OutputFile::setPermissions(sys::FileMode permissions) noexcept {
    return sys::setPermissions(fd_.get(), permissions);
}

std::error_code OutputFile::close() noexcept {
    return fd_.close();
}

std::error_code OutputFile::commit() noexcept {
    if (!pending_) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    if (fd_) {
        if (mode_ == Mode::InPlace) {
            if (const std::error_code err = truncate()) {
                return err;
            }
        }
        if (const std::error_code err = fd_.close()) {
            return err;
        }
    }
    if (mode_ == Mode::Replace) {
        if (const std::error_code err = sys::rename(temporary_, target_)) {
            return err;
        }
    } else if (mode_ == Mode::CreateNew) {
        // A second name rather than a rename: link() refuses a name that is
        // taken, where a rename would take it over.
        if (const std::error_code err = sys::hardLink(temporary_, target_)) {
            return err;
        }
        discardFile(temporary_);
    }
    temporary_.clear();
    pending_ = false;
    return {};
}

void OutputFile::cancel() noexcept {
    if (!pending_) {
        return;
    }
    pending_ = false;
    if (mode_ == Mode::Append) {
        cutBack();
    }
    fd_.reset();
    if (!temporary_.isEmpty()) {
        discardFile(temporary_);
        temporary_.clear();
    }
}

void OutputFile::cutBack() noexcept {
    if (appendedFrom_ < 0 || appended_ == 0) {
        return;
    }
    if (fd_ && cutBackThrough(fd_.get())) {
        return;
    }
    // Windows lets no descriptor that may only append cut its file, and a
    // close that failed leaves none: the file again by its name, cut only
    // when it is still the one written.
    std::error_code err;
    const Fd again(openNoFollow(target_, sys::kWrite, err));
    if (again) {
        cutBackThrough(again.get());
    }
}

bool OutputFile::cutBackThrough(int fd) noexcept {
    sys::Status now;
    if (sys::status(fd, now) || now.device != opened_.device || now.inode != opened_.inode) {
        return true;  // not (or not surely) the file written: nothing of ours in it
    }
    if (now.size != appendedFrom_ + appended_) {
        return true;  // someone appended after us; their bytes stay, and ours with them
    }
    return !sys::truncate(fd, appendedFrom_);
}

sys::FileMode permissionsToKeep(const QString& path, sys::FileMode fallback) noexcept {
    sys::Status existing;
    if (!sys::linkStatus(path, existing) && existing.kind != sys::Kind::Link) {
        return existing.permissions;
    }
    return fallback;
}

}  // namespace norvex::files
