#pragma once

#include "platform/zip/EntryStreamer.h"
#include "platform/zip/ZipHandles.h"

#include <QString>

#include <vector>

namespace norvex {

// An archive open for reading, and what its central directory says of each
// entry's data, by entry index.
struct OpenedZip {
    ZipArchiveHandle archive;
    std::vector<EntryFacts> facts;
};

// Opens an archive and checks it before anything is read from it: the file
// must be a non-empty ZIP archive whose local headers and central directory
// agree (ZipLayout), whose entries libzip reads as ZipLayout does, and in
// which no two names stand for one file ("a/b" and "a\b", "A/b" and
// "a/B", "file" and "fıle" as NTFS compares them). Throws norvex::Error
// "无法打开压缩文件 <archive>：<reason>".
OpenedZip openZip(const QString& archivePath);

// Another handle on an archive that openZip has checked, for a thread of
// its own. Throws norvex::Error as openZip does.
ZipArchiveHandle reopenZip(const QString& archivePath);

}  // namespace norvex
