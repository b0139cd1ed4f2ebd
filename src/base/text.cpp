#include "base/text.hpp"

#include <algorithm>

namespace quv {

// The caller keeps pos below s.size(): the first byte is read without a check.
char32_t DecodeRune(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t rune = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong forms, and F5 and above only values beyond U+10FFFF, so
  // neither range is accepted as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  // A wrong continuation byte costs only the lead byte, so the wrong one is decoded afresh: E2 41
  // gives U+FFFD and then 'A'.
  for (int i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    rune = (rune << 6) | (b & 0x3F);
  }
  // Catches what the bit patterns let through: overlong forms (E0 80 80 gives 0, below min 0x800),
  // surrogates (ED A0 80 gives 0xD800) and values past the last code point (F4 90 80 80).
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return rune;
}

void AppendUtf8(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

namespace {
// DecodeRune steps over a bad byte one at a time; a good sequence of 2-4 bytes or ASCII never
// advances by one with a high byte.
bool badByteAt(std::string_view s, std::size_t start, std::size_t end) {
  return end - start == 1 && static_cast<unsigned char>(s[start]) >= 0x80;
}

// Calls bad(at) for each byte of s that starts no valid sequence, while bad returns true.
template <typename F>
void forEachBadByte(std::string_view s, F&& bad) {
  for (std::size_t pos = 0; pos < s.size();) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    DecodeRune(s, pos);
    if (badByteAt(s, start, pos) && !bad(start)) return;
  }
}
}  // namespace

bool ValidUtf8(std::string_view s) {
  bool valid = true;
  // The assignment both records the failure and returns false, which ends the scan at the first
  // bad byte.
  forEachBadByte(s, [&](std::size_t) { return valid = false; });
  return valid;
}

std::string ToValidUtf8(std::string_view s) {
  if (ValidUtf8(s)) return std::string(s);
  // The bad bytes are counted first, so that a long text made of them is built without growing;
  // the good bytes between them are copied in runs.
  std::size_t count = 0;
  forEachBadByte(s, [&](std::size_t) {
    ++count;
    return true;
  });
  std::string out;
  // Each bad byte becomes three, so the result grows by two per bad byte: "a", FF, "b" needs 3 + 2
  // = 5 bytes.
  out.reserve(s.size() + 2 * count);
  std::size_t run = 0;  // where the good bytes not yet copied start
  forEachBadByte(s, [&](std::size_t at) {
    out.append(s.substr(run, at - run));
    out.append("\xEF\xBF\xBD");  // U+FFFD
    run = at + 1;
    return true;
  });
  // When the last byte was bad, run equals s.size() and substr gives an empty tail.
  out.append(s.substr(run));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough without growing: one unit comes from at least one byte, and a surrogate pair from four.
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t r = DecodeRune(s, pos);
    if (r >= 0x10000) {
      // The 20 bits left after the subtraction are split into two halves of ten: U+1F600 gives v =
      // 0xF600, hence D83D and DE00.
      const char32_t v = r - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(r);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Only a high surrogate directly followed by a low one is joined, and the extra ++i steps over
    // the low half. One left alone falls to the next branch, and the unit after it is still read
    // by itself.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool ValidUtf16(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] < 0xD800 || s[i] > 0xDFFF) continue;
    // Here s[i] is a surrogate: it must be a high one with a low one next, and the pair is then
    // passed as a whole.
    if (s[i] > 0xDBFF || i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
    ++i;
  }
  return true;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

// Returns a view into s, so the result lives no longer than the text behind it.
std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    if (!IsSpace(DecodeRune(s, pos))) break;
    begin = pos;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    std::size_t pos = start;
    const char32_t r = DecodeRune(s, pos);
    // When the sequence does not reach end exactly, the tail holds a bad byte, which is not white
    // space, and trimming stops.
    if (pos != end || !IsSpace(r)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Only the haystack is lowered: a needle with an ASCII capital never matches, while an empty one
// always does.
bool ContainsFold(std::string_view haystack, std::string_view lowerNeedle) {
  return AsciiLower(haystack).find(lowerNeedle) != std::string::npos;
}

namespace {
bool printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xAD || r == 0xFEFF) return false;
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  if (r == 0x2028 || r == 0x2029 || (r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) ||
      (r >= 0x2060 && r <= 0x206F))
    return false;
  if (IsSpace(r) && r != ' ') return false;
  // The last two code points of every plane, such as U+FFFE and U+1FFFF, are noncharacters.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return true;
}
}  // namespace

std::string Quote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const char32_t r = DecodeRune(s, pos);
    const unsigned char b = static_cast<unsigned char>(s[start]);
    // Must come before the switch: a bad byte has been decoded to U+FFFD, which is printable, and
    // its own value would be lost.
    if (badByteAt(s, start, pos)) {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (printable(r)) {
      out.append(s.substr(start, pos - start));
    } else if (r < 0x80) {
      out += "\\x";
      out += hex[r >> 4];
      out += hex[r & 15];
    } else {
      const bool big = r > 0xFFFF;
      out += big ? "\\U" : "\\u";
      for (int shift = big ? 28 : 12; shift >= 0; shift -= 4) out += hex[(r >> shift) & 15];
    }
  }
  out += '"';
  return out;
}

std::string HexLower(const void* data, std::size_t size) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    out += hex[p[i] >> 4];
    out += hex[p[i] & 15];
  }
  return out;
}

