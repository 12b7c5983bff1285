#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace norvex::test {

// The folder of the Python server fixtures.
QString fixturesDir();

// A fixture server in a process of its own: started with /usr/bin/python3,
// it prints "PORT <n>" once it listens. The destructor stops it (terminate,
// then kill), so no test leaves a server behind. Throws std::runtime_error
// when the server does not come up within a few seconds.
class FixtureProcess {
public:
    FixtureProcess(const QString& script, const QStringList& arguments);
    ~FixtureProcess();
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;

    quint16 port() const { return port_; }

    // Stops the server now (its port then refuses connections).
    void stop();

private:
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace norvex::test
