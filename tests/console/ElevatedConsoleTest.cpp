// The console run with more rights than the person's (as root) against
// nginx: it works only on installations no other account can change, makes
// its files with its own modes whatever the umask, keeps its work folder and
// lock to itself, and starts nothing. Each case needs root, to hand folders
// to another account ("nobody") and to run the console as that account.

#include "console/ConsoleTexts.h"
#include "support/EventWait.h"
#include "support/NginxServer.h"
#include "support/Release.h"
#include "support/TestSupport.h"
#include "update/RunTexts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

namespace norvex {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNobodyGroup = 65534;

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

enum class As { Root, Nobody };

unsigned modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Hands a whole tree to nobody (links as links).
void giveTreeAway(const QString& folder) {
    ASSERT_EQ(::lchown(QFile::encodeName(folder).constData(), kNobody, kNobodyGroup), 0);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kNobody, kNobodyGroup), 0);
    }
}

class ElevatedConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: to run the console with more rights than another account";
        }
        // nobody must reach the box and the program.
        ASSERT_TRUE(QFile::setPermissions(box.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                          QFile::ReadOther | QFile::ExeOther));
        server = std::make_unique<test::NginxServer>(release.www().path());
        ASSERT_TRUE(server->running());
        release.publishManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
        ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.2.0.zip"), {{"Plugins/a.txt", "new"}}));
    }

public:
    // An installation at Ver2.1.3 in box/<relative>.
    QString makeInstallation(const QString& relative) const {
        const QString folder = box.file(relative);
        QDir().mkpath(folder);
        test::writeFile(folder + QStringLiteral("/VelmoraCostVersion.ini"),
                        "[VerInfo]\r\nVer=Ver2.1.3\r\nMainExe=start.sh\r\nSoftWareTag=VelmoraCost\r\n"
                        "DownloadHost=" + server->hostAndPort().toUtf8() + "\r\n");
        // It notes that it started, and which signals it was started with
        // ignored (the mask of /proc's SigIgn line).
        test::writeFile(folder + QStringLiteral("/start.sh"),
                        "#!/bin/sh\nhere=$(dirname \"$0\")\n"
                        "while read -r name mask; do\n"
                        "  if [ \"$name\" = SigIgn: ]; then echo \"$mask\" > \"$here/ignored\"; fi\n"
                        "done < /proc/$$/status\n"
                        "echo started >> \"$here/started\"\n");
        QFile::setPermissions(folder + QStringLiteral("/start.sh"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                  QFile::ExeOther);
        return folder + u'/';
    }

protected:
    std::unique_ptr<QProcess> start(const QString& folder, const QStringList& arguments, As as,
                                    std::optional<mode_t> umask = {}) {
        auto p = std::make_unique<QProcess>();
        // Whoever runs the tests (through sudo, say) is not who runs the console here.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("SUDO_UID"));
        environment.remove(QStringLiteral("PKEXEC_UID"));
        p->setProcessEnvironment(environment);
        p->setChildProcessModifier([as, umask] {
            if (umask) {
                ::umask(*umask);
            }
            if (as == As::Nobody &&
                (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGroup) != 0 || ::setuid(kNobody) != 0)) {
                ::_exit(99);
            }
        });
        p->start(binary, QStringList{"--install-dir", folder} + arguments);
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    Result run(const QString& folder, const QStringList& arguments, As as, std::optional<mode_t> umask = {}) {
        const std::unique_ptr<QProcess> p = start(folder, arguments, as, umask);
        p->closeWriteChannel();
        EXPECT_TRUE(p->waitForFinished(60000));
        return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1,
                QString::fromUtf8(p->readAllStandardOutput()), QString::fromUtf8(p->readAllStandardError())};
    }

    static QString version(const QString& folder) {
        const QByteArray text = test::readFile(folder + QStringLiteral("VelmoraCostVersion.ini"));
        const qsizetype at = text.indexOf("Ver=");
        return at < 0 ? QString() : QString::fromUtf8(text.mid(at + 4, text.indexOf('\r', at) - at - 4));
    }

    test::TempFolder box;
    test::Release release;
    std::unique_ptr<test::NginxServer> server;
    QString binary = QStringLiteral(NORVEX_UPDATE_BINARY);
};

