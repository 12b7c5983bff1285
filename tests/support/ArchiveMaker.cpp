/*
 * Builds ZIP archives for tests by running external archivers as child processes. The builders
 * delete any old archive at the target path, then hand a command line to one shared runner, which
 * blocks until the child ends. Entries held in memory are either staged as real files or sent as
 * JSON over the child's standard input, while the third builder reads a folder that is already on
 * disk. A missing program, a timeout, a crash and a non-zero exit code all come back as false.
 */
#include "support/ArchiveMaker.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace norvex::test {
namespace {

// A relative path in args is resolved by the child against workDir, not against the folder of this
// process, so callers should pass an absolute archive path.
bool run(const QString& program, const QStringList& args, const QString& workDir,
         const QByteArray& input = {}) {
    QProcess p;
    p.setWorkingDirectory(workDir);
    // Names are UTF-8 here whatever the test's locale, for the archivers
    // that convert them.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        return false;
    }
    p.write(input);
    // A child that reads its input to the end, as json.load does, would wait until the timeout if
    // the channel stayed open.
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
    // zip adds to an archive that already exists, so entries of an earlier run would survive
    // without this.
    QFile::remove(archivePath);
    // -X: no extra attributes; -D: no implicit folder entries; names in the
    // order given.
    return run(QStringLiteral("zip"), QStringList{"-q", "-X", "-D", archivePath} + names,
               staging.path());
}

bool makeZipWithPython(const QString& archivePath, const ArchiveEntries& entries) {
    QJsonArray list;
    for (const auto& [name, content] : entries) {
        // JSON text cannot hold arbitrary bytes, so content travels as Base64: "Hi" becomes
        // "SGk=". An array of pairs, unlike an object, keeps the order and any duplicate names.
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

bool makeZipWithTool(ZipTool tool, const QString& archivePath, const QString& folder) {
    // Modes other than "seekable" write through a stream without seek or tell, which makes zipfile
    // fall back to streaming. Cutting two characters drops the "./" of the walk, so "./sub/x" is
    // stored as "sub/x". Sorting dirs in place also fixes the order in which os.walk descends. The
    // output is opened before the walk, so archivePath must lie outside folder.
    static const char kPython[] =
        "import io, os, sys, zipfile\n"
        "mode, out = sys.argv[1], sys.argv[2]\n"
        "class Unseekable(io.RawIOBase):\n"
        "    def __init__(self, f): self.f = f\n"
        "    def writable(self): return True\n"
        "    def write(self, b): return self.f.write(b)\n"
        "with open(out, 'wb') as f:\n"
        "    sink = f if mode == 'seekable' else Unseekable(f)\n"
        "    with zipfile.ZipFile(sink, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "        for root, dirs, files in os.walk('.'):\n"
        "            dirs.sort()\n"
        "            for d in dirs: z.write(os.path.join(root, d)[2:])\n"
        "            for name in sorted(files):\n"
        "                path = os.path.join(root, name)[2:]\n"
        "                if mode != 'zip64':\n"
        "                    z.write(path)\n"
        "                    continue\n"
        "                info = zipfile.ZipInfo.from_file(path)\n"
        "                info.compress_type = zipfile.ZIP_DEFLATED\n"
        "                with open(path, 'rb') as src, z.open(info, 'w', force_zip64=True) as dst:\n"
        "                    dst.write(src.read())\n";
    const QString python = QStringLiteral("/usr/bin/python3");
    QFile::remove(archivePath);
    switch (tool) {
    case ZipTool::InfoZipToFile:
        // With bash -c the first argument after the script becomes $0, and quoting it there keeps
        // a path with spaces whole.
        return run(QStringLiteral("bash"), {"-c", "zip -q -r \"$0\" *", archivePath}, folder);
    case ZipTool::InfoZipToPipe:
        // Without pipefail the status would be that of cat, which succeeds even when zip has
        // failed.
        return run(QStringLiteral("bash"), {"-c", "set -o pipefail; zip -q -r - * | cat > \"$0\"", archivePath},
                   folder);
    case ZipTool::Bsdtar:
        return run(QStringLiteral("bash"), {"-c", "bsdtar --format zip -cf \"$0\" *", archivePath}, folder);
    case ZipTool::SevenZip:
        return run(QStringLiteral("bash"), {"-c", "7z a -tzip -bd -bso0 -bsp0 \"$0\" *", archivePath},
                   folder);
    case ZipTool::PythonSeekable:
        return run(python, {"-c", kPython, "seekable", archivePath}, folder);
    case ZipTool::PythonStreamed:
        return run(python, {"-c", kPython, "streamed", archivePath}, folder);
    case ZipTool::PythonStreamedZip64:
        return run(python, {"-c", kPython, "zip64", archivePath}, folder);
    }
    return false;
}

}  // namespace norvex::test
