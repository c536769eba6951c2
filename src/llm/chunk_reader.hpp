#pragma once

#include <optional>
#include <string_view>

#include "llm/wire.hpp"

namespace brisel::llm::wire {

// Reads the data of a streamed chunk without building a document: what decodeEvent makes of it,
// for the usual chunk. Answers nothing, leaving the chunk to the document decoder, when it is not
// a well-formed object, has an "error" member, repeats a member this reads or carries its content
// as an array of parts.
std::optional<StreamEvent> readChunk(std::string_view data);

}  // namespace brisel::llm::wire
