/*
 * Checks the drawn button pictures by sampling single pixels instead of comparing whole images.
 * The parameterised test renders a glyph at a given screen scale and looks at its corners, its
 * middle and two points on the button's face. A separate test covers the disabled look.
 */
#include "app/ButtonGlyphs.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace norvex {
namespace {

struct GlyphRow {
    const char* name;
    // A function rather than a finished icon: the rows are built outside the test body, and Qt
    // needs its application object before it can make pixmaps.
    QIcon (*glyph)();
    QSize size;
    qreal scale;
};

std::ostream& operator<<(std::ostream& os, const GlyphRow& row) {
    return os << row.name << " x" << row.scale;
}

bool isViolet(QColor c) {
    // Compares channels instead of naming one colour, so shades may vary: (120, 80, 200) passes,
    // as 200 > 120 and 120 > 100. Half-transparent edge pixels fail on alpha.
    return c.alpha() == 255 && c.blue() > c.green() + 40 && c.red() > c.green() + 20;
}

bool isWhite(QColor c) {
    return c.alpha() == 255 && c.red() > 240 && c.green() > 240 && c.blue() > 240;
}

class ButtonGlyphTest : public ::testing::TestWithParam<GlyphRow> {};

TEST_P(ButtonGlyphTest, IsAVioletRoundButtonWithAWhiteMarkDrawnAtTheScreensDensity) {
    const GlyphRow& row = GetParam();
    const QPixmap pixmap = row.glyph().pixmap(row.size, row.scale);

    // Drawn for the device pixels, not blown up from the small picture.
    const QSize devicePixels(qRound(row.size.width() * row.scale),
                             qRound(row.size.height() * row.scale));
    // Fatal, because the samples below are computed for a picture of exactly this size.
    ASSERT_EQ(pixmap.size(), devicePixels);
    EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), row.scale);

    const QImage image = pixmap.toImage();
    // Takes coordinates in unscaled units and finds the device pixel: x = 4 at scale 1.5 reads
    // column 6.
    const auto at = [&](double x, double y) {
        return image.pixelColor(static_cast<int>(std::floor(x * row.scale)),
                                static_cast<int>(std::floor(y * row.scale)));
    };
    const double w = row.size.width();
    const double h = row.size.height();
    for (const QPointF corner : {QPointF(0, 0), QPointF(w - 1, 0), QPointF(0, h - 1),
                                 QPointF(w - 1, h - 1)}) {
        EXPECT_EQ(at(corner.x(), corner.y()).alpha(), 0) << "around the circle at " << corner.x();
    }
    EXPECT_TRUE(isWhite(at(w / 2, h / 2))) << "the mark in the middle";
    // 4 and h - 5 mirror each other, each with four rows between it and the edge; at a height of
    // 32 they are rows 4 and 27.
    EXPECT_TRUE(isViolet(at(w / 2, 4))) << "the button above the mark";
    EXPECT_TRUE(isViolet(at(w / 2, h - 5))) << "the button below the mark";
}

INSTANTIATE_TEST_SUITE_P(
    Glyphs, ButtonGlyphTest,
    ::testing::Values(GlyphRow{"Upgrade", upgradeGlyph, kUpgradeGlyphSize, 1.0},
                      GlyphRow{"Upgrade", upgradeGlyph, kUpgradeGlyphSize, 1.5},
                      GlyphRow{"Upgrade", upgradeGlyph, kUpgradeGlyphSize, 2.0},
                      GlyphRow{"Exit", exitGlyph, kExitGlyphSize, 1.0},
                      GlyphRow{"Exit", exitGlyph, kExitGlyphSize, 2.0}));

TEST(ButtonGlyphsTest, DisabledButtonsShowAGreyGlyph) {
    const QImage image =
        upgradeGlyph().pixmap(kUpgradeGlyphSize, 1.0, QIcon::Disabled).toImage();
    const QColor ring = image.pixelColor(16, 4);
    // Opacity is checked as well because a fully transparent black pixel also has three equal
    // channels and would pass for grey.
    EXPECT_EQ(ring.alpha(), 255);
    EXPECT_EQ(ring.red(), ring.green());
    EXPECT_EQ(ring.green(), ring.blue());
}

}  // namespace
}  // namespace norvex
