/*
 * Puts the program's version, download server and release key count into one text that ends in a
 * newline.
 */
#include "update/AboutBuild.h"

#include "norvex/BuildConfig.h"
#include "platform/text/Errors.h"
#include "update/ReleaseKeys.h"
#include "update/RunTexts.h"

namespace norvex {

QString aboutThisBuild(const QString& program) {
    QString keys;
    try {
        const auto count = builtInReleaseKeys().size();
        keys = count == 0 ? runtext::kAboutNoKeys
                          : runtext::format(runtext::kAboutKeys, {QString::number(count)});
    } catch (const Error& e) {
        // An Error from the built-in keys takes the place of the count, so the version and server
        // are still reported.
        keys = runtext::format(runtext::kAboutKeysBroken, {e.message()});
    }
    // Both values go into one arg() call, so a %2 inside program is not replaced.
    return QStringLiteral("%1 %2\n").arg(program, QString::fromUtf8(kProgramVersion)) +
           runtext::format(runtext::kAboutServer, {QString::fromUtf8(kDownloadScheme) +
                                                       QStringLiteral("://") +
                                                       QString::fromUtf8(kDownloadHost)}) +
           u'\n' + keys + u'\n';
}

}  // namespace norvex
