#include "transfer/Downloader.h"

#include "platform/UserInterface.h"
#include "transfer/FileAddressing.h"
#include "transfer/FtpDownload.h"
#include "transfer/HttpDownload.h"

#include <utility>

namespace norvex {

namespace {

const QString kUnknownAddress = QStringLiteral("不可识别的地址");

}  // namespace

Downloader::Downloader(TransferHost host, QString strSysPath, QString MyURL)
    : host_(std::move(host)), strSysPath_(std::move(strSysPath)), MyURL_(std::move(MyURL)) {}

bool Downloader::MyDownLoad(const QString& aURL, const QString& aFile, bool bResume) {
    switch (GetProt(aURL)) {
    case kProtHttp:
        return HttpDownLoad(httpUpdate_, host_, aURL, aFile, bResume);
    case kProtFtp:
        return FtpDownLoad(host_, aURL, aFile, bResume);
    default:
        host_.ui.messageBox(kUnknownAddress, kBoxCaption, kBoxError);
        return false;
    }
}

bool Downloader::DownAFile(const QString& aName) {
    if (!staysInsideInstallation(aName)) {
        return false;
    }
    return MyDownLoad(serverAddressOf(MyURL_, aName), localPathOf(strSysPath_, aName), false);
}

}  // namespace norvex
