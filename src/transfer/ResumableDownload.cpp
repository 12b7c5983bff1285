#include "transfer/ResumableDownload.h"

#include "platform/text/Diagnostics.h"
#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"
#include "transfer/LocalFile.h"
#include "transfer/TransferRunner.h"


#include <optional>

namespace norvex {
namespace {

constexpr long kRangeNotSatisfiable = 416;

// An ETag is a few dozen bytes and a Last-Modified date 29; anything much
// longer is not a validator this program kept.
constexpr qsizetype kMaxValidatorBytes = 1024;

// A validator goes into If-Range as it is: one header value, which a line
// break would end and a NUL byte would cut short.
bool isOneHeaderValue(const QByteArray& validator) {
    return !validator.isEmpty() && validator.size() <= kMaxValidatorBytes &&
           !validator.contains('\r') && !validator.contains('\n') && !validator.contains('\0');
}

// The validator kept beside the partial file: empty when there is none;
// nothing when the file holds what cannot be one header value (anyone who
// can write the installation folder can write it), and is then discarded.
std::optional<QByteArray> readValidator(const QString& path) {
    QByteArray kept;
    try {
        // keepValidator writes the value and a line end.
        kept = files::readSmallFile(path, kMaxValidatorBytes + 1);
    } catch (const Error& e) {
        if (e.systemError()) {
            return QByteArray();  // none there (or none that can be read, a link among them)
        }
        files::discardFile(path);  // longer than any validator this program kept
        return std::nullopt;
    }
    const QByteArray validator = kept.trimmed();
    if (validator.isEmpty() || isOneHeaderValue(validator)) {
        return validator;
    }
    files::discardFile(path);
    return std::nullopt;
}

void keepValidator(const QString& path, const QByteArray& validator) {
    if (!isOneHeaderValue(validator)) {
        files::discardFile(path);
        return;
    }
    try {
        files::writeReplacing(path, validator + '\n');
    } catch (const Error&) {
        files::discardFile(path);  // without it the next run starts over: no harm
    }
}

// Why a resume from byte `from` was not the rest of the same file.
void noteRestart(const QString& address, std::int64_t from, const HttpClient::Reply& reply) {
    if (reply.status == kRangeNotSatisfiable) {
        qCInfo(lcTransfer).noquote()
            << QStringLiteral("%1: resuming from byte %2 was refused with 416 Range Not "
                              "Satisfiable; starting over")
                   .arg(address)
                   .arg(from);
    } else if (reply.rangeMismatch) {
        qCInfo(lcTransfer).noquote()
            << QStringLiteral("%1: asked for the bytes from %2 and got another range (%3); "
                              "starting over")
                   .arg(address)
                   .arg(from)
                   .arg(reply.result.reason);
    } else if (reply.status == 200) {
        qCInfo(lcTransfer).noquote()
            << QStringLiteral("%1: asked for the bytes from %2 and got the whole file (200 "
                              "instead of 206): the validator no longer matches, or the server "
                              "serves no ranges; starting over")
                   .arg(address)
                   .arg(from);
    }
}

}  // namespace

QString validatorPathOf(const QString& partPath) {
    return partPath + QStringLiteral(".validator");
}

namespace {

TransferResult resume(HttpClient& http, const TransferHost& host, const TransferRequest& request) {
    const QString validatorPath = validatorPathOf(request.file);
    std::optional<LocalFile> file;
    try {
        file.emplace(request.file, hashingFor(request));
    } catch (const Error& e) {
        return TransferResult::failed(TransferResult::End::FileNotOpened, e.message());
    }

    const std::int64_t held = file->size();
    const std::optional<QByteArray> stored = readValidator(validatorPath);
    if (!stored) {
        qCInfo(lcTransfer).noquote()
            << QStringLiteral("%1: the validator kept beside the partial file holds a line break, "
                              "a NUL byte or more than %2 bytes; discarded it, starting over")
                   .arg(request.address)
                   .arg(kMaxValidatorBytes);
    }
    const QByteArray validator = stored.value_or(QByteArray());
    const auto fetch = [&](std::int64_t from, const QByteArray& ifRange) {
        TransferRunner runner(host);
        runner.resumeFrom(static_cast<std::uint64_t>(from));
        file->seek(from);
        // The validator is kept as the body starts, not once it has ended,
        // so that a download killed half-way is resumed as one interrupted.
        return http.get(request.address, *file, runner,
                        {.maxBytes = request.maxBytes,
                         .rangeFrom = from,
                         .ifRange = ifRange,
                         .onBody = [&](const QByteArray& kept) { keepValidator(validatorPath, kept); }});
    };

    HttpClient::Reply reply;
    if (held > 0 && !validator.isEmpty()) {
        reply = fetch(held, validator);
        noteRestart(request.address, held, reply);
        if (reply.status == kRangeNotSatisfiable || reply.rangeMismatch) {
            // Not the rest of the same file: start over.
            files::discardFile(validatorPath);
            file->seek(0);
            file->truncateHere();
            reply = fetch(0, {});
        }
    } else {
        if (held > 0 && stored) {
            qCInfo(lcTransfer).noquote()
                << QStringLiteral("%1: the partial file holds %2 bytes but no validator; "
                                  "starting over")
                       .arg(request.address)
                       .arg(held);
        }
        reply = fetch(0, {});
    }
    const TransferResult result = finishOrFallBack(host, request, *file, reply.result);
    if (result.byFallback) {
        files::discardFile(validatorPath);  // the whole file, from whatever version
    }
    return result;
}

}  // namespace

TransferResult ResumeDownLoad(HttpClient& http, const TransferHost& host,
                              const TransferRequest& request) {
    TransferResult result = resume(http, host, request);
    result.protocol = TransferResult::Protocol::Http;
    return result;
}

}  // namespace norvex
