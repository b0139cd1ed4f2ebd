/*
 * Checks setup texts against a few fixed patterns with plain scans. The yes-or-no matchers test
 * the whole text, the trailing ones walk back from its end and return where to cut, and
 * LinkLikeRuns walks forward character by character. Its views point into the caller's text, which
 * must outlive them.
 */
#include "setup/patterns.hpp"

#include "base/text.hpp"

namespace quv {

namespace {

bool lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}
bool alnum(char c) {
  return lower(c) || digit(c) || (c >= 'A' && c <= 'Z');
}

// The prefix must already be in lower case, and pos must not exceed the text's size, or the
// unsigned subtraction wraps.
bool startsWithFold(std::string_view text, std::size_t pos, std::string_view lowerPrefix) {
  if (text.size() - pos < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = text[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

// Needs decoded characters, not bytes: « and » take two bytes each in UTF-8.
bool endsLinkRun(char32_t r) {
  return IsRe2Space(r) || r == '"' || r == '\'' || r == '<' || r == '>' || r == U'«' || r == U'»';
}

// Steps back over RE2 white space ending at end; returns where the run begins.
std::size_t backOverSpace(std::string_view s, std::size_t end) {
  while (end > 0 && IsRe2Space(static_cast<unsigned char>(s[end - 1]))) --end;
  // The five space characters are ASCII, so stepping by bytes cannot split a UTF-8 character.
  return end;
}

}  // namespace

bool IsRe2Space(char32_t r) {
  return r == '\t' || r == '\n' || r == '\f' || r == '\r' || r == ' ';
}

std::vector<std::string_view> LinkLikeRuns(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t prefix = 0;
    if (startsWithFold(text, pos, "mervo://add?url=")) {
      prefix = 16;
    } else if (startsWithFold(text, pos, "https://")) {
      prefix = 8;
    }
    if (prefix > 0) {
      std::size_t end = pos + prefix;
      while (end < text.size()) {
        std::size_t next = end;
        if (endsLinkRun(DecodeRune(text, next))) break;
        end = next;
      }
      if (end > pos + prefix) {
        out.push_back(text.substr(pos, end - pos));
        pos = end;
        continue;
      }
    }
    DecodeRune(text, pos);  // the next start is a whole character further
  }
  return out;
}

bool IsHyEntranceId(std::string_view s) {
  // The last "hy-" is the right split: an earlier one would put '-' among the letters and fail.
  // "abchy-12" passes; "hy-12" has no letter in front and fails.
  const auto hy = s.rfind("hy-");
  if (hy == std::string_view::npos || hy == 0) return false;
  for (std::size_t i = 0; i < hy; ++i)
    if (!lower(s[i])) return false;
  const std::string_view digits = s.substr(hy + 3);
  if (digits.empty()) return false;
  for (const char c : digits)
    if (!digit(c)) return false;
  return true;
}

std::size_t TrailingCircledNumber(std::string_view s) {
  std::size_t end = backOverSpace(s, s.size());
  // ① to ⑳ are U+2460 to U+2473: three bytes E2 91 A0 to E2 91 B3.
  if (end < 3) return std::string_view::npos;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(end - 3) != 0xE2 || b(end - 2) != 0x91 || b(end - 1) < 0xA0 || b(end - 1) > 0xB3)
    return std::string_view::npos;
  // The space before the number belongs to the match: "Server ①" gives 6.
  return backOverSpace(s, end - 3);
}

std::size_t TrailingGamesMark(std::string_view s) {
  static constexpr std::string_view games = "игры";
  static constexpr std::string_view dot = "·";
  std::size_t end = backOverSpace(s, s.size());
  // Peels from the end: in "Name · игры" (16 bytes) the word leaves 8, the space 7, the dot 5 and
  // the last space 4, which is returned.
  if (!s.substr(0, end).ends_with(games)) return std::string_view::npos;
  end = backOverSpace(s, end - games.size());
  if (!s.substr(0, end).ends_with(dot)) return std::string_view::npos;
  return backOverSpace(s, end - dot.size());
}

bool IsProbeKey(std::string_view s) {
  if (s.empty() || s.size() > 8 || !lower(s[0])) return false;
  for (const char c : s.substr(1))
    if (!lower(c) && !digit(c)) return false;
  return true;
}

bool IsArtPath(std::string_view s) {
  static constexpr std::string_view head = "/s/games/";
  if (!s.starts_with(head)) return false;
  s.remove_prefix(head.size());
  const auto slash = s.find('/');
  // The folder has 1 to 40 characters. A second slash fails later, as the file's characters
  // exclude it.
  if (slash == std::string_view::npos || slash < 1 || slash > 40) return false;
  for (const char c : s.substr(0, slash))
    if (!alnum(c) && c != '_' && c != '-') return false;
  const std::string_view file = s.substr(slash + 1);
  for (const char c : file)
    if (!alnum(c) && c != '_' && c != '.' && c != '-') return false;
  for (const std::string_view ext : {".webp", ".png", ".jpg"}) {
    if (file.ends_with(ext)) {
      // The limit counts the name without its extension: ".png" alone has stem 0 and fails,
      // "a.b.png" has 3 and passes.
      const std::size_t stem = file.size() - ext.size();
      if (stem >= 1 && stem <= 80) return true;
    }
  }
  return false;
}

}  // namespace quv
