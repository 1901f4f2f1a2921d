// What the debug log shows of a request's URL: everything that is known to be harmless, and
// nothing else.

#include <gtest/gtest.h>

#include "Networking/URLRedaction.hpp"

namespace tavlo::net {
namespace {

const std::set<std::string, std::less<>> kLogged{"chatId", "msgType", "roles"};

TEST(URLRedaction, QueryValuesShowOnlyForNamesOnTheList) {
    EXPECT_EQ(redactedURL("https://h/p?chatId=c1&userToken=secret&msgType=text", {}, kLogged),
              "https://h/p?chatId=c1&userToken=***&msgType=text");
    // Names are compared decoded: an encoded spelling of a listed name still shows, an encoded
    // spelling of another name is still hidden.
    EXPECT_EQ(
        redactedURL("http://h/p?%63hatId=c1&user%54oken=secret&roles%5B%5D=NORMAL", {}, kLogged),
        "http://h/p?%63hatId=c1&user%54oken=***&roles%5B%5D=NORMAL");
    EXPECT_EQ(redactedURL("http://h/p?secret&token=&;chatId=c", {}, kLogged),
              "http://h/p?***&token=***&chatId=c");
    EXPECT_EQ(redactedURL("http://h/p?chatId=c", {}, {}), "http://h/p?chatId=***");
}

TEST(URLRedaction, UserInfoFragmentAndPathCredentialAreCutOut) {
    EXPECT_EQ(redactedURL("https://user:pass@host:8443/a/b#frag-secret", {}, kLogged),
              "https://host:8443/a/b");
    EXPECT_EQ(redactedURL("http://h/get-users-by-chat/t0ken?chatId=c", "t0ken", kLogged),
              "http://h/get-users-by-chat/***?chatId=c");
    EXPECT_EQ(redactedURL("http://h/x/t%30ken/y", "t0ken", kLogged), "http://h/x/***/y");
    EXPECT_EQ(redactedURL("http://h/x/ab/cd", "ab/cd", kLogged), "http://h/x/***");
    EXPECT_EQ(redactedURL("/relative/t0ken", "t0ken", kLogged), "/relative/***");
    EXPECT_EQ(redactedURL("http://h", {}, kLogged), "http://h");
    // Proxy settings are often written without a scheme.
    EXPECT_EQ(redactedURL("alice:s3cret@proxy.corp:3128", {}, kLogged), "proxy.corp:3128");
    EXPECT_EQ(redactedURL("http://alice:p%40ss@10.0.0.1:8080", {}, kLogged),
              "http://10.0.0.1:8080");
}

}  // namespace
}  // namespace tavlo::net
