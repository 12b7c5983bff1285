// CompareVerStr as properties: antisymmetric, reflexive, and only -1, 0, 1.
#include "FuzzSupport.h"
#include "version/CompareVerStr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first NUL byte ends a, and everything after it becomes b; with no NUL, b is empty.
    const QList<QByteArray> parts = norvex::fuzz::split(data, size, 1);
    const QString a = norvex::fuzz::utf16(parts[0]);
    const QString b = norvex::fuzz::utf16(parts[1]);
    const int ab = norvex::CompareVerStr(a, b);
    const int ba = norvex::CompareVerStr(b, a);
    if (ab < -1 || ab > 1) {
        norvex::fuzz::violated("result is -1, 0 or 1");
    }
    // Swapping the arguments must flip the sign: 1 pairs with -1, and 0 only with 0.
    if (ab != -ba) {
        norvex::fuzz::violated("comparing a with b is the opposite of comparing b with a");
    }
    if (norvex::CompareVerStr(a, a) != 0) {
        norvex::fuzz::violated("a equals a");
    }
    return 0;
}
