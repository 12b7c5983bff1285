// The rights rule on Windows, on folders the tests make and whose owners and
// access lists they set. Each change is read back first: where the system
// does not keep it, the test is skipped, saying so, rather than passing on
// what the folder had before.
#include "platform/files/Rights.h"

#include "platform/files/Files.h"
#include "platform/files/SystemErrorText.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace norvex::rights {

static void PrintTo(const OpenToOthers& open, std::ostream* os) {
    static const char* const kWhy[] = {"Link", "NotAFolder", "Owner", "Group", "Everyone", "Unknown"};
    *os << kWhy[static_cast<int>(open.why)] << " at " << open.folder.toStdString() << " (" << open.who.toStdString()
        << ")";
}

namespace {

using Why = OpenToOthers::Why;

constexpr const wchar_t* kEveryone = L"S-1-1-0";
constexpr const wchar_t* kAuthenticatedUsers = L"S-1-5-11";
constexpr const wchar_t* kUsers = L"S-1-5-32-545";
constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";
constexpr const wchar_t* kSystem = L"S-1-5-18";
constexpr const wchar_t* kTrustedInstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const wchar_t* kCreatorOwner = L"S-1-3-0";
// An account of a domain that does not exist: it has no name, so the rule
// names it by its SID.
constexpr const wchar_t* kStranger = L"S-1-5-21-1-2-3-4242";

struct LocalFreer {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};
using Local = std::unique_ptr<void, LocalFreer>;

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using Held = std::unique_ptr<void, HandleCloser>;

Local sidOf(const wchar_t* text) {
    PSID sid = nullptr;
    return Local(ConvertStringSidToSidW(text, &sid) ? sid : nullptr);
}

Held openForSecurity(const QString& path) {
    const HANDLE handle = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(),
                                      READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return Held(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

std::string failed(const char* what, DWORD code) {
    return std::string(what) + " failed with error " + std::to_string(code);
}

struct Security {
    Local descriptor;
    PSID owner = nullptr;
    PACL dacl = nullptr;
};

Security securityOf(const QString& path) {
    Security security;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const Held handle = openForSecurity(path);
    if (handle && GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &security.owner, nullptr, &security.dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
        security.descriptor.reset(descriptor);
    }
    return security;
}

ACCESS_MASK mapped(ACCESS_MASK rights) {
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    MapGenericMask(&rights, &mapping);
    return rights;
}

// What the list allows the account: on the folder itself, or (inheritOnly)
// only on what is made inside it.
ACCESS_MASK rightsOf(PACL dacl, PSID sid, bool inheritOnly) {
    ACCESS_MASK rights = 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(sid, &allowed->SidStart) &&
            ((allowed->Header.AceFlags & INHERIT_ONLY_ACE) != 0) == inheritOnly) {
            rights |= mapped(allowed->Mask);
        }
    }
    return rights;
}

DWORD setAccessList(const QString& path, PACL dacl, SECURITY_INFORMATION protection) {
    const Held handle = openForSecurity(path);
    return handle ? SetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr,
                                    nullptr, dacl, nullptr)
                  : GetLastError();
}

EXPLICIT_ACCESS_W allowing(PSID sid, DWORD rights, DWORD inheritance) {
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = inheritance;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    return entry;
}

// Gives the folder an access list of its own, as an installer would: all
// rights to this account and SYSTEM, reading to everyone.
DWORD protect(const QString& path) {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    const Held heldToken(token);
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } me{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, &me, sizeof me, &size)) {
        return GetLastError();
    }
    const Local system = sidOf(kSystem);
    const Local everyone = sidOf(kEveryone);
    EXPLICIT_ACCESS_W entries[] = {
        allowing(me.user.User.Sid, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT),
        allowing(system.get(), GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT),
        allowing(everyone.get(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, SUB_CONTAINERS_AND_OBJECTS_INHERIT)};
    PACL dacl = nullptr;
    if (const DWORD code = SetEntriesInAclW(3, entries, nullptr, &dacl); code != ERROR_SUCCESS) {
        return code;
    }
    const Local heldAcl(dacl);
    return setAccessList(path, dacl, PROTECTED_DACL_SECURITY_INFORMATION);
}

