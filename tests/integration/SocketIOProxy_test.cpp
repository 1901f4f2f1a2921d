// The realtime connection through a real HTTP proxy (tinyproxy on loopback, connecting out from
// 127.0.0.2 so that the emulator can tell proxied connections from direct ones): ws:// and
// wss:// tunnels, basic credentials, and a proxy that refuses, lies silent or is not there.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SocketIO/SocketIOClient.hpp"
#include "SocketIO/WebSocketTransport.hpp"
#include "tests/integration/sio/SocketIOTestSupport.hpp"
#include "tests/support/Emulator.hpp"
#include "tests/support/Tinyproxy.hpp"

namespace tavlo::sio::test {
namespace {

using namespace std::chrono_literals;
using tavlo::test::Emulator;
using tavlo::test::Tinyproxy;

struct Attempt {
    std::shared_ptr<SocketIOClient> client;
    std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
};

Attempt attempt(const Emulator& emulator, std::optional<std::string> proxy,
                std::chrono::milliseconds timeout = 10s) {
    SocketIOClientOptions options;
    options.caFile = emulator.caFile();
    options.path = emulator.socketPath();
    options.proxy = std::move(proxy);
    Attempt started;
    started.client = SocketIOClient::create(emulator.url(), std::move(options));
    started.events->attach(*started.client, {"connect", "disconnect", "error"});
    started.client->connect(timeout);
    return started;
}

/// The addresses the emulator's socket connections came from.
std::vector<std::string> socketPeers(const Emulator& emulator) {
    std::vector<std::string> peers;
    auto log = emulator.control("GET", "requests?kind=socket").at("requests").as_array();
    for (const auto& entry : log) {
        if (entry.at("type") == "connect") peers.emplace_back(entry.at("peer").as_string());
    }
    return peers;
}

class SocketIOProxy : public ::testing::TestWithParam<bool> {};

TEST_P(SocketIOProxy, TunnelsThroughTheProxyWithItsCredentials) {
    const bool tls = GetParam();
    Emulator emulator(tls);
    Tinyproxy proxy({"Bind 127.0.0.2", "BasicAuth alice s3cret"});
    auto connection = attempt(emulator, proxy.url("alice:s3cret"));
    ASSERT_TRUE(connection.events->waitFor("connect")) << connection.events->reason("error");
    EXPECT_EQ(socketPeers(emulator), std::vector<std::string>{"127.0.0.2"});
    EXPECT_EQ(proxy.tunnelsTo(emulator.port()), 1u);
}

TEST_P(SocketIOProxy, AnEmptySettingGoesStraightToTheServer) {
    Emulator emulator(GetParam());
    Tinyproxy proxy({"Bind 127.0.0.2"});
    // Even with the environment naming the proxy, "" means none.
    ::setenv("all_proxy", proxy.url().c_str(), 1);
    auto connection = attempt(emulator, "");
    const bool connected = connection.events->waitFor("connect").has_value();
    ::unsetenv("all_proxy");
    ASSERT_TRUE(connected);
    EXPECT_EQ(socketPeers(emulator), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(proxy.tunnelsTo(emulator.port()), 0u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, SocketIOProxy, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

/// A loopback port whose listener accepts connections and never answers.
class SilentListener {
  public:
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

TEST(SocketIOProxyFailure, EveryFailureEndsTheAttemptWithTheProxysAnswer) {
    Emulator emulator(false);
    Tinyproxy refusing({"ConnectPort 443"});
    Tinyproxy guarded({"BasicAuth alice s3cret"});
    SilentListener silent;
    struct Case {
        std::string what;
        std::string proxy;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"CONNECT refused", refusing.url(), "proxy answered 403"},
        {"wrong password", guarded.url("alice:wr0ng-pass"), "proxy answered 40"},
        {"no credentials", guarded.url(), "proxy answered 40"},
        {"nobody listening",
         "http://127.0.0.1:" + std::to_string(tavlo::test::unusedLoopbackPort()),
         "proxy unreachable"},
        {"not a usable proxy URL", "socks5://alice:wr0ng-pass@127.0.0.1:1", "proxy unusable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto connection = attempt(emulator, c.proxy);
        ASSERT_TRUE(connection.events->waitFor("disconnect"));
        EXPECT_EQ(connection.events->sequence(), (std::vector<std::string>{"error", "disconnect"}));
        const auto reason = connection.events->reason("error");
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        EXPECT_TRUE(isProxyFailure(reason)) << reason;
        EXPECT_EQ(reason.find("wr0ng-pass"), std::string::npos) << reason;
    }
    EXPECT_TRUE(socketPeers(emulator).empty());

    // A proxy that accepts the connection and never answers is caught by the connect time-out:
    // nothing waits for good.
    auto connection = attempt(emulator, "http://127.0.0.1:" + std::to_string(silent.port()), 1s);
    std::this_thread::sleep_for(1500ms);
    EXPECT_NE(connection.client->status(), SocketIOStatus::connecting);
    EXPECT_NE(connection.client->status(), SocketIOStatus::connected);
}

}  // namespace
}  // namespace tavlo::sio::test
