#include "core/memory.hpp"

#include <malloc.h>

namespace brisel {

namespace {

// The allocator's own rule raises the size from which a block is mapped on its own to that of
// the largest block freed so far, up to 32 MiB: after one large request body the next ones stay
// in its pools, the copies of each stage touched anew and all of them kept until a trim. A fixed
// size also keeps the rule off.
constexpr int kOwnMappingBytes = 1024 * 1024;

}  // namespace

void returnLargeBlocksWhenFreed() { mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes); }

}  // namespace brisel
