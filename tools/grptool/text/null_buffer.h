// A stream buffer that swallows what is written to it: for the countdown
// and completion line of the extractor's walk, which grptool replaces by its
// own progress line and summary.
#pragma once

#include <streambuf>

namespace grptool {

class NullBuffer final : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

}  // namespace grptool
