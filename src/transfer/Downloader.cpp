#include "transfer/Downloader.h"

#include "transfer/FileAddressing.h"
#include "transfer/FtpDownload.h"
#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"
#include "transfer/ResumableDownload.h"
#include "transfer/TransferWording.h"

#include <utility>

namespace norvex {

namespace {

TransferResult outsideInstallation() {
    return TransferResult::failed(TransferResult::End::OutsideInstallation, wording::kOutsideInstallation);
}

}  // namespace

// HttpClient reads host_, not the parameter, which is already moved from; host_ must therefore
// stay declared before httpUpdate_.
Downloader::Downloader(TransferHost host, QString strSysPath, QString MyURL)
    : host_(std::move(host)),
      strSysPath_(std::move(strSysPath)),
      MyURL_(std::move(MyURL)),
      httpUpdate_(std::make_unique<HttpClient>(host_.caFile, host_.proxy)) {}

// Defined here, where HttpClient is a complete type, because unique_ptr must be able to delete it.
Downloader::~Downloader() = default;

TransferResult Downloader::MyDownLoad(const TransferRequest& request) {
    switch (GetProt(request.address)) {
    case kProtHttp:
        return HttpDownLoad(*httpUpdate_, host_, request);
    case kProtFtp:
        return FtpDownLoad(host_, request);
    default:
        return TransferResult::failed(TransferResult::End::UnknownAddress, wording::kUnknownAddress);
    }
}

TransferResult Downloader::DownAFile(const QString& aName, std::uint64_t maxBytes) {
    if (!staysInsideInstallation(aName)) {
        return outsideInstallation();
    }
    return MyDownLoad({serverAddressOf(MyURL_, aName), localPathOf(strSysPath_, aName), maxBytes});
}

FetchedArchive Downloader::DownAFileResuming(const QString& aName, std::uint64_t maxBytes) {
    // Worked out before the check because a refusal carries a path too; nothing is fetched to it.
    const QString archive = localPathOf(strSysPath_, aName);
    if (!staysInsideInstallation(aName)) {
        return {outsideInstallation(), archive};
    }
    // Hashed as it arrives: its check needs no second read of it.
    const TransferRequest request{.address = serverAddressOf(MyURL_, aName),
                                  .file = partPathOf(archive),
                                  .maxBytes = maxBytes,
                                  .sha256 = true};
    // Only HTTP continues a partial file; FTP writes to the same ".part" path through MyDownLoad.
    if (GetProt(request.address) == kProtHttp) {
        return {ResumeDownLoad(*httpUpdate_, host_, request), archive};
    }
    return {MyDownLoad(request), archive};
}

}  // namespace norvex
