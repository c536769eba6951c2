#pragma once

namespace brisel {

// Makes blocks of a mebibyte and more go back to the system as soon as they are freed. Called once
// at the start of the program.
void returnLargeBlocksWhenFreed();

}  // namespace brisel
