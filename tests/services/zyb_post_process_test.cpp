#include <gtest/gtest.h>

#include "services/ocr_service.hpp"

namespace brisel::services {
namespace {

TEST(ZybPostProcess, RewritesOnlyTheThreeCommandsInOrder) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {R"(\ce{H2O} \text{g} \bigotimes)", R"(\mathrm{H2O} \mathrm{g} \otimes)"},
      {R"(\text{\ce{Na}}\ce{\ce{)", R"(\mathrm{\mathrm{Na}}\mathrm{\mathrm{)"},
      {R"(\bigotimes\bigotimes_{i})", R"(\otimes\otimes_{i})"},
      // Commands that only begin like the three, or lack their brace, stay.
      {R"(\textbf{x} \cee{x} \ce x \text x \otimes)",
       R"(\textbf{x} \cee{x} \ce x \text x \otimes)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zybPostProcess(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brisel::services
