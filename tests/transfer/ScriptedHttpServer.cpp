/*
 * Runs a Python script as the HTTP server and talks to it through two files in a temporary folder.
 * The constructor writes the replies to scenario.json and then starts the process with the paths
 * of both files. Requests come back through requests.jsonl, one JSON object a line, which
 * requests() parses anew at each call. Raw bytes cross in both directions as Latin-1 text, since
 * JSON has no type for them.
 */
#include "ScriptedHttpServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace norvex::test {
namespace {

// The fixture speaks bytes as code points 0-255.
QString asText(const QByteArray& bytes) {
    // Latin-1 maps each byte to the code point of the same number, so byte 0xFF becomes U+00FF and
    // toLatin1() in requests() turns it back.
    return QString::fromLatin1(bytes);
}

}  // namespace

ScriptedHttpServer::Reply ScriptedHttpServer::Reply::status(const QByteArray& statusLine,
                                                            const QByteArray& body,
                                                            const QByteArray& extraHeaders) {
    Reply reply;
    // The blank line follows extraHeaders directly, so each extra header must bring its own CRLF.
    // The length is that of the body: "efghij" gives 6.
    reply.send = "HTTP/1.1 " + statusLine + "\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
    return reply;
}

ScriptedHttpServer::Reply ScriptedHttpServer::Reply::ok(const QByteArray& body,
                                                        const QByteArray& extraHeaders) {
    return status("200 OK", body, extraHeaders);
}

QByteArray ScriptedHttpServer::Request::requestLine() const {
    return head.left(head.indexOf("\r\n"));
}

std::optional<QByteArray> ScriptedHttpServer::Request::header(const QByteArray& name) const {
    const QList<QByteArray> lines = head.split('\n');
    // Starts at 1 to pass over the request line, which may hold a colon of its own.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A colon at 0 or none at all means no header name, which also rules out the blank line at
        // the end.
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return std::nullopt;
}

std::vector<QByteArray> ScriptedHttpServer::Request::headerNames() const {
    std::vector<QByteArray> names;
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            // Keeps the sender's upper and lower case, and repeated names too.
            names.push_back(line.left(colon));
        }
    }
    return names;
}

ScriptedHttpServer::ScriptedHttpServer(const std::vector<Reply>& replies) {
    QJsonArray list;
    for (const Reply& reply : replies) {
        QJsonObject object;
        object[QStringLiteral("send")] = asText(reply.send);
        QJsonArray parts;
        for (const Part& part : reply.parts) {
            parts.append(QJsonObject{{QStringLiteral("data"), asText(part.data)},
                                     {QStringLiteral("delay"), part.delaySeconds}});
        }
        object[QStringLiteral("parts")] = parts;
        object[QStringLiteral("close")] = reply.close;
        object[QStringLiteral("hang")] = reply.hang;
        if (reply.endless) {
            object[QStringLiteral("endless")] =
                QJsonObject{{QStringLiteral("data"), asText(reply.endless->data)},
                            {QStringLiteral("delay"), reply.endless->delaySeconds}};
        }
        list.append(object);
    }
    dir_.write(QStringLiteral("scenario.json"),
               QJsonDocument(QJsonObject{{QStringLiteral("replies"), list}}).toJson());
    // Started only now because the script is given just the path of the scenario, which has to be
    // written by then.
    process_.emplace(QStringLiteral("scripted_http_server.py"),
                     QStringList{dir_.file(QStringLiteral("scenario.json")),
                                 dir_.file(QStringLiteral("requests.jsonl"))});
}

QString ScriptedHttpServer::url(const QString& path) const {
    // The port goes in before the path is added, so a "%1" in the path stays as it is.
    return QStringLiteral("http://127.0.0.1:%1").arg(port()) + path;
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const {
    std::vector<Request> requests;
    QFile log(dir_.file(QStringLiteral("requests.jsonl")));
    // A log that cannot be opened counts as no requests.
    if (!log.open(QIODevice::ReadOnly)) {
        return requests;
    }
    for (const QByteArray& line : log.readAll().split('\n')) {
        // The newline after the last record leaves an empty piece behind.
        if (line.trimmed().isEmpty()) {
            continue;
        }
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        requests.push_back({object[QStringLiteral("conn")].toInt(),
                            object[QStringLiteral("head")].toString().toLatin1()});
    }
    return requests;
}

}  // namespace norvex::test
