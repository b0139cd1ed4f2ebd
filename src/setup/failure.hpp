// The user-facing error of the setup subsystem: one fixed Russian text, shown unchanged, and the
// kind that code branches on (never the text).
#pragma once

#include <string>
#include <utility>

namespace quv {

enum class FailureKind {
  Message,  // a text that is not one of the fixed ones (the service's own message, for one)
  EmptyText,
  NotALink,
  NeedHttps,
  Invite,
  NotAKey,
  KeyIncomplete,
  PluginRefused,
  UnsupportedKey,
  NoKeys,
  NoSetupHere,
  NoConnection,
  TooManyTries,
  ServerError,
  NotSaved,
};

struct Failure {
  FailureKind Kind = FailureKind::Message;
  std::string Text;

  Failure() = default;
  Failure(FailureKind kind, std::string text) : Kind(kind), Text(std::move(text)) {}
  // A message of its own kind.
  explicit Failure(std::string text) : Text(std::move(text)) {}
  bool operator==(const Failure&) const = default;
};

inline const Failure kEmptyText{FailureKind::EmptyText,
                                "Тут пусто. Скопируй ссылку с настройкой и попробуй ещё раз."};
inline const Failure kNotALink{FailureKind::NotALink, "Это не похоже на ссылку с настройкой."};
inline const Failure kNeedHttps{FailureKind::NeedHttps, "Ссылка должна начинаться с https."};
inline const Failure kInvite{
    FailureKind::Invite,
    "Это приглашение, а не настройка. Открой его в браузере — настройка придёт со страницы "
    "приглашения."};

}  // namespace quv
