#include "FixtureProcess.h"

#include <QDeadlineTimer>

#include <stdexcept>

namespace norvex::test {

QString fixturesDir() {
    return QStringLiteral(NORVEX_FIXTURES_DIR);
}

FixtureProcess::FixtureProcess(const QString& script, const QStringList& arguments) {
    // The server's complaints belong in the test's output.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   QStringList{fixturesDir() + u'/' + script} + arguments);
    if (!process_.waitForStarted(5000)) {
        throw std::runtime_error("cannot start the fixture " + script.toStdString());
    }
    QByteArray output;
    const QDeadlineTimer deadline(10000);
    while (!output.contains('\n') && !deadline.hasExpired()) {
        if (!process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        output += process_.readAllStandardOutput();
    }
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    bool ok = false;
    if (line.startsWith("PORT ")) {
        port_ = line.mid(5).toUShort(&ok);
    }
    if (!ok) {
        stop();
        throw std::runtime_error("the fixture " + script.toStdString() + " did not say its port");
    }
}

FixtureProcess::~FixtureProcess() {
    stop();
}

void FixtureProcess::stop() {
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

}  // namespace norvex::test
