// Which proxy the realtime connection takes: the setting's syntax, the environment as libcurl
// reads it, and the no-proxy rules. REST requests leave the same decisions to libcurl itself, so
// these tables are also what keeps the two paths in agreement.

#include <gtest/gtest.h>

#include <map>

#include "SocketIO/ProxyRoute.hpp"

namespace tavlo::sio {
namespace {

TEST(ProxyRoute, ParsesProxyURLsAsLibcurlDoes) {
    struct Case {
        std::string url;
        std::optional<std::string> host;  // nullopt: refused
        std::uint16_t port = 0;
        std::optional<std::string> credentials;
    };
    const std::vector<Case> cases = {
        {"http://proxy.corp:3128", "proxy.corp", 3128, std::nullopt},
        {"proxy.corp:3128", "proxy.corp", 3128, std::nullopt},
        {"proxy.corp", "proxy.corp", 1080, std::nullopt},
        {"HTTP://Proxy:8080/", "Proxy", 8080, std::nullopt},
        {"http://alice:s3cret@10.0.0.1:8080", "10.0.0.1", 8080, "alice:s3cret"},
        {"http://al%69ce:p%40ss%3Aword@h:1", "h", 1, "alice:p@ss:word"},
        {"http://alice@h:1", "h", 1, "alice:"},
        {"http://[::1]:3128", "::1", 3128, std::nullopt},
        {"  http://h:1  ", "h", 1, std::nullopt},
        {"https://h:443", std::nullopt, 0, std::nullopt},
        {"socks5://h:1080", std::nullopt, 0, std::nullopt},
        {"http://h:0", std::nullopt, 0, std::nullopt},
        {"http://h:70000", std::nullopt, 0, std::nullopt},
        {"http://h:", std::nullopt, 0, std::nullopt},
        {"http://:80", std::nullopt, 0, std::nullopt},
        {"http://[::1", std::nullopt, 0, std::nullopt},
        {"http://bad%zzuser:x@h:1", std::nullopt, 0, std::nullopt},
        {"http://h%20x:1", std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto proxy = parseProxyURL(c.url);
        ASSERT_EQ(proxy.has_value(), c.host.has_value());
        if (!proxy) continue;
        EXPECT_EQ(proxy->host, *c.host);
        EXPECT_EQ(proxy->port, c.port);
        EXPECT_EQ(proxy->credentials, c.credentials);
        // What may be shown never holds the credentials.
        if (c.credentials) {
            EXPECT_EQ(proxy->describe().find("s3cret"), std::string::npos);
        }
    }
    EXPECT_EQ(parseProxyURL("http://[::1]:3128")->describe(), "[::1]:3128");
}

TEST(ProxyRoute, NoProxyListFollowsLibcurlsRules) {
    struct Case {
        std::string list;
        std::string host;
        bool exempt;
    };
    const std::vector<Case> cases = {
        {"*", "anything.example", true},
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {"example.com", "EXAMPLE.com", true},
        {"Example.COM", "a.b.example.com", true},
        {".example.com", "www.example.com", true},
        {".example.com", "example.com", true},
        {"example.com", "notexample.com", false},
        {"example.com", "example.com.org", false},
        {"example.com", "www.example.com.", true},
        {"other.org, example.com", "example.com", true},
        {"other.org\texample.com", "example.com", true},
        {"other.org,,", "example.com", false},
        {"", "example.com", false},
        {"localhost,127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"10.0.0.0/8", "10.200.3.4", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.0/24", "192.168.1.77", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"::1", "::1", true},
        {"fd00::/8", "fd12::5", true},
        {"fd00::/8", "fe80::1", false},
        {"10.0.0.0/8", "ten.example", false},
        {"10.0.0.0/40", "10.0.0.1", false},
        {"127.0.0.1", "localhost", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(noProxyExempts(c.list, c.host), c.exempt) << '"' << c.list << "\" " << c.host;
    }
}

EnvironmentReader environmentOf(std::map<std::string, std::string> variables) {
    return [variables](const char* name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

TEST(ProxyRoute, EnvironmentIsReadTheWayLibcurlReadsIt) {
    const auto plain = *SocketEndpoint::parse("ws://chat.example:80");
    const auto secure = *SocketEndpoint::parse("wss://chat.example:443");
    struct Case {
        std::string what;
        std::map<std::string, std::string> environment;
        bool secureTarget;
        std::optional<std::string> expectedHost;  // nullopt: straight to the server
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, true, std::nullopt},
        {"https_proxy", {{"https_proxy", "http://low:1"}}, true, "low"},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://up:1"}}, true, "up"},
        {"lower case first",
         {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}},
         true,
         "low"},
        {"http_proxy for ws", {{"http_proxy", "http://low:1"}}, false, "low"},
        {"HTTP_PROXY ignored", {{"HTTP_PROXY", "http://up:1"}}, false, std::nullopt},
        {"http_proxy not for wss", {{"http_proxy", "http://low:1"}}, true, std::nullopt},
        {"all_proxy", {{"all_proxy", "http://all:1"}}, false, "all"},
        {"ALL_PROXY", {{"ALL_PROXY", "http://ALL:1"}}, true, "ALL"},
        {"scheme's own first",
         {{"https_proxy", "http://own:1"}, {"all_proxy", "http://all:1"}},
         true,
         "own"},
        {"no_proxy exempts",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "example"}},
         true,
         std::nullopt},
        {"NO_PROXY exempts",
         {{"https_proxy", "http://p:1"}, {"NO_PROXY", ".chat.example"}},
         true,
         std::nullopt},
        {"no_proxy *", {{"all_proxy", "http://p:1"}, {"no_proxy", "*"}}, false, std::nullopt},
        {"no_proxy elsewhere",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "other.example"}},
         true,
         "p"},
        {"empty value", {{"https_proxy", ""}}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto route = resolveProxyRoute(c.secureTarget ? secure : plain, std::nullopt,
                                       environmentOf(c.environment));
        EXPECT_FALSE(route.problem);
        ASSERT_EQ(route.proxy.has_value(), c.expectedHost.has_value());
        if (route.proxy) {
            EXPECT_EQ(route.proxy->host, *c.expectedHost);
        }
    }
}

TEST(ProxyRoute, ASettingOverridesTheEnvironment) {
    const auto target = *SocketEndpoint::parse("wss://chat.example");
    const auto environment =
        environmentOf({{"https_proxy", "http://env:1"}, {"no_proxy", "chat.example"}});
    // Set: that proxy for every host, NO_PROXY included.
    auto route = resolveProxyRoute(target, "http://set:2", environment);
    ASSERT_TRUE(route.proxy);
    EXPECT_EQ(route.proxy->host, "set");
    // Empty: no proxy at all.
    EXPECT_FALSE(resolveProxyRoute(target, "", environment).proxy);
    // Unusable: a problem that does not repeat the setting (it may hold a password).
    route = resolveProxyRoute(target, "socks5://user:pw@h:1", environment);
    EXPECT_FALSE(route.proxy);
    ASSERT_TRUE(route.problem);
    EXPECT_EQ(route.problem->find("pw"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::sio
