/*
 * Decodes named encodings with Qt's converters first and, on Windows, with the system's code pages
 * for names Qt cannot open. decode and knows take the same two steps over one table of names, so
 * their answers agree. The system code page conversions go through Qt alone and report no errors.
 */
#include "platform/text/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#ifdef _WIN32
#include <windows.h>
#endif

#include <vector>

namespace norvex::codepage {
namespace {

#ifdef _WIN32
// The system's code pages for the encodings Qt reads through ICU alone,
// each with those that read it too where the system lacks the first.
std::vector<UINT> windowsCodePagesFor(const QString& encoding) {
    const QString name = encoding.toLower();
    if (name == u"gb18030") {
        // 936 is tried only when 54936 is not installed, never because bytes failed in 54936.
        return {54936, 936};
    }
    if (name == u"gbk" || name == u"cp936" || name == u"gb2312") {
        return {936};
    }
    if (name == u"big5" || name == u"cp950") {
        return {950};
    }
    if (name == u"shift_jis" || name == u"sjis" || name == u"cp932") {
        return {932};
    }
    if (name == u"euc-kr" || name == u"cp949") {
        return {949};
    }
    return {};
}

std::optional<QString> decodeByWindows(QByteArrayView bytes, const QString& encoding) {
    for (const UINT page : windowsCodePagesFor(encoding)) {
        if (!IsValidCodePage(page)) {
            continue;
        }
        // MultiByteToWideChar fails on a length of zero, so empty input would otherwise pass for
        // invalid bytes.
        if (bytes.isEmpty()) {
            return QString();
        }
        // With no output buffer this only measures, in UTF-16 units; the flag makes an invalid
        // byte fail the call instead of being replaced.
        const int length = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(),
                                               static_cast<int>(bytes.size()), nullptr, 0);
        if (length <= 0) {
            return std::nullopt;  // a byte that does not belong to it
        }
        std::wstring text(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                            length);
        return QString::fromStdWString(text);
    }
    return std::nullopt;
}

bool windowsKnows(const QString& encoding) {
    for (const UINT page : windowsCodePagesFor(encoding)) {
        if (IsValidCodePage(page)) {
            return true;
        }
    }
    return false;
}
#endif

}  // namespace

std::optional<QString> decode(QByteArrayView bytes, const QString& encoding) {
    // Stateless makes a character cut off at the end an error, since no later call could complete
    // it.
    QStringDecoder decoder(encoding.toLatin1().constData(), QStringConverter::Flag::Stateless);
    if (decoder.isValid()) {
        // The work happens on conversion to QString, so hasError is asked only afterwards.
        QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            return std::nullopt;
        }
        return text;
    }
#ifdef _WIN32
    return decodeByWindows(bytes, encoding);
#else
    return std::nullopt;
#endif
}

bool knows(const QString& encoding) {
    if (QStringDecoder(encoding.toLatin1().constData()).isValid()) {
        return true;
    }
#ifdef _WIN32
    return windowsKnows(encoding);
#else
    return false;
#endif
}

QByteArray toSystem(QStringView text) {
    QStringEncoder encoder(QStringConverter::System);
    return encoder.encode(text);
}

QString fromSystem(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::System);
    return decoder.decode(bytes);
}

}  // namespace norvex::codepage
