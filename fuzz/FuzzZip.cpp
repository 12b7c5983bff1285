// ZIP validation and extraction into a scratch folder, on both inflate
// paths: whatever the archive, it is refused with an error or extracted,
// within the folder, without a crash.
//
// Input: one byte choosing the path (even: ISA-L, odd: zlib), the archive.
#include "FuzzSupport.h"
#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/zip/ZipReader.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/resource.h>

// An archive may claim any size; the disk of a fuzzing machine is not there
// to be filled. Past 64 MiB a write fails (EFBIG) instead of ending us.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024 * 1024, 64 * 1024 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const QString archive = norvex::fuzz::scratch().filePath(QStringLiteral("fuzz.zip"));
    const QString folder = norvex::fuzz::scratch().filePath(QStringLiteral("out"));
    {
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(data) + 1, static_cast<qint64>(size - 1));
    }
    norvex::files::removeTree(folder);
    QDir().mkpath(folder);
    try {
        norvex::ZipReader reader;
        reader.setInflate(data[0] % 2 == 0 ? norvex::Inflate::Isal : norvex::Inflate::Zlib);
        reader.open(archive);
        reader.validateTargets(folder);
        reader.extractAll(folder);
    } catch (const norvex::Error&) {
        // Refused: what the reader is for.
    }
    // Nothing beside the archive and the folder in the scratch folder.
    const QStringList left = QDir(norvex::fuzz::scratch().path())
                                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : left) {
        if (name != QStringLiteral("fuzz.zip") && name != QStringLiteral("out")) {
            norvex::fuzz::violated("nothing is written outside the target folder");
        }
    }
    return 0;
}
