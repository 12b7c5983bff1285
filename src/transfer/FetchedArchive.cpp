#include "transfer/FetchedArchive.h"

#include "platform/Files.h"
#include "transfer/FileAddressing.h"
#include "transfer/ResumableDownload.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace norvex {

FetchedArchive::FetchedArchive(TransferResult result, const QString& finalPath)
    : result_(std::move(result)), finalPath_(finalPath), path_(partPathOf(finalPath)) {}

std::uint64_t FetchedArchive::size() const {
    return static_cast<std::uint64_t>(QFileInfo(path_).size());
}

void FetchedArchive::accept() {
    const QString part = path_;
    files::replace(part, finalPath_);
    path_ = finalPath_;
    QFile::remove(validatorPathOf(part));
}

void FetchedArchive::discard() {
    QFile::remove(path_);
    QFile::remove(validatorPathOf(path_));
}

}  // namespace norvex
