// Splitting ftp addresses.
#include "support/ScriptedUserInterface.h"
#include "transfer/FtpParams.h"

#include <gtest/gtest.h>

#include <ostream>

namespace norvex {
namespace {

struct ParamsCase {
    const char* name;
    const char* url;
    const char* user;
    const char* password;
    const char* host;
    const char* port;
    const char* dir;
    bool asksForPassword = false;
};

// Its name in the test list and in failure messages.
void PrintTo(const ParamsCase& row, std::ostream* os) {
    *os << row.name;
}

class GetFTPParamsTest : public ::testing::TestWithParam<ParamsCase> {};

TEST_P(GetFTPParamsTest, SplitsTheAddressAsWritten) {
    const ParamsCase& c = GetParam();
    test::ScriptedUserInterface ui;
    ui.answerInputs({QStringLiteral("typed")});

    const FtpAddress address = GetFTPParams(QString::fromUtf8(c.url), ui);

    EXPECT_EQ(address.user, QString::fromUtf8(c.user));
    EXPECT_EQ(address.password, QString::fromUtf8(c.password));
    EXPECT_EQ(address.host, QString::fromUtf8(c.host));
    EXPECT_EQ(address.port, QString::fromUtf8(c.port));
    EXPECT_EQ(address.dir, QString::fromUtf8(c.dir));
    EXPECT_EQ(address.file, GetURLFileName(QString::fromUtf8(c.url)));
    const auto inputs = ui.inputs();
    ASSERT_EQ(inputs.size(), c.asksForPassword ? 1u : 0u);
    if (c.asksForPassword) {
        EXPECT_EQ(inputs[0].caption, QStringLiteral("输入框"));
        EXPECT_EQ(inputs[0].prompt, QStringLiteral("请输入登陆ftp密码"));
        EXPECT_EQ(inputs[0].defaultText, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, GetFTPParamsTest,
    ::testing::Values(
        ParamsCase{"Anonymous", "ftp://srv/f.zip", "anonymous", "guest@norvex", "srv", "21", "/"},
        ParamsCase{"CapitalSchemeAndFolders", "FTP://srv/a/b/f.zip", "anonymous", "guest@norvex",
                   "srv", "21", "/a/b"},
        ParamsCase{"UserAndPassword", "ftp://Bob:Secret@srv/f.zip", "Bob", "Secret", "srv", "21",
                   "/"},
        ParamsCase{"SecondColonStaysInThePassword", "ftp://u:p:q@srv/f.zip", "u", "p:q", "srv",
                   "21", "/"},
        ParamsCase{"UserWithoutPasswordAsks", "ftp://u@srv/f.zip", "u", "typed", "srv", "21", "/",
                   true},
        ParamsCase{"EmptyPassword", "ftp://u:@srv/f.zip", "u", "", "srv", "21", "/"},
        ParamsCase{"Port", "ftp://srv:2121/a/f.zip", "anonymous", "guest@norvex", "srv", "2121",
                   "/a"},
        ParamsCase{"PortNotANumber", "ftp://srv:x/f.zip", "anonymous", "guest@norvex", "srv", "x",
                   "/"},
        ParamsCase{"EmptyPort", "ftp://srv:/f.zip", "anonymous", "guest@norvex", "srv", "", "/"},
        ParamsCase{"NoSlash", "ftp://srv", "anonymous", "guest@norvex", "", "21", "/"},
        ParamsCase{"PortWithoutSlash", "ftp://srv:21", "anonymous", "guest@norvex", "srv", "",
                   "/"},
        ParamsCase{"FtpsKeepsItsScheme", "ftps://srv/f.zip", "anonymous", "guest@norvex", "ftps",
                   "", "//srv"},
        ParamsCase{"DoubledSlash", "ftp://srv/a//f.zip", "anonymous", "guest@norvex", "srv", "21",
                   "/a/"},
        ParamsCase{"EndsWithSlash", "ftp://srv/a/b/", "anonymous", "guest@norvex", "srv", "21",
                   "/a/b"},
        ParamsCase{"ColonAfterTheSlash", "ftp://srv/a:b/f.zip", "anonymous", "guest@norvex",
                   "srv/a", "", "/a:b"},
        ParamsCase{"NoScheme", "srv/d/f.zip", "anonymous", "guest@norvex", "srv", "21", "/d"},
        ParamsCase{"SchemeFurtherOnCutsTheFirstSix", "x ftp://srv/f.zip", "anonymous",
                   "guest@norvex", "", "21", "//srv"},
        ParamsCase{"NothingDecoded", "ftp://u%40:p%3A@srv/a%20b/f%20g.zip", "u%40", "p%3A", "srv",
                   "21", "/a%20b"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GetFTPParamsTest, ACancelledPasswordBoxGivesAnEmptyPassword) {
    test::ScriptedUserInterface ui;  // no answer queued: the box is cancelled
    const FtpAddress address = GetFTPParams("ftp://u@srv/f.zip", ui);
    EXPECT_EQ(address.user, "u");
    EXPECT_EQ(address.password, "");
    EXPECT_EQ(ui.inputs().size(), 1u);
}

TEST(GetFTPParamsTest, TheAnonymousPasswordIsATwelveCharacterMailAddress) {
    EXPECT_EQ(kAnonymousPassword.size(), 12);
    EXPECT_EQ(kAnonymousPassword.count(u'@'), 1);
}

struct FileNameCase {
    const char* url;
    const char* name;
};

// Its name in the test list and in failure messages.
void PrintTo(const FileNameCase& row, std::ostream* os) {
    *os << '"' << row.url << '"';
}

class GetURLFileNameTest : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(GetURLFileNameTest, TakesTheTextAfterTheLastSlash) {
    EXPECT_EQ(GetURLFileName(QString::fromUtf8(GetParam().url)),
              QString::fromUtf8(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Addresses, GetURLFileNameTest,
                         ::testing::Values(FileNameCase{"ftp://srv/a/b/f.zip", "f.zip"},
                                           FileNameCase{"ftp://srv/a/", ""},
                                           FileNameCase{"f.zip", "f.zip"},
                                           FileNameCase{"", ""},
                                           FileNameCase{"a\\b.zip", "a\\b.zip"}));

}  // namespace
}  // namespace norvex
