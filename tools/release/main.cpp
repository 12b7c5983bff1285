// norvex-release: the vendor's tool for publishing releases the updater
// trusts. See docs/PUBLISHING.md.

#include "ReleaseTool.h"

#include "ReleaseServed.h"
#include "ReleaseTexts.h"
#include "norvex/BuildConfig.h"
#include "version/Freshness.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace norvex::release {
namespace {

// Turns the command line into one call of a subcommand's function and passes its exit code back to
// the shell. run picks the subcommand by the first argument and hands the whole argument list to a
// runner, which declares its options on a parser of its own, calls parse, checks the values and
// fills an options struct. The options must be added before parse is called, since it both reads
// the arguments and prints the help built from them. Mistakes found here end with kExitUsage
// before any work on a release, archive or key begins.
struct Subcommand {
    const char* arguments;  // for the help text
    QString description;
    int positional;         // how many positional arguments it takes
};

// Parses one subcommand's options; nothing after --help or a mistake, with
// the exit code in `code`.
std::optional<QStringList> parse(QCommandLineParser& parser, const Subcommand& sub,
                                 const QStringList& arguments, int& code) {
    parser.setApplicationDescription(sub.description);
    // Serves the help text only; the number of arguments is checked further down against
    // sub.positional.
    parser.addPositionalArgument(QString::fromLatin1(sub.arguments), QString());
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, kReleaseOptionHelp);
    parser.addOption(help);
    // parse returns false on a mistake, where process would end the program itself, so the exit
    // code stays in this tool's hands.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(parser.errorText()));
        code = kExitUsage;
        return std::nullopt;
    }
    // Looked at before the arguments are counted, so "sign --help" works without a folder. An
    // unknown option beside --help is still a mistake, as parsing has failed by then.
    if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        code = kExitOk;
        return std::nullopt;
    }
    QStringList positional = parser.positionalArguments();
    // The parser skips the program's name but not the subcommand: "norvex-release sign DIR" leaves
    // "sign" and "DIR". The list can't be empty here, because run matched the subcommand as the
    // first argument.
    positional.removeFirst();  // the subcommand itself
    // Too many arguments are refused as well as too few.
    if (positional.size() != sub.positional) {
        std::fputs(qUtf8Printable(parser.helpText()), stderr);
        code = kExitUsage;
        return std::nullopt;
    }
    return positional;
}

// Returns the code so that a caller can print and leave in one statement; signOptions uses it for
// the message only.
int usageError(const QString& text) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    return kExitUsage;
}

// An option given with an empty value, as in "--key=", is treated like one left out. Callers test
// the result as a condition, which relies on kExitOk being 0.
int requireOption(const QCommandLineParser& parser, const QCommandLineOption& option) {
    if (parser.value(option).isEmpty()) {
        std::fprintf(stderr, "--%s\n%s", qUtf8Printable(option.names().constFirst()),
                     qUtf8Printable(parser.helpText()));
        return kExitUsage;
    }
    return kExitOk;
}

// The value's name is what makes the parser expect a value; without one the option would be a
// plain switch.
QCommandLineOption valued(const char* name, const QString& description, const char* valueName) {
    return QCommandLineOption(QString::fromLatin1(name), description, QString::fromLatin1(valueName));
}

int runKeygen(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption publicOut = valued("public-out", kReleaseOptionPublicOut, "FILE");
    parser.addOption(publicOut);
    int code = kExitOk;
    const auto args = parse(parser, {"KEYFILE", kReleaseKeygenAbout, 1}, arguments, code);
    // The empty braces stand for the default Streams, stdout and stderr. Without --public-out the
    // value is empty, so the public key is only printed.
    return args ? keygen(args->at(0), {}, parser.value(publicOut)) : code;
}

