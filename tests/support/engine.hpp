#pragma once

// The network engine and an HTTP client on it, made once per test program on first use, as
// `main` makes the program's own.

#include "core/engine.hpp"
#include "http/client/client.hpp"

namespace brisel::fake {

inline Engine& testEngine() {
  static Engine engine;
  return engine;
}

inline http::Client& testClient() {
  static http::Client client(testEngine());
  return client;
}

}  // namespace brisel::fake
