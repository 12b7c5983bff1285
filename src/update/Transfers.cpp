#include "update/Transfers.h"

#include "transfer/Downloader.h"
#include "update/Installation.h"
#include "update/UpdateView.h"

namespace norvex {
namespace {

class DownloaderTransfers : public Transfers {
public:
    DownloaderTransfers(const Installation& installation, UpdateView& view,
                        const std::atomic<bool>& interrupt, std::chrono::milliseconds timeout)
        : downloader_(
              TransferHost{
                  .ui = view,
                  .AbortTransfer = interrupt,
                  .BytesToTransfer = ftpSize_,
                  .progress = [&view](std::uint64_t received, std::uint64_t total) {
                      view.transferProgress(received, total);
                  },
                  .caFile = installation.caFile,
                  .proxy = installation.proxy,
                  .stallTimeout = timeout,
              },
              installation.folder, installation.baseUrl) {}

    TransferResult fetch(const TransferRequest& request) override {
        return downloader_.MyDownLoad(request);
    }

    FetchedArchive fetchArchive(const QString& name, std::uint64_t maxBytes) override {
        return downloader_.DownAFileResuming(name, maxBytes);
    }

private:
    // The size an FTP server reported for the file being fetched: the FTP
    // transfer writes it, and nothing above the transfers needs it. Declared
    // before the downloader, whose host refers to it.
    std::atomic<std::uint32_t> ftpSize_{0};
    Downloader downloader_;
};

}  // namespace

std::unique_ptr<Transfers> makeTransfers(const Installation& installation, UpdateView& view,
                                         const std::atomic<bool>& interrupt,
                                         std::chrono::milliseconds timeout) {
    return std::make_unique<DownloaderTransfers>(installation, view, interrupt, timeout);
}

}  // namespace norvex
