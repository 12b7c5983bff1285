#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace norvex::files {

// The one home of the updater's file writing: every write loop, every
// replace-by-rename, every sync goes through here.

// Writes all of data, going on after partial writes and interruptions.
// Returns 0, or the errno of the write that failed.
int writeAll(int fd, const char* data, std::size_t size) noexcept;
// The same at a position, leaving the file offset alone.
int writeAllAt(int fd, const char* data, std::size_t size, off_t offset) noexcept;

// Renames from over to in one step (both in one file system). Throws
// norvex::Error "无法替换文件 <to>：<reason>".
void replace(const QString& from, const QString& to);

// Writes bytes to path through a temporary file beside it and a rename, with
// the permission bits of the file it replaces (mode for a new one), so that
// the file is either the old one or the new one, whatever happens. With
// durable, the data and the folder entry are synced before it returns.
// Throws norvex::Error naming path.
void writeReplacing(const QString& path, const QByteArray& bytes, mode_t mode = 0666,
                    bool durable = false);

// Flushes a file's data, or a folder's entries, to the disk. Throw
// norvex::Error naming the path.
void syncFile(const QString& path);
void syncFolder(const QString& path);

// Creates folder and every missing folder above it. Returns the folders it
// created, the outermost first. Throws norvex::Error when a part exists and
// is not a folder, or cannot be created.
QStringList makeFolders(const QString& folder);

// Removes path and, for a folder, everything in it, links as links (never
// what they point to). Nothing when it does not exist. Throws norvex::Error
// at the first thing that cannot be removed.
void removeTree(const QString& path);

// The one rule for a name that is appended to a folder (a file the manifest
// lists, an archive's entry): its parts, "/" and "\" both separating, empty
// and "." parts dropped and each ".." taking back the part before it.
// Nothing when the name would leave the folder: a drive ("C:"), a share or
// root ("//srv", "\\srv"), or a ".." with no part before it to take back.
std::optional<QStringList> partsInside(const QString& name);

}  // namespace norvex::files
