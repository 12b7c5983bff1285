/*
 * Strips both version texts to their non-letters, pads them to one length and lets the first
 * differing code unit decide.
 */
#include "version/CompareVerStr.h"

namespace norvex {
namespace {

bool isAsciiLetter(char16_t u) {
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

QString normalise(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u > 128) {
            ++i;  // drops the code unit that follows as well
            continue;
        }
        if (!isAsciiLetter(u)) {
            out.append(QChar(u));
        }
    }
    return out;
}

}  // namespace

int CompareVerStr(const QString& A, const QString& B) {
    QString a = normalise(A);
    QString b = normalise(B);
    // Padding on the left lines the texts up at their ends: "3.10.0" meets "3.9.0" as "03.9.0",
    // and the first unit, "3" over "0", gives 1.
    const qsizetype n = std::max(a.size(), b.size());
    a.prepend(QString(n - a.size(), u'0'));
    b.prepend(QString(n - b.size(), u'0'));
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y) {
            return x > y ? 1 : -1;
        }
    }
    return 0;
}

}  // namespace norvex
