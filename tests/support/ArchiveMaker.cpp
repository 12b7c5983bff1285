#include "support/ArchiveMaker.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace norvex::test {
namespace {

bool run(const QString& program, const QStringList& args, const QString& workDir,
         const QByteArray& input = {}) {
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        return false;
    }
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

bool makeZipWithInfoZip(const QString& archivePath, const ArchiveEntries& entries) {
    TempFolder staging;
    QStringList names;
    for (const auto& [name, content] : entries) {
        if (name.endsWith(u'/')) {
            QDir().mkpath(staging.file(name));
        } else {
            writeFile(staging.file(name), content);
        }
        names.append(name);
    }
    QFile::remove(archivePath);
    // -X: no extra attributes; -D: no implicit folder entries; names in the
    // order given.
    return run(QStringLiteral("zip"), QStringList{"-q", "-X", "-D", archivePath} + names,
               staging.path());
}

bool makeZipWithPython(const QString& archivePath, const ArchiveEntries& entries) {
    QJsonArray list;
    for (const auto& [name, content] : entries) {
        list.append(QJsonArray{name, QString::fromLatin1(content.toBase64())});
    }
    static const char kScript[] =
        "import base64, json, sys, zipfile\n"
        "entries = json.load(sys.stdin)\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for name, data in entries:\n"
        "        z.writestr(zipfile.ZipInfo(name, (2024, 5, 7, 9, 5, 4)),\n"
        "                   base64.b64decode(data), zipfile.ZIP_DEFLATED)\n";
    QFile::remove(archivePath);
    return run(QStringLiteral("/usr/bin/python3"), {"-c", kScript, archivePath},
               QFileInfo(archivePath).absolutePath(), QJsonDocument(list).toJson());
}

}  // namespace norvex::test
