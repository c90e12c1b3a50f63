// Standard output with every write checked: std::cout writes through it,
// and the first failure is kept with its reason, so that a command's data
// lost on a full disc or a closed pipe is told and the exit code says so.
#pragma once

#include <array>
#include <streambuf>

namespace grptool {

// Standard output's file descriptor behind a buffer of its own.
class CheckedStdout final : public std::streambuf {
  public:
    CheckedStdout();
    CheckedStdout(const CheckedStdout&) = delete;
    CheckedStdout& operator=(const CheckedStdout&) = delete;

    // The errno of the first failed write; 0 while every write succeeded.
    [[nodiscard]] int failure() const { return firstFailure; }

  protected:
    int overflow(int c) override;
    int sync() override;

  private:
    bool drain();

    std::array<char, 1 << 16> buffer{};
    int firstFailure = 0;
};

// std::cout written through a CheckedStdout for the life of the object.
class CheckedCout {
  public:
    CheckedCout();
    CheckedCout(const CheckedCout&) = delete;
    CheckedCout& operator=(const CheckedCout&) = delete;
    ~CheckedCout();

    // Flushes std::cout, and the C stream under it for whatever wrote there;
    // false, with the error told on standard error, when a write failed.
    [[nodiscard]] bool finish();

  private:
    CheckedStdout checked;
    std::streambuf* previous;
};

}  // namespace grptool
