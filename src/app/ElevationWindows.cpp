// Elevation through the system's consent prompt: ShellExecuteExW with the
// "runas" verb, which starts the program with the administrator's rights
// once the person agrees (or gives an administrator's password).
#include "app/Elevation.h"

#include "update/RunTexts.h"

#include <QDir>
#include <QObject>
#include <QWinEventNotifier>

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace norvex {
namespace {

// One argument as the C runtime of the started program splits its command
// line again: in quotes, with the backslashes before a quote (and before
// the closing quote) doubled and the quote escaped.
QString quoted(const QString& argument) {
    QString out = QStringLiteral("\"");
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        out += QString(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        out += c;
    }
    out += QString(backslashes * 2, u'\\');
    return out + u'"';
}

std::wstring wide(const QString& text) {
    return std::wstring(reinterpret_cast<const wchar_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

}  // namespace

struct Elevation::Running {
    HANDLE process = nullptr;
    QWinEventNotifier notifier;

    ~Running() {
        if (process != nullptr) {
            CloseHandle(process);
        }
    }
};

Elevation::Elevation() = default;
Elevation::~Elevation() = default;

QString Elevation::failureText(int exitCode) {
    return runtext::format(runtext::kElevationFailedWindows, {QString::number(exitCode)});
}

bool Elevation::available() {
    return true;
}

void Elevation::start(const QString& updaterExe, const QString& installFolder,
                      std::function<void(int exitCode)> ended) {
    const std::wstring file = wide(QDir::toNativeSeparators(updaterExe));
    const std::wstring parameters =
        wide(quoted(kInstallDirOption) + u' ' + quoted(QDir::toNativeSeparators(installFolder)) + u' ' +
             quoted(kElevatedOption));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info) || info.hProcess == nullptr) {
        // Dismissing the prompt is what pkexec's 126 says on Linux.
        ended(GetLastError() == ERROR_CANCELLED ? 126 : -1);
        return;
    }
    running_ = std::make_unique<Running>();
    running_->process = info.hProcess;
    running_->notifier.setHandle(info.hProcess);
    Running* running = running_.get();
    QObject::connect(&running_->notifier, &QWinEventNotifier::activated, [running, ended] {
        running->notifier.setEnabled(false);
        DWORD code = 0;
        const bool known = GetExitCodeProcess(running->process, &code) != 0;
        CloseHandle(running->process);
        running->process = nullptr;
        ended(known ? static_cast<int>(code) : -1);
    });
    running_->notifier.setEnabled(true);
}

bool Elevation::running() const {
    return running_ && running_->process != nullptr;
}

}  // namespace norvex
