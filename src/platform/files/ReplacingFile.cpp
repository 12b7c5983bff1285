/*
 * Passes each step on to an OutputFile in Replace mode and turns the error codes it returns into
 * thrown Errors. Preallocating, writing, syncing and setting times need the open descriptor, so
 * they come before commit(), which closes it.
 */
#include "platform/files/ReplacingFile.h"

#include "platform/text/Errors.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemErrorText.h"

#include <QFileInfo>

#include <system_error>

namespace norvex {

namespace {

// Adds the colon and the system's reason, so what must end without punctuation; err itself travels
// in the Error too.
[[noreturn]] void fail(const QString& what, const std::error_code& err) {
    throw Error(what + u'：' + systemErrorText(err), err);
}

}  // namespace

ReplacingFile::ReplacingFile(const QString& target, unsigned mode) {
    if (const std::error_code err = out_.open(target, files::OutputFile::Mode::Replace, mode)) {
        // Names the folder rather than the target, since that is where the temporary file could
        // not be made.
        fail(QStringLiteral("无法在文件夹 %1 中创建临时文件").arg(shownPath(QFileInfo(target).path())), err);
    }
}

void ReplacingFile::write(const char* data, std::size_t size) {
    if (const std::error_code err = out_.write(data, size)) {
        fail(QStringLiteral("无法写入文件 %1").arg(shownPath(target())), err);
    }
}

void ReplacingFile::preallocate(std::uint64_t size) {
    const std::error_code err = out_.preallocate(size);
    // A reservation is only a help, so a file system without it goes on to plain writes; any other
    // code, such as one for a full disk, throws.
    if (err && !sys::is(err, std::errc::operation_not_supported)) {
        fail(QStringLiteral("无法写入文件 %1").arg(shownPath(target())), err);
    }
}

void ReplacingFile::sync() {
    if (const std::error_code err = out_.sync()) {
        fail(QStringLiteral("无法写入文件 %1").arg(shownPath(target())), err);
    }
}

void ReplacingFile::startWriteback() noexcept {
    out_.startWriteback();
}

void ReplacingFile::setTimes(std::time_t modified) {
    if (const std::error_code err = out_.setTimes(modified)) {
        fail(QStringLiteral("无法设置文件 %1 的修改时间").arg(shownPath(target())), err);
    }
}

void ReplacingFile::commit() {
    // close() is where some file systems first report that the data did not
    // fit, so its answer counts as much as write()'s.
    if (const std::error_code err = out_.close()) {
        fail(QStringLiteral("无法写入文件 %1").arg(shownPath(target())), err);
    }
    // With the descriptor already closed, this only renames. After a failure out_ is still
    // pending, so its destructor removes the temporary file.
    if (const std::error_code err = out_.commit()) {
        fail(QStringLiteral("无法替换文件 %1").arg(shownPath(target())), err);
    }
}

}  // namespace norvex