// sign's options beyond the key; nothing after a mistake (said so).
std::optional<SignOptions> signOptions(const QCommandLineParser& parser, const QCommandLineOption& serial,
                                       const QCommandLineOption& expiresIn) {
    // Options that are not set keep the defaults of the struct.
    SignOptions options;
    if (parser.isSet(serial)) {
        options.serial = parseSerial(parser.value(serial));
        // Must stop here: an empty serial means "the next one" to sign, so a mistyped number would
        // otherwise be replaced silently.
        if (!options.serial) {
            usageError(kReleaseBadSerial);
            return std::nullopt;
        }
    }
    if (parser.isSet(expiresIn)) {
        bool ok = false;
        options.expiresInDays = parser.value(expiresIn).toInt(&ok);
        // Both ends are allowed: 1 and 3650 pass, 0 and 3651 do not. Text that is no number leaves
        // ok false.
        if (!ok || options.expiresInDays < 1 || options.expiresInDays > kMaxExpiresInDays) {
            usageError(kReleaseBadExpiresIn);
            return std::nullopt;
        }
    }
    return options;
}

int runSign(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption key = valued("key", kReleaseOptionKey, "KEYFILE");
    const QCommandLineOption serial = valued("serial", kReleaseOptionSerial, "N");
    const QCommandLineOption expiresIn = valued("expires-in", kReleaseOptionExpiresIn, "DAYS");
    const QCommandLineOption tag = valued("tag", kReleaseOptionTag, "TAG");
    const QCommandLineOption from = valued("from", kReleaseOptionFrom, "VERSION");
    const QCommandLineOption base = valued("base", kReleaseOptionBase, "OLD_TREE");
    parser.addOptions({key, serial, expiresIn, tag, from, base});
    int code = kExitOk;
    const auto args = parse(parser, {"RELEASE_DIR", kReleaseSignAbout, 1}, arguments, code);
    if (!args) {
        return code;
    }
    // Comes after parse, so that --help works without a key.
    if (const int missing = requireOption(parser, key)) {
        return missing;
    }
    std::optional<SignOptions> options = signOptions(parser, serial, expiresIn);
    if (!options) {
        // signOptions has already printed the reason.
        return kExitUsage;
    }
    options->keyFile = parser.value(key);
    options->tag = parser.value(tag);
    // An empty tag means the one in the manifest, so an explicit "--tag=" is refused rather than
    // taken for that.
    if (parser.isSet(tag) && options->tag.isEmpty()) {
        return usageError(format(kReleaseBadTag, {options->tag}));
    }
    // --from may be repeated; each value is kept, in the order given.
    options->fromVersions = parser.values(from);
    // Left out, the patches are not applied. Given but empty, it is a mistake, since passing it on
    // would skip that work unnoticed.
    if (parser.isSet(base)) {
        if (const int missing = requireOption(parser, base)) {
            return missing;
        }
    }
    options->baseTree = parser.value(base);
    return sign(args->at(0), *options, {});
}

int runVerify(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption key = valued("public-key", kReleaseOptionPublicKey, "KEY");
    parser.addOption(key);
    int code = kExitOk;
    const auto args = parse(parser, {"RELEASE_DIR", kReleaseVerifyAbout, 1}, arguments, code);
    if (!args) {
        return code;
    }
    // Required here, while check can run without a key.
    if (const int missing = requireOption(parser, key)) {
        return missing;
    }
    return verify(args->at(0), parser.value(key), {});
}

int runCheck(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption from = valued("from", kReleaseOptionFrom, "VERSION");
    const QCommandLineOption key = valued("public-key", kReleaseOptionCheckKey, "KEY");
    const QCommandLineOption url = valued("url", kReleaseOptionUrl, "URL");
    const QCommandLineOption base = valued("base", kReleaseOptionBase, "OLD_TREE");
    parser.addOptions({from, key, url, base});
    // The release is either a folder or an address on the server.
    const bool served = arguments.contains(QStringLiteral("--url")) ||
                        std::any_of(arguments.cbegin(), arguments.cend(),
                                    [](const QString& a) { return a.startsWith(QStringLiteral("--url=")); });
    int code = kExitOk;
    // parse must be told how many arguments to expect before the options have been read. That is
    // why the raw arguments are searched for --url first, in both spellings, "--url X" and
    // "--url=X".
    const auto args =
        parse(parser, {served ? "--url URL" : "RELEASE_DIR", kReleaseCheckAbout, served ? 0 : 1}, arguments, code);
    if (!args) {
        return code;
    }
    if (served && !isServedAddress(parser.value(url))) {
        return usageError(format(kReleaseUrlNotHttp, {parser.value(url)}));
    }
    // An empty key would turn the signature check off, so "--public-key=" is refused instead of
    // passing for no key.
    if (parser.isSet(key)) {
        if (const int missing = requireOption(parser, key)) {
            return missing;
        }
    }
    if (parser.isSet(base)) {
        if (const int missing = requireOption(parser, base)) {
            return missing;
        }
    }
    CheckOptions options;
    options.fromVersions = parser.values(from);
    options.publicKey = parser.value(key);
    options.baseTree = parser.value(base);
    options.url = parser.value(url);
    // With --url the list of arguments is empty, so at(0) may be reached only for a folder.
    return check(served ? QString() : args->at(0), options, {});
}

