#pragma once

#include "platform/delta/DeltaIndex.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace norvex::test {

// Delta archives as the release tool makes them (platform/delta/DeltaIndex.h),
// put together byte by byte so that a test can also spoil them: on Linux
// and under Wine alike.

// One patched entry: the patch that turns base into result.
struct PatchedSpec {
    QString name;
    QByteArray base;
    QByteArray result;
    QString method = QStringLiteral("zstd");
    std::uint32_t externalAttributes = 0100644u << 16;
    std::uint16_t zipMethod = 0;  // stored, as patches are
    std::function<void(QByteArray&)> spoilPatch = {};
    std::function<void(delta::PatchedEntry&)> spoilIndex = {};
};

// One entry as it stands in the full archive ("x/" for a folder).
struct WholeSpec {
    QString name;
    QByteArray content;
};

// The index first, then the whole entries, then the patches. spoilIndex
// may change the index's bytes, or make them null for a delta without one.
QByteArray deltaArchive(const std::vector<PatchedSpec>& patched, const std::vector<WholeSpec>& whole,
                        const std::function<void(QByteArray&)>& spoilIndex = {});

delta::FileDigest digestOf(const QByteArray& bytes);

}  // namespace norvex::test