// Adds an entry to the folder's access list that allows rights to the
// account. Empty when the folder's list says exactly that afterwards, else
// why not: Wine keeps an access list only as far as the Unix mode bits can
// say it, and drops what they cannot.
std::string allow(const QString& path, const wchar_t* account, DWORD rights, DWORD inheritance) {
    const Local sid = sidOf(account);
    const Security before = securityOf(path);
    if (!sid || !before.descriptor) {
        return failed("reading the SID or the folder's access list", GetLastError());
    }
    const bool inheritOnly = (inheritance & INHERIT_ONLY) != 0;
    const ACCESS_MASK expected = rightsOf(before.dacl, sid.get(), inheritOnly) | mapped(rights);
    EXPLICIT_ACCESS_W entry = allowing(sid.get(), rights, inheritance);
    PACL changed = nullptr;
    if (const DWORD code = SetEntriesInAclW(1, &entry, before.dacl, &changed); code != ERROR_SUCCESS) {
        return failed("SetEntriesInAclW", code);
    }
    const Local heldAcl(changed);
    if (const DWORD code = setAccessList(path, changed, 0); code != ERROR_SUCCESS) {
        return failed("SetSecurityInfo", code);
    }
    if (rightsOf(securityOf(path).dacl, sid.get(), inheritOnly) != expected) {
        return "the system kept another access list than the one set on the folder "
               "(Wine keeps only what the Unix mode bits can say)";
    }
    return {};
}

// Gives the folder another owner. Empty when it has it afterwards.
std::string giveTo(const QString& path, const wchar_t* account) {
    const Local sid = sidOf(account);
    const Held handle = openForSecurity(path);
    if (!sid || !handle) {
        return failed("opening the folder or reading the SID", GetLastError());
    }
    if (const DWORD code = SetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid.get(),
                                           nullptr, nullptr, nullptr);
        code != ERROR_SUCCESS) {
        return failed("SetSecurityInfo", code) + " (giving a folder to another account takes an administrator)";
    }
    const Security after = securityOf(path);
    if (after.owner == nullptr || !EqualSid(after.owner, sid.get())) {
        return "the system did not keep the owner set on the folder (Wine keeps the Unix owner)";
    }
    return {};
}

// "above/inst" in a folder of the test's own, each with the access list an
// installer would give it (Wine makes new folders writable by everyone).
class RightsWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(inst()));
        for (const QString& folder : {temp_.path(), above(), inst()}) {
            ASSERT_EQ(protect(folder), DWORD{ERROR_SUCCESS}) << folder.toStdString();
        }
    }

    QString above() const { return temp_.file("above"); }
    QString inst() const { return temp_.file("above/inst"); }

    static void expectOpen(const std::optional<OpenToOthers>& open, Why why, const QString& folder,
                           const QString& who = {}) {
        ASSERT_TRUE(open.has_value()) << "nothing found open at " << folder.toStdString();
        EXPECT_EQ(open->why, why) << ::testing::PrintToString(*open);
        EXPECT_EQ(open->folder, folder);
        EXPECT_EQ(open->who, who);
    }

private:
    test::TempFolder temp_;
};

TEST_F(RightsWindowsTest, FoldersOfOurOwnPassInAnyWritingOfThePath) {
    EXPECT_EQ(firstFolderOpenToOthers(inst()), std::nullopt);
    EXPECT_EQ(firstFolderOpenToOthers(inst() + u'/'), std::nullopt);
    EXPECT_EQ(firstFolderOpenToOthers(QDir::toNativeSeparators(inst()) + u'\\'), std::nullopt);
    EXPECT_EQ(firstFolderOpenToOthers(above() + QStringLiteral("/./inst/")), std::nullopt);
}

// The walk goes down from the root and stops at the first folder that
// fails; a ".." is not folded away, so what stands before it is looked at.
TEST_F(RightsWindowsTest, ReportsTheOutermostFolderThatFails) {
    test::writeFile(above() + QStringLiteral("/file"), "x");
    const QString file = above() + QStringLiteral("/file");
    expectOpen(firstFolderOpenToOthers(file + QStringLiteral("/inst/")), Why::NotAFolder, file);
    expectOpen(firstFolderOpenToOthers(file + QStringLiteral("/../inst")), Why::NotAFolder, file);
    const QString missing = above() + QStringLiteral("/missing");
    expectOpen(firstFolderOpenToOthers(missing + QStringLiteral("/inst/")), Why::Unknown, missing,
               systemErrorText(ENOENT));
}

