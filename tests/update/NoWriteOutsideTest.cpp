// Links planted in an installation, each of which once carried a write out of
// it. Whatever the run's outcome, nothing outside the installation changes.

#include "EngineFixture.h"
#include "platform/text/Errors.h"
#include "support/ErrorMatchers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace norvex {
namespace {

const QByteArray kOneArchive = "[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=%1\r\n";

// Every entry under root: path -> kind and content hash.
QStringList treeOf(const QString& root) {
    QStringList tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString line = QDir(root).relativeFilePath(path);
        if (info.isFile()) {
            line += u' ' + QString::fromLatin1(
                               QCryptographicHash::hash(test::readFile(path), QCryptographicHash::Sha256).toHex());
        }
        tree.append(line);
    }
    tree.sort();
    return tree;
}

struct PlantedLink {
    const char* label;
    QString listed;  // the manifest's File1, an archive with a.txt in it
    // Plants links in the installation, pointing into outside.
    std::function<void(const QString& install, const QString& outside)> plant;
    bool completes;  // else the run ends early (or throws) with the old version
    bool served = true;  // whether the server has the archive
};

void PrintTo(const PlantedLink& row, std::ostream* os) {
    *os << row.label;
}

class NoWriteOutsideTest : public test::EngineFixture,
                           public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(NoWriteOutsideTest, NothingOutsideTheInstallationChanges) {
    const PlantedLink& row = GetParam();
    test::TempFolder outside;
    QDir().mkpath(outside.file("deep/er"));
    outside.write("victim.txt", "victim");
    publish(QString::fromUtf8(kOneArchive).arg(row.listed).toUtf8());
    if (row.served) {
        // Where the server finds it: the address as the updater sends it.
        QString served = row.listed;
        served.replace(u'\\', u'/');
        served = QDir::cleanPath(served);
        QDir().mkpath(QFileInfo(release(served)).path());
        ASSERT_TRUE(test::makeZipWithPython(release(served), {{"a.txt", "new a"}}));
    }
    row.plant(install.sysPath(), outside.path());
    const QStringList before = treeOf(outside.path());

    UpdateRun::Outcome outcome = UpdateRun::Outcome::EndedEarly;
    try {
        outcome = run();
    } catch (const Error&) {
        // A refused log write, say: reported by the front end.
    }

    EXPECT_EQ(treeOf(outside.path()), before);
    EXPECT_EQ(outcome == UpdateRun::Outcome::Completed, row.completes) << view.events().join('\n').toStdString();
    EXPECT_EQ(installedVer(), row.completes ? "2.2.0" : "Ver2.1.3");
}

INSTANTIATE_TEST_SUITE_P(
    Links, NoWriteOutsideTest,
    ::testing::Values(
        PlantedLink{"PartFileIsALink", "Patch2.2.0.zip",
                    [](const QString& install, const QString& outside) {
                        test::makeLink(outside + "/victim.txt", install + "Patch2.2.0.zip.part");
                    },
                    false},
        PlantedLink{"TemporaryManifestIsALink", "Patch2.2.0.zip",
                    [](const QString& install, const QString& outside) {
                        // Replaced by a rename, never written through.
                        test::makeLink(outside + "/victim.txt", install + "tempVelmoraCostVersion.ini");
                    },
                    true},
        PlantedLink{"ErrorLogIsALink", "Patch2.2.0.zip",
                    [](const QString& install, const QString& outside) {
                        test::makeLink(outside + "/victim.txt", install + "Error.Log");
                    },
                    false, false},
        PlantedLink{"ListedFolderIsALinkOut", "Bin\\Patch2.2.0.zip",
                    [](const QString& install, const QString& outside) {
                        test::makeLink(outside + "/deep", install + "Bin");
                    },
                    false},
        PlantedLink{"ArchiveFolderIsALinkOut", "Patch2.2.0.zip",
                    [](const QString& install, const QString& outside) {
                        // a.txt goes through Data, which leads out.
                        test::makeLink(outside + "/deep", install + "Data");
                    },
                    true},
        PlantedLink{"DotDotAfterALink", "Lnk\\..\\Patch2.2.0.zip",
                    [](const QString& install, const QString& outside) {
                        // By the system's reading, Lnk\.. is outside/deep;
                        // by the updater's, the installation folder itself.
                        test::makeLink(outside + "/deep/er", install + "Lnk");
                    },
                    true}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(NoWriteOutsideTest, AnArchiveEntryThroughALinkOutIsRefusedBeforeAnythingChanges) {
    test::TempFolder outside;
    publish(QString::fromUtf8(kOneArchive).arg("Patch2.2.0.zip").toUtf8(), "Patch2.2.0.zip",
            {{"Bin/evil.dll", "evil"}, {"a.txt", "new a"}});
    test::makeLink(outside.path(), install.file("Bin"));

    EXPECT_THAT([&] { run(); }, ::testing::Throws<Error>(test::ErrorMessage(test::ContainsText(install.file("Bin")))));

    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    EXPECT_EQ(installedVer(), "Ver2.1.3");
    EXPECT_FALSE(QFile::exists(install.file("a.txt")));
}

}  // namespace
}  // namespace norvex
