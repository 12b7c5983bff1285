#pragma once

// What the release tool's tests share: the test keys, a subcommand's output
// captured, and a release in a temporary folder.

#include "ReleaseTool.h"

#include "support/Release.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>

namespace norvex::release {

inline const QString kKeys = QStringLiteral(NORVEX_RELEASE_KEYS_DIR);
inline const QString kTag = QStringLiteral("VelmoraCost");

inline QString publicKey(int n) {
    return QString::fromLatin1(test::readFile(kKeys + QStringLiteral("/test-key-%1.pub").arg(n)).trimmed());
}

inline QString privateKey(int n) {
    return kKeys + QStringLiteral("/test-key-%1.pem").arg(n);
}

// What a subcommand printed, and its exit code.
struct Printed {
    int code = -1;
    QString out;
    QString err;

    QString all() const { return out + err; }
};

inline Printed capture(const std::function<int(Streams)>& command) {
    // Not std::tmpfile(): the Windows C library names its files in the
    // drive's root from a count of its own process's, so two tests at once
    // take the same name and one of them gets no file (and crashed on it).
    const QTemporaryDir dir;
    const auto open = [&dir](const char* name) {
        FILE* f = std::fopen(QFile::encodeName(dir.filePath(QString::fromLatin1(name))).constData(), "w+b");
        if (f == nullptr) {
            ADD_FAILURE() << "cannot open a file in " << dir.path().toStdString() << " for the output";
            std::abort();
        }
        return f;
    };
    FILE* out = open("out");
    FILE* err = open("err");
    Printed printed;
    printed.code = command({out, err});
    const auto readBack = [](FILE* f) {
        std::fflush(f);
        std::rewind(f);
        QByteArray bytes;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            bytes.append(buffer, static_cast<qsizetype>(n));
        }
        std::fclose(f);
        return QString::fromUtf8(bytes);
    };
    printed.out = readBack(out);
    printed.err = readBack(err);
    return printed;
}

class ReleaseToolTest : public ::testing::Test {
public:
    // "; comment", [VerInfo] with the line given, [FilesList] File1= on;
    // CRLF line ends, as a Windows editor leaves them.
    void writeManifest(const QByteArray& ver, std::initializer_list<const char*> files) {
        QByteArray text = "; built by the nightly job\r\n[VerInfo]\r\n" + ver + "\r\n\r\n[FilesList]\r\n";
        int n = 0;
        for (const char* f : files) {
            text += "File" + QByteArray::number(++n) + "=" + f + "\r\n";
        }
        release.publishManifest(text);
    }

    void makeGoodRelease() {
        writeManifest("Ver=2.2.0", {"Patch2.1.4.zip", "Bin\\Patch2.2.0.zip"});
        ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.1.4.zip"), {{"a.txt", "a"}}));
        ASSERT_TRUE(release.publishArchive(QStringLiteral("Bin/Patch2.2.0.zip"),
                                           {{"Bin/b.dll", QByteArray(70000, 'b')}}));
    }

    // sign with the test key n, the tag given, and whatever else options say.
    Printed signWith(int key, SignOptions options = {}) {
        options.keyFile = privateKey(key);
        if (options.tag.isNull()) {
            options.tag = kTag;
        }
        return capture([&](Streams io) { return sign(release.path(), options, io); });
    }

    // base: the installation the deltas' patches are applied to; none when empty.
    Printed checkWith(int key, const QStringList& from = {}, const QString& base = {}) {
        CheckOptions options;
        options.publicKey = publicKey(key);
        options.fromVersions = from;
        options.baseTree = base;
        return capture([&](Streams io) { return check(release.path(), options, io); });
    }

    QString manifestFile() const { return release.path(QStringLiteral("VelmoraCostVersion.ini")); }
    QByteArray manifest() const { return test::readFile(manifestFile()); }

    // Every file of the www folder (the release and what lies around it),
    // by path, with its bytes.
    QMap<QString, QByteArray> everyFile() const {
        QMap<QString, QByteArray> found;
        QDirIterator it(release.www().path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            found.insert(file, test::readFile(file));
        }
        return found;
    }

    test::Release release;
    test::TempFolder dir;  // anything else a test makes
};

}  // namespace norvex::release
