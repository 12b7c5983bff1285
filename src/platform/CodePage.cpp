/*
 * Converts text to and from the system code page with a new converter for each call, so calls
 * share no state.
 */
#include "platform/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace norvex::codepage {

QByteArray toSystem(QStringView text) {
    QStringEncoder encoder(QStringConverter::System);
    return encoder.encode(text);
}

QString fromSystem(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::System);
    return decoder.decode(bytes);
}

}  // namespace norvex::codepage
