/*
 * Builds a font from a list of families: the requested one when installed, then one that covers
 * Simplified Chinese, so that Qt can take glyphs missing from the first out of the second. The
 * Chinese family is looked up once and kept for the whole process.
 */
#include "app/UiFonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace norvex {
namespace {

QString findChineseSansFamily() {
    const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    QString proportional;
    for (const QString& family : families) {
        if (QFontDatabase::isFixedPitch(family)) {
            continue;
        }
        // The first proportional family with either word in its name wins; failing that the first
        // proportional one, and a fixed-pitch one only when there is nothing else.
        if (family.contains(QLatin1String("Sans"), Qt::CaseInsensitive) ||
            family.contains(QLatin1String("Hei"), Qt::CaseInsensitive)) {
            return family;
        }
        if (proportional.isEmpty()) {
            proportional = family;
        }
    }
    if (!proportional.isEmpty()) {
        return proportional;
    }
    return families.isEmpty() ? QString() : families.first();
}

}  // namespace

QString chineseSansFamily() {
    // Fonts do not come and go while the updater runs.
    static const QString family = findChineseSansFamily();
    return family;
}

QFont uiFont(const QString& family, int pixelSize) {
    QStringList families;
    if (QFontDatabase::hasFamily(family)) {
        families.append(family);
    }
    if (const QString chinese = chineseSansFamily(); !chinese.isEmpty()) {
        families.append(chinese);
    }
    QFont font;
    // With neither family found, the font keeps the application's default family.
    if (!families.isEmpty()) {
        font.setFamilies(families);
    }
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace norvex
