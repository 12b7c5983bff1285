#pragma once
// What the two halves of the Windows system calls share
// (SystemCallsWindows.cpp: descriptors; SystemCallsWindowsPaths.cpp: paths).
// Private to src/platform.

#include <windows.h>

#include <QString>

#include <string>
#include <utility>

namespace norvex::sys::windows {

// Others may read, write, rename and delete what we hold open, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The form the wide-character calls take: "\" between the parts, and an
// absolute path behind "\\?\" (or "\\?\UNC\"), so that long paths work.
std::wstring nativePath(const QString& path);
// The errno value nearest to a system error code.
int errnoFrom(DWORD code) noexcept;
inline int lastErrno() noexcept {
    return errnoFrom(GetLastError());
}
// A security descriptor for a new file that lets in only this account,
// SYSTEM and the administrators, nothing inherited: what mode 0600 means on
// POSIX. Freed with LocalFree; nullptr when it cannot be made.
// (RightsWindows.cpp)
PSECURITY_DESCRIPTOR makeOwnerOnlyDescriptor() noexcept;
// Sets or clears FILE_ATTRIBUTE_READONLY. 0 or errno.
int setReadOnly(HANDLE handle, bool readOnly) noexcept;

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
using windows::errnoFrom;
using windows::Handle;
using windows::kShareAll;
using windows::lastErrno;
using windows::nativePath;
}  // namespace norvex::sys
