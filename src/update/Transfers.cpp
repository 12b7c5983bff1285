#include "update/Transfers.h"

#include "transfer/Downloader.h"
#include "update/Installation.h"
#include "update/UpdateView.h"

namespace norvex {
namespace {

class DownloaderTransfers : public Transfers {
public:
    DownloaderTransfers(TransferHost host, const Installation& installation)
        : downloader_(std::move(host), installation.folder, installation.baseUrl) {}

    TransferResult fetch(const TransferRequest& request) override {
        return downloader_.MyDownLoad(request);
    }

    FetchedArchive fetchArchive(const QString& name, std::uint64_t maxBytes) override {
        return downloader_.DownAFileResuming(name, maxBytes);
    }

private:
    Downloader downloader_;
};

}  // namespace

std::unique_ptr<Transfers> makeTransfers(const Installation& installation, UpdateView& view,
                                         const std::atomic<bool>& interrupt,
                                         std::atomic<std::uint32_t>& ftpSize,
                                         std::chrono::milliseconds timeout) {
    TransferHost host{
        .ui = view,
        .AbortTransfer = interrupt,
        .BytesToTransfer = ftpSize,
        .progress = [&view](std::uint64_t received, std::uint64_t total) {
            view.transferProgress(received, total);
        },
        .caFile = installation.caFile,
        .proxy = installation.proxy,
        .stallTimeout = timeout,
    };
    return std::make_unique<DownloaderTransfers>(std::move(host), installation);
}

}  // namespace norvex
