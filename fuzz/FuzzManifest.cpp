// The manifest fetch's reading and selection on any manifest: the archives
// selected are values the manifest lists, cut to 100 code units, and only
// when the published version is newer.
//
// Input: <installed version> NUL <manifest bytes>.
#include "FuzzSupport.h"
#include "version/CompareVerStr.h"
#include "version/ManifestFetch.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<QByteArray> parts = norvex::fuzz::split(data, size, 1);
    const QString installed = QString::fromUtf8(parts[0]);
    const QByteArray manifest = parts[1];
    const norvex::ManifestRequest request{norvex::fuzz::scratch().path() + u'/',
                                          QStringLiteral("VelmoraCostVersion.ini"),
                                          QStringLiteral("http://host/DownLoad/Tag/"), installed};
    const auto result = norvex::DownNetUpdateIni(request, [&](const QString&, const QString& file, bool) {
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(manifest) == manifest.size();
    });
    if (!result) {
        return 0;
    }
    if (!result->selected.isEmpty() && norvex::CompareVerStr(installed, result->NetVerStr) >= 0) {
        norvex::fuzz::violated("nothing is selected unless the published version is newer");
    }
    for (const QString& selected : result->selected) {
        bool listed = false;
        for (const QString& line : result->NetFileList) {
            listed = listed || line.mid(line.indexOf(u'=') + 1).left(100) == selected;
        }
        if (!listed || selected.size() > 100) {
            norvex::fuzz::violated("what is selected is listed, cut to 100");
        }
    }
    return 0;
}
