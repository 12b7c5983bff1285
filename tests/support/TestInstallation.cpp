/*
 * Builds a make-believe installation in a temporary folder and reads back what a run left there.
 * State passes through files alone: the version file, the error log, and the "started" and "cwd"
 * files that the main program's script writes.
 */
#include "support/TestInstallation.h"

#include "version/IniFile.h"
#include "version/VersionFiles.h"

#include <QDir>
#include <QFile>

namespace norvex::test {

TestInstallation::TestInstallation() { QDir(folder_.path()).mkdir(QStringLiteral("Update")); }

QString TestInstallation::updaterExe() const {
    return folder_.file(QStringLiteral("Update/norvex-updater"));
}

void TestInstallation::writeVersionFile(const QByteArray& verInfoLines) const {
    folder_.write(verfile::kFileName, "[VerInfo]\r\n" + verInfoLines);
}

QStringList TestInstallation::errorLogLines() const {
    const QString log = file(QStringLiteral("Error.Log"));
    if (!QFile::exists(log)) {
        return {};
    }
    // Only CR LF ends a line here; dropping empty parts keeps the final line end from adding an
    // entry.
    return QString::fromUtf8(readFile(log)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QString TestInstallation::installedVer() const {
    return IniFile(file(QStringLiteral("VelmoraCostVersion.ini")))
        .readString(QStringLiteral("VerInfo"), QStringLiteral("Ver"), {});
}

void TestInstallation::writeMainProgram(const QString& name) const {
    // "cwd" is overwritten at each start and so holds the latest folder, while "started" grows by
    // a line.
    folder_.write(name, QStringLiteral("#!/bin/sh\npwd > '%1'\necho started >> '%2'\n")
                            .arg(file(QStringLiteral("cwd")), startedMarker())
                            .toUtf8());
    // Without the execute right the script could not be started as a program.
    QFile::setPermissions(file(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int TestInstallation::startCount() const {
    QFile marker(startedMarker());
    if (!marker.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // Two runs leave "started\nstarted\n", which counts as 2.
    return static_cast<int>(marker.readAll().count('\n'));
}

}  // namespace norvex::test
