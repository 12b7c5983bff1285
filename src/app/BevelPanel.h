#pragma once

#include <QLabel>

namespace norvex {

// A panel in the classic style: an optional outer and an optional inner
// bevel, each one pixel wide, raised or lowered, around a centred text.
class BevelPanel : public QLabel {
public:
    enum class Bevel { None, Raised, Lowered };

    BevelPanel(Bevel outer, Bevel inner, QWidget* parent);

    Bevel outerBevel() const { return outer_; }
    Bevel innerBevel() const { return inner_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bevel outer_;
    Bevel inner_;
};

}  // namespace norvex
