// The system calls of SystemCalls.h on Windows: those on paths, the status
// calls, and what the descriptor calls in SystemCallsWindows.cpp share with
// them: the path form the wide-character calls take, the system's error
// codes in the door's form, the handle under a descriptor, the test for a
// link, the read-only attribute.
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemCallsWindows.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <io.h>
#include <string>
#include <vector>

// Names MinGW's headers lack (or hide behind a version test that does not
// hold for Windows 10 as a whole), with the values of the Windows SDK.
#ifndef FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE
#define FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE 0x00000040
#endif
#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif

namespace norvex::sys {

namespace {

constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The path back in the program's own form, without the device prefix.
QString fromNative(QString path) {
    if (path.startsWith(QLatin1String("\\\\?\\UNC\\"))) {
        path = QStringLiteral("\\\\") + path.mid(8);
    } else if (path.startsWith(QLatin1String("\\\\?\\"))) {
        path = path.mid(4);
    }
    return QDir::fromNativeSeparators(path);
}

// Opens what path names (following links or not) for looking at, or for
// access; FILE_FLAG_BACKUP_SEMANTICS lets the same call open folders.
HANDLE openExisting(const QString& path, bool follow, DWORD access = FILE_READ_ATTRIBUTES) noexcept {
    const DWORD how = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(nativePath(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, how, nullptr);
}

// Symbolic links and junctions lead elsewhere; other reparse points (a
// deduplicated file, a cloud placeholder) count as what they hold.
std::error_code fillStatus(HANDLE handle, Status& out) noexcept {
    out = Status{};
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return {};  // a pipe or a device: Kind::Other
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        return lastError();
    }
    out.device = info.dwVolumeSerialNumber;
    out.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    const bool link = leadsElsewhere(tag.FileAttributes, tag.ReparseTag);
    if (link || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        out.kind = link ? Kind::Link : Kind::Folder;
        out.permissions = 0777;
    } else {
        out.kind = Kind::File;
        out.size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
        out.permissions = (tag.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    }
    return {};
}

std::error_code statusOf(const QString& path, bool follow, Status& out) noexcept {
    const Handle handle(openExisting(path, follow));
    return handle ? fillStatus(handle, out) : lastError();
}

// MoveFileExW does not replace a file that is open, even one shared for
// deletion, nor a read-only one, where rename() on POSIX does. The rename
// with POSIX semantics can (NTFS, Windows 10 1809 on); true when it did.
bool renameReplacingAnyway(const QString& from, const std::wstring& to) noexcept {
    const Handle source(CreateFileW(nativePath(from).c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_WRITE_THROUGH,
                                    nullptr));
    if (!source) {
        return false;
    }
    const std::size_t nameBytes = to.size() * sizeof(wchar_t);
    std::vector<std::uint64_t> buffer((sizeof(FILE_RENAME_INFO) + nameBytes) / sizeof(std::uint64_t) + 1);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS |
                  FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, to.c_str(), nameBytes + sizeof(wchar_t));
    const auto size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    return SetFileInformationByHandle(source, kFileRenameInfoEx, info, size) != FALSE;
}

// Wine opens no read-only file for FILE_WRITE_ATTRIBUTES, which Windows
// does; SetFileAttributesW() gets by there. Not for a reparse point, which
// it might follow.
bool clearReadOnlyByName(const std::wstring& name, DWORD attributes) noexcept {
    const DWORD cleared = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
           SetFileAttributesW(name.c_str(), cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared);
}

// Removes one entry, never what a link leads to: a link to a folder is
// removed as a folder. POSIX removes a file whatever its permission bits;
// Windows first wants the read-only attribute gone (and back on failure).
// 0, or the system's error code.
DWORD removeEntry(const QString& path, DWORD attributes) noexcept {
    const std::wstring name = nativePath(path);
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str())) {
        return 0;
    }
    DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return code;
    }
    const Handle handle(openExisting(path, false, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    const bool cleared = handle ? !windows::setReadOnly(handle, false) : clearReadOnlyByName(name, attributes);
    if (!cleared) {
        return code;
    }
    if (folder ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str())) {
        return 0;
    }
    code = GetLastError();
    if (handle) {
        windows::setReadOnly(handle, true);
    } else {
        SetFileAttributesW(name.c_str(), attributes);
    }
    return code;
}

std::error_code removeTree(const QString& path, DWORD attributes, QString& failedPath) noexcept;

