#pragma once

#include "transfer/FetchedArchive.h"
#include "transfer/TransferHost.h"
#include "transfer/TransferResult.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace norvex {

class HttpClient;

// The single way into the transfers: it picks the transfer by the address's
// scheme and places a listed file on the server and on disk. It owns the HTTP
// client, so the owner keeps one Downloader for its whole life. Every fetch
// answers with how it ended and shows nothing (see TransferResult).
class Downloader {
public:
    // strSysPath: the installation folder, ending in the separator. MyURL: the
    // update base address, ending in "/". Throws CurlError when libcurl cannot
    // make the HTTP client's handles.
    Downloader(TransferHost host, QString strSysPath, QString MyURL);
    ~Downloader();

    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Fetches request.address into request.file through the HTTP or the FTP
    // transfer (see HttpDownLoad, FtpDownLoad). An address that begins with
    // neither "http" nor "ftp" ends UnknownAddress ("不可识别的地址").
    TransferResult MyDownLoad(const TransferRequest& request);

    // Fetches a file named by the manifest: MyURL + the name (with "/") into
    // strSysPath + the name (with the native separator), not resuming. A name
    // that would land outside the installation folder is refused before any
    // request (OutsideInstallation, "文件名指向安装文件夹之外").
    TransferResult DownAFile(const QString& aName, std::uint64_t maxBytes = 0);

    // The same into the name's partial file, continuing what an earlier run
    // left there when the server still has the same file (see
    // ResumeDownLoad); an ftp address starts over. The caller accepts the
    // archive once it has checked it.
    FetchedArchive DownAFileResuming(const QString& aName, std::uint64_t maxBytes);

private:
    TransferHost host_;
    QString strSysPath_;
    QString MyURL_;
    std::unique_ptr<HttpClient> httpUpdate_;  // libcurl stays out of this header
};

}  // namespace norvex
