#pragma once

// Helpers shared by the fuzz targets: turning the fuzzer's bytes into the
// inputs a target needs, and a scratch folder per process.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace norvex::fuzz {

// Splits data at the first n NUL bytes into n + 1 parts (missing parts empty).
inline QList<QByteArray> split(const std::uint8_t* data, std::size_t size, int n) {
    QList<QByteArray> parts;
    QByteArray rest(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (int i = 0; i < n; ++i) {
        const qsizetype nul = rest.indexOf('\0');
        if (nul < 0) {
            parts.append(rest);
            rest.clear();
        } else {
            parts.append(rest.left(nul));
            rest = rest.mid(nul + 1);
        }
    }
    parts.append(rest);
    return parts;
}

// Text as UTF-16 code units taken two bytes at a time, so that every code
// unit, surrogates and unpaired ones included, can occur.
inline QString utf16(const QByteArray& bytes) {
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        text.append(QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8))));
    }
    return text;
}

// One scratch folder for the whole fuzzing process.
inline const QTemporaryDir& scratch() {
    static const QTemporaryDir dir;
    return dir;
}

[[noreturn]] inline void violated(const char* property) {
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
}

}  // namespace norvex::fuzz
