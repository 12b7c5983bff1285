#pragma once
// What the two halves of the Windows system calls share
// (SystemCallsWindows.cpp: descriptors; SystemCallsWindowsPaths.cpp: paths).
// Private to src/platform.

#include <windows.h>

#include <QString>

#include <string>
#include <system_error>
#include <utility>

namespace norvex::sys::windows {

// Others may read, write, rename and delete what we hold open, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The form the wide-character calls take: "\" between the parts, and an
// absolute path behind "\\?\" (or "\\?\UNC\"), so that long paths work.
std::wstring nativePath(const QString& path);
// A system error code as the door tells it (SystemCalls.h): the nearest
// errno value in std::generic_category(), or, with none near, the code
// itself in std::system_category(). ERROR_SUCCESS is no error.
std::error_code errorFrom(DWORD code) noexcept;
inline std::error_code lastError() noexcept {
    return errorFrom(GetLastError());
}
// An errno value of our own choosing (EBADF, ELOOP, ...).
inline std::error_code errnoCode(int err) noexcept {
    return {err, std::generic_category()};
}
// The handle under a C runtime descriptor; INVALID_HANDLE_VALUE for none.
HANDLE handleOf(int fd) noexcept;
// Whether a file with these attributes and this reparse tag leads elsewhere:
// symbolic links and junctions do; other reparse points (a deduplicated
// file, a cloud placeholder) are what they hold.
bool leadsElsewhere(DWORD attributes, DWORD reparseTag) noexcept;
// A security descriptor for a new file that lets in only this account,
// SYSTEM and the administrators, nothing inherited: what mode 0600 means on
// POSIX. Freed with LocalFree; nullptr when it cannot be made.
// (RightsWindows.cpp)
PSECURITY_DESCRIPTOR makeOwnerOnlyDescriptor() noexcept;
// Sets or clears FILE_ATTRIBUTE_READONLY.
std::error_code setReadOnly(HANDLE handle, bool readOnly) noexcept;

// Closes the handle it holds when it goes.
class Handle {
public:
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (*this) {
            CloseHandle(handle_);
        }
    }
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    operator HANDLE() const noexcept { return handle_; }
    HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_;
};

}  // namespace norvex::sys::windows

namespace norvex::sys {
using windows::errnoCode;
using windows::errorFrom;
using windows::Handle;
using windows::handleOf;
using windows::kShareAll;
using windows::lastError;
using windows::leadsElsewhere;
using windows::nativePath;
}  // namespace norvex::sys
