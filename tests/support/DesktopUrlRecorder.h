#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace norvex::test {

// Stands in for the desktop's handler of local files while it exists: what
// the program hands to the desktop is recorded instead of being opened, so
// that a test neither depends on a desktop nor pops up a file manager.
class DesktopUrlRecorder : public QObject {
    Q_OBJECT
public:
    DesktopUrlRecorder();
    ~DesktopUrlRecorder() override;

    QList<QUrl> urls() const { return urls_; }

public slots:
    void open(const QUrl& url);

private:
    QList<QUrl> urls_;
};

}  // namespace norvex::test