// A folder tree in the box, and the installation path to give the console
// (which may pass through a link), its folder to hand to nobody, and the
// folder the refusal must name (relative to the box; empty: updated as root).
struct Tree {
    const char* label;
    std::function<QString(ElevatedConsoleTest& test, const QString& box)> make;
    const char* named;
};

void PrintTo(const Tree& row, std::ostream* os) {
    *os << row.label;
}

class InstallationRightsTest : public ElevatedConsoleTest, public ::testing::WithParamInterface<Tree> {};

TEST_P(InstallationRightsTest, RootWorksOnlyWhereNoOtherAccountCanChangeAnything) {
    const QString given = GetParam().make(*this, box.path());
    const QString real = QFileInfo(given).canonicalFilePath() + u'/';
    const QString named = QString::fromUtf8(GetParam().named);

    const Result asRoot = run(given, {"--yes", "--json"}, As::Root);

    if (named.isEmpty()) {
        EXPECT_EQ(asRoot.exitCode, 0) << asRoot.err.toStdString();
        EXPECT_EQ(version(real), "2.2.0");
        return;
    }
    EXPECT_EQ(asRoot.exitCode, 1);
    EXPECT_TRUE(asRoot.err.contains(box.file(named) + u' ')) << asRoot.err.toStdString();
    EXPECT_TRUE(asRoot.err.contains(QStringLiteral("请由安装文件夹的所有者运行升级程序"))) << asRoot.err.toStdString();
    EXPECT_TRUE(asRoot.out.contains(QStringLiteral("\"kind\":\"permission\""))) << asRoot.out.toStdString();
    // Nothing read from the server, nothing written there, not even a log.
    EXPECT_TRUE(server->requestedPaths().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(real + QStringLiteral(".norvex-update")));
    EXPECT_FALSE(QFileInfo::exists(real + QStringLiteral("Error.Log")));
    EXPECT_EQ(version(real), "Ver2.1.3");

    // The folder's owner updates it with their own rights.
    giveTreeAway(real);
    const Result asOwner = run(given, {"--yes"}, As::Nobody);
    EXPECT_EQ(asOwner.exitCode, 0) << asOwner.err.toStdString();
    EXPECT_EQ(version(real), "2.2.0");
    EXPECT_EQ(test::readFile(real + QStringLiteral("Plugins/a.txt")), "new");
}

void setMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InstallationRightsTest,
    ::testing::Values(
        Tree{"RootsAlone", [](ElevatedConsoleTest& t, const QString&) { return t.makeInstallation("inst"); }, ""},
        Tree{"GroupWritable",
             [](ElevatedConsoleTest& t, const QString& box) {
                 const QString folder = t.makeInstallation("inst");
                 setMode(box + "/inst", 0775);
                 return folder;
             },
             "inst"},
        Tree{"WorldWritable",
             [](ElevatedConsoleTest& t, const QString& box) {
                 const QString folder = t.makeInstallation("inst");
                 setMode(box + "/inst", 0777);
                 return folder;
             },
             "inst"},
        Tree{"OwnedByAnotherAccount",
             [](ElevatedConsoleTest& t, const QString& box) {
                 const QString folder = t.makeInstallation("inst");
                 EXPECT_EQ(::chown(QFile::encodeName(box + "/inst").constData(), kNobody, kNobodyGroup), 0);
                 return folder;
             },
             "inst"},
        Tree{"ParentWritableByAnotherAccount",
             [](ElevatedConsoleTest& t, const QString& box) {
                 const QString folder = t.makeInstallation("shared/inst");
                 EXPECT_EQ(::chown(QFile::encodeName(box + "/shared").constData(), kNobody, kNobodyGroup), 0);
                 return folder;
             },
             "shared"},
        Tree{"LinkInThePath",
             [](ElevatedConsoleTest& t, const QString& box) {
                 t.makeInstallation("real/inst");
                 test::makeLink(box + "/real", box + "/lnk");
                 return box + "/lnk/inst/";
             },
             "lnk"}),
    [](const auto& row) { return std::string(row.param.label); });

