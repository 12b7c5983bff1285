/*
 * Takes over "file" URLs from QDesktopServices while an object lives; open() is looked up by name,
 * so it must stay invokable.
 */
#include "support/DesktopUrlRecorder.h"

#include <QDesktopServices>

namespace norvex::test {

DesktopUrlRecorder::DesktopUrlRecorder() {
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
}

DesktopUrlRecorder::~DesktopUrlRecorder() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void DesktopUrlRecorder::open(const QUrl& url) { urls_.append(url); }

}  // namespace norvex::test
