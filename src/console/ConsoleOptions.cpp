#include "console/ConsoleOptions.h"

#include "norvex/BuildConfig.h"
#include "update/RunTexts.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace norvex::console {

Parsed parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(runtext::kConsoleHelp);
    const QCommandLineOption installDir(QStringLiteral("install-dir"),
                                        runtext::kConsoleOptionInstallDir, runtext::kConsoleDirName);
    const QCommandLineOption check(QStringLiteral("check"), runtext::kConsoleOptionCheck);
    const QCommandLineOption yes(QStringLiteral("yes"), runtext::kConsoleOptionYes);
    const QCommandLineOption launch(QStringLiteral("launch"), runtext::kConsoleOptionLaunch);
    const QCommandLineOption json(QStringLiteral("json"), runtext::kConsoleOptionJson);
    const QCommandLineOption quiet(QStringLiteral("quiet"), runtext::kConsoleOptionQuiet);
    parser.addOptions({installDir, check, yes, launch, json, quiet});
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  runtext::kConsoleOptionHelp);
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     runtext::kConsoleOptionVersion);
    parser.addOptions({help, version});

    Parsed parsed;
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(parser.errorText()));
        parsed.exitCode = kExitUsage;
        return parsed;
    }
    if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        return parsed;
    }
    if (parser.isSet(version)) {
        std::printf("norvex-update %s\n", kProgramVersion);
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(parser.positionalArguments().join(u' ')));
        std::fputs(qUtf8Printable(parser.helpText()), stderr);
        parsed.exitCode = kExitUsage;
        return parsed;
    }
    Options options;
    options.installDir = parser.value(installDir);
    options.check = parser.isSet(check);
    options.yes = parser.isSet(yes);
    options.launch = parser.isSet(launch);
    options.json = parser.isSet(json);
    options.quiet = parser.isSet(quiet);
    parsed.options = options;
    return parsed;
}

}  // namespace norvex::console
