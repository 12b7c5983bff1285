// The window's controls: where each stands, its font and its colours, as
// the window was laid out at 96 dpi.

#include "app/fmUpdateMain.h"

#include "app/BevelPanel.h"
#include "app/ButtonGlyphs.h"
#include "app/UiFonts.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace norvex {

namespace {

// Sizes at 96 dpi; Qt scales them for denser screens.
constexpr QSize kClientSize(439, 278);
// Leaves room for the 36 pixel high buttons, which stand 6 pixels below the panel's top and so end
// at 42 of its 49 pixels.
constexpr int kBottomPanelHeight = 49;

const QString kWindowFontFamily = QStringLiteral("Tahoma");
constexpr int kWindowFontHeight = 11;
const QString kNoteFontFamily = QStringLiteral("MS Sans Serif");
constexpr int kNoteFontHeight = 12;
constexpr int kBytesFontHeight = 10;

// Works on its own copy of the palette and changes only the Window role, so text and button
// colours stay as they were. The white shows on a widget only once setAutoFillBackground is on as
// well.
QPalette whiteBackground(QPalette palette) {
    palette.setColor(QPalette::Window, Qt::white);
    return palette;
}

// The parent owns the button and deletes it, so callers keep a plain pointer. The geometry counts
// from the parent's top left corner, not the window's.
QPushButton* glyphButton(const QString& name, const QString& text, const QIcon& glyph,
                         QSize glyphSize, const QRect& geometry, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setIcon(glyph);
    button->setIconSize(glyphSize);
    button->setGeometry(geometry);
    return button;
}

}  // namespace

// The order of the steps matters: the window gets its size before alignBottomPanel reads it,
// pnlDown exists before it is aligned and before the buttons are made its children, and the tab
// order comes last because it needs the finished widgets.
void TfrmUpdateMain::createControls() {
    setObjectName(QStringLiteral("frmUpdateMain"));
    setWindowTitle(kCaption);
    setWindowIcon(upgradeGlyph());
    setFont(uiFont(kWindowFontFamily, kWindowFontHeight));
    setPalette(whiteBackground(palette()));
    setAutoFillBackground(true);
    resize(kClientSize);
    // Without a primary screen the window keeps the size set above and is placed by the system.
    // Otherwise it is centred in the part of the screen that task bars and docks leave free.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, kClientSize,
                                        screen->availableGeometry()));
    }

    pnlNote = new BevelPanel(BevelPanel::Bevel::Raised, BevelPanel::Bevel::Lowered, this);
    pnlNote->setObjectName(QStringLiteral("pnlNote"));
    pnlNote->setGeometry(47, 24, 339, 33);
    pnlNote->setFont(uiFont(kNoteFontFamily, kNoteFontHeight));

    lblTotal = new QLabel(QStringLiteral("升级进度"), this);
    lblTotal->setObjectName(QStringLiteral("lblTotal"));
    lblTotal->setGeometry(52, 137, 56, 18);
    lblTotal->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblTotal->setFont(uiFont(kNoteFontFamily, kNoteFontHeight));

    PB_Whole = new QProgressBar(this);
    PB_Whole->setObjectName(QStringLiteral("PB_Whole"));
    PB_Whole->setGeometry(112, 136, 274, 18);
    // A range of 0 to 0 would make Qt draw a moving busy bar, so the idle bar gets a real range
    // and stands empty at 0.
    PB_Whole->setRange(0, 100);
    PB_Whole->setValue(0);
    PB_Whole->setTextVisible(false);

    pnlDown = new BevelPanel(BevelPanel::Bevel::Raised, BevelPanel::Bevel::None, this);
    pnlDown->setObjectName(QStringLiteral("pnlDown"));
    // Painted white by itself, not by showing the window through.
    pnlDown->setPalette(whiteBackground(pnlDown->palette()));
    pnlDown->setAutoFillBackground(true);
    alignBottomPanel();

    btnOk = glyphButton(QStringLiteral("btnOk"), QStringLiteral("升级程序"), upgradeGlyph(),
                        kUpgradeGlyphSize, QRect(110, 6, 89, 36), pnlDown);
    btnCancel = glyphButton(QStringLiteral("btnCancel"), QStringLiteral("退出程序"), exitGlyph(),
                            kExitGlyphSize, QRect(232, 6, 89, 36), pnlDown);
    // With the window as context object, Qt drops the connection when the window is destroyed, so
    // the captured pointer is not used after that.
    connect(btnOk, &QPushButton::clicked, this, [this] { runHandler([this] { btnOkClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this,
            [this] { runHandler([this] { btnCancelClick(); }); });

    createActionLabels();

    // Each call places its second widget right after its first, so every pair has to start with
    // the widget the previous pair ended with.
    setTabOrder(pnlNote, PB_Whole);
    setTabOrder(PB_Whole, pnlDown);
    setTabOrder(pnlDown, btnOk);
    setTabOrder(btnOk, btnCancel);
}

// The step under way, and under the bar the bytes of the download.
void TfrmUpdateMain::createActionLabels() {
    lblAction = new QLabel(this);
    lblAction->setObjectName(QStringLiteral("lblAction"));
    lblAction->setGeometry(58, 89, 317, 13);
    lblAction->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    lblBytes = new QLabel(this);
    lblBytes->setObjectName(QStringLiteral("lblBytes"));
    // Shares the left edge and width of PB_Whole. The bar ends at 136 + 18 = 154, so this line
    // starts 6 pixels below it.
    lblBytes->setGeometry(112, 160, 274, 16);
    lblBytes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblBytes->setFont(uiFont(kWindowFontFamily, kBytesFontHeight));
    QPalette grey = lblBytes->palette();
    grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    lblBytes->setPalette(grey);
}

// Works from the window's current size, so it has to run again whenever that changes. At the
// initial 439 by 278 the panel starts at 278 - 49 = 229 and spans the full width.
void TfrmUpdateMain::alignBottomPanel() {
    pnlDown->setGeometry(0, height() - kBottomPanelHeight, width(), kBottomPanelHeight);
}

}  // namespace norvex
