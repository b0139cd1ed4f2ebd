// The setup texts' patterns, as small matchers. Each follows RE2 semantics for the pattern named
// in its comment: \s is one of tab, line feed, form feed, carriage return and space; \d an ASCII
// digit; matching runs over Unicode characters, leftmost first and greedy; $ is the end of text.
// Hand-written because no regular-expression engine with these semantics builds for both
// targets here, and each pattern is a few lines.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quv {

// (?i)(?:mervo://add\?url=|https://)[^\s"'<>«»]+ — every non-overlapping match, left to right.
std::vector<std::string_view> LinkLikeRuns(std::string_view text);

// ^[a-z]+hy-\d+$
bool IsHyEntranceId(std::string_view text);

// \s*[\x{2460}-\x{2473}]\s*$ — the start of the match, or npos.
std::size_t TrailingCircledNumber(std::string_view text);

// \s*·\s*игры\s*$ — the start of the match, or npos.
std::size_t TrailingGamesMark(std::string_view text);

// ^[a-z][a-z0-9]{0,7}$
bool IsProbeKey(std::string_view text);

// ^/s/games/[A-Za-z0-9_-]{1,40}/[A-Za-z0-9_.-]{1,80}\.(webp|png|jpg)$
bool IsArtPath(std::string_view text);

// RE2's \s.
bool IsRe2Space(char32_t r);

}  // namespace quv
