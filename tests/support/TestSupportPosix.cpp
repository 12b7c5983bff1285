// The parts of the test helpers that are the system's own: Linux.
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvex::test {

bool runUnprivileged(const std::function<bool()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0) {
            constexpr gid_t kNobodyGroup = 65534;
            constexpr uid_t kNobody = 65534;
            // Groups go before the user: once setuid has given up root, the process may no longer
            // change its groups. A step that fails ends the child with 3, so body never runs with
            // root's rights and the caller gets false.
            if (setgroups(0, nullptr) != 0 || setgid(kNobodyGroup) != 0 || setuid(kNobody) != 0) {
                _exit(3);
            }
        }
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return false;
    }
    // A child killed by a signal counts as false, just like a body that returned false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int openDescriptorCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

namespace {

long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray name(field);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name)) {
            // "VmRSS:   20480 kB" loses its name and padding, then splits at the space and gives
            // 20480.
            return line.mid(name.size()).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

}  // namespace

PeakMemory::PeakMemory() : baselineKiB_(statusKiB("VmRSS:")) {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) {
        // Writing 5 resets VmHWM to the current resident size, so earlier, larger work in this
        // process doesn't count towards the peak.
        refs.write("5");
    }
}

long PeakMemory::aboveBaselineMiB() const {
    return (statusKiB("VmHWM:") - baselineKiB_) / 1024;
}

bool makeLink(const QString& target, const QString& link) {
    return QFile::link(target, link);
}

}  // namespace norvex::test
