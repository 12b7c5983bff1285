/*
 * Lays out a release below the served folder. Manifest and archives get their places from path(),
 * so a name listed in the manifest and the file on disk agree.
 */
#include "support/Release.h"

#include <QDir>
#include <QFileInfo>

namespace norvex::test {

Release::Release(const QString& tag) : folder_(QStringLiteral("DownLoad/%1/").arg(tag)) {
    QDir().mkpath(path());
}

QString Release::path(const QString& name) const {
    // "Sub\a.zip" under the tag VelmoraCost becomes "DownLoad/VelmoraCost/Sub/a.zip" in the served
    // folder.
    return www_.file(folder_ + QString(name).replace(u'\\', u'/'));
}

void Release::publishManifest(const QByteArray& text) const {
    writeFile(path(QStringLiteral("VelmoraCostVersion.ini")), text);
}

void Release::publishManifest(const QByteArray& verInfoLine, const QList<QByteArray>& archives) const {
    QByteArray text = "[VerInfo]\r\n" + verInfoLine + "\r\n[FilesList]\r\n";
    for (qsizetype i = 0; i < archives.size(); ++i) {
        // Keys count from 1: the archive at index 0 is written as "File1=".
        text += "File" + QByteArray::number(i + 1) + '=' + archives[i] + "\r\n";
    }
    publishManifest(text);
}

bool Release::publishArchive(const QString& listed, const ArchiveEntries& entries, ZipMaker make) const {
    const QString archive = path(listed);
    // A listed name may contain folders of its own, which must exist before the maker runs.
    QDir().mkpath(QFileInfo(archive).absolutePath());
    return make(archive, entries);
}

}  // namespace norvex::test