std::string WindowsArg(std::string_view arg) {
  // An empty argument is quoted too, since unquoted it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  // Length of the backslash run not yet written: how it is written depends on the character that
  // ends it. In a\"b the run is 1, so 2 * 1 + 1 = 3 backslashes go before the quote; in "a\b c"
  // the single one stays single.
  std::size_t slashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes count only before a quote: there each one is doubled, and the quote escaped.
    out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    out.push_back(c);
  }
  // Before the closing quote as well.
  out.append(2 * slashes, '\\');
  out.push_back('"');
  return out;
}

namespace {

// Format characters and controls that show as nothing, or reorder what follows.
bool unseen(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C ||
         c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
         c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// RFC 3492's encoding of one label's code points (not all ASCII).
std::string punycode(const std::u32string& label) {
  constexpr std::uint64_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  const auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  const auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (char32_t c : label)
    if (c < 0x80) out += static_cast<char>(c);
  const std::size_t basic = out.size();
  if (basic > 0) out += '-';
  std::uint64_t n = 128, delta = 0, bias = 72;
  std::size_t handled = basic;
  while (handled < label.size()) {
    std::uint64_t m = UINT64_MAX;
    for (char32_t c : label)
      if (c >= n && c < m) m = c;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint64_t k = kBase;; k += kBase) {
        const std::uint64_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

}  // namespace

std::string HostForPeople(std::string_view host) {
  // No host is longer than 253 characters: a longer text (a hostile link) is cut, so that the
  // encoding's work stays small, and says so.
  constexpr std::size_t kLongest = 253;
  bool cut = false;
  if (host.size() > kLongest * 4) {
    host = host.substr(0, kLongest * 4);
    cut = true;
  }
  std::string out;
  std::u32string label;
  const auto finish = [&] {
    bool ascii = true;
    for (char32_t c : label) ascii = ascii && c < 0x80;
    if (ascii) {
      for (char32_t c : label) out += static_cast<char>(c);  // lowered as it was read
    } else {
      out += "xn--" + punycode(label);
    }
    label.clear();
  };
  std::size_t pos = 0;
  while (pos < host.size()) {
    const char32_t c = DecodeRune(host, pos);
    if (unseen(c)) continue;
    // The dots a host may be written with: full stop, ideographic and full-width ones.
    if (c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
      finish();
      out += '.';
      continue;
    }
    label += c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  }
  finish();
  if (cut || out.size() > kLongest) {
    out.resize(std::min(out.size(), kLongest));
    out += "…";
  }
  return out;
}

}  // namespace quv
