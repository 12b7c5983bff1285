/*
 * Compares the room an update needs with what is free, and recognizes failures caused by a full
 * disk or quota. NoRoom carries the no-space error code, so isLackOfRoom identifies it through the
 * same Error branch as a failed system call.
 */
#include "update/DiskSpace.h"

#include "platform/files/SystemCalls.h"
#include "update/ByteProgress.h"
#include "update/RunTexts.h"

#include <cerrno>
#include <limits>
#include <system_error>

namespace norvex::diskspace {
namespace {

constexpr std::uint64_t kBlock = 4096;

bool isLackOfRoomCode(int code) noexcept {
#ifdef EDQUOT
    if (code == EDQUOT) {
        return true;
    }
#endif
    return code == ENOSPC;
}

// An error number has its errno meaning only in its own category, so codes of other categories are
// turned down.
bool isLackOfRoomCode(const std::error_code& err) noexcept {
    return err.category() == std::generic_category() && isLackOfRoomCode(err.value());
}

}  // namespace

std::uint64_t onDisk(std::uint64_t bytes) noexcept {
    // Counting the remainder separately avoids the overflow of adding 4095 first: 4097 bytes take
    // 2 blocks, 8192 bytes. A product too large for 64 bits becomes the maximum.
    const std::uint64_t blocks = bytes / kBlock + (bytes % kBlock != 0 ? 1 : 0);
    return blocks > std::numeric_limits<std::uint64_t>::max() / kBlock
               ? std::numeric_limits<std::uint64_t>::max()
               : blocks * kBlock;
}

NoRoom::NoRoom(std::uint64_t needed, std::uint64_t free)
    : Error(runtext::format(runtext::kNoRoom, {formatBytes(needed), formatBytes(free)}),
            std::make_error_code(std::errc::no_space_on_device)),
      needed_(needed),
      free_(free) {}

void ensureRoom(const QString& folder, std::uint64_t bytes) {
    std::uint64_t free = 0;
    if (sys::freeSpace(folder, free)) {
        return;
    }
    // Near the maximum the reserve is left out, as the sum would wrap to a small number and pass
    // the check.
    const std::uint64_t needed =
        bytes > std::numeric_limits<std::uint64_t>::max() - kReserve ? bytes : bytes + kReserve;
    if (free < needed) {
        throw NoRoom(needed, free);
    }
}

bool isLackOfRoom(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const InOutError& e) {
        return isLackOfRoomCode(e.code());
    } catch (const Error& e) {
        return isLackOfRoomCode(e.systemError());
    } catch (...) {
        return false;
    }
}

std::uint64_t freeOn(const QString& folder) noexcept {
    std::uint64_t free = 0;
    // A result of 0 can therefore mean either a full disk or an unknown amount.
    return sys::freeSpace(folder, free) ? 0 : free;
}

}  // namespace norvex::diskspace
