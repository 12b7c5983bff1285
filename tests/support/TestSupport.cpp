/*
 * Shared ground for the tests: readable failure output, temporary folders, whole-file reading and
 * writing, repeatable random data and a way to rerun a test in a child process. TempFolder's
 * methods only resolve a name within the folder and pass it to the free functions. Reading and
 * writing report trouble as a failure of the running test and carry on, while readFileIfThere()
 * leaves it to the caller.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

void PrintTo(const QByteArray& bytes, std::ostream* os) {
    // C-style escapes keep line endings and bytes outside ASCII visible.
    *os << '"';
    for (const char c : bytes) {
        // char may be signed, which would make bytes from 0x80 up negative and spoil both the
        // range check and the table index.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            *os << "\\r";
        } else if (c == '\n') {
            *os << "\\n";
        } else if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
            // The high half comes first: byte 0xE9 gives digits 14 and 9, printed as \xE9.
            static constexpr char kHex[] = "0123456789ABCDEF";
            *os << "\\x" << kHex[u >> 4] << kHex[u & 0xF];
        } else {
            *os << c;
        }
    }
    *os << '"';
}

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace norvex::test {

// QTemporaryDir creates its folder for the owner alone, so the rights are widened here.
TempFolder::TempFolder() {
    // Others may need to reach the folder (an unprivileged child, nginx's
    // workers), though not to write into it.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther);
}

void TempFolder::write(const QString& name, const QByteArray& bytes) const {
    writeFile(file(name), bytes);
}

QByteArray TempFolder::read(const QString& name) const {
    return readFile(file(name));
}

std::optional<QByteArray> TempFolder::readIfThere(const QString& name) const {
    return readFileIfThere(file(name));
}

std::optional<QByteArray> readFileIfThere(const QString& path) {
    QFile f(path);
    // Any failure to open gives nothing, not just a missing file; an empty file gives an empty
    // array.
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return f.readAll();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as a failure too, not only a file that won't open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
    }
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    // Whole 32-bit words are filled first and the rest byte by byte: for size 10, two words cover
    // 8 bytes and the loop adds the last 2.
    const qsizetype words = size / static_cast<qsizetype>(sizeof(quint32));
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), words);
    for (qsizetype i = words * static_cast<qsizetype>(sizeof(quint32)); i < size; ++i) {
        bytes[i] = static_cast<char>(generator.generate());
    }
    return bytes;
}

// The child runs the same test body from the top, so the test must check its variables before
// calling this, or each child would start another.
int runThisTestInAChild(const QMap<QString, QString>& environment) {
    // Null outside a running test, so this may only be called from within one.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        // Replaces an inherited variable of the same name.
        variables.insert(it.key(), it.value());
    }
    QProcess child;
    child.setProcessEnvironment(variables);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(test->test_suite_name()),
                                                            QString::fromUtf8(test->name()))});
    // A timeout, a failed start and a crash all end as -1; std::_Exit counts as a normal exit, so
    // its code reaches the caller.
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit) {
        child.kill();
        // Waits for the killed child to be gone before its QProcess is destroyed.
        child.waitForFinished();
        return -1;
    }
    return child.exitCode();
}

}  // namespace norvex::test
