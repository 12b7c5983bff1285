#include "platform/files/ReplacingFile.h"

#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/text/SystemErrorText.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

namespace norvex {

namespace {

[[noreturn]] void fail(const QString& what, int err) {
    throw Error(what + u'：' + systemErrorText(err), err);
}

}  // namespace

ReplacingFile::ReplacingFile(const QString& target, mode_t mode) : target_(target) {
    const QString folder = QFileInfo(target).path();
    // A short name of our own rather than one derived from the target: the
    // target's name may already be as long as the file system allows.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral(".norvex-%1.tmp")
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
        tempPath_ = folder + u'/' + name;
        fd_.reset(sys::open(tempPath_, sys::kWrite | sys::kCreate | sys::kExclusive, mode));
        if (fd_ || errno != EEXIST) {
            break;
        }
    }
    if (!fd_) {
        const int err = errno;
        fail(QStringLiteral("无法在文件夹 %1 中创建临时文件").arg(shownPath(folder)), err);
    }
}

ReplacingFile::~ReplacingFile() {
    if (!committed_) {
        discard();
    }
}

void ReplacingFile::discard() noexcept {
    fd_.reset();
    sys::removeFile(tempPath_);
}

void ReplacingFile::write(const char* data, std::size_t size) {
    if (const int err = files::writeAll(fd_.get(), data, size); err != 0) {
        fail(QStringLiteral("无法写入文件 %1").arg(shownPath(target_)), err);
    }
}

void ReplacingFile::preallocate(std::uint64_t size) {
    const int err = sys::preallocate(fd_.get(), size);
    if (err != 0 && err != EOPNOTSUPP) {
        fail(QStringLiteral("无法写入文件 %1").arg(shownPath(target_)), err);
    }
}

void ReplacingFile::sync() {
    if (const int err = sys::sync(fd_.get()); err != 0) {
        fail(QStringLiteral("无法写入文件 %1").arg(shownPath(target_)), err);
    }
}

void ReplacingFile::startWriteback() noexcept {
    sys::startWriteback(fd_.get(), false);
}

void ReplacingFile::setTimes(std::time_t modified) {
    if (const int err = sys::setTimes(fd_.get(), modified); err != 0) {
        fail(QStringLiteral("无法设置文件 %1 的修改时间").arg(shownPath(target_)), err);
    }
}

void ReplacingFile::commit() {
    // close() is where some file systems first report that the data did not
    // fit, so its answer counts as much as write()'s.
    if (const int err = fd_.close(); err != 0) {
        fail(QStringLiteral("无法写入文件 %1").arg(shownPath(target_)), err);
    }
    files::replace(tempPath_, target_);
    committed_ = true;
}

}  // namespace norvex
