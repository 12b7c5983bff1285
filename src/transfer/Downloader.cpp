#include "transfer/Downloader.h"

#include "platform/UserInterface.h"
#include "transfer/FileAddressing.h"
#include "transfer/FtpDownload.h"
#include "transfer/HttpDownload.h"
#include "transfer/ResumableDownload.h"

#include <utility>

namespace norvex {

namespace {

const QString kUnknownAddress = QStringLiteral("不可识别的地址");
const QString kFtpConnectFailed = QStringLiteral("无法连接或登录 FTP 服务器");
const QString kOutsideInstallation = QStringLiteral("文件名指向安装文件夹之外");

}  // namespace

Downloader::Downloader(TransferHost host, QString strSysPath, QString MyURL)
    : host_(std::move(host)), strSysPath_(std::move(strSysPath)), MyURL_(std::move(MyURL)) {
    if (!host_.caFile.isEmpty()) {
        httpUpdate_.setExtraCaFile(host_.caFile);
    }
}

bool Downloader::MyDownLoad(const QString& aURL, const QString& aFile, bool bResume) {
    lastFailure_.clear();
    switch (GetProt(aURL)) {
    case kProtHttp:
        return HttpDownLoad(httpUpdate_, host_, aURL, aFile, bResume, &lastFailure_);
    case kProtFtp:
        if (FtpDownLoad(host_, aURL, aFile, bResume)) {
            return true;
        }
        lastFailure_ = kFtpConnectFailed;
        return false;
    default:
        host_.ui.messageBox(kUnknownAddress, kBoxCaption, kBoxError);
        lastFailure_ = kUnknownAddress;
        return false;
    }
}

bool Downloader::DownAFile(const QString& aName) {
    if (!staysInsideInstallation(aName)) {
        lastFailure_ = kOutsideInstallation;
        return false;
    }
    return MyDownLoad(serverAddressOf(MyURL_, aName), localPathOf(strSysPath_, aName), false);
}

void Downloader::setSizeLimit(std::uint64_t bytes) {
    host_.maxBytes = bytes;
    httpUpdate_.setMaxBytes(bytes);
}

bool Downloader::DownAFileResuming(const QString& aName) {
    if (!staysInsideInstallation(aName)) {
        lastFailure_ = kOutsideInstallation;
        return false;
    }
    lastFailure_.clear();
    const QString address = serverAddressOf(MyURL_, aName);
    const QString part = partPathOf(localPathOf(strSysPath_, aName));
    if (GetProt(address) == kProtHttp) {
        return ResumeDownLoad(httpUpdate_, host_, address, part, &lastFailure_);
    }
    return MyDownLoad(address, part, false);
}

}  // namespace norvex
