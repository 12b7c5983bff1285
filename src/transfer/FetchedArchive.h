#pragma once

#include "transfer/TransferResult.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace norvex {

// A listed archive as the resuming download leaves it: its bytes under the
// partial name (the archive's own path with ".part" after it), the validator
// of the reply they came from beside them, until whoever asked for it has
// checked it and accepts or discards it. The caller never names either file.
class FetchedArchive {
public:
    // finalPath: where the archive belongs once accepted.
    FetchedArchive(TransferResult result, const QString& finalPath);

    // How the download ended; only a fetched archive is to be accepted.
    const TransferResult& result() const { return result_; }

    // Where its bytes are: the partial file until accept(), the archive's
    // own path after.
    const QString& path() const { return path_; }

    // Its size on disk now (0 when there is no file).
    std::uint64_t size() const;

    // Its SHA-256, taken as its bytes were written, when it was fetched and
    // the transfer could keep it; nothing otherwise (read the file then).
    std::optional<QByteArray> sha256() const;

    // Complete and checked: it takes its own name, replacing whatever had
    // it, and the validator goes. Throws norvex::Error when the rename fails.
    void accept();

    // Not to be used: the partial file and its validator go, so that nobody
    // installs it by hand by mistake and the next run starts afresh.
    void discard();

private:
    TransferResult result_;
    QString finalPath_;
    QString path_;
};

}  // namespace norvex