TEST_F(RightsWindowsTest, ARelativePathStartsAtTheCurrentFolder) {
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(above()));
    const std::optional<OpenToOthers> fine = firstFolderOpenToOthers(QStringLiteral("inst/"));
    const std::optional<OpenToOthers> missing = firstFolderOpenToOthers(QStringLiteral("missing\\inst"));
    QDir::setCurrent(before);
    EXPECT_EQ(fine, std::nullopt);
    expectOpen(missing, Why::Unknown, above() + QStringLiteral("/missing"), systemErrorText(ENOENT));
}

TEST_F(RightsWindowsTest, ALinkOnTheWayIsOpenToWhoeverOwnsWhereItLeads) {
    ASSERT_TRUE(QDir().mkpath(above() + QStringLiteral("/real")));
    ASSERT_TRUE(test::makeLink(above() + QStringLiteral("/real"), above() + QStringLiteral("/link")));
    const QString link = above() + QStringLiteral("/link");
    expectOpen(firstFolderOpenToOthers(link), Why::Link, link);
    expectOpen(firstFolderOpenToOthers(link + QStringLiteral("/../inst")), Why::Link, link);
}

TEST_F(RightsWindowsTest, NoAccessListAtAllLetsEveryoneIn) {
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    const Held handle = openForSecurity(inst());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(SetKernelObjectSecurity(handle.get(), DACL_SECURITY_INFORMATION, &descriptor));
    const Security after = securityOf(inst());
    if (after.descriptor == nullptr || after.dacl != nullptr) {
        GTEST_SKIP() << "the system did not keep the missing access list set on the folder "
                        "(Wine keeps only what the Unix mode bits can say)";
    }
    expectOpen(firstFolderOpenToOthers(inst()), Why::Everyone, inst());
}

// The installation's lock is a file no other account may open, and so none
// can hold it open for ever: it is made with an access list of its own
// (SYSTEM, the administrators, this account; nothing inherited), and one an
// older updater left with the installation's list, which lets every user
// read it, is made anew.
TEST_F(RightsWindowsTest, TheLockIsOursAloneAndALeftOverOneIsMadeAnew) {
    const QString lockPath = inst() + QStringLiteral("/.norvex-update/") + files::FolderLock::kFileName;
    ASSERT_TRUE(QDir().mkpath(inst() + QStringLiteral("/.norvex-update")));
    test::writeFile(lockPath, "");
    ASSERT_FALSE(isOwnerOnly(lockPath)) << "a file made with its folder's list counts as private";

    const std::optional<files::FolderLock> lock = files::FolderLock::tryTake(inst() + u'/');
    ASSERT_TRUE(lock.has_value());
    const Security after = securityOf(lockPath);
    ASSERT_TRUE(after.descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(after.descriptor.get(), &control, &revision));
    if ((control & SE_DACL_PROTECTED) == 0) {
        GTEST_SKIP() << "the system did not keep the lock's own access list "
                        "(Wine keeps only what the Unix mode bits can say)";
    }
    EXPECT_TRUE(isOwnerOnly(lockPath));
    for (const wchar_t* other : {kEveryone, kAuthenticatedUsers, kUsers, kStranger}) {
        EXPECT_EQ(rightsOf(after.dacl, sidOf(other).get(), false), ACCESS_MASK{0});
    }
    EXPECT_EQ(rightsOf(after.dacl, sidOf(kSystem).get(), false), ACCESS_MASK{FILE_ALL_ACCESS});
}

struct AccessRow {
    const char* label;
    bool onInstallation;  // else on the folder above it
    const wchar_t* account;
    DWORD rights;
    DWORD inheritance;
    std::optional<Why> why;  // nothing: the folders pass
    const char* who;
};

void PrintTo(const AccessRow& row, std::ostream* os) {
    *os << row.label;
}

class RightsAccessListTest : public RightsWindowsTest, public ::testing::WithParamInterface<AccessRow> {};

