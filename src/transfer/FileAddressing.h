#pragma once

#include <QString>

#include <cstdint>

namespace norvex {

// Protocol codes of an address.
enum : std::uint8_t {
    kProtUnknown = 0,
    kProtHttp = 1,  // the address begins with "http", in any letter case
    kProtFtp = 2,   // the address begins with "ftp", in any letter case
};

// The protocol code of an address. Only the first letters count: "https"
// gives 1 and "ftps" 2, a leading blank gives 0.
std::uint8_t GetProt(const QString& aURL);

// Where a listed name lives on the server: MyURL followed by the name with
// every "\" turned into "/" (nothing else changes; a leading "\" makes "//").
QString serverAddressOf(const QString& MyURL, const QString& aName);

// Where a listed name lives on disk: strSysPath followed by the name's parts
// as files::partsInside resolves them, joined with "/" ("a\..\b" gives b in
// strSysPath). A name that rule refuses keeps its text, every "\" turned
// into the native separator; nothing is ever downloaded to it.
QString localPathOf(const QString& strSysPath, const QString& aName);

// Where an archive is downloaded to before it is complete and checked: its
// local path with ".part" after it.
QString partPathOf(const QString& localPath);

// Whether a listed name stays inside the installation folder once appended
// to it, by the one rule of files::partsInside: false for a name with a
// drive ("C:") or a network share ("\\srv") in front, and for one whose
// ".." parts climb above the folder. A single leading separator stays inside
// (the name is appended, not resolved). False too for a name in the
// updater's own work folder (files::isReserved).
bool staysInsideInstallation(const QString& aName);

}  // namespace norvex
