#pragma once

#include "update/UpdateView.h"

#include <QString>

#include <optional>

namespace norvex {

// Where the updater finds its installation. The updater lives in a sub-folder
// of the installation; all paths use "/" (there are no drive letters here).

// The folder part of a path: everything up to and including its last "/";
// empty when there is none.
QString folderOfPath(const QString& path);

// One step up, the classic way: the text before the last "/", except that a
// "/" at the very start or right after another "/" is kept, so that the root
// stays "/" rather than becoming empty. Empty when there is no "/".
QString parentFolderRule(const QString& path);

// The installation folder for an updater living in updaterFolder (which ends
// in "/"): the rule applied twice, plus "/". "/opt/Cost/Update/" gives
// "/opt/Cost/"; "/Update/" gives "//", which still names files in the root.
QString installFolderOf(const QString& updaterFolder);

// Why the updater may not work in folder, in the words of its box
// (kFolderNotWritable), and whether that is a matter of rights or of the
// disk; nothing when it may (see files::probeWritable).
struct NotWritable {
    QString text;
    FailureKind kind = FailureKind::Permission;
};
std::optional<NotWritable> whyNotWritable(const QString& folder);

// Run with more rights than the person (rights::runsElevated), the updater
// works only on an installation that no account with fewer rights can
// change: the box's text (kElevatedFolderOpen) naming the first folder,
// from the root down, that another account could change; nothing when there
// is none, or when the updater runs with the person's own rights. Asked
// before anything is read or written in the folder.
std::optional<QString> whyRefusedWithMoreRights(const QString& folder);

// Whether two folder paths name the same folder on disk.
bool isSameFolder(const QString& one, const QString& other);

}  // namespace norvex
