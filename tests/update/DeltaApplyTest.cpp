// A delta archive staged over an installation: each patched file made from
// the right base, and every way a delta can fail to fit found before it
// changes what the full archive would have staged.

#include "platform/crypto/Crypto.h"
#include "platform/delta/DeltaIndex.h"
#include "platform/delta/Patch.h"
#include "platform/text/Errors.h"
#include "support/DeltaMaker.h"
#include "support/TestSupport.h"
#include "update/Apply.h"
#include "update/RunTexts.h"

#include "support/ZipBuilder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace norvex {
namespace {

using delta::PatchedEntry;

// Both the file SetUp fills with version 1.0 and the name handed to commit, so the two must stay
// the same for a test to describe one installation.
const QString kVersionFile = QStringLiteral("VelmoraCostVersion.ini");

// A program as a compiler leaves it, and the next build of it: the same
// code with a few stretches changed and its addresses shifted.
QByteArray oldProgram() {
    // 307,200 bytes from a fixed seed. The tests call this again wherever they need the base
    // instead of keeping a copy, so the seed must give the same bytes on each call.
    return test::randomBytes(300 * 1024, 11);
}
QByteArray newProgram() {
    QByteArray next = oldProgram();
    // 64 bytes give way to 80, so the program grows by 16 to 307,216 bytes and what stood at
    // offset 1064 now stands at 1080.
    next.replace(1000, 64, test::randomBytes(80, 12));
    // Starts well past the replaced stretch and adds 16, the distance the code moved, to one byte
    // in every 997. That makes 305 scattered changes, the last at offset 307,184; the cast lets a
    // sum too large for a char wrap.
    for (qsizetype at = 4096; at + 4 < next.size(); at += 997) {
        next[at] = static_cast<char>(next[at] + 16);
    }
    return next;
}

using Patched = test::PatchedSpec;
using test::deltaArchive;

// Each test gets a fresh installation at version 1.0 with one binary and one text file, which it
// may damage freely. A test writes its archives to downloads, stages them through Apply, then
// looks at staged() before the end of the run or at the installed files after commit.
class DeltaApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(install.file(QStringLiteral("Bin")));
        install.write(QStringLiteral("Bin/core.dll"), oldProgram());
        install.write(QStringLiteral("a.txt"), "old a");
        install.write(kVersionFile, "[VerInfo]\r\nVer=Ver1.0\r\n");
    }

    // Archives go to their own folder, apart from the installation, and the path comes back in the
    // form stageDelta and stageArchive take.
    QString write(const QString& name, const QByteArray& bytes) const {
        downloads.write(name, bytes);
        return downloads.file(name);
    }

    // Everything the staging folder holds, by path.
    QStringList staged() const {
        QStringList found;
        const QString stage = install.file(Apply::kWorkFolder + QStringLiteral("/stage"));
        // Hidden entries and folders count too, so a stray file or an empty folder left by a
        // refused delta shows up. A stage folder that does not exist yields an empty list, not an
        // error.
        QDirIterator it(stage, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            found.append(QDir(stage).relativeFilePath(it.next()));
        }
        // QDirIterator promises no order; sorting makes the list comparable.
        found.sort();
        return found;
    }

    test::TempFolder install;
    test::TempFolder downloads;
};

TEST_F(DeltaApplyTest, PatchesAndWholeEntriesGiveTheReleasesFiles) {
    // Covers the three kinds of entry at once: a patched file, whole files both new and replacing,
    // and a folder. The attributes hold the Unix mode in their upper 16 bits, here a regular file
    // with rwxr-xr-x.
    const QString delta = write(QStringLiteral("Patch2.delta.zip"),
                                deltaArchive({{.name = QStringLiteral("Bin/core.dll"),
                                               .base = oldProgram(),
                                               .result = newProgram(),
                                               .externalAttributes = 0100755u << 16}},
                                             {{QStringLiteral("Docs/"), {}},
                                              {QStringLiteral("Docs/readme.txt"), "readme"},
                                              {QStringLiteral("a.txt"), "new a"}}));
    Apply apply(install.sysPath());
    apply.begin();
    ASSERT_EQ(apply.stageDelta(delta), std::nullopt);
    // The index guides the staging and is no file of the release, so it must reach neither the
    // stage nor, after commit, the installation.
    EXPECT_FALSE(staged().contains(delta::kIndexEntry));
    apply.commit(kVersionFile, QStringLiteral("2.0"));

    EXPECT_EQ(install.read(QStringLiteral("Bin/core.dll")), newProgram());
    EXPECT_EQ(install.read(QStringLiteral("a.txt")), "new a");
    EXPECT_EQ(install.read(QStringLiteral("Docs/readme.txt")), "readme");
    EXPECT_FALSE(QFile::exists(install.file(delta::kIndexEntry)));
    EXPECT_FALSE(QFile::exists(install.file(Apply::kWorkFolder)));
    // A patched file carries its entry's time and permissions, as an
    // extracted one does (2021-03-14 09:26:52, the tests' time zone UTC).
    const QFileInfo core(install.file(QStringLiteral("Bin/core.dll")));
    // The DOS time of a ZIP entry names no time zone, so this number holds only while the tests
    // run in UTC.
    EXPECT_EQ(core.lastModified().toSecsSinceEpoch(), 1615714012);
#ifndef _WIN32
    // The owner's execute bit from mode 0755 above; Windows keeps no such bit.
    EXPECT_TRUE(core.permissions() & QFileDevice::ExeOwner);
#endif
}