TEST_P(RightsAccessListTest, JudgesWhoTheListLetsChangeTheFolder) {
    const AccessRow& row = GetParam();
    const QString folder = row.onInstallation ? inst() : above();
    if (const std::string why = allow(folder, row.account, row.rights, row.inheritance); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::optional<OpenToOthers> open = firstFolderOpenToOthers(inst() + u'/');
    if (!row.why) {
        EXPECT_EQ(open, std::nullopt);
    } else {
        expectOpen(open, *row.why, folder, QString::fromLatin1(row.who));
    }
}

constexpr DWORD kInheritOnly = SUB_CONTAINERS_AND_OBJECTS_INHERIT | INHERIT_ONLY;
// Reading, writing, deleting: what a folder that others may write (Unix mode
// o+w) gives Everyone under Wine, and the one grant to Everyone Wine keeps.
constexpr DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE | FILE_DELETE_CHILD;

INSTANTIATE_TEST_SUITE_P(
    Rows, RightsAccessListTest,
    ::testing::Values(
        AccessRow{"EveryoneMayModify", true, kEveryone, kModify, NO_INHERITANCE, Why::Everyone, ""},
        AccessRow{"EveryoneMayAddFiles", true, kEveryone, FILE_ADD_FILE, NO_INHERITANCE, Why::Everyone, ""},
        AccessRow{"AuthenticatedUsersMayAddFolders", true, kAuthenticatedUsers, FILE_ADD_SUBDIRECTORY,
                  NO_INHERITANCE, Why::Everyone, ""},
        AccessRow{"UsersMayWriteGenerically", true, kUsers, GENERIC_WRITE, NO_INHERITANCE, Why::Everyone, ""},
        AccessRow{"AnotherAccountMayTakeItOver", true, kStranger, WRITE_OWNER, NO_INHERITANCE, Why::Group,
                  "S-1-5-21-1-2-3-4242"},
        AccessRow{"EveryoneMayReadAndEnter", true, kEveryone, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                  NO_INHERITANCE, std::nullopt, ""},
        AccessRow{"InheritOnlyIsForWhatIsMadeInside", true, kEveryone, GENERIC_ALL, kInheritOnly, std::nullopt, ""},
        AccessRow{"CreatorOwnerIsAPatternOnly", true, kCreatorOwner, GENERIC_ALL, NO_INHERITANCE, std::nullopt, ""},
        AccessRow{"SystemMayDoAnything", true, kSystem, GENERIC_ALL, NO_INHERITANCE, std::nullopt, ""},
        AccessRow{"TrustedInstallerMayDoAnything", true, kTrustedInstaller, GENERIC_ALL, NO_INHERITANCE,
                  std::nullopt, ""},
        // Above the installation adding is fine (C:\ lets Authenticated
        // Users make folders); renaming, removing and taking over are not.
        AccessRow{"EveryoneMayAddAbove", false, kEveryone, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY, NO_INHERITANCE,
                  std::nullopt, ""},
        AccessRow{"EveryoneMayModifyAbove", false, kEveryone, kModify, NO_INHERITANCE, Why::Everyone, ""},
        AccessRow{"EveryoneMayRemoveEntriesAbove", false, kEveryone, FILE_DELETE_CHILD, NO_INHERITANCE,
                  Why::Everyone, ""},
        AccessRow{"AuthenticatedUsersMayDeleteTheFolderAbove", false, kAuthenticatedUsers, DELETE, NO_INHERITANCE,
                  Why::Everyone, ""},
        AccessRow{"AnotherAccountMayChangeTheListAbove", false, kStranger, WRITE_DAC, NO_INHERITANCE, Why::Group,
                  "S-1-5-21-1-2-3-4242"}),
    [](const auto& row) { return std::string(row.param.label); });

struct OwnerRow {
    const char* label;
    bool onInstallation;
    const wchar_t* account;
    std::optional<Why> why;
};

void PrintTo(const OwnerRow& row, std::ostream* os) {
    *os << row.label;
}

class RightsOwnerTest : public RightsWindowsTest, public ::testing::WithParamInterface<OwnerRow> {};

TEST_P(RightsOwnerTest, TrustsOnlyTheSystemsAccountsAndOurOwn) {
    const OwnerRow& row = GetParam();
    const QString folder = row.onInstallation ? inst() : above();
    if (const std::string why = giveTo(folder, row.account); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::optional<OpenToOthers> open = firstFolderOpenToOthers(inst());
    if (!row.why) {
        EXPECT_EQ(open, std::nullopt);
    } else {
        expectOpen(open, *row.why, folder, QString::fromWCharArray(row.account));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RightsOwnerTest,
    ::testing::Values(OwnerRow{"Administrators", true, kAdministrators, std::nullopt},
                      OwnerRow{"System", true, kSystem, std::nullopt},
                      OwnerRow{"TrustedInstaller", false, kTrustedInstaller, std::nullopt},
                      OwnerRow{"AnotherAccount", true, kStranger, Why::Owner},
                      OwnerRow{"AnotherAccountAbove", false, kStranger, Why::Owner}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace norvex::rights
