#pragma once

// Runs a test again inside a network namespace of its own, where only loopback is up and carries
// the extra addresses the test asks for. Nothing sent there can reach any other machine, so a
// test may aim at addresses it must never reach outside (a second local interface, a metadata
// address) to show that the program refuses them.
//
//   TEST(Suite, Name) {
//     if (!testing::insideNetworkNamespace({"192.0.2.50"})) return;
//     ... the body, run in the namespace; its failures fail this test ...
//   }
//
// Without network namespaces here (`unshare -n` refused) the test is skipped and says why.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

namespace brisel::testing {

inline constexpr const char* kNamespaceVariable = "BRISEL_TEST_NETNS";
// The network namespace the test started in, so the body never runs there by mistake.
inline constexpr const char* kParentNamespaceVariable = "BRISEL_TEST_NETNS_PARENT";

namespace detail {

inline int runShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Brings loopback up and adds each address to it, as /32 (IPv4) or /128 (IPv6).
inline bool prepareLoopback(std::string_view addresses) {
  if (runShell("ip link set lo up") != 0) return false;
  std::istringstream list{std::string(addresses)};
  for (std::string address; std::getline(list, address, ',');) {
    const char* width = address.find(':') == std::string::npos ? "/32" : "/128";
    if (runShell("ip addr add " + address + width + " dev lo") != 0) return false;
  }
  return true;
}

inline std::string currentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

inline std::string networkNamespace() {
  char name[256] = {};
  const auto length = ::readlink("/proc/self/ns/net", name, sizeof name - 1);
  return length > 0 ? std::string(name, static_cast<std::size_t>(length)) : std::string();
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace detail

// True inside the namespace: the caller runs the test's body. False here, once the body ran
// there (its outcome is this test's) or the test was skipped.
inline bool insideNetworkNamespace(std::initializer_list<std::string_view> extraAddresses) {
  if (const char* addresses = std::getenv(kNamespaceVariable)) {
    const char* parent = std::getenv(kParentNamespaceVariable);
    const auto here = detail::networkNamespace();
    if (!parent || here.empty() || here == parent) {
      ADD_FAILURE() << "not inside a network namespace of its own";
      return false;
    }
    if (!detail::prepareLoopback(addresses)) {
      ADD_FAILURE() << "cannot set up loopback in the namespace";
      return false;
    }
    return true;
  }
  if (detail::runShell("unshare -n true >/dev/null 2>&1") != 0) {
    [] { GTEST_SKIP() << "network namespaces are not available here (unshare -n failed)"; }();
    return false;
  }
  std::string addresses;
  for (auto address : extraAddresses) {
    if (!addresses.empty()) addresses += ',';
    addresses += address;
  }
  char output[] = "/tmp/brisel-netns-XXXXXX";
  const int fd = ::mkstemp(output);
  ::close(fd);
  char self[4096] = {};
  const auto length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    ADD_FAILURE() << "cannot find the test program";
    return false;
  }
  const std::string command = std::string(kNamespaceVariable) + "=" + addresses + " " +
                              kParentNamespaceVariable + "='" + detail::networkNamespace() +
                              "' unshare -n '" + self + "' --gtest_filter=" +
                              detail::currentTestName() + " >" + output + " 2>&1";
  const int status = detail::runShell(command);
  const std::string report = detail::readAll(output);
  std::remove(output);
  EXPECT_EQ(status, 0) << "in the network namespace:\n" << report;
  EXPECT_NE(report.find("[  PASSED  ] 1 test"), std::string::npos) << report;
  return false;
}

}  // namespace brisel::testing
