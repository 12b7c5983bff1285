/*
 * Settles on one proxy, one list of hosts to reach directly and a text saying which source
 * decided. proxyFor gathers the sources and hands them to chooseProxy, which tries them in turn
 * and returns at the first that names a proxy, so a proxy from one source is not combined with the
 * exceptions of another. The system's strings pass through systemProxyFor and noProxyFromBypass
 * first. The system setting in proxyFor is the one state kept between calls.
 */
#include "transfer/ProxyChoice.h"

#include "platform/system/SystemProxy.h"

#include <QStringList>

#include <cstdlib>
#include <mutex>

namespace norvex {
namespace {

// The parts of a list between any of the separators given and blanks.
QStringList splitList(const QString& list, QStringView separators) {
    QStringList parts;
    QString part;
    for (const QChar c : list) {
        if (separators.contains(c) || c.isSpace()) {
            // Separators in a row leave part empty and add nothing: "a; ;b" split at ";" gives "a"
            // and "b".
            if (!part.isEmpty()) {
                parts << part;
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.isEmpty()) {
        parts << part;
    }
    return parts;
}

bool saysNone(const QString& configured) {
    return configured.compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0 ||
           configured.compare(QStringLiteral("direct"), Qt::CaseInsensitive) == 0;
}

bool isHttps(const QString& address) {
    return address.startsWith(QStringLiteral("https:"), Qt::CaseInsensitive);
}

// Windows' proxy for a scheme: "host:port" stands for every scheme;
// "http=a:1;https=b:2" names one for each.
QString systemProxyFor(const QString& address, const QString& proxy) {
    const QString wanted = isHttps(address) ? QStringLiteral("https") : QStringLiteral("http");
    const QStringList parts = splitList(proxy, u";");
    for (const QString& part : parts) {
        const qsizetype equals = part.indexOf(u'=');
        // An entry without "=" ends the search for either scheme, so it also wins over a scheme's
        // own entry further on.
        if (equals < 0) {
            return part;
        }
        if (part.left(equals).trimmed().compare(wanted, Qt::CaseInsensitive) == 0) {
            return part.mid(equals + 1).trimmed();
        }
    }
    // A list that names other schemes only ends here, and chooseProxy takes the empty result as no
    // system proxy.
    return {};
}

QString fromProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? QString() : QString::fromLocal8Bit(value).trimmed();
}

}  // namespace

QString noProxyFromBypass(const QString& bypass) {
    QStringList hosts;
    for (QString entry : splitList(bypass, u";,")) {
        if (entry.compare(QStringLiteral("<local>"), Qt::CaseInsensitive) == 0) {
            hosts << QStringLiteral("localhost") << QStringLiteral("127.0.0.1") << QStringLiteral("::1");
            continue;
        }
        // Cut before the wildcard test below, so that "*.example.com" is kept as "example.com"
        // while "10.*" is dropped.
        if (entry.startsWith(QStringLiteral("*."))) {
            entry.remove(0, 2);
        }
        if (entry.isEmpty() || entry.contains(u'*')) {
            continue;  // "10.*" and the like: libcurl's list knows no such pattern
        }
        if (!hosts.contains(entry, Qt::CaseInsensitive)) {
            hosts << entry;
        }
    }
    return hosts.join(u',');
}

ProxyChoice chooseProxy(const QString& address, const ProxySources& sources) {
    if (!sources.configured.isEmpty()) {
        if (saysNone(sources.configured)) {
            // Returning here with an empty proxy is what lets "none" overrule the environment and
            // the system too.
            return {{}, {}, QStringLiteral("no proxy: Proxy=%1 in the version file").arg(sources.configured)};
        }
        return {sources.configured, {}, QStringLiteral("Proxy= in the version file")};
    }
    const auto read = [&](const char* name) {
        // Without an environment function each variable counts as unset; a value of blanks does so
        // as well, through trimmed().
        return sources.environment ? sources.environment(name).trimmed() : QString();
    };
    // The order curl itself reads them in.
    QList<const char*> names;
    if (isHttps(address)) {
        names = {"https_proxy", "HTTPS_PROXY"};
    } else {
        names = {"http_proxy"};
    }
    names << "all_proxy" << "ALL_PROXY";
    for (const char* name : names) {
        const QString proxy = read(name);
        if (proxy.isEmpty()) {
            continue;
        }
        QString noProxy = read("no_proxy");
        // Noted before NO_PROXY is tried, since afterwards noProxy no longer tells which variable
        // it came from.
        const QString noProxyFrom = noProxy.isEmpty() ? QStringLiteral("NO_PROXY") : QStringLiteral("no_proxy");
        if (noProxy.isEmpty()) {
            noProxy = read("NO_PROXY");
        }
        QString why = QStringLiteral("the environment's %1").arg(QString::fromLatin1(name));
        if (!noProxy.isEmpty()) {
            why += QStringLiteral(", except for the hosts in %1 (%2)").arg(noProxyFrom, noProxy);
        }
        return {proxy, noProxy, why};
    }
    // Reached when no variable that is read named a proxy; the note joins the reason whether the
    // system's proxy or none is used.
    QString ignored;
    if (!isHttps(address) && !read("HTTP_PROXY").isEmpty()) {
        ignored = QStringLiteral(" (HTTP_PROXY is not read for http://: a web server's CGI sets it from a "
                                 "request's Proxy header; name the proxy in http_proxy)");
    }
    if (sources.system) {
        const QString proxy = systemProxyFor(address, sources.system->proxy);
        if (!proxy.isEmpty()) {
            return {proxy, noProxyFromBypass(sources.system->bypass),
                    QStringLiteral("the system's proxy setting for this user") + ignored};
        }
    }
    return {{}, {}, kNoProxyNamed + ignored};
}

ProxyChoice proxyFor(const QString& address, const QString& configured) {
    // The system's setting is read once: it does not change under a run.
    static std::once_flag once;
    // Stays empty when the system names no proxy. call_once makes threads arriving together wait
    // until it is filled in.
    static std::optional<SystemProxy> system;
    std::call_once(once, [] {
        if (const std::optional<sys::UserProxySetting> setting = sys::userProxySetting()) {
            system = SystemProxy{setting->proxy, setting->bypass};
        }
    });
    // The environment, unlike the system's setting, is read again on each call.
    return chooseProxy(address, {configured, fromProcessEnvironment, system});
}

}  // namespace norvex
