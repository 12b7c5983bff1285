#pragma once

#include <QString>

#include <optional>

namespace norvex::rights {

// What the updater needs to know of its own rights and of the rights others
// have over an installation: an updater with more rights than the person who
// started it (root, pkexec, sudo; an elevated token on Windows) must work
// only where no account with fewer rights can change anything, or one
// administrator password would hand those rights to whoever planted a file.

// Whether this process runs with more rights than the person who started
// it: as root or with another effective user than the real one, or started
// through pkexec or sudo by another account (POSIX); with an elevated token
// (Windows).
bool runsElevated() noexcept;

namespace testing {
// The test programs run as root on a build machine but play the person:
// runsElevated() answers `answer` from now on (nothing: the truth again).
// Nothing but a test calls it.
void pretendElevated(std::optional<bool> answer) noexcept;
}  // namespace testing

// Why a folder on the way to an installation lets another account in.
struct OpenToOthers {
    enum class Why {
        Link,        // a symbolic link (or a reparse point): others may own where it leads
        NotAFolder,  // something else than a folder
        Owner,       // owned by another account (`who` names it)
        Group,       // its group may write it (`who` names the group)
        Everyone,    // everyone may write it
        Unknown,     // its status could not be read (`who` holds the reason)
    };
    QString folder;  // as given, without a trailing separator (except the root)
    Why why = Why::Unknown;
    QString who;
};

// Checks the installation folder and every folder above it, up to the root:
// each must be a real folder owned by this account or by the administrator
// (root; on Windows the administrators, SYSTEM or TrustedInstaller), and
// writable by nobody else. A folder above the installation that others may
// write is fine when it has the sticky bit (/tmp), since they can neither
// rename nor remove what is not theirs in it; the installation folder itself
// never. The group's write bit counts even where an ACL sets it, since then
// it is the ACL's mask, above every named user and group. The first folder
// that fails, the outermost first; nothing when none does.
std::optional<OpenToOthers> firstFolderOpenToOthers(const QString& installFolder);

#ifdef _WIN32
// Whether only this account, SYSTEM and the administrators may open the file
// at path: its access list is protected (nothing inherited from its folder)
// and allows no one else. What Windows knows of mode 0600; files created
// with such a mode (sys::open) get it.
bool isOwnerOnly(const QString& path) noexcept;
#endif

// runsElevated() as the system tells it, in each system's form.
bool systemSaysElevated() noexcept;

}  // namespace norvex::rights
