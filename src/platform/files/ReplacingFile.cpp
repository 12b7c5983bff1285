/*
 * Collects a file's new content under a random temporary name and swaps it in at the end. The
 * constructor opens the descriptor that writing, reserving, syncing and setting times all work on,
 * so those calls must come before commit(), which closes it. Failures surface as exceptions that
 * name the target, not the temporary file, except in the constructor, which names the folder.
 */
#include "platform/files/ReplacingFile.h"

#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemErrorText.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <system_error>

namespace norvex {

namespace {

[[noreturn]] void fail(const QString& what, const std::error_code& err) {
    throw Error(what + u'：' + systemErrorText(err), err);
}

}  // namespace

ReplacingFile::ReplacingFile(const QString& target, unsigned mode) : target_(target) {
    const QString folder = QFileInfo(target).path();
    // A short name of our own rather than one derived from the target: the
    // target's name may already be as long as the file system allows.
    std::error_code err;
    // Exclusive creation refuses a name already in use, and only that refusal earns another try.
    // Any other error ends the loop at once, and err keeps it for the message.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Eight hex digits padded with zeros: 255 gives ".norvex-000000ff.tmp".
        const QString name = QStringLiteral(".norvex-%1.tmp")
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
        tempPath_ = folder + u'/' + name;
        int fd = -1;
        err = sys::open(tempPath_, sys::kWrite | sys::kCreate | sys::kExclusive, fd, mode);
        fd_.reset(fd);
        if (fd_ || !sys::is(err, std::errc::file_exists)) {
            break;
        }
    }
    if (!fd_) {
        fail(QStringLiteral("无法在文件夹 %1 中创建临时文件").arg(shownPath(folder)), err);
    }
}

ReplacingFile::~ReplacingFile() {
    // Still false when commit() threw, whether at the close or at the rename.
    if (!committed_) {
        discard();
    }
}

void ReplacingFile::discard() noexcept {
    // Closed first, since Windows may refuse to remove a file that is still open.
    fd_.reset();
    sys::removeFile(tempPath_);
}

void ReplacingFile::write(const char* data, std::size_t size) {
    if (const std::error_code err = files::writeAll(fd_.get(), data, size)) {
        fail(QStringLiteral("无法写入文件 %1").arg(shownPath(target_)), err);
    }
}

void ReplacingFile::preallocate(std::uint64_t size) {
    const std::error_code err = sys::preallocate(fd_.get(), size);
    if (err && !sys::is(err, std::errc::operation_not_supported)) {
        fail(QStringLiteral("无法写入文件 %1").arg(shownPath(target_)), err);
    }
}

void ReplacingFile::sync() {
    if (const std::error_code err = sys::sync(fd_.get())) {
        fail(QStringLiteral("无法写入文件 %1").arg(shownPath(target_)), err);
    }
}

void ReplacingFile::startWriteback() noexcept {
    sys::startWriteback(fd_.get(), false);
}

void ReplacingFile::setTimes(std::time_t modified) {
    if (const std::error_code err = sys::setTimes(fd_.get(), modified)) {
        fail(QStringLiteral("无法设置文件 %1 的修改时间").arg(shownPath(target_)), err);
    }
}

void ReplacingFile::commit() {
    // close() is where some file systems first report that the data did not
    // fit, so its answer counts as much as write()'s.
    if (const std::error_code err = fd_.close()) {
        fail(QStringLiteral("无法写入文件 %1").arg(shownPath(target_)), err);
    }
    files::replace(tempPath_, target_);
    // Set only after the rename: from here on the destructor must leave the temporary path alone.
    committed_ = true;
}

}  // namespace norvex
