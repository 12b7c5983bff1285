#include "transfer/TransferResult.h"

#include "platform/Errors.h"

#include <exception>

namespace norvex {

TransferResult TransferResult::caught(End end) {
    try {
        throw;
    } catch (const Error& e) {
        return failed(end, e.message());
    } catch (const std::exception& e) {
        return failed(end, QString::fromUtf8(e.what()));
    } catch (...) {
        return failed(end, QStringLiteral("Unknown error"));
    }
}

}  // namespace norvex
