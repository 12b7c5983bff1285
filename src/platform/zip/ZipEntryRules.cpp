#include "platform/zip/ZipEntryRules.h"

#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/zip/ZipFailures.h"

#include <optional>

namespace norvex {
namespace {

// The MS-DOS read-only attribute, bit 0 of the external attributes.
constexpr zip_uint32_t kDosReadOnly = 0x01;
// The Unix file type as Unix archivers store it in the upper 16 bits of the
// external attributes; these are the format's values, not this system's.
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixSymlink = 0120000;

// The permission bits an entry's file gets, from the external attributes:
// Unix bits when a Unix archiver made the entry, the MS-DOS read-only
// attribute when an MS-DOS (FAT) one did.
unsigned fileModeFor(zip_uint8_t madeBy, zip_uint32_t attributes) {
    if (madeBy == ZIP_OPSYS_UNIX) {
        const zip_uint32_t unixMode = attributes >> 16;
        // Some writers mark entries as Unix-made and leave the mode empty.
        // A link's text becomes an ordinary file: its 0777 would make that
        // file writable and executable by everyone.
        if (unixMode == 0 || (unixMode & kUnixTypeMask) == kUnixSymlink) {
            return kDefaultFileMode;
        }
        // Only the owner's permission bits and the read and execute bits of
        // the rest: an archive never hands out set-user-ID, set-group-ID or
        // sticky bits, nor lets the group or others change a file, whatever
        // the umask of whoever started the updater.
        return unixMode & 0755;
    }
    if (madeBy == ZIP_OPSYS_DOS) {
        return (attributes & kDosReadOnly) != 0 ? 0444u : kDefaultFileMode;
    }
    return kDefaultFileMode;
}

// A DOS date covers 1980 to 2107. libzip turns every stored date into a time,
// also the zeros some writers store when they have none (1979-11-30 then);
// those leave the file with the time of its writing.
bool isDosTime(std::time_t time) {
    std::tm local{};
    if (sys::localTime(time, local)) {
        return false;
    }
    const int year = local.tm_year + 1900;
    return year >= 1980 && year <= 2107;
}

// A root ("/x", "\x", and so a share "\\srv") or a drive ("C:", "C:\x").
bool isAbsolute(const QString& name) {
    return (!name.isEmpty() && paths::isSeparator(name.front())) || paths::startsWithDrive(name);
}

// No file name holds control characters on the systems the product comes
// from (Windows refuses them); here they would only hide what a name says.
bool hasControlCharacter(const QString& name) {
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return true;
        }
    }
    return false;
}

// A part of a name that Windows cannot hold as the name of a file or folder.
// "%1" is the part.
const QString kWindowsCannotHold = QStringLiteral(
    "名称中的“%1”在 Windows 上不能用作文件或文件夹名（Windows 不允许设备名如 CON、NUL、COM1，"
    "不允许 < > : \" | ? * 这些字符，也不允许名称以点或空格结尾）");

// The ports' numbers Windows reads as a device: 1 to 9, and the superscript
// digits ¹ ² ³ of the Latin-1 range.
bool isPortNumber(QChar c) {
    return (c >= u'1' && c <= u'9') || c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3';
}

// Windows reads a name as a device when what comes before its first dot,
// without the spaces at its end, is a device's name, in any letter case:
// "CON", "nul.txt", "Com1 .log", "aux.tar.gz".
bool isDeviceName(QStringView part) {
    const qsizetype dot = part.indexOf(u'.');
    QStringView base = dot < 0 ? part : part.first(dot);
    while (base.endsWith(u' ')) {
        base.chop(1);
    }
    const auto is = [](QStringView text, QStringView name) {
        return text.compare(name, Qt::CaseInsensitive) == 0;
    };
    if (base.size() == 3) {
        return is(base, u"CON") || is(base, u"PRN") || is(base, u"AUX") || is(base, u"NUL");
    }
    return base.size() == 4 && (is(base.first(3), u"COM") || is(base.first(3), u"LPT")) &&
           isPortNumber(base[3]);
}

// Whether Windows holds part, one part of a name, as the name it is. The
// updater writes there through "\\?\" paths, which take a name as it
// stands: a device's name makes a file that Explorer and the product cannot
// open, a ":" a hidden stream of another file, a trailing dot or space a
// name nothing but such a path reaches. Control characters are
// hasControlCharacter's.
bool windowsHolds(QStringView part) {
    constexpr QStringView kForbidden = u"<>:\"|?*";
    for (const QChar c : part) {
        if (kForbidden.contains(c)) {
            return false;
        }
    }
    return !part.endsWith(u'.') && !part.endsWith(u' ') && !isDeviceName(part);
}

}  // namespace

ZipEntry readZipEntry(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Strict decoding is the format's own rule for names: the Info-ZIP
    // Unicode path field when its CRC matches the stored name, else UTF-8
    // when bit 11 says so, else code page 437.
    if (zip_stat_index(archive, index, ZIP_FL_ENC_STRICT, &stat) != 0 ||
        (stat.valid & ZIP_STAT_NAME) == 0) {
        refuse(describeZipError(zip_get_error(archive)));
    }

    ZipEntry entry;
    entry.index = index;
    entry.name = QString::fromUtf8(stat.name);
    // The one rule for names inside the installation: a ".." takes back the
    // part before it, and one with nothing before it leaves the folder.
    const std::optional<QStringList> parts = files::partsInside(entry.name);
    entry.climbs = !parts;
    entry.parts = parts.value_or(QStringList{});
    entry.isFolder = !entry.name.isEmpty() && paths::isSeparator(entry.name.back());
    if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0) {
        entry.method = stat.comp_method;
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0) {
        entry.encryption = stat.encryption_method;
    }
    if ((stat.valid & ZIP_STAT_MTIME) != 0 && isDosTime(stat.mtime)) {
        entry.hasTime = true;
        entry.modified = stat.mtime;
    }

    zip_uint8_t madeBy = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &madeBy, &attributes) != 0) {
        refuse(describeZipError(zip_get_error(archive)));
    }
    entry.mode = fileModeFor(madeBy, attributes);
    return entry;
}

void checkZipEntry(const ZipEntry& entry) {
    if (entry.name.isEmpty()) {
        refuse(QStringLiteral("条目没有名称"));
    }
    if (isAbsolute(entry.name)) {
        refuse(QStringLiteral("名称是绝对路径，解压会写到安装文件夹之外"));
    }
    if (entry.climbs) {
        refuse(QStringLiteral("名称中含有“..”，解压会写到安装文件夹之外"));
    }
    if (files::isReserved(entry.parts)) {
        refuse(QStringLiteral("名称位于升级程序自己的工作文件夹 %1 中，不能解压").arg(files::kWorkFolderName));
    }
    if (hasControlCharacter(entry.name)) {
        refuse(QStringLiteral("名称中含有控制字符"));
    }
    // On every system: the releases are made for the customers' Windows.
    for (const QString& part : entry.parts) {
        if (!windowsHolds(part)) {
            refuse(kWindowsCannotHold.arg(part));
        }
    }
    if (entry.isFolder) {
        return;
    }
    if (entry.method != ZIP_CM_STORE && entry.method != ZIP_CM_DEFLATE) {
        refuse(QStringLiteral("不支持压缩方法 %1（只支持 0 存储和 8 Deflate）").arg(entry.method));
    }
    if (entry.encryption != ZIP_EM_NONE) {
        refuse(kZipEncrypted);
    }
    if (entry.parts.isEmpty()) {
        refuse(QStringLiteral("名称没有指向任何文件"));
    }
}

}  // namespace norvex
