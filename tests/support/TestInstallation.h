#pragma once

#include "support/TestSupport.h"

#include <QString>
#include <QStringList>

namespace norvex::test {

// An installation in a temporary folder, with the updater's folder "Update/"
// in it (the updater's executable itself need not exist).
class TestInstallation {
public:
    TestInstallation();

    // The installation folder with its trailing "/", as the window keeps it.
    QString sysPath() const { return folder_.sysPath(); }
    QString file(const QString& name) const { return folder_.file(name); }
    QString updaterExe() const;

    // Writes the local version file with the given "VerInfo" lines.
    void writeVersionFile(const QByteArray& verInfoLines) const;
    // "Ver" of "VerInfo" in the version file as it stands; empty without one.
    QString installedVer() const;
    // The error log, a line each; none when there is no log.
    QStringList errorLogLines() const;

    // A main program that appends a line to "started" each time it runs and
    // notes the folder it was started in in "cwd".
    void writeMainProgram(const QString& name) const;
    QString startedMarker() const { return file(QStringLiteral("started")); }
    // The number of times the main program has started so far.
    int startCount() const;

private:
    TempFolder folder_;
};

}  // namespace norvex::test