// The second archive of a run patches what the first one staged, not the
// installed file it replaces.
TEST_F(DeltaApplyTest, ABaseAnEarlierArchiveStagedIsTheOneThatIsPatched) {
    const QByteArray third = newProgram() + "and a little more";
    const QString first = write(QStringLiteral("Patch2.delta.zip"),
                                deltaArchive({{.name = QStringLiteral("Bin/core.dll"),
                                               .base = oldProgram(),
                                               .result = newProgram()}},
                                             {}));
    // Its base is newProgram(), which at this point exists only in the stage: the installed file
    // is still oldProgram(). Were the installed file taken as the base, stageDelta would answer
    // with a reason and the second assertion would fail. Naming zstd here also sets this link's
    // method explicitly.
    const QString second = write(QStringLiteral("Patch3.delta.zip"),
                                 deltaArchive({{.name = QStringLiteral("Bin/core.dll"),
                                                .base = newProgram(),
                                                .result = third,
                                                .method = QStringLiteral("zstd")}},
                                              {}));
    Apply apply(install.sysPath());
    apply.begin();
    ASSERT_EQ(apply.stageDelta(first), std::nullopt);
    ASSERT_EQ(apply.stageDelta(second), std::nullopt);
    apply.commit(kVersionFile, QStringLiteral("3.0"));
    EXPECT_EQ(install.read(QStringLiteral("Bin/core.dll")), third);
}

// What makes a delta no fit for this installation: the answer is the full
// archive, and nothing of the delta is staged.
struct MisfitRow {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits or underscores.
    const char* name;
    // Runs after SetUp and before Apply is made; left empty where the installation stays as it is.
    std::function<void(const test::TempFolder& install)> change;  // of the installation
    Patched patched;
    // Works on the bytes of the whole index, whereas the spoilIndex inside patched changes just
    // that file's entry.
    std::function<void(QByteArray&)> spoilIndex;
    QString reason;  // a part of what stageDelta answers
};

// Found by GoogleTest through the argument's namespace; without it a failure would print the row
// as raw bytes.
void PrintTo(const MisfitRow& row, std::ostream* os) {
    *os << row.name;
}

Patched corePatch() {
    return {.name = QStringLiteral("Bin/core.dll"), .base = oldProgram(), .result = newProgram()};
}

// Changes a fresh corePatch(), so a row differs from a fitting delta in just the one point it
// names.
Patched with(std::function<void(Patched&)> change) {
    Patched patched = corePatch();
    change(patched);
    return patched;
}

class MisfitDeltaTest : public DeltaApplyTest, public ::testing::WithParamInterface<MisfitRow> {};

TEST_P(MisfitDeltaTest, AsksForTheFullArchiveBeforeWritingAnything) {
    const MisfitRow& row = GetParam();
    if (row.change) {
        row.change(install);
    }
    // The readme fits any installation. It is there so that a delta which staged its whole entries
    // before checking its patches would be caught by the empty-stage check below.
    const QString delta =
        write(QStringLiteral("Patch2.delta.zip"),
              deltaArchive({row.patched}, {{QStringLiteral("Docs/readme.txt"), "readme"}}, row.spoilIndex));
    Apply apply(install.sysPath());
    apply.begin();
    const std::optional<QString> why = apply.stageDelta(delta);
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->contains(row.reason)) << why->toStdString();
    EXPECT_EQ(staged(), QStringList());
    apply.discard();
}

const QString kCore = QStringLiteral("Bin/core.dll");

