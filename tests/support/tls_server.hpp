#pragma once

// A local TLS server for client tests: `openssl s_server -www` on 127.0.0.1 (a free port) with a
// fresh self-signed certificate for "localhost" made by the openssl command. It answers every
// request with an HTTP/1.0 status page and closes the connection.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace brisel::fake {

class TlsServer {
 public:
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // False when the certificate could not be made or the server did not start.
  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  // The PEM file of the certificate, for clients that are to trust it.
  const std::string& certificate() const { return cert_; }

 private:
  std::filesystem::path dir_;
  std::string cert_;
  pid_t pid_ = 0;
  int port_ = 0;
  FILE* output_ = nullptr;
};

}  // namespace brisel::fake
