/*
 * Holds readChunk to the answers of decodeDocument, which decodes the same chunk as a whole
 * document. readChunk may decline a chunk, and expectSameAsDocument lets that pass, so a
 * comparison alone could succeed without testing anything; the test over the plain seeds therefore
 * also fixes which of them must be answered. The edit test then spreads the comparison over many
 * damaged variants of the seeds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/chunk_reader.hpp"

namespace brisel::llm::wire {
namespace {

// Chunks as providers send them, and shapes that only a careless reader would get wrong.
const std::vector<std::string> kSeeds = {
    R"({"choices":[{"delta":{"content":"Hi"}}]})",
    R"({"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"reasoning_content":"想一想","content":null},"finish_reason":null}]})",
    R"({"choices":[{"delta":{"reasoning":"r","content":"c\u4e2d\n\"q\""}},{"delta":{"content":"second"}}],"usage":null})",
    R"({"choices":[{"delta":{"content":"a"},"logprobs":{"content":"x","reasoning":"y"}}]})",
    R"({"choices":[{"logprobs":{"reasoning":"y"},"delta":{"content":"a"}}]})",
    R"({"choices":[],"usage":{"total_tokens":3}})",
    R"({"choices":[1,{"delta":{"content":"no"}}]})",
    R"({"choices":[{"delta":"text"}]})",
    R"({"choices":{"delta":{"content":"object, not array"}}})",
    R"({"error":null,"choices":[{"delta":{"content":"e"}}]})",
    R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
    R"({"x":{"choices":[{"delta":{"content":"deep"}}]},"choices":[{"delta":{"content":"top"}}]})",
    R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"second name","content":[1,"x"]}}]})",
    R"({"choices":[{"delta":{"content":[{"type":"text","text":"a"},{"type":"image_url"}]}}]})",
    R"({"choices":[{"delta":{"content":{"type":"text","text":"object"}}}]})",
};

// Flattens an event or an error into one string, so a single comparison covers kind, both texts
// and the error message, and a failure prints them readably.
std::string describe(const Result<StreamEvent>& decoded) {
  if (!decoded) return "error: " + decoded.error().message();
  return std::to_string(static_cast<int>(decoded->kind)) + " reasoning=" +
         decoded->fragment.reasoning + " content=" + decoded->fragment.content;
}

// Every chunk the reader answers for must mean what its whole document means.
void expectSameAsDocument(const std::string& data) {
  auto read = readChunk(data);
  // Declining is no failure here; only a differing answer is.
  if (!read) return;
  EXPECT_EQ(describe(*read), describe(decodeDocument({"", data, ""}))) << data;
}

TEST(ChunkReader, ReadsTheUsualChunksAsTheirDocumentsSay) {
  for (const auto& seed : kSeeds) {
    // Three shapes must be declined: any "error" key, even one that is null; the same key given
    // twice in a delta; and content that is an array. Content that is an object, as in the last
    // seed, must still be answered.
    const bool plain = seed.find("\"error\"") == std::string::npos &&
                       seed.find(R"("content":"a","content")") == std::string::npos &&
                       seed.find(R"("content":[)") == std::string::npos;  // parts are joined there
    EXPECT_EQ(readChunk(seed).has_value(), plain) << seed;
    expectSameAsDocument(seed);
  }
}

TEST(ChunkReader, AgreesWithTheDocumentOnEveryOneByteEdit) {
  // Mostly the characters that change JSON structure, with a letter and a digit for broken
  // literals and numbers. The twelve give 25 x length + 12 variants of a seed: for 10 bytes, 10
  // deletions, 120 replacements and 132 insertions.
  const std::string alphabet = "\"{}[],: x0\\n";
  for (const auto& seed : kSeeds) {
    // Runs one past the last byte so that insertion at the end is covered. Edits go by byte, so
    // they also cut through the multi-byte characters in the seeds and produce invalid UTF-8.
    for (std::size_t at = 0; at <= seed.size(); ++at) {
      if (at < seed.size()) {
        expectSameAsDocument(seed.substr(0, at) + seed.substr(at + 1));
        for (char c : alphabet) expectSameAsDocument(seed.substr(0, at) + c + seed.substr(at + 1));
      }
      for (char c : alphabet) expectSameAsDocument(seed.substr(0, at) + c + seed.substr(at));
    }
  }
}

TEST(ChunkReader, LeavesBrokenAndErrorChunksToTheDocument) {
  // Empty and blank text, broken JSON, roots that are not objects, two documents in a row, a
  // provider's error, and a byte that is not valid UTF-8.
  for (const char* data : {"", "  ", "{broken", "[1]", "\"text\"", R"({"a":1} {"b":2})",
                           R"({"error":{"message":"overloaded"}})", "{\"c\":\"\xff\"}"}) {
    EXPECT_FALSE(readChunk(data)) << data;
  }
}

}  // namespace
}  // namespace brisel::llm::wire
