/*
 * Turns the exception now being handled into a failed result's reason.
 */
#include "transfer/TransferResult.h"

#include "platform/text/Errors.h"

#include <exception>

namespace norvex {

TransferResult TransferResult::caught(End end) {
    return failed(end, describe(std::current_exception()));
}

}  // namespace norvex
