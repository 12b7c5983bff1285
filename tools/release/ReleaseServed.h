#pragma once

#include "ReleaseRules.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace norvex::release {

// A release as the download server serves it (check --url): the manifest,
// its signature, every archive it lists and every delta FilesDelta names,
// fetched as the updater fetches them into a temporary folder that lives as long as this object, for the
// rules to check as they check a folder.
class ServedRelease {
public:
    // url: the release's folder on the server, http or https
    // (".../DownLoad/<SoftWareTag>/"). Throws norvex::Error for another
    // scheme or when no temporary folder can be made.
    explicit ServedRelease(const QString& url);
    ~ServedRelease();
    ServedRelease(const ServedRelease&) = delete;
    ServedRelease& operator=(const ServedRelease&) = delete;

    // Fetches everything, adding an error for each file the server does not
    // have or that could not be fetched, with its address and the reason.
    // False when not even the manifest came: there is nothing to check.
    bool fetch(Findings& findings);

    // The folder the release was fetched into, for the rules.
    const QString& folder() const { return folder_; }

    // The rules' findings on folder(), with the server's addresses for the
    // temporary paths, added to findings.
    void addAsServed(const Findings& rules, Findings& findings) const;

private:
    QString url_;
    QTemporaryDir work_;
    QString folder_;
    QStringList notFetched_;
};

// Whether check --url can fetch from the address: http or https.
bool isServedAddress(const QString& url);

}  // namespace norvex::release
