// Field layouts of fixed-field reads: one integer descriptor "(Iw)" or one
// real descriptor "(Fw.d)" between parentheses.
#include <climits>
#include <cstddef>
#include <string_view>

#include "io/io.h"

namespace io {

namespace {

// The layout's characters with the blanks and tabs between them passed
// over; kEnd once the text is used up.
class LayoutText {
 public:
  static constexpr int kEnd = -1;

  explicit LayoutText(std::string_view text) : text_(text) {}

  int Peek() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : kEnd;
  }
  void Advance() { ++at_; }
  bool Take(char c) {
    if (Peek() != static_cast<unsigned char>(c)) return false;
    Advance();
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// An unsigned decimal number of at least one digit that fits an int.
bool TakeNumber(LayoutText& text, int* number) {
  if (!IsDigit(text.Peek())) return false;
  int value = 0;
  while (IsDigit(text.Peek())) {
    const int digit = text.Peek() - '0';
    if (value > (INT_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    text.Advance();
  }
  *number = value;
  return true;
}

}  // namespace

bool ParseFieldLayout(std::string_view text, FieldLayout* layout) {
  LayoutText layout_text(text);
  if (!layout_text.Take('(')) return false;

  FieldLayout parsed;
  const int letter = layout_text.Peek();
  if (letter == 'I' || letter == 'i') {
    parsed.kind = FieldLayout::Kind::Integer;
  } else if (letter == 'F' || letter == 'f') {
    parsed.kind = FieldLayout::Kind::Real;
  } else {
    return false;
  }
  layout_text.Advance();

  if (!TakeNumber(layout_text, &parsed.width) || parsed.width < 1) return false;
  if (parsed.kind == FieldLayout::Kind::Real) {
    if (!layout_text.Take('.')) return false;
    if (!TakeNumber(layout_text, &parsed.decimals) || parsed.decimals > parsed.width) {
      return false;
    }
  }

  if (!layout_text.Take(')') || layout_text.Peek() != LayoutText::kEnd) return false;
  *layout = parsed;
  return true;
}

}  // namespace io
