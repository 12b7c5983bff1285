#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace norvex {

// The facts of the installation being updated, read once when a front end
// starts and not changed afterwards.
struct Installation {
    QString folder;         // the installation folder, ends in "/"
    QString versionFile;    // the name of the version file and of the manifest
    QString productName;
    QString mainExe;        // relative to folder
    QString softwareTag;    // the product's folder on the download server
    QString baseUrl;        // the update base address, ends in "/"
    QString localVersion;   // the installed version, as the version file says
    QString caFile;         // an extra PEM bundle of authorities; empty: none
    QString proxy;          // the version file's Proxy= (an address, or "none"); empty: not set
    // The highest release serial an update of this installation accepted
    // (ReleaseSerial); none before the first signed release, or when the
    // recorded text is not a serial.
    std::optional<std::uint64_t> releaseSerial;
    // Where the temporary manifest and its signature are fetched to: the
    // installation folder, or for a check by an account that may not write
    // it, a folder of the check's own.
    QString workFolder;
    // A check by an account that may not write the installation: nothing is
    // written there, the error log included.
    bool readOnly = false;

    // The main program's path.
    QString mainExePath() const { return folder + mainExe; }
};

// Reads the installation in folder (which ends in "/"): the version file's
// keys when it exists (each with its default when missing), nothing but the
// name of the version file when it does not. The base address is
// scheme + "://" + host + "/DownLoad/" + tag + "/", where host is the version
// file's "DownloadHost" when it is present and not empty, else compiledHost,
// and scheme is compiledScheme unless that "DownloadHost" begins with
// "http://" or "https://". A relative "CAFile" is taken from folder.
// Never throws.
Installation readInstallation(const QString& folder, const QString& compiledHost,
                              const QString& compiledScheme);

// The same with the download host and scheme compiled into the program.
Installation readInstallation(const QString& folder);

}  // namespace norvex
