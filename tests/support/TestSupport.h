#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <optional>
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
    // For polls: what the file holds, or nothing while it is not there yet.
    std::optional<QByteArray> readIfThere(const QString& name) const;

private:
    QTemporaryDir dir_;
};

QByteArray readFile(const QString& path);
// For a wait on what another process writes: no failure while the file is
// missing, since on a loaded machine the first looks come before the writer.
std::optional<QByteArray> readFileIfThere(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// size bytes that look random, so that they do not compress; the same ones
// each time for the same seed, other ones for another seed.
QByteArray randomBytes(qsizetype size, quint32 seed);

// Runs body in a child process without root's rights (as "nobody" when the
// tests run as root), so that permission checks behave as for a customer.
// Returns body's result; anything the child wants to say goes to stderr.
bool runUnprivileged(const std::function<bool()>& body);

// Runs the current test again in a child process of this test binary, with
// the variables of environment added (they tell the child what part to
// play); the child's exit code, or -1 when it did not end by itself within a
// minute. The way to kill a process mid-work on every system: the child
// ends itself with std::_Exit where it should die.
int runThisTestInAChild(const QMap<QString, QString>& environment);

// Makes link a symbolic link to target (on Windows a symbolic link too, not
// the shortcut QFile::link makes there). False when it cannot. Where the
// system makes no links at all (Wine; Windows to a user without the right),
// it ends the calling test as skipped instead, saying so: call it from the
// test's own thread.
bool makeLink(const QString& target, const QString& link);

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
