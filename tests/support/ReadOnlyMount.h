#pragma once

#include <QProcess>
#include <QString>

namespace norvex::test {

// A folder made read-only for everyone, root included, by binding it over
// itself read-only, as a customer's installation on a read-only mount is.
// Needs root (and a system that lets it mount); mounted() says whether it
// worked, so that a test can skip. Undone when it goes. mount is named by
// its path: a test may have set PATH to a folder of its own.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const QString& folder) : folder_(folder) {
        if (QProcess::execute(QStringLiteral("/bin/mount"), {QStringLiteral("--bind"), folder_, folder_}) != 0) {
            return;
        }
        bound_ = true;
        mounted_ = QProcess::execute(QStringLiteral("/bin/mount"),
                                     {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), folder_}) == 0;
    }
    ~ReadOnlyMount() {
        if (bound_) {
            QProcess::execute(QStringLiteral("/bin/umount"), {folder_});
        }
    }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

    bool mounted() const { return mounted_; }

private:
    QString folder_;
    bool bound_ = false;
    bool mounted_ = false;
};

}  // namespace norvex::test
