/*
 * Redirects the shared diagnostic line writer into a list for a test's lifetime; captures must not
 * overlap, as each destructor resets the writer.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "logger/diagnostic.hpp"

namespace brisel::prompts {

// Collects diagnostic records, without their date and time, while alive.
class LogCapture {
 public:
  LogCapture() {
    diag::setLineWriter([this](std::string_view line) {
      const auto time = line.find(' ');
      // Cuts the first two space-separated fields, so "D T WARN x" becomes "WARN x".
      std::string record(line.substr(line.find(' ', time + 1) + 1));
      if (!record.empty() && record.back() == '\n') record.pop_back();
      lines.push_back(std::move(record));
    });
  }
  ~LogCapture() { diag::setLineWriter({}); }
  // The writer holds this object's address, which a copy would not replace.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines;
};

}  // namespace brisel::prompts
