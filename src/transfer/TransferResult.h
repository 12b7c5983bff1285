#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace norvex {

// What to fetch: an address into a local file, and how big the body may be.
struct TransferRequest {
    QString address;
    QString file;
    // A longer body fails, so that an endless one cannot fill the disk
    // (HTTP and its fallback; FTP takes what the server sends). 0: no limit.
    std::uint64_t maxBytes = 0;
    // Continue what the file holds instead of starting over (HttpDownLoad,
    // FtpDownLoad; the archive download resumes in its own way).
    bool resume = false;
    // Hash the file's bytes as they are written: a fetched result then
    // carries its SHA-256 (TransferResult::sha256), and nobody needs to read
    // it again to check it.
    bool sha256 = false;
};

// How a transfer ended: the one answer every transfer gives (the HTTP
// client's requests, the fallback, FTP, the Downloader). Nothing here shows
// a box or writes the error log; whoever asked for the file tells the
// person, by the end and the reason given here. Underneath, the owners of
// libcurl's handles throw CurlError when libcurl itself fails; each
// transfer turns that into its result at its edge (caught()), so none
// leaves a transfer.
struct TransferResult {
    enum class End : std::uint8_t {
        // The file holds what the server sent.
        Fetched,
        // Not fetched, and nothing shown yet: both HTTP attempts failed, the
        // FTP connection or login failed, a listed name would land outside the
        // installation. The caller says so in its own words.
        NotFetched,
        // The address begins with neither "http" nor "ftp": nothing was
        // tried. The reason is the text of the box the person is shown.
        UnknownAddress,
        // HTTP could not go on: its file cannot be opened, the length to
        // resume from could not be learnt, or the person interrupted (the
        // reason then holds "Operation aborted"). Reported as a failed
        // transfer, and the run ends.
        Stopped,
        // FTP after the login: the server refused or broke off, or the local
        // file could not be opened or written. The caller raises it as an
        // error with the reason.
        Faulted,
        // FTP: the person interrupted. The run ends without a word.
        Interrupted,
    };

    End end = End::Fetched;
    // Why it failed, in a line the person can be shown: libcurl's text, a
    // status line, the FTP server's reply, "Operation aborted". Empty when
    // fetched.
    QString reason = {};
    // Fetched by the HTTP fallback, after the client's own attempt failed.
    bool byFallback = false;
    // The status code of the HTTP reply that failed it (404 when the server
    // has no such file); 0 when no reply was the cause.
    long status = 0;
    // Fetched for a request that asked for it (TransferRequest::sha256): the
    // SHA-256 of what the file holds, taken as it was written. Nothing when
    // the transfer could not keep it; whoever needs it then reads the file.
    std::optional<QByteArray> sha256 = std::nullopt;

    bool ok() const { return end == End::Fetched; }
    // The server answered that it has no such file (404, 410): not the
    // network's fault, and no retry mends it.
    bool notOnServer() const { return status == 404 || status == 410; }

    static TransferResult fetched() { return {}; }
    static TransferResult failed(End end, QString reason) { return {end, std::move(reason)}; }
    // Only inside a catch handler: the exception being handled as a failure
    // of that kind, with its text (libcurl refused an option, memory ran
    // out, a local file could not be opened).
    static TransferResult caught(End end);
};

}  // namespace norvex
