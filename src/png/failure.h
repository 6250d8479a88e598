// A failure of the conversion: one message for standard error, which the
// program prints after its name before it ends with a non-zero status.
#pragma once

#include <stdexcept>
#include <string>

namespace png_tool {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// A mistake on the command line: reported the same way, with its own status.
class UsageFailure : public Failure {
 public:
  using Failure::Failure;
};

}  // namespace png_tool