std::error_code removeChildren(const QString& folder, QString& failedPath) noexcept {
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileExW(nativePath(folder + QStringLiteral("/*")).c_str(), FindExInfoBasic,
                                           &entry, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const std::error_code err = lastError();
        if (sys::is(err, std::errc::no_such_file_or_directory)) {
            return {};  // gone already
        }
        failedPath = folder;
        return err;
    }
    std::error_code err;
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String("..")) {
            err = removeTree(folder + u'/' + name, entry.dwFileAttributes, failedPath);
        }
    } while (!err && FindNextFileW(search, &entry));
    if (!err && GetLastError() != ERROR_NO_MORE_FILES) {
        err = lastError();
        failedPath = folder;
    }
    FindClose(search);
    return err;
}

// A reparse point is never entered, whatever its kind: that keeps the
// removal away from what links lead to, and from volumes mounted inside.
std::error_code removeTree(const QString& path, DWORD attributes, QString& failedPath) noexcept {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        if (const std::error_code err = removeChildren(path, failedPath)) {
            return err;
        }
    }
    const std::error_code err = errorFrom(removeEntry(path, attributes));
    if (!err || sys::is(err, std::errc::no_such_file_or_directory)) {
        return {};
    }
    failedPath = path;
    return err;
}

}  // namespace

// UTF-16 with backslashes. Absolute paths get the "\\?\" prefix, which lifts
// the 260-character limit but also turns off the system's own clean-up of
// the path, so "." and ".." are resolved here first. Relative paths go as
// they are: the prefix cannot carry them.
std::wstring windows::nativePath(const QString& path) {
    QString text = path;
    text.replace(u'\\', u'/');
    const bool device = text.startsWith(QLatin1String("//?/")) || text.startsWith(QLatin1String("//./"));
    const bool unc = !device && text.startsWith(QLatin1String("//"));
    const bool drive = text.size() >= 3 && text.at(0).isLetter() && text.at(1) == u':' && text.at(2) == u'/';
    if (unc || drive) {
        text = QDir::cleanPath(text);
        text = unc ? QStringLiteral("//?/UNC/") + text.mid(2) : QStringLiteral("//?/") + text;
    }
    text.replace(u'/', u'\\');
    return std::wstring(reinterpret_cast<const wchar_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

namespace {

// The errno value near a system error code; 0 when none is near.
int errnoFrom(DWORD code) noexcept {
    switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: case ERROR_BAD_NET_NAME:
    case ERROR_DELETE_PENDING:  // removed, only still held open by someone
        return ENOENT;
    case ERROR_ACCESS_DENIED: case ERROR_CURRENT_DIRECTORY: case ERROR_CANT_ACCESS_FILE: return EACCES;
    // Another program has the file open without sharing it: in use, which
    // the user can end, rather than a right they lack.
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_PRIVILEGE_NOT_HELD: return EPERM;
    case ERROR_ALREADY_EXISTS: case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_TOO_MANY_LINKS: return EMLINK;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_CANT_RESOLVE_FILENAME: case ERROR_STOPPED_ON_SYMLINK:
    case ERROR_REPARSE_TAG_INVALID: case ERROR_INVALID_REPARSE_DATA: return ELOOP;
    case ERROR_NOT_SUPPORTED: case ERROR_INVALID_FUNCTION: case ERROR_CALL_NOT_IMPLEMENTED: return EOPNOTSUPP;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_INVALID_PARAMETER: case ERROR_INVALID_NAME: case ERROR_NEGATIVE_SEEK: return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_BROKEN_PIPE: case ERROR_NO_DATA: return EPIPE;
    default: return 0;
    }
}

}  // namespace

std::error_code windows::errorFrom(DWORD code) noexcept {
    if (code == ERROR_SUCCESS) {
        return {};
    }
    // One with no errno near it keeps its own number, for support to look up.
    const int err = errnoFrom(code);
    return err != 0 ? errnoCode(err) : std::error_code(static_cast<int>(code), std::system_category());
}

HANDLE windows::handleOf(int fd) noexcept {
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool windows::leadsElsewhere(DWORD attributes, DWORD reparseTag) noexcept {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// Sets or clears the read-only attribute, the one permission bit Windows has.
std::error_code windows::setReadOnly(HANDLE handle, bool readOnly) noexcept {
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) {
        return lastError();
    }
    const DWORD was = info.FileAttributes & ~DWORD{FILE_ATTRIBUTE_NORMAL};
    const DWORD now = readOnly ? was | FILE_ATTRIBUTE_READONLY : was & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (now == was) {
        return {};
    }
    FILE_BASIC_INFO change{};  // times of zero are left as they are
    change.FileAttributes = now == 0 ? FILE_ATTRIBUTE_NORMAL : now;
    return SetFileInformationByHandle(handle, FileBasicInfo, &change, sizeof change) ? std::error_code() : lastError();
}

std::error_code linkStatus(const QString& path, Status& status) noexcept {
    return statusOf(path, false, status);
}

std::error_code status(const QString& path, Status& status) noexcept {
    return statusOf(path, true, status);
}

std::error_code status(int fd, Status& status) noexcept {
    const HANDLE handle = handleOf(fd);
    return handle == INVALID_HANDLE_VALUE ? errnoCode(EBADF) : fillStatus(handle, status);
}

std::error_code checkWritable(const QString& path) noexcept {
    // Asking for write access tells the read-only attribute, the access
    // list and a write-protected volume in one go; on a folder these two
    // rights are those of adding files and folders.
    if (const Handle handle(openExisting(path, true, FILE_WRITE_DATA | FILE_APPEND_DATA)); handle) {
        return {};
    }
    // Open elsewhere without sharing it for writing: busy, not read-only.
    const DWORD code = GetLastError();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ? std::error_code() : errorFrom(code);
}

std::error_code freeSpace(const QString& path, std::uint64_t& bytes) noexcept {
    // What this account may still use: its quota, when there is one, is
    // counted.
    // A folder; a share's name must end in a backslash.
    std::wstring folder = nativePath(path);
    if (!folder.empty() && folder.back() != L'\\') {
        folder += L'\\';
    }
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        return lastError();
    }
    bytes = available.QuadPart;
    return {};
}

std::error_code rename(const QString& from, const QString& to) noexcept {
    const std::wstring target = nativePath(to);
    if (MoveFileExW(nativePath(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED && renameReplacingAnyway(from, target)) {
        return {};
    }
    return errorFrom(code);
}

std::error_code hardLink(const QString& from, const QString& to) noexcept {
    return CreateHardLinkW(nativePath(to).c_str(), nativePath(from).c_str(), nullptr) ? std::error_code()
                                                                                        : lastError();
}

std::error_code removeFile(const QString& path) noexcept {
    const DWORD attributes = GetFileAttributesW(nativePath(path).c_str());  // of a link, the link's
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return lastError();
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return errnoCode(EISDIR);
    }
    return errorFrom(removeEntry(path, attributes));
}

std::error_code makeFolder(const QString& path, FileMode /*mode*/) noexcept {
    return CreateDirectoryW(nativePath(path).c_str(), nullptr) ? std::error_code() : lastError();
}

std::error_code removeFolder(const QString& path) noexcept {
    return RemoveDirectoryW(nativePath(path).c_str()) ? std::error_code() : lastError();
}

std::error_code resolvedPath(const QString& path, QString& resolved) noexcept {
    const Handle handle(openExisting(path, true));
    constexpr DWORD kHow = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD needed = handle ? GetFinalPathNameByHandleW(handle, nullptr, 0, kHow) : 0;
    if (needed == 0) {
        return lastError();
    }
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), needed, kHow);
    if (length == 0 || length >= needed) {
        return length == 0 ? lastError() : errnoCode(ENAMETOOLONG);  // renamed to a longer name just now
    }
    resolved = fromNative(QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(length)));
    return {};
}

