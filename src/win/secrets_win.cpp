#include "win/secrets_win.hpp"

// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include <filesystem>
#include <mutex>
#include <optional>

#include "base/files.hpp"
#include "win/error.hpp"
#include "win/handle.hpp"

namespace quv::win {

namespace {

constexpr std::size_t kMaxNameLength = 64;

class dpapiSecrets final : public platform::Secrets {
 public:
  explicit dpapiSecrets(std::string dir) : dir_(std::move(dir)) {}

  std::optional<std::string> Read(std::string_view name) override {
    std::lock_guard lock(mu_);
    const auto file = path(name);
    if (!file) return std::nullopt;
    const auto stored = ReadFile(*file);
    if (!stored || stored->empty() || stored->size() > MAXDWORD) return std::nullopt;
    DATA_BLOB in{static_cast<DWORD>(stored->size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(stored->data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
      return std::nullopt;
    const UniqueLocal owned(out.pbData);
    std::string text(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The system's copy of the clear text is wiped before it goes back to the heap.
    SecureZeroMemory(out.pbData, out.cbData);
    return text;
  }

  void Remove(std::string_view name) override {
    std::lock_guard lock(mu_);
    const auto file = path(name);
    if (!file) return;
    std::error_code ignored;
    std::filesystem::remove(PathFromUtf8(*file), ignored);
  }

  std::expected<void, std::string> Write(std::string_view name, std::string_view text) override {
    std::lock_guard lock(mu_);
    const auto file = path(name);
    if (!file) return std::unexpected("недопустимое имя секрета");
    // Kept as one space so that a stored empty text still reads as found.
    const std::string_view clear = text.empty() ? std::string_view(" ") : text;
    if (clear.size() > MAXDWORD) return std::unexpected("секрет слишком велик");
    DATA_BLOB in{static_cast<DWORD>(clear.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Quv", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out))
      return std::unexpected("не получилось защитить секрет: " + LastErrorText());
    const UniqueLocal owned(out.pbData);
    CreatePrivateDir(JoinPath(dir_, "secrets"));
    // A secret that did not reach its file is not stored: the caller must not report it saved.
    if (auto written = writeFile(
            *file, std::string_view(reinterpret_cast<const char*>(out.pbData), out.cbData));
        !written)
      return std::unexpected("не получилось записать секрет: " + written.error());
    return {};
  }

 private:
  // dir\secrets\<name>.bin, or nothing for a name that is not plain.
  std::optional<std::string> path(std::string_view name) const {
    if (!PlainSecretName(name)) return std::nullopt;
    return JoinPath(JoinPath(dir_, "secrets"), std::string(name) + ".bin");
  }

  const std::string dir_;
  std::mutex mu_;  // serialises every read, write and removal of the files
};

}  // namespace

bool PlainSecretName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return name.find("..") == std::string_view::npos;
}

std::unique_ptr<platform::Secrets> NewDpapiSecrets(std::string dir) {
  return std::make_unique<dpapiSecrets>(std::move(dir));
}

}  // namespace quv::win
