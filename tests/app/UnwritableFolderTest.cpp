// An installation folder the person may not write: one box that says so and
// what to do, no request to the server, and where polkit is at hand the
// window starts again with the owner's rights.

#include "app/fmUpdateMain.h"
#include "platform/files/Rights.h"
#include "platform/files/SystemErrorText.h"
#include "update/RunTexts.h"

#include "support/EventWait.h"
#include "support/NginxServer.h"
#include "support/ReadOnlyMount.h"
#include "support/Release.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestInstallation.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <memory>

namespace norvex {
namespace {

using namespace std::chrono_literals;

// For one test: the window runs with more rights than the person's.
struct PretendElevated {
    PretendElevated() { rights::testing::pretendElevated(true); }
    ~PretendElevated() { rights::testing::pretendElevated(false); }
    PretendElevated(const PretendElevated&) = delete;
    PretendElevated& operator=(const PretendElevated&) = delete;
};

class UnwritableFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<test::NginxServer>(release.www().path());
        ASSERT_TRUE(server->running());
        release.publishManifest("Ver=2.2.0", {});
        install.writeMainProgram(QStringLiteral("start-product.sh"));
        install.writeVersionFile("Ver=Ver2.1.3\r\nMainExe=start-product.sh\r\nSoftWareTag=VelmoraCost\r\n"
                                 "DownloadHost=" + server->hostAndPort().toUtf8() + "\r\n");
        savedPath = qgetenv("PATH");
    }

    void TearDown() override { qputenv("PATH", savedPath); }

