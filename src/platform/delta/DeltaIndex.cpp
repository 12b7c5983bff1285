/*
 * Converts a delta archive's index between its JSON bytes and a DeltaIndex, and looks up entries
 * in it. Reading is all or nothing: parseIndex checks the size, the JSON, the format number and
 * then each entry, and the first fault ends it with a reason and no partial index. The small
 * helpers each return an empty optional for a bad value, so a fault deep inside an entry surfaces
 * as one refusal of that entry. formatIndex writes the same fields back.
 */
#include "platform/delta/DeltaIndex.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

#include <cmath>

namespace norvex::delta {
namespace {

// The largest whole number a JSON reader keeps exactly in a double.
constexpr double kLargestExact = 9007199254740992.0;  // 2^53

// Written as !(number >= 0) so that a NaN fails too. The upper bound comes before the cast, which
// therefore stays in range. 4730136 passes; -1 and 1.5 give nothing.
std::optional<std::uint64_t> sizeOf(const QJsonValue& value) {
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!(number >= 0) || number > kLargestExact || std::floor(number) != number) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(number);
}

std::optional<QByteArray> digestOf(const QJsonValue& value) {
    const QString text = value.toString();
    if (!value.isString() || text.size() != 64) {
        return std::nullopt;
    }
    // fromHex skips characters that are not hex digits, so without this loop a bad digit would
    // yield a shorter digest instead of a refusal. 64 checked digits always give 32 bytes.
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return std::nullopt;
        }
    }
    return QByteArray::fromHex(text.toLatin1());
}

// A missing key reads as an undefined value, which fails the type checks in sizeOf and digestOf
// just as a wrong type does.
std::optional<FileDigest> fileDigestOf(const QJsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const std::optional<std::uint64_t> size = sizeOf(object.value(QStringLiteral("size")));
    const std::optional<QByteArray> sha256 = digestOf(object.value(QStringLiteral("sha256")));
    if (!size || !sha256) {
        return std::nullopt;
    }
    return FileDigest{*size, *sha256};
}

QJsonObject toJson(const FileDigest& digest) {
    // The double is exact up to kLargestExact, the same limit sizeOf accepts on the way back.
    return {{QStringLiteral("size"), static_cast<double>(digest.size)},
            {QStringLiteral("sha256"), QString::fromLatin1(digest.sha256.toHex())}};
}

// Sets the reason and gives the empty result in one step, so that parseIndex can return it
// directly; why may be null.
std::optional<DeltaIndex> refuse(QString* why, const QString& reason) {
    if (why != nullptr) {
        *why = reason;
    }
    return std::nullopt;
}

}  // namespace

// A linear, case-sensitive search. The pointer leads into patches and is valid only while that
// vector is left unchanged.
const PatchedEntry* DeltaIndex::find(const QString& name) const {
    for (const PatchedEntry& entry : patches) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<DeltaIndex> parseIndex(QByteArrayView bytes, QString* why) {
    // Checked before toByteArray copies the bytes and the parser runs; exactly kMaxIndexBytes
    // still passes.
    if (bytes.size() > kMaxIndexBytes) {
        return refuse(why, QStringLiteral("差分文件的目录超过 %1 字节").arg(kMaxIndexBytes));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return refuse(why, QStringLiteral("差分文件的目录不是有效的 JSON"));
    }
    const QJsonObject root = document.object();
    const QJsonValue format = root.value(QStringLiteral("format"));
    // Compared as a double, so 1.5 is refused rather than cut down to 1.
    if (!format.isDouble() || format.toDouble() != kIndexFormat) {
        return refuse(why, QStringLiteral("本程序不认识这种差分文件的格式"));
    }
    const QJsonValue patches = root.value(QStringLiteral("patches"));
    if (!patches.isArray()) {
        return refuse(why, QStringLiteral("差分文件的目录缺少 patches"));
    }
    DeltaIndex index;
    QSet<QString> names;
    for (const QJsonValue& item : patches.toArray()) {
        // An item that is not an object becomes an empty one here, so the lookups below are
        // harmless and the isObject test can wait for the combined check.
        const QJsonObject object = item.toObject();
        const QJsonValue name = object.value(QStringLiteral("name"));
        const QJsonValue method = object.value(QStringLiteral("method"));
        const std::optional<FileDigest> base = fileDigestOf(object.value(QStringLiteral("base")));
        const std::optional<FileDigest> result = fileDigestOf(object.value(QStringLiteral("result")));
        if (!item.isObject() || !name.isString() || name.toString().isEmpty() || !method.isString() ||
            !base || !result) {
            return refuse(why, QStringLiteral("差分文件的目录中有一项格式不对"));
        }
        // find returns the first match, so a second entry of the same name could never be reached.
        if (names.contains(name.toString())) {
            return refuse(why, QStringLiteral("差分文件的目录两次列出 %1").arg(name.toString()));
        }
        names.insert(name.toString());
        index.patches.push_back({name.toString(), method.toString(), *base, *result});
    }
    // An empty patches array is valid and gives an index without entries.
    return index;
}

// Entries keep their order in the array. Nothing is checked here: an empty or repeated name is
// written as it stands, and parseIndex would refuse it.
QByteArray formatIndex(const DeltaIndex& index) {
    QJsonArray patches;
    for (const PatchedEntry& entry : index.patches) {
        patches.append(QJsonObject{{QStringLiteral("name"), entry.name},
                                   {QStringLiteral("method"), entry.method},
                                   {QStringLiteral("base"), toJson(entry.base)},
                                   {QStringLiteral("result"), toJson(entry.result)}});
    }
    const QJsonObject root{{QStringLiteral("format"), kIndexFormat}, {QStringLiteral("patches"), patches}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

}  // namespace norvex::delta
