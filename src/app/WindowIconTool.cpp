// norvex-window-icon OUT.ico: draws the window's icon file, the one
// norvex-updater.rc links into norvex-updater.exe, from the upgrade button's
// glyph, so that Explorer and the taskbar show what the window's title bar
// shows. Run it in a Linux build whenever the glyph changes:
//
//   cmake --build build/dev --target norvex-window-icon
//   build/dev/src/app/norvex-window-icon src/app/norvex-updater.ico
//
// The file holds the glyph at 16, 32, 48 and 256 pixels, each a PNG (Windows
// Vista on reads PNG entries at any size), which keeps it a few tens of KB
// where uncompressed bitmaps would take several hundred.

#include "app/ButtonGlyphs.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QPainter>
#include <QtEndian>

#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 32, 48, 256};

QByteArray glyphPng(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        norvex::upgradeGlyph().paint(&painter, QRect(0, 0, size, size));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(0);  // the strongest compression
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) {
        return {};
    }
    return png;
}

void appendLe16(QByteArray& out, int value) {
    char bytes[2];
    qToLittleEndian(static_cast<quint16>(value), bytes);
    out.append(bytes, 2);
}

void appendLe32(QByteArray& out, qsizetype value) {
    char bytes[4];
    qToLittleEndian(static_cast<quint32>(value), bytes);
    out.append(bytes, 4);
}

// An .ico file: a 6-byte header, a 16-byte entry for each picture (its size,
// 0 standing for 256, 32 bits a pixel, its length and where it starts), then
// the pictures.
QByteArray iconFile(const QList<QPair<int, QByteArray>>& pictures) {
    QByteArray out;
    appendLe16(out, 0);  // reserved
    appendLe16(out, 1);  // an icon, not a cursor
    appendLe16(out, static_cast<int>(pictures.size()));
    qsizetype offset = 6 + 16 * pictures.size();
    for (const auto& [size, png] : pictures) {
        const char side = static_cast<char>(size >= 256 ? 0 : size);
        out.append(side);  // width
        out.append(side);  // height
        out.append('\0');  // no palette
        out.append('\0');  // reserved
        appendLe16(out, 1);   // colour planes
        appendLe16(out, 32);  // bits per pixel
        appendLe32(out, png.size());
        appendLe32(out, offset);
        offset += png.size();
    }
    for (const auto& picture : pictures) {
        out.append(picture.second);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: norvex-window-icon OUT.ico\n", stderr);
        return 64;
    }
    // Drawing needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);

    QList<QPair<int, QByteArray>> pictures;
    for (const int size : kSizes) {
        QByteArray png = glyphPng(size);
        if (png.isEmpty()) {
            std::fprintf(stderr, "norvex-window-icon: could not encode the %d-pixel picture\n", size);
            return 1;
        }
        std::printf("%3d px: %lld bytes\n", size, static_cast<long long>(png.size()));
        pictures.append({size, png});
    }
    const QByteArray icon = iconFile(pictures);
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(icon) != icon.size() ||
        !file.flush()) {
        std::fprintf(stderr, "norvex-window-icon: cannot write %s: %s\n", argv[1],
                     qUtf8Printable(file.errorString()));
        return 1;
    }
    std::printf("%s: %lld bytes\n", argv[1], static_cast<long long>(icon.size()));
    return 0;
}