    // PATH holds one folder alone, with the given pkexec stand-in or, for
    // none, nothing: whether the machine has a pkexec of its own must not
    // matter. The stand-ins use only the shell's built-in commands.
    void pkexecOnPath(const QByteArray& script) {
        if (!script.isEmpty()) {
            bin.write("pkexec", "#!/bin/sh\n" + script);
            QFile::setPermissions(bin.file("pkexec"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(bin.path()));
    }

    test::TestInstallation install;
    test::Release release;
    test::TempFolder bin;
    std::unique_ptr<test::NginxServer> server;
    test::ScriptedUserInterface ui;
    QByteArray savedPath;
};

TEST_F(UnwritableFolderTest, WithoutPolkitOneBoxSaysWhatToDo) {
    pkexecOnPath({});
    const test::ReadOnlyMount readOnly(install.sysPath());
    if (!readOnly.mounted()) {
        GTEST_SKIP() << "needs root to mount the installation read-only";
    }
    TfrmUpdateMain window(install.updaterExe(), &ui);
    window.show();

    window.btnOk->click();

    ASSERT_EQ(ui.boxTexts().size(), 1);
    EXPECT_EQ(ui.boxTexts()[0],
              runtext::format(runtext::kFolderNotWritable,
                              {install.sysPath(), systemErrorText(EROFS)}));
    EXPECT_EQ(ui.boxes()[0].flags, kBoxError);
    EXPECT_TRUE(server->requestedPaths().isEmpty());
    EXPECT_FALSE(window.isRunning());
    EXPECT_TRUE(window.btnOk->isEnabled());
}

// The offer taken: pkexec gets the updater and the folder; once the
// elevated window has ended, this one closes and starts the product as the
// person. Refused in the password box: the window stays and says so.
TEST_F(UnwritableFolderTest, TheOfferRestartsTheWindowThroughPkexec) {
    const QString arguments = bin.file("arguments");
    pkexecOnPath("printf '%s\\n' \"$@\" > '" + QFile::encodeName(arguments) + "'\nexit \"${PKEXEC_EXIT:-0}\"\n");
    // The product notes its start outside the read-only installation.
    test::writeFile(install.file(QStringLiteral("start-product.sh")),
                    "#!/bin/sh\necho started >> '" + QFile::encodeName(bin.file("started")) + "'\n");
    const test::ReadOnlyMount readOnly(install.sysPath());
    if (!readOnly.mounted()) {
        GTEST_SKIP() << "needs root to mount the installation read-only";
    }
    {
        qputenv("PKEXEC_EXIT", "126");
        TfrmUpdateMain window(install.updaterExe(), &ui);
        window.show();
        ui.answerBoxes({kAnswerYes});
        window.btnOk->click();
        ASSERT_TRUE(test::waitUntil([&] { return ui.boxTexts().size() == 2; }, 10s));
        EXPECT_EQ(ui.boxTexts()[1], runtext::format(runtext::kElevationFailed, {QStringLiteral("126")}));
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.btnOk->isEnabled());
        EXPECT_FALSE(QFile::exists(bin.file("started")));
    }
    qunsetenv("PKEXEC_EXIT");
    TfrmUpdateMain window(install.updaterExe(), &ui);
    window.show();
    ui.answerBoxes({kAnswerYes});

    window.btnOk->click();

    ASSERT_GE(ui.boxes().size(), 3U);
    EXPECT_EQ(ui.boxes()[2].flags, kBoxQuestion);
    EXPECT_TRUE(ui.boxes()[2].text.endsWith(runtext::kOfferElevation));
    ASSERT_TRUE(test::waitUntil([&] { return !window.isVisible(); }, 10s)) << ui.boxTexts().join(u'|').toStdString();
    EXPECT_EQ(test::readFile(arguments),
              (install.updaterExe() + "\n--install-dir\n" + install.sysPath() + "\n--elevated\n").toUtf8());
    EXPECT_TRUE(test::waitUntil([&] { return bin.readIfThere("started") == "started\n"; }));
    EXPECT_TRUE(server->requestedPaths().isEmpty());
}

// The elevated window works on its own installation, the one it was given,
// and leaves starting the product to the window that asked for it.
TEST_F(UnwritableFolderTest, TheElevatedWindowUpdatesItsOwnInstallationAndStartsNothing) {
    TfrmUpdateMain window(install.updaterExe(), &ui, nullptr, WindowStart{install.sysPath(), true});
    window.show();
    EXPECT_EQ(window.strSysPath, install.sysPath());

    window.btnOk->click();
    ASSERT_TRUE(test::waitUntil([&] { return !window.isRunning(); }, 60s));

    EXPECT_EQ(install.installedVer(), "2.2.0");
    EXPECT_FALSE(window.isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(install.startCount(), 0);
}

// An elevated window told to work on another folder (anyone can start the
// program with any arguments under the same polkit prompt) refuses: nothing
// read, nothing locked, nothing requested, nothing started.
TEST_F(UnwritableFolderTest, TheElevatedWindowRefusesAnotherFolder) {
    test::TempFolder elsewhere;
    TfrmUpdateMain window(elsewhere.file("Update/norvex-updater"), &ui, nullptr,
                          WindowStart{install.sysPath(), true});
    window.show();

    window.btnOk->click();

    ASSERT_EQ(ui.boxTexts().size(), 1);
    EXPECT_EQ(ui.boxTexts()[0], runtext::format(runtext::kElevatedOtherFolder,
                                                {elsewhere.sysPath(), install.sysPath()}));
    EXPECT_EQ(ui.boxes()[0].flags, kBoxError);
    EXPECT_FALSE(window.isRunning());
    EXPECT_TRUE(server->requestedPaths().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(install.file(QStringLiteral(".norvex-update"))));
    window.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(install.startCount(), 0);
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
}

// A folder that another account can change, seen by a window with more
// rights than the person's (root starting it with --install-dir, or for
// its own folder): one box that says which folder and why; nothing read,
// written or requested, and the product not started when it closes. Nor is
// elevation offered for a folder that is not the window's own.
TEST_F(UnwritableFolderTest, AWindowWithMoreRightsRefusesAFolderAnotherAccountCanChange) {
    ASSERT_TRUE(QFile::setPermissions(install.sysPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                             QFile::WriteOther | QFile::ReadOther |
                                                             QFile::ExeOther));
    const PretendElevated elevated;
    TfrmUpdateMain window(install.updaterExe(), &ui);
    window.show();

    window.btnOk->click();

    ASSERT_EQ(ui.boxTexts().size(), 1);
    EXPECT_EQ(ui.boxTexts()[0],
              runtext::format(runtext::kElevatedFolderOpen,
                              {install.sysPath().chopped(1), runtext::kOpenToEveryone}));
    EXPECT_TRUE(server->requestedPaths().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(install.file(QStringLiteral(".norvex-update"))));
    window.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(install.startCount(), 0);
}

TEST_F(UnwritableFolderTest, ElevationIsOfferedForTheWindowsOwnInstallationOnly) {
    pkexecOnPath("exit 0\n");
    const test::ReadOnlyMount readOnly(install.sysPath());
    if (!readOnly.mounted()) {
        GTEST_SKIP() << "needs root to mount the installation read-only";
    }
    test::TempFolder elsewhere;
    TfrmUpdateMain window(elsewhere.file("Update/norvex-updater"), &ui, nullptr,
                          WindowStart{install.sysPath(), false});
    window.show();

    window.btnOk->click();

    ASSERT_EQ(ui.boxes().size(), 1U);
    EXPECT_EQ(ui.boxes()[0].flags, kBoxError);
    EXPECT_FALSE(ui.boxes()[0].text.contains(runtext::kOfferElevation));
}

}  // namespace
}  // namespace norvex
