// Hosts the updater's window where no display exists (offscreen), presses the
// upgrade button, answers every box with OK or Yes, and prints what a person
// would have seen: each box, each text of the window, the progress. Saves
// screenshots of the window along the way.
//
//   norvex-demo-driver <path of the installed updater> <screenshot folder>

#include "app/BevelPanel.h"
#include "app/WindowThread.h"
#include "app/fmUpdateMain.h"
#include "platform/text/UserInterface.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace {

void say(const QString& line) {
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Boxes are answered as a person who wants the update would answer them.
class AnsweringUserInterface : public norvex::UserInterface {
public:
    explicit AnsweringUserInterface(QString shots) : shots_(std::move(shots)) {}
    void setWindow(QWidget* window) { window_ = window; }

    int messageBox(const QString& text, const QString& caption, int flags) override {
        QString shown = text;
        shown.replace(QStringLiteral("\r"), QStringLiteral("⏎"));
        say(QStringLiteral("[box %1] %2: %3").arg(flags).arg(caption, shown));
        screenshot(QStringLiteral("box-%1.png").arg(++boxes_));
        return flags == norvex::kBoxQuestion ? norvex::kAnswerYes : norvex::kAnswerOk;
    }
    QString inputBox(const QString& caption, const QString& prompt, const QString&) override {
        say(QStringLiteral("[input] %1: %2 (cancelled)").arg(caption, prompt));
        return {};
    }
    void setBusyCursor(bool busy) override {
        say(busy ? QStringLiteral("[cursor] busy") : QStringLiteral("[cursor] normal"));
    }

    void screenshot(const QString& name) {
        if (window_ == nullptr) {
            return;
        }
        norvex::runOnThreadOf(window_, [&] {
            const QString path = QDir(shots_).filePath(name);
            window_->grab().save(path);
            say(QStringLiteral("[screenshot] ") + path);
        });
    }

private:
    QString shots_;
    QWidget* window_ = nullptr;
    std::atomic<int> boxes_{0};
};

// Prints a label's text whenever it is painted with a text not printed yet.
class TextWatcher : public QObject {
public:
    explicit TextWatcher(AnsweringUserInterface& ui) : ui_(ui) {}

    bool eventFilter(QObject* object, QEvent* event) override {
        auto* label = qobject_cast<QLabel*>(object);
        if (label != nullptr && event->type() == QEvent::Paint &&
            label->text() != shown_.value(label)) {
            shown_[label] = label->text();
            const QString kind = label->objectName() == QStringLiteral("pnlNote")
                                     ? QStringLiteral("note")
                                     : QStringLiteral("action");
            say(QStringLiteral("[%1] %2").arg(kind, label->text()));
            if (!downloadShot_ && label->text().startsWith(QStringLiteral("正在下载"))) {
                downloadShot_ = true;
                QTimer::singleShot(0, label, [this] { ui_.screenshot(QStringLiteral("downloading.png")); });
            }
        }
        return false;
    }

private:
    AnsweringUserInterface& ui_;
    QHash<QObject*, QString> shown_;
    bool downloadShot_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: norvex-demo-driver <installed updater> <screenshot folder>\n", stderr);
        return 2;
    }
    const QString updater = QString::fromLocal8Bit(argv[1]);
    const QString shots = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(shots);

    AnsweringUserInterface ui(shots);
    norvex::TfrmUpdateMain window(updater, &ui);
    ui.setWindow(&window);
    window.show();
    say(QStringLiteral("[window] ") + window.windowTitle());
    ui.screenshot(QStringLiteral("welcome.png"));

    // The run repaints a label right after it sets its text, so a paint of a
    // label with a new text is a text the person saw.
    TextWatcher watcher(ui);
    window.lblAction->installEventFilter(&watcher);
    window.pnlNote->installEventFilter(&watcher);
    QObject::connect(window.PB_Whole, &QProgressBar::valueChanged, [&](int value) {
        say(QStringLiteral("[progress] %1 of %2").arg(value).arg(window.PB_Whole->maximum()));
    });

    QTimer::singleShot(300, &window, [&] {
        say(QStringLiteral("[click] ") + window.btnOk->text());
        window.btnOk->click();
    });
    // Nobody is there to close a window that stays open after a failure.
    QTimer::singleShot(120000, &app, [&] {
        say(QStringLiteral("[driver] the run did not end within two minutes"));
        QCoreApplication::exit(1);
    });
    const int code = QApplication::exec();
    say(code == 0 ? QStringLiteral("[window] closed") : QStringLiteral("[window] still open"));
    return code;
}
