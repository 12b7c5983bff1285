// norvex-release: the vendor's tool for publishing releases the updater
// trusts. See docs/PUBLISHING.md.

#include "ReleaseTool.h"

#include "ReleaseTexts.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <optional>

namespace norvex::release {
namespace {

struct Subcommand {
    const char* name;
    const char* arguments;  // for the help text
    QString description;
    int positional;         // how many positional arguments it takes
};

// Parses one subcommand's options; nothing after --help or a mistake, with
// the exit code in `code`.
std::optional<QStringList> parse(QCommandLineParser& parser, const Subcommand& sub,
                                 const QStringList& arguments, int& code) {
    parser.setApplicationDescription(sub.description);
    parser.addPositionalArgument(QString::fromLatin1(sub.arguments), QString());
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  kReleaseOptionHelp);
    parser.addOption(help);
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(parser.errorText()));
        code = kExitUsage;
        return std::nullopt;
    }
    if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        code = kExitOk;
        return std::nullopt;
    }
    QStringList positional = parser.positionalArguments();
    positional.removeFirst();  // the subcommand itself
    if (positional.size() != sub.positional) {
        std::fputs(qUtf8Printable(parser.helpText()), stderr);
        code = kExitUsage;
        return std::nullopt;
    }
    return positional;
}

int requireOption(const QCommandLineParser& parser, const QCommandLineOption& option) {
    if (parser.value(option).isEmpty()) {
        std::fprintf(stderr, "--%s\n%s", qUtf8Printable(option.names().constFirst()),
                     qUtf8Printable(parser.helpText()));
        return kExitUsage;
    }
    return kExitOk;
}

int run(const QStringList& arguments) {
    const QString command = arguments.value(1);
    int code = kExitOk;
    QCommandLineParser parser;
    if (command == QStringLiteral("keygen")) {
        const auto args = parse(parser, {"keygen", "KEYFILE", QStringLiteral("生成新的 Ed25519 私钥（PKCS#8 PEM，权限 0600，不覆盖已有文件），把公钥打印到标准输出。"), 1},
                                arguments, code);
        return args ? keygen(args->at(0), {}) : code;
    }
    if (command == QStringLiteral("sign")) {
        const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("私钥文件（PEM）。"),
                                     QStringLiteral("KEYFILE"));
        parser.addOption(key);
        const auto args = parse(parser, {"sign", "RELEASE_DIR", QStringLiteral("为 FilesList 中的每个升级文件填写 FilesHash（大小和 SHA-256），其余内容原样保留，然后写出签名文件 VelmoraCostVersion.ini.sig。"), 1},
                                arguments, code);
        if (!args) {
            return code;
        }
        if (const int missing = requireOption(parser, key)) {
            return missing;
        }
        return sign(args->at(0), parser.value(key), {});
    }
    if (command == QStringLiteral("verify")) {
        const QCommandLineOption key(QStringLiteral("public-key"),
                                     QStringLiteral("公钥（base64），或含有公钥的文件。"),
                                     QStringLiteral("KEY"));
        parser.addOption(key);
        const auto args = parse(parser, {"verify", "RELEASE_DIR", QStringLiteral("验证签名文件和每个升级文件的大小与 SHA-256。全部通过时退出码为 0，否则为 1 并说明原因。"), 1},
                                arguments, code);
        if (!args) {
            return code;
        }
        if (const int missing = requireOption(parser, key)) {
            return missing;
        }
        return verify(args->at(0), parser.value(key), {});
    }
    if (command == QStringLiteral("check")) {
        const QCommandLineOption from(QStringLiteral("from"),
                                      QStringLiteral("已安装的版本：打印会下载哪些升级文件、记录哪个版本。可以给多次。"),
                                      QStringLiteral("VERSION"));
        parser.addOption(from);
        const auto args = parse(parser, {"check", "RELEASE_DIR", QStringLiteral("发布前检查：每个升级文件都存在并能打开，条目名称、压缩方法和加密都没有问题；版本比较与按数字阅读不一致时给出注意事项。有错误时退出码为 1。"), 1},
                                arguments, code);
        return args ? check(args->at(0), parser.values(from), {}) : code;
    }
    const bool asked = command == QStringLiteral("--help") || command == QStringLiteral("-h");
    std::fprintf(asked ? stdout : stderr, "%s\n", qUtf8Printable(kReleaseHelp));
    return asked ? kExitOk : kExitUsage;
}

}  // namespace
}  // namespace norvex::release

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvex-release"));
    return norvex::release::run(QCoreApplication::arguments());
}
