/*
 * Asks the Restart Manager which programs hold the given files open. One session covers the whole
 * question: the files are registered with it batch by batch, then a single list is fetched for all
 * of them. Every failure gives an empty answer, so a caller cannot tell it from files nobody
 * holds.
 */
#include "platform/files/FileHolders.h"

#include "platform/text/Diagnostics.h"
#include "platform/files/SystemCallsWindows.h"

#include <windows.h>
#include <restartmanager.h>

#include <string>
#include <vector>

namespace norvex::sys {
namespace {

// Ends a Restart Manager session when it goes.
class Session {
public:
    Session() {
        // RmStartSession writes the session key here; the extra place is for the closing zero.
        wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
        opened_ = RmStartSession(&handle_, 0, key) == ERROR_SUCCESS;
    }
    ~Session() {
        if (opened_) {
            RmEndSession(handle_);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool opened() const { return opened_; }
    DWORD handle() const { return handle_; }

private:
    DWORD handle_ = 0;
    bool opened_ = false;
};

}  // namespace

QStringList programsHoldingAsTheSystemSays(const QStringList& paths) {
    if (paths.isEmpty()) {
        return {};
    }
    const Session session;
    if (!session.opened()) {
        qCInfo(lcPlatform) << "the Restart Manager could not be asked who holds the files";
        return {};
    }
    // The batches below hold bare pointers into these strings, so the strings must stay alive and
    // unchanged until they are registered.
    std::vector<std::wstring> names;
    names.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        names.push_back(windows::nativePath(path));
    }
    // Registered in batches: the manager takes many files per call, not
    // without end.
    constexpr std::size_t kBatch = 256;
    // 600 files go in as 256, 256 and 88.
    for (std::size_t first = 0; first < names.size(); first += kBatch) {
        std::vector<LPCWSTR> batch;
        for (std::size_t i = first; i < names.size() && i < first + kBatch; ++i) {
            batch.push_back(names[i].c_str());
        }
        if (RmRegisterResources(session.handle(), static_cast<UINT>(batch.size()), batch.data(), 0, nullptr, 0,
                                nullptr) != ERROR_SUCCESS) {
            return {};
        }
    }
    std::vector<RM_PROCESS_INFO> found;
    UINT needed = 0;
    UINT count = 0;
    DWORD reasons = 0;
    // Set so that the loop runs at all. Round one offers no room and learns the number needed; if
    // nobody holds the files, it already succeeds with a count of 0.
    DWORD code = ERROR_MORE_DATA;
    // The list may grow between the calls: ask again with the room it
    // asked for.
    for (int round = 0; round < 5 && code == ERROR_MORE_DATA; ++round) {
        found.resize(needed);
        count = needed;
        code = RmGetList(session.handle(), &needed, &count, found.empty() ? nullptr : found.data(), &reasons);
    }
    if (code != ERROR_SUCCESS) {
        qCInfo(lcPlatform) << "the Restart Manager did not tell who holds the files; error" << code;
        return {};
    }
    QStringList programs;
    // Goes by count, the entries filled in, since found may have more room than that. Several
    // processes of one program share a name and are listed once.
    for (UINT i = 0; i < count; ++i) {
        const QString name = QString::fromWCharArray(found[i].strAppName).trimmed();
        if (!name.isEmpty() && !programs.contains(name)) {
            programs.append(name);
        }
    }
    return programs;
}

}  // namespace norvex::sys
