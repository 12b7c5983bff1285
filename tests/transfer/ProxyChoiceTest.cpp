// Which proxy a request goes through: the installation's setting, then the
// environment as curl reads it, then the user's system setting.

#include "transfer/ProxyChoice.h"

#include <QMap>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace norvex {
namespace {

// One case: the three sources chooseProxy looks at, and the choice expected from them.
struct ProxyRow {
    const char* name;
    const char* address;
    // Empty passes the choice on to the environment; "none" settles it as no proxy, even when
    // later sources name one.
    const char* configured;
    // Stands in for the process's environment, which the test never reads. A name that is not in
    // the map gives an empty string, as for an unset variable.
    QMap<QString, QString> environment;
    std::optional<SystemProxy> system;
    const char* proxy;    // expected; "" for none
    const char* noProxy;  // expected
    // Tells apart cases with the same empty result: "no proxy named" and "HTTP_PROXY is not read"
    // both end without a proxy.
    const char* why;      // a part of the reason
};

// Makes GoogleTest show a failing row by its name.
void PrintTo(const ProxyRow& row, std::ostream* os) {
    *os << row.name;
}

class ProxyChoiceTest : public ::testing::TestWithParam<ProxyRow> {};

TEST_P(ProxyChoiceTest, FollowsTheUsualPrecedence) {
    const ProxyRow& row = GetParam();
    // A capture list takes a local variable by name, not a member reached through row, hence this
    // copy for the lambda.
    const QMap<QString, QString> environment = row.environment;
    const ProxyChoice choice = chooseProxy(
        QString::fromLatin1(row.address),
        {QString::fromLatin1(row.configured),
         [environment](const char* name) { return environment.value(QString::fromLatin1(name)); }, row.system});
    // QString treats null and empty as equal, so "" in a row also matches a proxy that was never
    // set.
    EXPECT_EQ(choice.proxy, QString::fromLatin1(row.proxy));
    EXPECT_EQ(choice.noProxy, QString::fromLatin1(row.noProxy));
    EXPECT_TRUE(choice.why.contains(QString::fromLatin1(row.why))) << choice.why.toStdString();
}

const SystemProxy kSystem{QStringLiteral("http=10.0.0.1:8080;https=10.0.0.2:8443"),
                          QStringLiteral("*.corp.example;<local>;10.*")};

// Several rows fill more than one source to show which one wins. The exceptions go with the
// winner: where kSystem is given but the installation or the environment decides, the expected
// noProxy is empty, not the list from kSystem. A system setting without a scheme, such as
// "proxy.corp:80", serves https as well.
INSTANTIATE_TEST_SUITE_P(
    Sources, ProxyChoiceTest,
    ::testing::Values(
        ProxyRow{"NothingNamed", "https://d.example/", "", {}, {}, "", "", "no proxy named"},
        ProxyRow{"HttpsProxyLowerCase", "https://d.example/", "", {{"https_proxy", "http://p:3128"}}, {},
                 "http://p:3128", "", "https_proxy"},
        ProxyRow{"HttpsProxyUpperCase", "https://d.example/", "", {{"HTTPS_PROXY", "http://P:1"}}, {},
                 "http://P:1", "", "HTTPS_PROXY"},
        ProxyRow{"LowerCaseFirst", "https://d.example/", "",
                 {{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:1"}}, {}, "http://lower:1", "",
                 "https_proxy"},
        ProxyRow{"HttpProxyForHttp", "http://d.example/", "", {{"http_proxy", "http://p:3128"}}, {},
                 "http://p:3128", "", "http_proxy"},
        // Never HTTP_PROXY: a CGI program gets it from a request's header.
        ProxyRow{"UpperCaseHttpProxyIsNotRead", "http://d.example/", "", {{"HTTP_PROXY", "http://evil:1"}}, {}, "",
                 "", "HTTP_PROXY is not read"},
        ProxyRow{"HttpProxyIsNotForHttps", "https://d.example/", "", {{"http_proxy", "http://p:1"}}, {}, "", "",
                 "no proxy named"},
        ProxyRow{"AllProxyLast", "https://d.example/", "", {{"ALL_PROXY", "socks5h://s:1080"}}, {},
                 "socks5h://s:1080", "", "ALL_PROXY"},
        ProxyRow{"NoProxyGoesWithIt", "http://d.example/", "",
                 {{"http_proxy", "http://p:1"}, {"NO_PROXY", "d.example,.corp"}}, {}, "http://p:1",
                 "d.example,.corp", "NO_PROXY"},
        ProxyRow{"NoProxyLowerCaseFirst", "http://d.example/", "",
                 {{"http_proxy", "http://p:1"}, {"no_proxy", "a"}, {"NO_PROXY", "b"}}, {}, "http://p:1", "a",
                 "no_proxy"},
        // The installation's own setting wins over everything.
        ProxyRow{"VersionFileFirst", "https://d.example/", "http://mine:8080",
                 {{"https_proxy", "http://p:1"}}, kSystem, "http://mine:8080", "", "Proxy="},
        ProxyRow{"VersionFileSaysNone", "https://d.example/", "none", {{"https_proxy", "http://p:1"}}, kSystem, "",
                 "", "Proxy=none"},
        ProxyRow{"SystemProxyByScheme", "https://d.example/", "", {}, kSystem, "10.0.0.2:8443",
                 "corp.example,localhost,127.0.0.1,::1", "system"},
        ProxyRow{"SystemProxyForHttp", "http://d.example/", "", {}, kSystem, "10.0.0.1:8080",
                 "corp.example,localhost,127.0.0.1,::1", "system"},
        ProxyRow{"SystemProxyForEveryScheme", "https://d.example/", "", {},
                 SystemProxy{QStringLiteral("proxy.corp:80"), {}}, "proxy.corp:80", "", "system"},
        ProxyRow{"EnvironmentBeforeSystem", "https://d.example/", "", {{"https_proxy", "http://p:1"}}, kSystem,
                 "http://p:1", "", "https_proxy"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvex
