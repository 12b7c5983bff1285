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
// client's requests, the fallback, FTP, the Downloader). It names what
// happened and which protocol ran; nothing here shows a box or writes the
// error log, and nothing here says how the person is told: the engine
// decides that from these two facts (UpdateRun::settle), with the reason
// given here. Underneath, the owners of libcurl's handles throw CurlError
// when libcurl itself fails; each transfer turns that into its result at
// its edge (caught()), so none leaves a transfer.
struct TransferResult {
    enum class End : std::uint8_t {
        // The file holds what the server sent.
        Fetched,
        // The person interrupted (the interrupt flag); the reason is
        // "Operation aborted".
        Interrupted,
        // The local file could not be opened or created: nothing was asked
        // of the server.
        FileNotOpened,
        // The local file did not take the bytes, or could not be cut to
        // their length or closed cleanly.
        FileNotWritten,
        // HTTP, continuing a file: the HEAD that tells the length to go on
        // from failed, for whatever reason its reply gives.
        LengthUnknown,
        // No session with the server: its name not found, no connection, the
        // TLS handshake refused, no greeting or a refused login (FTP), or an
        // address whose host or port no connection can be made to.
        NotConnected,
        // The server (or the proxy) answered, and not with the file: an HTTP
        // status that is not 2xx (status holds it), a proxy that wants a
        // login, FTP's refusal after the login.
        ServerRefused,
        // What the server sent cannot be taken: a body longer than the
        // request allows, another range than was asked for.
        UnusableReply,
        // The transfer failed on the way: the connection broke off or went
        // silent, a reply or FTP's data connection did not come in time,
        // libcurl gave another error or failed in itself (no handle, an
        // option refused, no memory).
        TransferFailed,
        // The address begins with neither "http" nor "ftp": nothing was
        // tried.
        UnknownAddress,
        // A listed name would land outside the installation: nothing was
        // tried.
        OutsideInstallation,
    };

    // The transfer that ran; None when the address or the name was refused
    // before any.
    enum class Protocol : std::uint8_t { None, Http, Ftp };

    End end = End::Fetched;
    Protocol protocol = Protocol::None;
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
    static TransferResult failed(End end, QString reason, Protocol protocol = Protocol::None) {
        TransferResult result;
        result.end = end;
        result.protocol = protocol;
        result.reason = std::move(reason);
        return result;
    }
    // Only inside a catch handler: the exception being handled as a failure
    // of that kind, with its text (libcurl could not make a handle or
    // refused an option, memory ran out).
    static TransferResult caught(End end);
};

}  // namespace norvex
