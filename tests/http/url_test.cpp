/*
 * Checks URL parsing, the error text for URLs that cannot be requested, and the resolving of
 * redirect locations against a base. Expected values are compared exactly, so a change to an error
 * message or to the normalized form of a URL shows up here.
 */
#include <gtest/gtest.h>

#include "http/url.hpp"

namespace brisel::http {
namespace {

TEST(HttpUrl, ParsesSchemeHostPortAndTarget) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* target;
    const char* hostHeader;
  };
  // Without a port the scheme decides, 80 or 443. The host is lower-cased, user info and fragment
  // are dropped, and an empty path becomes "/", so "?x=1" turns into "/?x=1". The Host header
  // leaves out a default port even when it was written, as in "host:443", and puts back the
  // brackets that an IPv6 host loses.
  const Case cases[] = {
      {"https://api.example.com/v1/chat/completions", "https", "api.example.com", 443,
       "/v1/chat/completions", "api.example.com"},
      {"http://localhost:11434/v1/chat/completions", "http", "localhost", 11434,
       "/v1/chat/completions", "localhost:11434"},
      {"HTTP://Example.COM", "http", "example.com", 80, "/", "example.com"},
      {"http://127.0.0.1:8080?x=1#frag", "http", "127.0.0.1", 8080, "/?x=1", "127.0.0.1:8080"},
      {"https://user:pw@host:8443/a?b=c#d", "https", "host", 8443, "/a?b=c", "host:8443"},
      {"http://[::1]:9000/p", "http", "::1", 9000, "/p", "[::1]:9000"},
      {"https://host:443/", "https", "host", 443, "/", "host"},
  };
  for (const auto& c : cases) {
    auto url = parseUrl(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error().message();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
    EXPECT_EQ(url->hostHeader(), c.hostHeader) << c.text;
  }
}

TEST(HttpUrl, RejectsWhatCannotBeRequested) {
  // Valid ports run from 1 to 65535, so the cases sit just outside both ends; "8a" is refused
  // whole, not read as 8.
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://host/x", "unsupported protocol scheme \"ftp\""},
      {"host/x", "invalid URL \"host/x\""},
      {"http:///x", "no host in URL \"http:///x\""},
      {"http://host:0/", "invalid port \"0\""},
      {"http://host:65536/", "invalid port \"65536\""},
      {"http://host:8a/", "invalid port \"8a\""},
      {"http://[::1/", "invalid URL \"http://[::1/\""},
  };
  for (const auto& [text, message] : cases) {
    auto url = parseUrl(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error().message(), message);
  }
}

TEST(HttpUrl, ResolvesRedirectLocations) {
  auto base = parseUrl("http://a.test:81/dir/page?q=1");
  ASSERT_TRUE(base);
  // Relative references start from the base's directory, "/dir/", so "other" replaces "page".
  // Surplus ".." steps stop at the root, "?only=query" keeps the path but replaces the query, and
  // "//c.test/y" takes over only the base's scheme, not its port 81.
  const std::pair<const char*, const char*> cases[] = {
      {"https://b.test/x", "https://b.test/x"},
      {"//c.test/y", "http://c.test/y"},
      {"/root?z=2", "http://a.test:81/root?z=2"},
      {"other", "http://a.test:81/dir/other"},
      {"../up/./there", "http://a.test:81/up/there"},
      {"../../../too/far", "http://a.test:81/too/far"},
      {"?only=query", "http://a.test:81/dir/page?only=query"},
      {"sub/#frag", "http://a.test:81/dir/sub/"},
      {".", "http://a.test:81/dir/"},
  };
  for (const auto& [ref, want] : cases) {
    auto url = resolveUrl(*base, ref);
    ASSERT_TRUE(url) << ref;
    EXPECT_EQ(url->toString(), want) << ref;
  }
}

}  // namespace
}  // namespace brisel::http
