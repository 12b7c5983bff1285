#pragma once

#include "transfer/HttpClient.h"
#include "transfer/TransferHost.h"

#include <QString>

namespace norvex {

// The single way into the transfers: it picks the transfer by the address's
// scheme and places a listed file on the server and on disk. It owns the HTTP
// client, so the owner keeps one Downloader for its whole life.
class Downloader {
public:
    // strSysPath: the installation folder, ending in the separator. MyURL: the
    // update base address, ending in "/". Throws CurlError when libcurl cannot
    // make the HTTP client's handles.
    Downloader(TransferHost host, QString strSysPath, QString MyURL);

    // Fetches aURL into aFile through the HTTP or the FTP transfer. An address
    // that begins with neither "http" nor "ftp" gets the error box
    // "不可识别的地址" and false. Whatever the transfer throws passes through.
    bool MyDownLoad(const QString& aURL, const QString& aFile, bool bResume);

    // Fetches a file named by the manifest: MyURL + the name (with "/") into
    // strSysPath + the name (with the native separator), not resuming. A name
    // that would land outside the installation folder is refused before any
    // request: false, and nothing is shown (the caller reports the failed
    // download).
    bool DownAFile(const QString& aName);

    // The same into the name's partial file (partPathOf), continuing what an
    // earlier run left there when the server still has the same file (see
    // ResumeDownLoad); an ftp address starts over. The caller gives the
    // partial file the archive's name once it has checked it.
    bool DownAFileResuming(const QString& aName);

    // Why the last MyDownLoad or DownAFile that returned false failed, in a
    // line the user can be shown ("Failed to connect to ...", a status line).
    const QString& lastFailure() const { return lastFailure_; }

    // The most bytes the next fetches may bring (0: no limit); a longer body
    // fails, so that an endless one cannot fill the disk.
    void setSizeLimit(std::uint64_t bytes);

    HttpClient& httpUpdate() { return httpUpdate_; }

private:
    TransferHost host_;
    QString strSysPath_;
    QString MyURL_;
    HttpClient httpUpdate_;
    QString lastFailure_;
};

}  // namespace norvex
