// Which addresses caller-named images may be downloaded from.

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "services/image_hosts.hpp"
#include "services/model_helpers.hpp"
#include "support/engine.hpp"
#include "support/fake_provider.hpp"
#include "support/run_sync.hpp"

namespace brisel::services {
namespace {

using fake::runSync;

TEST(ImageHosts, LinkLocalAndMetadataNeverPrivateOnlyWhenAllowed) {
  // Which filters accept the address: both of them, only the one that allows private addresses, or
  // neither.
  enum Expect { both, allowedOnly, never };
  const std::vector<std::pair<std::string, Expect>> cases = {
      {"93.184.216.34", both},         {"192.0.2.50", both},
      {"2606:4700::1111", both},       {"172.32.0.1", both},
      {"100.128.0.1", both},           {"::ffff:93.184.216.34", both},
      {"127.0.0.1", allowedOnly},      {"127.8.9.10", allowedOnly},
      {"10.1.2.3", allowedOnly},       {"172.16.0.1", allowedOnly},
      {"172.31.255.255", allowedOnly}, {"192.168.1.1", allowedOnly},
      {"100.64.0.1", allowedOnly},     {"0.0.0.0", allowedOnly},
      {"::1", allowedOnly},            {"::", allowedOnly},
      {"fd12:3456::1", allowedOnly},   {"::ffff:127.0.0.1", allowedOnly},
      {"169.254.169.254", never},      {"169.254.0.1", never},
      {"100.100.100.200", never},      {"fe80::1", never},
      {"febf::1", never},              {"fd00:ec2::254", never},
      {"::ffff:169.254.169.254", never}, {"64:ff9b::a9fe:a9fe", never},
  };
  const auto privateAllowed = imageHostFilter(true);
  const auto publicOnly = imageHostFilter(false);
  for (const auto& [text, expect] : cases) {
    SCOPED_TRACE(text);
    const auto address = boost::asio::ip::make_address(text);
    EXPECT_EQ(privateAllowed(address), expect != never);
    EXPECT_EQ(publicOnly(address), expect == both);
  }
}

// A refused address is never connected to, and the error names no address nor anything of it.
TEST(ImageHosts, ARefusedDownloadConnectsNowhere) {
  fake::FakeProvider fake;
  fake.on("/img.png", fake::image("PNG", "image/png"));
  http::ClientOptions options;
  // The filter belongs to the client, so the download helper itself needs no knowledge of it.
  options.peerAllowed = imageHostFilter(false);
  http::Client guarded(fake::testEngine(), options);
  // The name has to be resolved before there is an address to judge, so this covers the check
  // after resolution as well as the literal address.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const auto url = "http://" + host + ":" + std::to_string(fake.port()) + "/img.png";
    auto image = runSync(downloadImageAsBase64(guarded, Context::background(), url));
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message(), "下载图片失败: 地址不允许");
  }
  // Counts connections rather than requests, so one opened and dropped before sending anything
  // would show too.
  EXPECT_EQ(fake.connectionsAccepted(), 0u);
}

}  // namespace
}  // namespace brisel::services
