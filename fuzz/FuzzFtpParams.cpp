// Splitting ftp addresses: whatever the address, no crash, and the parts
// come from the address itself.
#include "FuzzSupport.h"
#include "platform/text/UserInterface.h"
#include "transfer/FtpParams.h"

namespace {

// Answers at once, so that no input can make the fuzzer wait; an input box gets the fixed text
// "typed".
class NoPerson : public norvex::UserInterface {
public:
    int messageBox(const QString&, const QString&, int) override { return norvex::kAnswerOk; }
    QString inputBox(const QString&, const QString&, const QString&) override {
        return QStringLiteral("typed");
    }
    void setBusyCursor(bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString address = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                              static_cast<qsizetype>(size));
    NoPerson person;
    const norvex::FtpAddress parts = norvex::GetFTPParams(address, person);
    // An empty host passes, since every string contains the empty one. The folder's leading slash
    // is cut off before the search, so "/" alone passes too.
    if (!address.contains(parts.host) || !parts.dir.startsWith(u'/') ||
        !address.contains(parts.dir.mid(1))) {
        norvex::fuzz::violated("host and folder are parts of the address");
    }
    const QString& file = parts.file;
    if (!address.endsWith(file) || file.contains(u'/')) {
        norvex::fuzz::violated("the file name is the address's last part");
    }
    return 0;
}
