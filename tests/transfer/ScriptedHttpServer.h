#pragma once

#include "FixtureProcess.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace norvex::test {

// The scripted HTTP server (tests/fixtures/scripted_http_server.py) for one
// test: each request takes the next reply of the script, whatever connection
// it comes on, and the server records every request head it receives.
class ScriptedHttpServer {
public:
    struct Part {
        QByteArray data;
        double delaySeconds = 0;
    };
    struct Reply {
        QByteArray send;           // sent at once; "{port}" becomes the port
        std::vector<Part> parts;   // then these, each after its delay
        bool close = false;        // close the connection afterwards
        bool hang = false;         // keep it open and silent afterwards
        std::optional<Part> endless;  // then this part again and again, for ever

        // "HTTP/1.1 <status>" with Content-Length and the body.
        static Reply status(const QByteArray& statusLine, const QByteArray& body,
                            const QByteArray& extraHeaders = {});
        static Reply ok(const QByteArray& body, const QByteArray& extraHeaders = {});
    };
    struct Request {
        int connection = 0;
        QByteArray head;

        QByteArray requestLine() const;
        // The value of the first header of that name (case-insensitive).
        std::optional<QByteArray> header(const QByteArray& name) const;
        // The header names in the order they came.
        std::vector<QByteArray> headerNames() const;
    };

    explicit ScriptedHttpServer(const std::vector<Reply>& replies);

    quint16 port() const { return process_->port(); }
    // "http://127.0.0.1:<port>" followed by path.
    QString url(const QString& path) const;
    std::vector<Request> requests() const;
    void stop() { process_->stop(); }

private:
    TempFolder dir_;
    std::optional<FixtureProcess> process_;
};

}  // namespace norvex::test
