// The user-facing error of the setup subsystem: one fixed Russian text, shown unchanged.
#pragma once

#include <string>

namespace quv {

struct Failure {
  std::string Text;
  bool operator==(const Failure&) const = default;
};

inline constexpr const char* kEmptyText =
    "Тут пусто. Скопируй ссылку с настройкой и попробуй ещё раз.";
inline constexpr const char* kNotALink = "Это не похоже на ссылку с настройкой.";
inline constexpr const char* kNeedHttps = "Ссылка должна начинаться с https.";
inline constexpr const char* kInvite =
    "Это приглашение, а не настройка. Открой его в браузере — настройка придёт со страницы "
    "приглашения.";

}  // namespace quv
