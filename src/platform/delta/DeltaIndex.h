#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace norvex::delta {

// A delta archive is a ZIP archive published beside a full one. It holds
// every entry the full archive holds, under the same names: each either as
// it stands in the full archive (a folder, a new file, a small one), or as
// a patch that turns the file the installation holds into the new one. An
// entry of its own, kIndexEntry, lists the patched entries:
//
//   {"format": 1,
//    "patches": [{"name": "Bin/core.dll", "method": "zstd-aligned",
//                 "base":   {"size": 4730136, "sha256": "<64 hex>"},
//                 "result": {"size": 4734232, "sha256": "<64 hex>"}}]}
//
// name is the entry's name, as the archive's reader decodes it; method is a
// delta::Method's name; base is the file the patch expects, result the file
// it gives. Each patched entry is stored (not deflated: a patch is
// compressed already), so that its data can be read at any offset.
inline const QString kIndexEntry = QStringLiteral(".norvex-delta");
constexpr int kIndexFormat = 1;
// More is no index a release tool writes.
constexpr qint64 kMaxIndexBytes = 16 * 1024 * 1024;

struct FileDigest {
    std::uint64_t size = 0;
    QByteArray sha256;  // 32 raw bytes
    bool operator==(const FileDigest&) const = default;
};

struct PatchedEntry {
    QString name;
    QString method;  // as written: a later method is kept, for the caller to refuse
    FileDigest base;
    FileDigest result;
    bool operator==(const PatchedEntry&) const = default;
};

struct DeltaIndex {
    std::vector<PatchedEntry> patches;
    bool operator==(const DeltaIndex&) const = default;

    const PatchedEntry* find(const QString& name) const;
};

// The index read from its bytes. Nothing, with why (in Chinese, for a log
// line) when it is not JSON of the form above: another format number, a
// field missing or of another type, a size beyond 2^53 (what JSON numbers
// hold exactly) or negative, a digest that is not 64 lowercase hex digits,
// an empty name, or one name listed twice.
std::optional<DeltaIndex> parseIndex(QByteArrayView bytes, QString* why = nullptr);
QByteArray formatIndex(const DeltaIndex& index);

}  // namespace norvex::delta
