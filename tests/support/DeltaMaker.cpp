/*
 * Builds a delta archive in memory from specs. Each patched spec yields a real patch and an index
 * record; the patches wait in their own list because the index, complete only after the loop, must
 * precede them. The spoil callbacks run between these steps, so one layer can be damaged while the
 * others stay consistent.
 */
#include "support/DeltaMaker.h"

#include "platform/crypto/Crypto.h"
#include "platform/delta/Patch.h"
#include "support/ZipBuilder.h"

#include <optional>

namespace norvex::test {

delta::FileDigest digestOf(const QByteArray& bytes) {
    return {static_cast<std::uint64_t>(bytes.size()), crypto::sha256(bytes)};
}

QByteArray deltaArchive(const std::vector<PatchedSpec>& patched, const std::vector<WholeSpec>& whole,
                        const std::function<void(QByteArray&)>& spoilIndex) {
    std::vector<ZipEntrySpec> specs;
    delta::DeltaIndex index;
    std::vector<ZipEntrySpec> patches;
    for (const PatchedSpec& p : patched) {
        const std::optional<delta::Method> method = delta::methodNamed(p.method);
        // A method name that methodNamed does not know still gets a zstd patch, while the index
        // record keeps the name as given.
        QByteArray data = delta::makePatch(method.value_or(delta::Method::Zstd), p.base, p.result);
        if (p.spoilPatch) {
            p.spoilPatch(data);
        }
        // The digests cover base and result, not the patch bytes, so spoilPatch leaves this record
        // unchanged.
        delta::PatchedEntry entry{p.name, p.method, digestOf(p.base), digestOf(p.result)};
        if (p.spoilIndex) {
            p.spoilIndex(entry);
        }
        index.patches.push_back(entry);
        patches.push_back({.name = p.name.toUtf8(),
                           .data = data,
                           .method = p.zipMethod,
                           .flags = 0x800,
                           .externalAttributes = p.externalAttributes});
    }
    QByteArray indexBytes = delta::formatIndex(index);
    if (spoilIndex) {
        spoilIndex(indexBytes);
    }
    // Null, not empty, drops the entry: an index cleared to "" is still written, with zero bytes.
    if (!indexBytes.isNull()) {
        specs.push_back({.name = delta::kIndexEntry.toUtf8(), .data = indexBytes});
    }
    for (const WholeSpec& w : whole) {
        // The Unix mode goes in the high 16 bits: "x/" gets 040755, "x" gets 0100644. Flag 0x800
        // marks the name as UTF-8.
        specs.push_back({.name = w.name.toUtf8(),
                         .data = w.content,
                         .flags = 0x800,
                         .externalAttributes = (w.name.endsWith(u'/') ? 040755u : 0100644u) << 16});
    }
    specs.insert(specs.end(), patches.begin(), patches.end());
    return buildZip(specs);
}

}  // namespace norvex::test
