#pragma once

#include "platform/text/Errors.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

namespace norvex::diskspace {

// What an update keeps free beyond its files, for what it writes beside
// them: the journal, the staged version file, the error log's line.
inline constexpr std::uint64_t kReserve = std::uint64_t{1} << 20;

// bytes as a file system gives them room: in whole blocks of 4 KiB.
std::uint64_t onDisk(std::uint64_t bytes) noexcept;

// An update that does not fit into what is free on the installation's file
// system: needed (the reserve included) against free, in bytes.
class NoRoom : public Error {
public:
    NoRoom(std::uint64_t needed, std::uint64_t free);
    std::uint64_t needed() const noexcept { return needed_; }
    std::uint64_t free() const noexcept { return free_; }

private:
    std::uint64_t needed_;
    std::uint64_t free_;
};

// Throws NoRoom when fewer than bytes and the reserve are free on the file
// system that holds folder. When the system cannot tell, the work goes on:
// a write that fails later says so.
void ensureRoom(const QString& folder, std::uint64_t bytes);

// Whether a failure came from a full disk or an exhausted quota: NoRoom, or
// a system call that answered ENOSPC or EDQUOT.
bool isLackOfRoom(const std::exception_ptr& failure) noexcept;

// What is free on the file system that holds folder; 0 when the system
// cannot tell.
std::uint64_t freeOn(const QString& folder) noexcept;

}  // namespace norvex::diskspace