// GoogleTest evaluates the rows when it is initialised, after static objects exist, so they may
// use kCore and the run texts. The deflated row sets ZIP method 8, which is deflate. The
// later-format row depends on the exact spelling "format": 1 in the index; if that text changed,
// the replacement would do nothing and the row would fail.
INSTANTIATE_TEST_SUITE_P(
    Deltas, MisfitDeltaTest,
    ::testing::Values(
        MisfitRow{"ABaseTheCustomerChanged",
                  [](const test::TempFolder& i) {
                      // The length stays the same, so only the contents can give this base away;
                      // the next row changes the length instead. Both, and a missing base, get the
                      // same answer.
                      QByteArray changed = oldProgram();
                      changed[5] = 'x';
                      i.write(kCore, changed);
                  },
                  corePatch(), {}, runtext::format(runtext::kDeltaBaseDiffers, {kCore})},
        MisfitRow{"ABaseOfAnotherLength",
                  [](const test::TempFolder& i) { i.write(kCore, oldProgram() + "x"); }, corePatch(), {},
                  runtext::format(runtext::kDeltaBaseDiffers, {kCore})},
        MisfitRow{"NoBase", [](const test::TempFolder& i) { QFile::remove(i.file(kCore)); }, corePatch(), {},
                  runtext::format(runtext::kDeltaBaseDiffers, {kCore})},
        MisfitRow{"AMethodOfALaterRelease", {},
                  with([](Patched& p) { p.spoilIndex = [](PatchedEntry& e) { e.method = "zstd-2030"; }; }), {},
                  QStringLiteral("zstd-2030")},
        MisfitRow{"APatchThatIsDeflated", {}, with([](Patched& p) { p.zipMethod = 8; }), {},
                  runtext::format(runtext::kDeltaEntryMissing, {kCore})},
        MisfitRow{"NoIndex", {}, corePatch(), [](QByteArray& index) { index = QByteArray(); },
                  runtext::kDeltaWithoutIndex},
        MisfitRow{"AnIndexOfALaterFormat", {}, corePatch(),
                  [](QByteArray& index) { index.replace("\"format\": 1", "\"format\": 2"); },
                  QStringLiteral("格式")},
        MisfitRow{"AnIndexNamingNoEntry", {},
                  with([](Patched& p) { p.spoilIndex = [](PatchedEntry& e) { e.name = "Bin/other.dll"; }; }), {},
                  runtext::format(runtext::kDeltaEntryMissing, {QStringLiteral("Bin/other.dll")})}),
    [](const auto& row) { return std::string(row.param.name); });

// Known only once the patch has run: what it gave is not the release's
// file. The full archive staged after it leaves the release's files.
struct SpoiltPatchRow {
    const char* name;
    Patched patched;
};

void PrintTo(const SpoiltPatchRow& row, std::ostream* os) {
    *os << row.name;
}

class SpoiltPatchTest : public DeltaApplyTest, public ::testing::WithParamInterface<SpoiltPatchRow> {};

// The failed delta is followed by the full archive on the same Apply, with no discard or second
// begin between them. The full archive holds both files the delta carried, so anything the delta
// had staged is replaced before commit.
TEST_P(SpoiltPatchTest, IsMendedByTheFullArchive) {
    const QString delta = write(QStringLiteral("Patch2.delta.zip"),
                                deltaArchive({GetParam().patched}, {{QStringLiteral("a.txt"), "new a"}}));
    const QString full = write(QStringLiteral("Patch2.zip"),
                               test::buildZip({{.name = "Bin/core.dll", .data = newProgram()},
                                               {.name = "a.txt", .data = "new a"}}));
    Apply apply(install.sysPath());
    apply.begin();
    const std::optional<QString> why = apply.stageDelta(delta);
    ASSERT_TRUE(why);
    // The reason must name the file whose patch failed.
    EXPECT_TRUE(why->contains(kCore)) << why->toStdString();
    apply.stageArchive(full);
    apply.commit(kVersionFile, QStringLiteral("2.0"));
    EXPECT_EQ(install.read(kCore), newProgram());
    EXPECT_EQ(install.read(QStringLiteral("a.txt")), "new a");
}

INSTANTIATE_TEST_SUITE_P(
    Deltas, SpoiltPatchTest,
    ::testing::Values(
        SpoiltPatchRow{"AResultThatIsNotTheReleasesFile",
                       with([](Patched& p) {
                           // The patch itself is sound and yields newProgram(), but the index now
                           // expects the hash of other bytes, so only the check of the result can
                           // fail.
                           p.spoilIndex = [](PatchedEntry& e) { e.result.sha256 = crypto::sha256("other"); };
                       })},
        SpoiltPatchRow{"APatchDamagedInTheMiddle",
                       with([](Patched& p) { p.spoilPatch = [](QByteArray& d) { d[d.size() / 2] ^= 0x55; }; })},
        SpoiltPatchRow{"APatchCutShort", with([](Patched& p) { p.spoilPatch = [](QByteArray& d) { d.chop(9); }; })}),
    [](const auto& row) { return std::string(row.param.name); });

// Where the installation refuses a file, the delta fails as the full
// archive would, with the reader's own words: no full archive would help.
TEST_F(DeltaApplyTest, AFolderWhereAPatchedFileMustGoFailsTheRun) {
    // The file has to go first, since mkpath cannot make a folder where a file of that name
    // stands.
    QFile::remove(install.file(kCore));
    QDir().mkpath(install.file(kCore));
    const QString delta = write(QStringLiteral("Patch2.delta.zip"), deltaArchive({corePatch()}, {}));
    Apply apply(install.sysPath());
    apply.begin();
    // An exception, not a returned reason: a reason asks the caller for the full archive, which
    // would meet the same folder. Compare the NoBase row, where a base that is simply absent does
    // give a reason.
    EXPECT_THROW(apply.stageDelta(delta), Error);
    apply.discard();
}

}  // namespace
}  // namespace norvex
