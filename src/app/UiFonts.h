#pragma once

#include <QFont>
#include <QString>

namespace norvex {

// A font of the given character height (pixels at 96 dpi) in family when the
// system has it, with a sans-serif that carries Chinese glyphs behind it: the
// window's families are Windows fonts without Chinese, and all our texts are
// Chinese.
QFont uiFont(const QString& family, int pixelSize);

// The sans-serif family with Simplified Chinese glyphs that uiFont falls back
// on; empty when the system has none (every Chinese text then shows boxes).
QString chineseSansFamily();

}  // namespace norvex