bool mayBeInUse(const std::error_code& err) noexcept {
    // A loaded image refuses with ERROR_ACCESS_DENIED, an open file with
    // ERROR_SHARING_VIOLATION.
    return sys::is(err, std::errc::permission_denied) || sys::is(err, std::errc::device_or_resource_busy);
}

std::error_code removeFolderTree(const QString& path, QString& failedPath) noexcept {
    const QString root = QDir::fromNativeSeparators(path);
    const DWORD attributes = GetFileAttributesW(nativePath(root).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const std::error_code err = lastError();
        if (sys::is(err, std::errc::no_such_file_or_directory)) {
            return {};
        }
        failedPath = root;
        return err;
    }
    return removeTree(root, attributes, failedPath);
}

QString errorText(const std::error_code& err) {
    if (err.category() == std::generic_category()) {
        // strerror's buffer may be reused by another thread at once; copy it.
        char buffer[256] = {};
        strerror_s(buffer, sizeof buffer, err.value());
        return QString::fromLocal8Bit(buffer);
    }
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(err.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length == 0 ? QString() : QString::fromWCharArray(text, static_cast<qsizetype>(length));
    LocalFree(text);
    // The system ends its messages with a full stop and a line break.
    message = message.trimmed();
    while (message.endsWith(u'.') || message.endsWith(u'\u3002')) {
        message.chop(1);
    }
    return message;
}

}  // namespace norvex::sys
