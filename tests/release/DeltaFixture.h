#pragma once

// What the tests of delta archives share: archives read and written entry
// by entry, and a release whose Bin\Patch2.2.0.zip has a delta against the
// installation 2.1.4 left.

#include "ReleaseFixture.h"

#include "platform/delta/DeltaIndex.h"

#include <zip.h>

#include <QByteArray>
#include <QString>

#include <ctime>
#include <functional>
#include <vector>

namespace norvex::release {

// One entry of an archive a test reads or writes. A name ending in "/" is a
// folder.
struct ZipItem {
    QString name;
    QByteArray data;
    zip_uint16_t method = ZIP_CM_DEFLATE;
    std::time_t mtime = 0;  // 0: libzip's choice (now)
    zip_uint8_t madeBy = ZIP_OPSYS_UNIX;
    zip_uint32_t attributes = 0100644u << 16;
};

// Every entry, in directory order, its name as the updater reads it and its
// data inflated. Fails the test when the archive cannot be read.
std::vector<ZipItem> readZipItems(const QString& file);
// An archive of the items, in their order, each kept as its method says.
void writeZipItems(const QString& file, const std::vector<ZipItem>& items);

// The release: Patch2.1.4.zip, then Bin\Patch2.2.0.zip with a folder, a
// program changed here and there, a new file, a file too small to patch
// and a table under a Chinese name; and the installation 2.1.4 left in
// dir's "installed" (treeOf). Neither signed nor with a delta yet.
void makeDeltaRelease(ReleaseToolTest& t);
QString treeOf(const ReleaseToolTest& t);
QString fullArchiveOf(const ReleaseToolTest& t);  // Bin/Patch2.2.0.zip
QString deltaOf(const ReleaseToolTest& t);        // Bin/Patch2.2.0.delta.zip
// The program as 2.1.4 had it and as 2.2.0 brings it.
QByteArray oldProgram();
QByteArray newProgram();

// The delta subcommand on Bin/Patch2.2.0.zip against treeOf, unless options
// say otherwise.
Printed makeDelta(ReleaseToolTest& t, DeltaOptions options = {});

// The delta rewritten with its entries as edit leaves them, the index's
// among them.
void rewriteDeltaEntries(ReleaseToolTest& t, const std::function<void(std::vector<ZipItem>&)>& edit);
// The same with the index read: the index's entry is not among those edit
// sees, and goes first again.
void rewriteDelta(ReleaseToolTest& t,
                  const std::function<void(std::vector<ZipItem>&, delta::DeltaIndex&)>& edit);
// The item of that name; fails the test when there is none.
ZipItem& itemNamed(std::vector<ZipItem>& items, const QString& name);

// The manifest's FilesDelta entry for the delta as it is now, as sign would
// write it, but without signing again.
void recordDelta(ReleaseToolTest& t);

}  // namespace norvex::release
