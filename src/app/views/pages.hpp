// The pages the program carries inside itself, made self-contained once: fonts and images become
// data URLs, so the browser view needs nothing from the network.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quv {

// A carried file by its name under web/ ("panel.html", "fonts/nunito-v1-cyr.woff2"); nothing
// when the program does not carry it.
std::optional<std::string_view> Carried(std::string_view name);

using CarriedReader = std::function<std::optional<std::string_view>(std::string_view name)>;

// The font placeholders replaced by the fonts as data URLs; a font that cannot be read leaves
// its placeholder, and the page falls back to the system fonts for that range.
std::string withFonts(std::string text, const CarriedReader& read);
std::string withFonts(std::string text);
// The sky placeholders replaced by the images, the same way.
std::string withSky(std::string text, const CarriedReader& read);

// Built on first use, then the same text for the life of the process; safe from any thread.
const std::string& PanelPage();
const std::string& BoosterPage();

}  // namespace quv
