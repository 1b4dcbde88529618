#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace krodu {

// A compiled regular expression (PCRE2, UTF-8 with Unicode character classes, which is
// what the scripts' patterns and the manifests' look-behinds expect).
class Regex {
 public:
  enum Flags : uint32_t {
    kNone = 0,
    kIgnoreCase = 1,
    kMultiline = 2,      // ^ and $ also at line breaks
    kNoAutoCapture = 4,  // plain groups do not capture; named ones do
    kDotAll = 8,         // . also matches a line break
    kExtended = 16,      // white space in the pattern is ignored, # starts a comment
    kAsciiClasses = 32,  // \w, \d, \s and \b by ASCII only
  };

  // Raises RegexError with the compiler's message and the offset of the fault.
  explicit Regex(std::string_view pattern, uint32_t flags = kNone);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // Whether the pattern matches anywhere in the text.
  bool Search(std::string_view text) const;
  // Each match, left to right (an empty match moves on by one character).
  void ForEachMatch(std::string_view text,
                    const std::function<void(std::string_view match)>& visit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace krodu
