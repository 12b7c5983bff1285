// Releases made by the archivers vendors use, each taken through a whole
// update run of the real window (offscreen) against nginx: every archive
// `unzip -t` accepts must install exactly the files it was made from.

#include "update/RunTexts.h"
#include "app/fmUpdateMain.h"

#include "support/TestInstallation.h"
#include "support/ArchiveMaker.h"
#include "support/EventWait.h"
#include "support/NginxServer.h"
#include "support/Release.h"
#include "support/ScriptedUserInterface.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <memory>

namespace norvex {
namespace {

using namespace std::chrono_literals;
using test::ZipTool;

// The label also ends the test's name, so it must be unique and made of letters and digits, as
// GoogleTest requires.
struct ToolRow {
    const char* label;
    ZipTool tool;
    bool marksUtf8Names;  // Info-ZIP 3.0 as Debian builds it does not
};

// GoogleTest finds this through argument-dependent lookup; without it a failing row would be
// printed as raw bytes, pointer included.
void PrintTo(const ToolRow& row, std::ostream* os) {
    *os << row.label;
}

// What a file of the release looks like once installed.
struct Installed {
    QByteArray content;
    bool executable = false;
    bool operator==(const Installed&) const = default;
};

// The files of a release folder, by relative path.
QMap<QString, Installed> filesUnder(const QString& root, const QStringList& skip = {}) {
    // Sorted by path, so the key lists of two folders can be compared whatever order the disk
    // gives the files in.
    QMap<QString, Installed> files;
    // Files alone are listed, hidden ones too; an empty folder missing from the installation would
    // go unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (!skip.contains(relative)) {
            // Of the permissions only the owner's execute bit is kept; the other bits may differ
            // without failing a comparison.
            files.insert(relative, {test::readFile(path),
                                    (QFileInfo(path).permissions() & QFile::ExeOwner) != 0});
        }
    }
    return files;
}

class ToolArchivesTest : public ::testing::TestWithParam<ToolRow> {};

TEST_P(ToolArchivesTest, ReleaseInstallsExactlyTheFilesItWasMadeFrom) {
    const ToolRow& row = GetParam();
    if (QProcess::execute(QStringLiteral("bash"),
                          {QStringLiteral("-c"), QStringLiteral("command -v zip bsdtar 7z >/dev/null")}) != 0) {
        GTEST_SKIP() << "zip, bsdtar or 7z is missing (scripts/deps.sh installs them)";
    }

    // The release's files: text that deflates, random bytes that do not and
    // span several read chunks, an empty file, an executable, nested folders.
    test::TempFolder source;
    // 11 bytes repeated 2000 times, 22,000 bytes in all.
    source.write(QStringLiteral("readme.txt"), QByteArray("Norvex 3.0\n").repeated(2000));
    source.write(QStringLiteral("empty.txt"), {});
    QDir().mkpath(source.file(QStringLiteral("Bin/Plugins")));
    // 716,803 bytes: the extra 3 make the size odd, so it is no multiple of an even block size.
    source.write(QStringLiteral("Bin/core.dll"), test::randomBytes(700 * 1024 + 3, 42));
    source.write(QStringLiteral("Bin/Plugins/quota.dat"), test::randomBytes(4096, 7));
    source.write(QStringLiteral("Bin/start.sh"), "#!/bin/sh\necho started\n");
    // Mode 755; the execute bit set here is what gives the executable half of Installed something
    // to check.
    QFile::setPermissions(source.file(QStringLiteral("Bin/start.sh")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // Without the UTF-8 mark in the archive a reader cannot tell the encoding of a Chinese name,
    // so the rows whose tool does not set it go without this file.
    if (row.marksUtf8Names) {
        QDir().mkpath(source.file(QStringLiteral("定额库")));
        source.write(QStringLiteral("定额库/说明.txt"), "本次升级更新了定额库。\n");
    }
    const QMap<QString, Installed> expected = filesUnder(source.path());

    const test::Release release;
    const QString archive = release.path(QStringLiteral("Release3.0.zip"));
    ASSERT_TRUE(test::makeZipWithTool(row.tool, archive, source.path()));
    // A second reader checks the archive first, so a later failure points at the updater rather
    // than at the tool.
    ASSERT_EQ(QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive}), 0)
        << "unzip refuses the archive the tool made";
    release.publishManifest("Ver=3.0", {"Release3.0.zip"});
    // nginx may serve under another account. The capital X adds the search right to folders
    // without making plain files executable. This has to come after the archive and the manifest
    // are in place.
    QProcess::execute(QStringLiteral("chmod"),
                      {QStringLiteral("-R"), QStringLiteral("a+rX"), release.www().path()});
    test::NginxServer server(release.www().path());
    ASSERT_TRUE(server.running());

    test::TestInstallation install;
    install.writeMainProgram(QStringLiteral("start-product.sh"));
    install.writeVersionFile("Ver=Ver2.0\r\nMainExe=start-product.sh\r\nSoftWareTag=VelmoraCost\r\n"
                             "DownloadHost=" + server.hostAndPort().toUtf8() + "\r\n");
    // What the installation holds before the update, left out of the comparison below. A release
    // file with one of these paths would be skipped there and then count as missing.
    const QStringList before = filesUnder(install.sysPath()).keys();

    test::ScriptedUserInterface ui;
    auto window = std::make_unique<TfrmUpdateMain>(install.updaterExe(), &ui);
    window->show();
    window->btnOk->click();
    ASSERT_TRUE(test::waitUntil([&] { return !window->isRunning(); }, 60s));

    EXPECT_EQ(ui.boxTexts(), QStringList({runtext::kSuccess}));
    EXPECT_EQ(install.installedVer(), QStringLiteral("3.0"));
    const QMap<QString, Installed> installed =
        filesUnder(install.sysPath(), before + QStringList{QStringLiteral("Release3.0.zip"),
                                                           QStringLiteral("tempVelmoraCostVersion.ini"),
                                                           QStringLiteral("started"),
                                                           QStringLiteral("cwd"),
                                                           // held while the window lives
                                                           QStringLiteral(".norvex-update/lock")});
    // Needed beside the loop below: value() gives an empty, non-executable Installed for a path
    // that is not there, which equals the one for empty.txt, so only this comparison notices that
    // file missing.
    EXPECT_EQ(installed.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // Compared as a bool, so that a mismatch prints the path and not hundreds of kilobytes of
        // content.
        EXPECT_TRUE(installed.value(it.key()) == it.value()) << it.key().toStdString();
    }
}

// Each row is a whole update run of its own. Both Info-ZIP rows go without the Chinese names, the
// other five include them.
INSTANTIATE_TEST_SUITE_P(
    Archivers, ToolArchivesTest,
    ::testing::Values(ToolRow{"InfoZipToFile", ZipTool::InfoZipToFile, false},
                      ToolRow{"InfoZipToPipe", ZipTool::InfoZipToPipe, false},
                      ToolRow{"Bsdtar", ZipTool::Bsdtar, true},
                      ToolRow{"SevenZip", ZipTool::SevenZip, true},
                      ToolRow{"PythonSeekable", ZipTool::PythonSeekable, true},
                      ToolRow{"PythonStreamed", ZipTool::PythonStreamed, true},
                      ToolRow{"PythonStreamedZip64", ZipTool::PythonStreamedZip64, true}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace norvex
