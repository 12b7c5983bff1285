#pragma once

#include "support/ArchiveMaker.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace norvex::test {

// A release as a vendor puts it on the download server: the manifest and the
// archives in "DownLoad/<tag>/" of a temporary folder, the folder a test
// server serves.
class Release {
public:
    explicit Release(const QString& tag = QStringLiteral("VelmoraCost"));

    // The served folder; a test may keep files of its own there too.
    const TempFolder& www() const { return www_; }

    // A file of the release, named as the manifest lists it ("\" or "/"
    // between folders). Without a name: the release's folder, with a
    // trailing "/".
    QString path(const QString& name = {}) const;

    // The manifest, byte for byte as given.
    void publishManifest(const QByteArray& text) const;
    // A manifest of "VerInfo" with the one line given (which may be empty)
    // and "FilesList" naming the archives in order, "File1=" on.
    void publishManifest(const QByteArray& verInfoLine, const QList<QByteArray>& archives) const;

    // Makes an archive of entries under the name the manifest lists, with one
    // of the archive makers. False when that failed.
    using ZipMaker = bool (*)(const QString& archivePath, const ArchiveEntries& entries);
    [[nodiscard]] bool publishArchive(const QString& listed, const ArchiveEntries& entries,
                                      ZipMaker make = makeZipWithPython) const;

private:
    TempFolder www_;
    QString folder_;
};

}  // namespace norvex::test
