// The rights rule on Windows: an elevated token, and the owners and access
// lists of the folders above the installation.
#include "platform/files/Rights.h"

#include "platform/files/SystemCallsWindows.h"
#include "platform/files/SystemErrorText.h"

#include <QDir>
#include <QStringList>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <memory>

namespace norvex::rights {
namespace {

using Why = OpenToOthers::Why;

// What lets someone change what a folder holds, or who may: renaming or
// removing its entries, its access list, its owner, the folder itself.
// Adding an entry counts only in the installation folder: in a folder above,
// whoever adds one can neither rename nor remove what is not theirs (as with
// the sticky bit), which is why C:\ may let every account make folders.
constexpr ACCESS_MASK kChangesAbove = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | DELETE;
constexpr ACCESS_MASK kChangesInstallation = kChangesAbove | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;

struct LocalFreer {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

// A SID in its text form ("S-1-5-18"), which names it exactly; empty when
// it cannot be had.
QString textOf(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    const std::unique_ptr<void, LocalFreer> held(text);
    return QString::fromWCharArray(text);
}

// The account this process runs as.
QString tokenUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    const sys::Handle held(token);
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } buffer{};
    DWORD size = 0;
    return GetTokenInformation(token, TokenUser, &buffer, sizeof buffer, &size) ? textOf(buffer.user.User.Sid)
                                                                                 : QString();
}

// Who a file of mode 0600 lets in: SYSTEM, the administrators and this
// account.
QStringList ownerOnlyMembers() {
    return {QStringLiteral("S-1-5-18"), QStringLiteral("S-1-5-32-544"), tokenUser()};
}

struct Accounts {
    // Who may own the folders and write them: the administrators, SYSTEM,
    // TrustedInstaller (the service that owns the system's own files) and
    // the account this process runs as.
    QStringList trusted{QStringLiteral("S-1-5-32-544"), QStringLiteral("S-1-5-18"),
                        QStringLiteral("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"),
                        tokenUser()};
    // CREATOR OWNER and CREATOR GROUP, patterns for what is made inside that
    // match nobody here, and OWNER RIGHTS, the owner, trusted already.
    QStringList ownerOnly{QStringLiteral("S-1-3-0"), QStringLiteral("S-1-3-1"), QStringLiteral("S-1-3-4")};
    // Everyone, Authenticated Users and Users: every account, or nearly.
    QStringList everyone{QStringLiteral("S-1-1-0"), QStringLiteral("S-1-5-11"), QStringLiteral("S-1-5-32-545")};

    bool isTrusted(const QString& sid) const { return !sid.isEmpty() && trusted.contains(sid); }
};

// "DOMAIN\name", or the SID as text where the account has no name here.
QString accountName(PSID sid) {
    wchar_t name[257];
    wchar_t domain[257];
    DWORD nameSize = 257;
    DWORD domainSize = 257;
    SID_NAME_USE use{};
    if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        const QString text = textOf(sid);
        return text.isEmpty() ? QStringLiteral("?") : text;
    }
    const QString account = QString::fromWCharArray(name);
    return domainSize == 0 ? account : QString::fromWCharArray(domain) + u'\\' + account;
}

// The path made absolute as the system would, without folding ".." away: a
// relative one from the current folder, "/x" from the current drive's root,
// "D:x" from the current folder of drive D.
QString absolute(QString path) {
    path.replace(u'\\', u'/');
    const bool drive = path.size() >= 2 && path.at(0).isLetter() && path.at(1) == u':';
    if (path.startsWith(QLatin1String("//")) || (drive && path.size() >= 3 && path.at(2) == u'/')) {
        return path;
    }
    if (drive) {
        return QDir(path.left(2)).absolutePath() + u'/' + path.mid(2);
    }
    return (path.startsWith(u'/') ? QDir(QStringLiteral("/")).absolutePath() : QDir::currentPath()) + u'/' + path;
}

// Every path the system walks through on its way to folder, from the drive's
// root ("C:/") or the share's ("//server/share/") down, as written: a ".."
// is not folded away, so that the folder before it (a link, say) is looked
// at too.
QStringList foldersDownTo(const QString& folder) {
    const QString path = absolute(folder);
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    const bool share = path.startsWith(QLatin1String("//"));
    const qsizetype rootParts = share ? 2 : 1;
    QString current = (share ? QStringLiteral("//") : QString()) + parts.mid(0, rootParts).join(u'/') + u'/';
    QStringList chain{current};
    for (qsizetype i = rootParts; i < parts.size(); ++i) {
        if (parts[i] != u'.') {
            current += (chain.size() > 1 ? QStringLiteral("/") : QString()) + parts[i];
            chain.append(current);
        }
    }
    return chain;
}

