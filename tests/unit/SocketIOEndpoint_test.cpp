#include <gtest/gtest.h>

#include "SocketIO/SocketEndpoint.hpp"

namespace tavlo::sio {
namespace {

TEST(SocketEndpoint, ParsesTheSchemesAServiceHandsOut) {
    struct Case {
        std::string url;
        bool secure;
        std::string host;
        std::uint16_t port;
        std::string hostHeader;
    };
    const Case cases[] = {
        {"http://127.0.0.1:3000", false, "127.0.0.1", 3000, "127.0.0.1:3000"},
        {"https://chat.example.com", true, "chat.example.com", 443, "chat.example.com"},
        {"HTTPS://chat.example.com:8443/ignored/path?x=1", true, "chat.example.com", 8443,
         "chat.example.com:8443"},
        {"ws://localhost/", false, "localhost", 80, "localhost"},
        {"wss://[::1]:9000", true, "::1", 9000, "[::1]:9000"},
        {"ws://[::1]", false, "::1", 80, "[::1]"},
    };
    for (const auto& c : cases) {
        auto endpoint = SocketEndpoint::parse(c.url);
        ASSERT_TRUE(endpoint) << c.url;
        EXPECT_EQ(endpoint->secure, c.secure) << c.url;
        EXPECT_EQ(endpoint->host, c.host) << c.url;
        EXPECT_EQ(endpoint->port, c.port) << c.url;
        EXPECT_EQ(endpoint->hostHeader(), c.hostHeader) << c.url;
    }
}

TEST(SocketEndpoint, RefusesWhatItCannotConnectTo) {
    for (const char* url : {"", "127.0.0.1:3000", "ftp://host", "http://", "http://:80",
                            "http://host:", "http://host:0", "http://host:65536", "http://host:8x",
                            "http://user:secret@host", "http://ho st", "http://[::1",
                            "http://[nothex]:80", "http://[::1]x"}) {
        EXPECT_FALSE(SocketEndpoint::parse(url)) << url;
    }
}

TEST(SocketEndpoint, TellsAddressesFromNames) {
    EXPECT_TRUE(SocketEndpoint::parse("https://127.0.0.1")->hostIsAddress());
    EXPECT_TRUE(SocketEndpoint::parse("https://[::1]")->hostIsAddress());
    EXPECT_FALSE(SocketEndpoint::parse("https://localhost")->hostIsAddress());
}

TEST(HandshakeTarget, PutsTheProtocolFirstAndEncodesTheParameters) {
    std::map<std::string, std::string> params = {
        {"userAgent", "Tavlo SDK(v1.0) in x86_64 Linux 6.1"},
        {"chatId", "a/b?c=d&e"},
        {"name", "ünï"},
        {"EIO", "3"},
        {"transport", "polling"},
    };
    EXPECT_EQ(handshakeTarget("/socket.io/", params),
              "/socket.io/?EIO=4&transport=websocket&chatId=a%2Fb%3Fc%3Dd%26e&name=%C3%BCn%C3%AF"
              "&userAgent=Tavlo%20SDK%28v1.0%29%20in%20x86_64%20Linux%206.1");
}

TEST(HandshakeTarget, NormalisesThePathTheWayTheServerMatchesIt) {
    EXPECT_EQ(handshakeTarget("/socket.io", {}), "/socket.io/?EIO=4&transport=websocket");
    EXPECT_EQ(handshakeTarget("chat", {}), "/chat/?EIO=4&transport=websocket");
    EXPECT_EQ(handshakeTarget("", {}), "/?EIO=4&transport=websocket");
}

}  // namespace
}  // namespace tavlo::sio
