#include "transfer/ResumableDownload.h"

#include "platform/Errors.h"
#include "platform/Files.h"
#include "transfer/FailurePath.h"
#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"
#include "transfer/LocalFile.h"
#include "transfer/TransferRunner.h"

#include <QFile>

#include <optional>

namespace norvex {
namespace {

constexpr long kRangeNotSatisfiable = 416;

QByteArray readValidator(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.read(1024).trimmed();
}

// A validator is one header value: no line breaks may reach the request.
void keepValidator(const QString& path, const QByteArray& validator) {
    if (validator.isEmpty() || validator.contains('\r') || validator.contains('\n')) {
        QFile::remove(path);
        return;
    }
    try {
        files::writeReplacing(path, validator + '\n');
    } catch (const Error&) {
        QFile::remove(path);  // without it the next run starts over: no harm
    }
}

}  // namespace

QString validatorPathOf(const QString& partPath) {
    return partPath + QStringLiteral(".validator");
}

bool ResumeDownLoad(HttpClient& http, const TransferHost& host, const QString& aURL,
                    const QString& partPath, QString* whyFailed) {
    const QString validatorPath = validatorPathOf(partPath);
    std::optional<LocalFile> file;
    try {
        file.emplace(partPath);
    } catch (const Error& e) {
        reportTransferFailure(host, e.message());
    }

    const std::int64_t held = file->size();
    const QByteArray validator = readValidator(validatorPath);
    const auto fetch = [&](std::int64_t from, const QByteArray& ifRange) {
        TransferRunner runner(host.AbortTransfer, host.stallTimeout, host.progress);
        file->seek(from);
        try {
            return http.get(aURL, *file, runner, from, -1, ifRange);
        } catch (const std::exception& e) {
            HttpClient::Reply failed;
            failed.errorText = QString::fromUtf8(e.what());
            return failed;
        }
    };

    HttpClient::Reply reply;
    if (held > 0 && !validator.isEmpty()) {
        reply = fetch(held, validator);
        if (reply.status == kRangeNotSatisfiable || reply.rangeMismatch) {
            // Not the rest of the same file: start over.
            QFile::remove(validatorPath);
            file->seek(0);
            file->truncateHere();
            reply = fetch(0, {});
        }
    } else {
        reply = fetch(0, {});
    }
    if (reply.status >= 200 && reply.status <= 299) {
        keepValidator(validatorPath, reply.validator);
    }
    if (reply.end == HttpClient::Reply::End::Aborted) {
        file.reset();
        reportTransferFailure(host, reply.errorText);
    }
    if (reply.ok() && file->close()) {
        return true;
    }

    const QString firstFailure = reply.ok() ? file->errorText() : reply.errorText;
    file.reset();
    if (FallBack(host, aURL, partPath, firstFailure, whyFailed)) {
        QFile::remove(validatorPath);  // the whole file, from whatever version
        return true;
    }
    return false;
}

}  // namespace norvex