// The first account but the trusted ones that the access list lets change
// what the folder holds, or who may. Deny entries are passed over: one that
// takes back what another allows only makes this refuse more than it must.
// The conditional form of an allow entry counts as if its condition held.
std::optional<OpenToOthers> judgeAccess(const QString& path, ACL* dacl, ACCESS_MASK changes, const Accounts& accounts) {
    if (dacl == nullptr) {
        return OpenToOthers{path, Why::Everyone, {}};  // no list at all: everyone may do anything
    }
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            return OpenToOthers{path, Why::Unknown, systemErrorText(sys::lastError())};
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if ((header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) ||
            (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ACCESS_MASK mask = allowed->Mask;
        MapGenericMask(&mask, &mapping);
        const PSID sid = &allowed->SidStart;
        const QString text = textOf(sid);
        if ((mask & changes) == 0 || accounts.isTrusted(text) || accounts.ownerOnly.contains(text)) {
            continue;
        }
        return accounts.everyone.contains(text) ? OpenToOthers{path, Why::Everyone, {}}
                                                : OpenToOthers{path, Why::Group, accountName(sid)};
    }
    return std::nullopt;
}

std::optional<OpenToOthers> judge(const QString& path, bool isInstallation, const Accounts& accounts) {
    const sys::Handle handle(CreateFileW(sys::nativePath(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                         sys::kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !GetFileInformationByHandle(handle, &info)) {
        return OpenToOthers{path, Why::Unknown, systemErrorText(sys::lastError())};
    }
    // Any reparse point: a link or a junction leads elsewhere, and what a
    // file system filter stands in for (cloud files) may change behind it.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return OpenToOthers{path, Why::Link, {}};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return OpenToOthers{path, Why::NotAFolder, {}};
    }
    PSID owner = nullptr;
    ACL* dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) {
        return OpenToOthers{path, Why::Unknown, systemErrorText(sys::errorFrom(code))};
    }
    const std::unique_ptr<void, LocalFreer> held(descriptor);
    if (owner == nullptr || !accounts.isTrusted(textOf(owner))) {
        return OpenToOthers{path, Why::Owner, owner == nullptr ? QStringLiteral("?") : accountName(owner)};
    }
    return judgeAccess(path, dacl, isInstallation ? kChangesInstallation : kChangesAbove, accounts);
}

}  // namespace

bool isOwnerOnly(const QString& path) noexcept {
    const QStringList members = ownerOnlyMembers();
    ACL* dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(sys::nativePath(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const std::unique_ptr<void, LocalFreer> held(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (dacl == nullptr || !GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        (control & SE_DACL_PROTECTED) == 0) {
        return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            !members.contains(textOf(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart))) {
            return false;
        }
    }
    return true;
}

bool systemSaysElevated() noexcept {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                          elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

std::optional<OpenToOthers> firstFolderOpenToOthers(const QString& installFolder) {
    const Accounts accounts;
    const QStringList chain = foldersDownTo(installFolder);
    for (qsizetype i = 0; i < chain.size(); ++i) {
        if (std::optional<OpenToOthers> open = judge(chain[i], i + 1 == chain.size(), accounts)) {
            return open;
        }
    }
    return std::nullopt;
}

}  // namespace norvex::rights

namespace norvex::sys::windows {

PSECURITY_DESCRIPTOR makeOwnerOnlyDescriptor() noexcept {
    try {
        const QStringList members = rights::ownerOnlyMembers();
        if (members.last().isEmpty()) {
            return nullptr;
        }
        // P: protected, nothing inherited; FA: full control.
        QString text = QStringLiteral("D:P");
        for (const QString& member : members) {
            text += QStringLiteral("(A;;FA;;;%1)").arg(member);
        }
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        return ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t*>(text.utf16()),
                                                                    SDDL_REVISION_1, &descriptor, nullptr)
                   ? descriptor
                   : nullptr;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace norvex::sys::windows
