// The command tail: empty, or "/R" and the maximum record length.
#include "run/run.h"

namespace run {

std::uint32_t ParseCommandTail(const std::string& tail) {
  std::size_t i = 0;
  const std::size_t n = tail.size();
  auto skip_blanks = [&] {
    while (i < n && tail[i] == ' ') ++i;  // a tab is not a blank here
  };
  skip_blanks();
  if (i == n) return 1024;
  if (tail[i] != '/' || i + 1 >= n || (tail[i + 1] != 'R' && tail[i + 1] != 'r')) return 0;
  i += 2;
  if (i == n) return 0;
  skip_blanks();
  if (i == n) return 0;
  std::uint32_t value = 0;
  bool any_digit = false;
  while (i < n && tail[i] != ' ') {
    char c = tail[i];
    if (c < '0' || c > '9') return 0;
    if (value > 214748364u) return 0;
    value = value * 10u + static_cast<std::uint32_t>(c - '0');
    any_digit = true;
    ++i;
  }
  skip_blanks();
  if (i != n || !any_digit || value == 0) return 0;
  return value;
}

}  // namespace run
