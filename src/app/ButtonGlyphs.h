#pragma once

#include <QIcon>
#include <QSize>

namespace norvex {

// The pictures on the two buttons, drawn by the program at whatever size and
// pixel density they are asked for, so that they stay sharp on any screen.
// Both are a violet round button; everything around the circle is transparent.

// The upgrade button's glyph: a white arrow pointing right.
inline constexpr QSize kUpgradeGlyphSize{32, 32};
QIcon upgradeGlyph();

// The exit button's glyph: a white cross.
inline constexpr QSize kExitGlyphSize{31, 29};
QIcon exitGlyph();

}  // namespace norvex