int runDelta(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption from = valued("from", kReleaseOptionDeltaFrom, "OLD_TREE");
    const QCommandLineOption out = valued("out", kReleaseOptionDeltaOut, "DELTA");
    const QCommandLineOption level = valued("level", kReleaseOptionLevel, "N");
    parser.addOptions({from, out, level});
    int code = kExitOk;
    const auto args = parse(parser, {"ARCHIVE", kReleaseDeltaAbout, 1}, arguments, code);
    if (!args) {
        return code;
    }
    if (const int missing = requireOption(parser, from)) {
        return missing;
    }
    DeltaOptions options;
    options.tree = parser.value(from);
    options.out = parser.value(out);
    if (parser.isSet(out) && options.out.isEmpty()) {
        // The value is known to be empty here, so this prints the option with the help and returns
        // kExitUsage.
        return requireOption(parser, out);
    }
    if (parser.isSet(level)) {
        bool ok = false;
        options.level = parser.value(level).toInt(&ok);
        // Levels 1 to 22 pass; without --level the struct's 19 stands.
        if (!ok || options.level < kMinDeltaLevel || options.level > kMaxDeltaLevel) {
            return usageError(kReleaseBadLevel);
        }
    }
    return delta(args->at(0), options, {});
}

int runRepack(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption encoding = valued("encoding", kReleaseOptionEncoding, "NAME");
    parser.addOption(encoding);
    int code = kExitOk;
    const auto args = parse(parser, {"ARCHIVE", kReleaseRepackAbout, 1}, arguments, code);
    if (!args) {
        return code;
    }
    // The default applies only when the option is absent; an empty value is passed on as given.
    return repack(args->at(0), parser.isSet(encoding) ? parser.value(encoding) : kDefaultNameEncoding, {});
}

int run(const QStringList& arguments) {
    // value gives an empty text when there is no first argument, where at would be out of range.
    // It matches no command and ends in the help as a usage error.
    const QString command = arguments.value(1);
    if (command == QStringLiteral("keygen")) {
        return runKeygen(arguments);
    }
    if (command == QStringLiteral("sign")) {
        return runSign(arguments);
    }
    if (command == QStringLiteral("verify")) {
        return runVerify(arguments);
    }
    if (command == QStringLiteral("check")) {
        return runCheck(arguments);
    }
    if (command == QStringLiteral("repack")) {
        return runRepack(arguments);
    }
    if (command == QStringLiteral("delta")) {
        return runDelta(arguments);
    }
    if (command == QStringLiteral("--version") || command == QStringLiteral("-v")) {
        std::printf("norvex-release %s\n", kProgramVersion);
        return kExitOk;
    }
    // The same text either way: asked for, it goes to stdout with success; after an unknown or
    // absent command, to stderr as a usage error.
    const bool asked = command == QStringLiteral("--help") || command == QStringLiteral("-h");
    std::fprintf(asked ? stdout : stderr, "%s\n", qUtf8Printable(kReleaseHelp));
    return asked ? kExitOk : kExitUsage;
}

}  // namespace
}  // namespace norvex::release

int main(int argc, char** argv) {
    // Has to exist before arguments() is called, which takes the list from it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvex-release"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(norvex::kProgramVersion));
    return norvex::release::run(QCoreApplication::arguments());
}
