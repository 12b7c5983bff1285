#pragma once

#include "platform/zip/EntryStreamer.h"
#include "platform/zip/ZipEntryRules.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

namespace norvex {

// The threads that write an archive's files.

// Starts a thread that runs body with the thread's own stop token.
using ThreadStarter = std::function<std::jthread(std::function<void(std::stop_token)>)>;

// Starts a real thread.
std::jthread startThread(std::function<void(std::stop_token)> body);

// Runs body(worker, stop) on `threads` threads at once (worker 0 to
// threads - 1) and returns when every one has returned. When a thread cannot
// be started, the ones already started are asked to stop, through their stop
// tokens, and waited for; then the failure is thrown: a thread the system
// would not start as norvex::Error "无法启动线程（<reason>）", anything else as
// it was thrown.
void runOnThreads(int threads, const std::function<void(int, std::stop_token)>& body,
                  const ThreadStarter& start = startThread);

// A file entry and where its data goes.
struct ZipFileTarget {
    ZipEntry entry;
    QString path;
};

// What the writing threads need to know of the archive and the reader.
struct ZipWriting {
    QString archivePath;
    zip_t* archive = nullptr;  // the reader's own handle, for a single thread
    const std::vector<EntryFacts>* facts = nullptr;  // by entry index
    Inflate inflate = Inflate::Isal;
    int threads = 1;
    std::function<bool()> interrupted;  // asked before each file
    ThreadStarter start = startThread;
};

// Writes every file, the largest first, on how.threads threads: one writes
// through how.archive, more each through an archive handle of their own
// (libzip's handles are not for sharing between threads). Each file is
// written beside its target and renamed over it once its data is complete
// and sound. Stops at the first failure and throws it: an interruption
// (SilentAbort) as it is; of the entries that fail, the first in directory
// order, whichever thread met it first, as "无法解压压缩文件 <archive> 中的
// <entry>：<reason>". Files written before stay as written.
void writeZipFiles(const ZipWriting& how, std::vector<ZipFileTarget>& files);

}  // namespace norvex
