/*
 * Turns the command line into options to run with, or into an exit code once something has been
 * printed instead. The checks run in a fixed order: parse errors, help, version, stray arguments,
 * then the timeout's value, and the first that applies ends the parsing. The options are filled in
 * only at the very end, so a caller must look at whether they are present first: the exit code is
 * also success when they are.
 */
#include "console/ConsoleOptions.h"

#include "norvex/BuildConfig.h"
#include "console/ConsoleTexts.h"
#include "platform/text/TextFormat.h"
#include "update/AboutBuild.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace norvex::console {

// Uses parse(), which reports a mistake by returning false, where QCommandLineParser's process()
// would end the program by itself. Results go to standard output and mistakes to standard error.
Parsed parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(kConsoleHelp);
    const QCommandLineOption installDir(QStringLiteral("install-dir"),
                                        kConsoleOptionInstallDir, kConsoleDirName);
    const QCommandLineOption check(QStringLiteral("check"), kConsoleOptionCheck);
    const QCommandLineOption yes(QStringLiteral("yes"), kConsoleOptionYes);
    const QCommandLineOption launch(QStringLiteral("launch"), kConsoleOptionLaunch);
    const QCommandLineOption json(QStringLiteral("json"), kConsoleOptionJson);
    const QCommandLineOption quiet(QStringLiteral("quiet"), kConsoleOptionQuiet);
    const QCommandLineOption verbose(QStringLiteral("verbose"), kConsoleOptionVerbose);
    // The default is filled into the description from the same constant that Options starts with,
    // so the help text follows when it changes.
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        fillPlaceholders(kConsoleOptionTimeout, {QString::number(kDefaultTransferTimeout.count())}),
        kConsoleSecondsName);
    parser.addOptions({installDir, check, yes, launch, json, quiet, verbose, timeout});
    // Declared as ordinary options, so parse() merely records them and the isSet checks below act
    // on them.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  kConsoleOptionHelp);
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     kConsoleOptionVersion);
    parser.addOptions({help, version});

    Parsed parsed;
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(parser.errorText()));
        parsed.exitCode = kExitUsage;
        return parsed;
    }
    // Comes before the check for stray arguments, so "--help extra" prints the help and returns
    // success, while "--help --bogus" has already failed in parse().
    if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        return parsed;
    }
    if (parser.isSet(version)) {
        std::fputs(qUtf8Printable(aboutThisBuild(QStringLiteral("norvex-update"))), stdout);
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(parser.positionalArguments().join(u' ')));
        std::fputs(qUtf8Printable(parser.helpText()), stderr);
        parsed.exitCode = kExitUsage;
        return parsed;
    }
    Options options;
    // Empty when the option was not given, which Options takes to mean the default folder.
    options.installDir = parser.value(installDir);
    options.check = parser.isSet(check);
    options.yes = parser.isSet(yes);
    options.launch = parser.isSet(launch);
    options.json = parser.isSet(json);
    options.quiet = parser.isSet(quiet);
    options.verbose = parser.isSet(verbose);
    if (parser.isSet(timeout)) {
        bool number = false;
        // The flag is needed because toInt returns 0 for text it can't read. "abc", "1.5" and
        // numbers too large for an int fail by the flag; "0" and "3601" are read but fail the
        // range, whose ends 1 and 3600 are both allowed.
        const int seconds = parser.value(timeout).toInt(&number);
        if (!number || seconds < kMinTimeout || seconds > kMaxTimeout) {
            std::fprintf(stderr, "%s\n",
                         qUtf8Printable(fillPlaceholders(kConsoleBadTimeout,
                                                         {QString::number(kMinTimeout), QString::number(kMaxTimeout),
                                                          parser.value(timeout)})));
            parsed.exitCode = kExitUsage;
            return parsed;
        }
        options.timeout = std::chrono::seconds(seconds);
    }
    parsed.options = options;
    return parsed;
}

}  // namespace norvex::console
