#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

// Readable values in failure messages. They live beside the Qt types (the
// global namespace) so that GoogleTest finds them.
void PrintTo(const QByteArray& bytes, std::ostream* os);
void PrintTo(const QString& text, std::ostream* os);

namespace norvex::test {

// A temporary folder for one test, removed afterwards. Paths it hands out end
// without a separator; sysPath() gives the folder with its trailing "/", as
// the updater keeps the installation folder.
class TempFolder {
public:
    TempFolder();

    QString path() const { return dir_.path(); }
    QString sysPath() const { return dir_.path() + u'/'; }
    QString file(const QString& name) const { return dir_.filePath(name); }

    void write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;

private:
    QTemporaryDir dir_;
};

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// size bytes that look random, so that they do not compress; the same ones
// each time for the same seed, other ones for another seed.
QByteArray randomBytes(qsizetype size, quint32 seed);

// Runs body in a child process without root's rights (as "nobody" when the
// tests run as root), so that permission checks behave as for a customer.
// Returns body's result; anything the child wants to say goes to stderr.
bool runUnprivileged(const std::function<bool()>& body);

// The number of file descriptors this process has open.
int openDescriptorCount();

// Measures the memory a piece of work needs: the process's resident size
// when it starts, and its peak since then, in MiB (Linux: the peak is reset
// through /proc/self/clear_refs).
class PeakMemory {
public:
    PeakMemory();
    long baselineMiB() const { return baselineKiB_ / 1024; }
    long aboveBaselineMiB() const;

private:
    long baselineKiB_;
};

}  // namespace norvex::test