// pkexec and sudo keep the caller's umask. Started under umask 000, the
// update still makes nothing that the group or others may write, and its
// work folder is its own while it works: another account can plant nothing
// in the staging.
// Monitoring without root: another account checks an installation root
// owns. The check answers as usual, from a manifest fetched into a folder of
// its own, and leaves the installation byte for byte as it was (no lock, no
// work folder, no temporary manifest, no error log, even when it fails); an
// update by that account is still refused.
TEST_F(ElevatedConsoleTest, AnAccountThatMayNotWriteTheInstallationChecksWithoutWritingIt) {
    const QString folder = makeInstallation("inst");
    const auto everything = [&] {
        QMap<QString, QByteArray> files;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path, QFileInfo(path).isFile() ? test::readFile(path) : QByteArray("folder"));
        }
        return files;
    };
    const QMap<QString, QByteArray> before = everything();

    const Result newer = run(folder, {"--check", "--json"}, As::Nobody);
    EXPECT_EQ(newer.exitCode, 10) << newer.err.toStdString();
    EXPECT_TRUE(newer.out.contains(QStringLiteral("\"event\":\"done\""))) << newer.out.toStdString();

    // A failed check says why on its streams alone.
    QFile::remove(release.path(QStringLiteral("VelmoraCostVersion.ini")));
    const Result failed = run(folder, {"--check", "--json"}, As::Nobody);
    EXPECT_EQ(failed.exitCode, 1) << failed.err.toStdString();
    EXPECT_TRUE(failed.out.contains(QStringLiteral("\"kind\":\"network\""))) << failed.out.toStdString();

    const Result update = run(folder, {"--yes", "--json"}, As::Nobody);
    EXPECT_EQ(update.exitCode, 1);
    EXPECT_TRUE(update.out.contains(QStringLiteral("\"kind\":\"permission\""))) << update.out.toStdString();

    EXPECT_EQ(everything(), before);
}

TEST_F(ElevatedConsoleTest, UnderUmask000NothingItMakesIsWritableByOthers) {
    const QString install = makeInstallation("inst");
    // An archive as a Unix tool made it from files that everyone may write.
    const QString source = box.file("source");
    test::writeFile(source + "/Plugins/data.txt", "data");
    test::writeFile(source + "/Plugins/tool.sh", "#!/bin/sh\n");
    test::writeFile(source + "/Update/norvex-update", "new updater");
    setMode(source + "/Plugins", 0777);
    setMode(source + "/Plugins/data.txt", 0666);
    setMode(source + "/Plugins/tool.sh", 0777);
    setMode(source + "/Update/norvex-update", 0777);
    ASSERT_TRUE(test::makeZipWithTool(test::ZipTool::InfoZipToFile, release.path("Patch2.2.0.zip"), source));
    // Slowed, so that the work folder can be looked at mid-run.
    server = std::make_unique<test::NginxServer>(release.www().path(), 400 * 1024);
    ASSERT_TRUE(server->running());
    test::writeFile(install + "VelmoraCostVersion.ini",
                    "[VerInfo]\r\nVer=Ver2.1.3\r\nMainExe=start.sh\r\nSoftWareTag=VelmoraCost\r\n"
                    "DownloadHost=" + server->hostAndPort().toUtf8() + "\r\n");
    // A first archive that takes a few seconds to arrive.
    release.publishManifest("Ver=2.2.0", {"Patch2.1.4.zip", "Patch2.2.0.zip"});
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.1.4.zip"),
                                       {{"big.bin", test::randomBytes(1200 * 1024, 3)}}));

    const std::unique_ptr<QProcess> p = start(install, {"--yes"}, As::Root, 0);
    const QString work = install + QStringLiteral(".norvex-update");
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(work + QStringLiteral("/stage")); }, std::chrono::seconds(20)));
    EXPECT_EQ(modeOf(work), 0700U);
    EXPECT_EQ(modeOf(work + QStringLiteral("/lock")), 0600U);
    // Another account's attempts to plant a program of its own in the
    // staging, and to hold the lock so that no later update can run.
    const bool planted = test::runUnprivileged([&] {
        return QDir().mkpath(work + QStringLiteral("/stage/Update")) &&
               QFile(work + QStringLiteral("/stage/Update/norvex-update")).open(QIODevice::WriteOnly);
    });
    EXPECT_FALSE(planted);
    const bool opened = test::runUnprivileged(
        [&] { return QFile(work + QStringLiteral("/lock")).open(QIODevice::ReadOnly); });
    EXPECT_FALSE(opened);
    ASSERT_TRUE(p->waitForFinished(60000));
    ASSERT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();

    EXPECT_EQ(version(install), "2.2.0");
    EXPECT_EQ(test::readFile(install + "Update/norvex-update"), "new updater");
    EXPECT_EQ(modeOf(install + "Plugins"), 0755U);
    EXPECT_EQ(modeOf(install + "Plugins/data.txt"), 0644U);
    EXPECT_EQ(modeOf(install + "Plugins/tool.sh"), 0755U);
    EXPECT_EQ(modeOf(install + "Update/norvex-update"), 0755U);
    EXPECT_EQ(modeOf(install + "big.bin") & 0022U, 0U);
}

