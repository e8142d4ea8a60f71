// A validating single-pass JSON scanner that records where one top-level member's value
// lies. It accepts exactly what the JSON reader accepts (strict RFC 8259, UTF-8 checked as
// the reader checks it), so that the text it vouches for reads back as the same value.
#include "util/json_scan.h"

#include <cstdint>
#include <vector>

namespace brisel {
namespace {

constexpr std::size_t MAX_DEPTH = 512;
constexpr std::size_t MAX_NUMBER_SIZE = 40;
constexpr int MAX_EXPONENT = 300;  // beyond, a number may leave the range of a double

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  Scanner(std::string_view text, std::string_view key) : text_(text), key_(key) {}

  std::optional<std::string_view> run() {
    skip_space();
    if (peek() != '{' || !document() || !sure_ || matches_ != 1) return std::nullopt;
    return text_.substr(start_, end_ - start_);
  }

 private:
  // The document: values, opened containers on `stack`, never a recursive call.
  bool document() {
    std::vector<char> stack;
    for (;;) {
      skip_space();
      if (stack.size() == 1 && capturing_) start_ = pos_;
      char c = peek();
      if (c == '{' || c == '[') {
        ++pos_;
        stack.push_back(c);
        if (stack.size() > MAX_DEPTH) return sure_ = false;
        skip_space();
        if (peek() == (c == '{' ? '}' : ']')) {
          ++pos_;
          stack.pop_back();
        } else {
          if (c == '{' && !member_key(stack.size())) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // A value is complete: close containers, or go on to the next member or item.
      for (;;) {
        if (stack.size() == 1 && capturing_) {
          end_ = pos_;
          capturing_ = false;
        }
        if (stack.empty()) {
          skip_space();
          return pos_ == text_.size();
        }
        skip_space();
        char next = take();
        if (next == ',') {
          if (stack.back() == '{' && !member_key(stack.size())) return false;
          break;
        }
        if (next != (stack.back() == '{' ? '}' : ']')) return false;
        stack.pop_back();
      }
    }
  }

  // A member's key and its colon; at the top level, notes whether it is the key looked for.
  bool member_key(std::size_t depth) {
    skip_space();
    std::size_t begin = pos_ + 1;
    bool escaped = false;
    if (peek() != '"' || !string(escaped)) return false;
    if (depth == 1) {
      if (escaped) sure_ = false;
      if (text_.substr(begin, pos_ - 1 - begin) == key_) {
        ++matches_;
        capturing_ = true;
      }
    }
    skip_space();
    return take() == ':';
  }

  bool scalar() {
    char c = peek();
    if (c == '"') {
      bool escaped = false;
      return string(escaped);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (std::string_view word : {"true", "false", "null"})
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
    return false;
  }

  bool string(bool& escaped) {
    ++pos_;  // the opening quote
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (c < 0x80) {
        ++pos_;
      } else if (!utf8()) {
        return false;
      }
    }
    return false;
  }

  bool escape() {
    ++pos_;
    char c = take();
    if (c != 'u') return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
    int unit = code_unit();
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (take() != '\\' || take() != 'u') return false;
      int low = code_unit();
      return low >= 0xDC00 && low <= 0xDFFF;
    }
    return true;
  }

  int code_unit() {
    if (text_.size() - pos_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_value(text_[pos_++]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // One multi-byte UTF-8 sequence, by the ranges of RFC 3629.
  bool utf8() {
    auto at = [&](std::size_t i) -> unsigned char {
      return pos_ + i < text_.size() ? static_cast<unsigned char>(text_[pos_ + i]) : 0;
    };
    unsigned char lead = at(0);
    std::size_t size = 0;
    bool ok = false;
    if (in(lead, 0xC2, 0xDF)) {
      size = 2, ok = in(at(1), 0x80, 0xBF);
    } else if (lead == 0xE0) {
      size = 3, ok = in(at(1), 0xA0, 0xBF) && in(at(2), 0x80, 0xBF);
    } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
      size = 3, ok = in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF);
    } else if (lead == 0xED) {
      size = 3, ok = in(at(1), 0x80, 0x9F) && in(at(2), 0x80, 0xBF);
    } else if (lead == 0xF0) {
      size = 4, ok = in(at(1), 0x90, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF);
    } else if (in(lead, 0xF1, 0xF3)) {
      size = 4, ok = in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF);
    } else if (lead == 0xF4) {
      size = 4, ok = in(at(1), 0x80, 0x8F) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF);
    }
    pos_ += size;
    return ok;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    std::size_t begin = pos_;
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      std::size_t exponent_begin = pos_;
      if (!digits()) return false;
      int exponent = 0;
      for (std::size_t i = exponent_begin; i < pos_ && exponent < MAX_EXPONENT; ++i)
        exponent = exponent * 10 + (text_[i] - '0');
      if (exponent >= MAX_EXPONENT) sure_ = false;
    }
    if (pos_ - begin > MAX_NUMBER_SIZE) sure_ = false;
    return true;
  }

  bool digits() {
    std::size_t begin = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > begin;
  }

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  char take() { return pos_ < text_.size() ? text_[pos_++] : '\0'; }

  std::string_view text_;
  std::string_view key_;
  std::size_t pos_ = 0;
  bool sure_ = true;        // false: valid as far as seen, but not vouched for
  bool capturing_ = false;  // the key was just read at the top level; its value comes next
  int matches_ = 0;
  std::size_t start_ = 0, end_ = 0;
};

}  // namespace

std::optional<std::string_view> json_member_text(std::string_view document, std::string_view key) {
  return Scanner(document, key).run();
}

}  // namespace brisel
