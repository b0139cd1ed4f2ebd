/*
 * Looks up files embedded in the program and turns two HTML pages into self-contained text. A
 * page's text comes from Carried, then passes through withSky (booster page only) and withFonts,
 * which swap markers for base64 data URLs. The finished strings are kept in statics, so the
 * encoding runs once per page.
 */
#include "app/views/pages.hpp"

#include <span>
#include <utility>

#include "app/views/carried_index.hpp"
#include "base/crypto.hpp"

namespace quv {
namespace {

struct Placeholder {
  std::string_view Marker, Name;
};

// The closing underscores matter: they keep the LAT marker from matching inside LATEXT.
constexpr Placeholder kFonts[] = {
    {"__FONT_NUNITO_CYR__", "nunito-v1-cyr"},       {"__FONT_NUNITO_LAT__", "nunito-v1-lat"},
    {"__FONT_NUNITO_LATEXT__", "nunito-v1-latext"}, {"__FONT_RUBIK_CYR__", "rubik-v1-cyr"},
    {"__FONT_RUBIK_LAT__", "rubik-v1-lat"},
};

constexpr Placeholder kSky[] = {
    {"__CLOUD0__", "cloud-0"}, {"__CLOUD1__", "cloud-1"},   {"__CLOUD2__", "cloud-2"},
    {"__CLOUD3__", "cloud-3"}, {"__CLOUD4__", "cloud-4"},   {"__AURORA0__", "aurora-0"},
    {"__AURORA1__", "aurora-1"},
};

// One pass over the text per placeholder: the replacement (hundreds of kilobytes) is never
// searched again.
std::string replaceAll(const std::string& text, std::string_view marker,
                       const std::string& with) {
  // The marker must not be empty, or from would never advance and the loop would not end.
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
    out.append(text, from, at - from);
    out += with;
    from = at + marker.size();
  }
  // After a match from is at least the marker's length, so zero means nothing was found.
  if (from == 0) return text;
  out.append(text, from);
  return out;
}

std::string inlineFiles(std::string text, const CarriedReader& read,
                        std::span<const Placeholder> table, std::string_view folder,
                        std::string_view extension, std::string_view mime) {
  for (const auto& [marker, name] : table) {
    if (text.find(marker) == std::string::npos) continue;
    const auto file = read(std::string(folder) + std::string(name) + std::string(extension));
    // One unreadable file leaves its own marker in place and the other markers are still handled.
    if (!file) continue;
    std::string url = "data:";
    url += mime;
    url += ";base64,";
    url += Base64Encode(*file);
    text = replaceAll(text, marker, url);
  }
  return text;
}

// A name that is not carried gives empty text, so the page built from it is empty too.
std::string carriedText(std::string_view name) {
  const auto file = Carried(name);
  return file ? std::string(*file) : std::string();
}

}  // namespace

// The table ends at the entry with a null Name. The result points into the blob and copies
// nothing.
std::optional<std::string_view> Carried(std::string_view name) {
  for (const carried::Entry* e = carried::kEntries; e->Name != nullptr; ++e) {
    if (name == e->Name) return std::string_view(carried::kBlob + e->Offset, e->Size);
  }
  return std::nullopt;
}

std::string withFonts(std::string text, const CarriedReader& read) {
  if (text.find("__FONT_") == std::string::npos) return text;
  return inlineFiles(std::move(text), read, kFonts, "fonts/", ".woff2", "font/woff2");
}

std::string withFonts(std::string text) { return withFonts(std::move(text), Carried); }

std::string withSky(std::string text, const CarriedReader& read) {
  return inlineFiles(std::move(text), read, kSky, "sky/", ".webp", "image/webp");
}

// Function-local statics: the first caller builds, a concurrent one waits for it.
const std::string& PanelPage() {
  static const std::string page = withFonts(carriedText("panel.html"));
  return page;
}

const std::string& BoosterPage() {
  static const std::string page = withFonts(withSky(carriedText("booster.html"), Carried));
  return page;
}

}  // namespace quv