// A lock left by a killed updater of an older kind (0644) and held by
// another account, which opened it while it could: the next run makes a
// lock of its own instead of waiting for that one for ever.
TEST_F(ElevatedConsoleTest, AStaleLockHeldByAnotherAccountStopsNothing) {
    const QString install = makeInstallation("inst");
    const QString work = install + QStringLiteral(".norvex-update");
    QDir().mkpath(work);
    setMode(work, 0755);
    test::writeFile(work + QStringLiteral("/lock"), "");
    setMode(work + QStringLiteral("/lock"), 0644);
    int fromHolder[2];
    ASSERT_EQ(::pipe(fromHolder), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(fromHolder[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGroup) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(3);
        }
        const int fd = ::open(QFile::encodeName(work + QStringLiteral("/lock")).constData(), O_RDONLY);
        const char held = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
        (void)!::write(fromHolder[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(fromHolder[1]);
    char held = 0;
    ASSERT_EQ(::read(fromHolder[0], &held, 1), 1);
    ::close(fromHolder[0]);
    EXPECT_EQ(held, 'y');

    const Result result = run(install, {"--yes"}, As::Root);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(version(install), "2.2.0");
}

// As root nothing is started, whatever the options; the product's owner
// starts it with --launch.
TEST_F(ElevatedConsoleTest, RootStartsNothingTheOwnerStartsTheProduct) {
    const QString install = makeInstallation("inst");

    const Result asRoot = run(install, {"--yes", "--launch"}, As::Root);
    EXPECT_EQ(asRoot.exitCode, 0) << asRoot.err.toStdString();
    EXPECT_TRUE((asRoot.out + asRoot.err).contains(console::kConsoleNoLaunchElevated)) << asRoot.out.toStdString();
    test::handleEventsFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(QFileInfo::exists(install + "started"));

    giveTreeAway(install);
    const Result asOwner = run(install, {"--yes", "--launch"}, As::Nobody);
    EXPECT_EQ(asOwner.exitCode, 0) << asOwner.err.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return test::readFileIfThere(install + "started") == "started\n"; }));
    // The console ignores SIGPIPE for itself; the product must not inherit that.
    const QByteArray ignored = test::readFile(install + "ignored").trimmed();
    EXPECT_EQ(ignored.toULongLong(nullptr, 16) & (1ULL << (SIGPIPE - 1)), 0ULL) << ignored.toStdString();
}

}  // namespace
}  // namespace norvex
