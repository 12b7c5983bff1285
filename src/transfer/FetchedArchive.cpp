/*
 * Holds a download under its partial name until the caller accepts or discards it, with path_
 * following the bytes.
 */
#include "transfer/FetchedArchive.h"

#include "platform/files/Files.h"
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

std::optional<QByteArray> FetchedArchive::sha256() const {
    return result_.ok() ? result_.sha256 : std::nullopt;
}

void FetchedArchive::accept() {
    // Copied because path_ changes below, while the validator is named after the partial file.
    const QString part = path_;
    files::replace(part, finalPath_);
    // Reached only once the rename has worked; if it throws, path_ still names the partial file.
    path_ = finalPath_;
    files::discardFile(validatorPathOf(part));
}

void FetchedArchive::discard() {
    files::discardFile(path_);
    files::discardFile(validatorPathOf(path_));
}

}  // namespace norvex
