#pragma once
// The error operations every error type of the project answers, the chain
// state that the layered error types carry, and the operating-system errors
// that they wrap.
#include <memory>
#include <optional>
#include <string>

namespace platform {

// Description, cause, display text and debug text: enough to walk a chain of
// causes without knowing the types in it.
class ErrorObject {
public:
  virtual ~ErrorObject() = default;
  virtual std::string description() const = 0;
  virtual const ErrorObject* cause() const = 0;
  virtual std::string display() const = 0;
  virtual std::string debug() const = 0;
};

using ErrorBox = std::unique_ptr<ErrorObject>;

// A stack trace of the thread that made an error, captured once and shared.
class Backtrace {
public:
  static std::shared_ptr<const Backtrace> capture();
  const std::string& debug() const { return text_; }

private:
  explicit Backtrace(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// True when VEMO_BACKTRACE is present (empty counts) and not "0"; read anew each call.
bool backtrace_wanted();

// The chain state of the layered error types: an optional owned cause and an
// optional stack trace taken when the error was made.
struct State {
  ErrorBox next_error;
  std::shared_ptr<const Backtrace> backtrace;

  // A state with no cause, and a stack trace when backtrace_wanted().
  static State capture();
  std::string debug() const;
};

// An input/output error: either an operating-system error number or a kind
// with a message, optionally wrapping the error underneath it.
class IoError : public ErrorObject {
public:
  static IoError from_errno(int code);
  static IoError custom(std::string kind, std::string message, ErrorBox inner = nullptr);

  std::optional<int> os_code() const { return os_code_; }
  const std::string& kind() const { return kind_; }

  std::string description() const override;
  const ErrorObject* cause() const override;
  std::string display() const override;
  std::string debug() const override;

private:
  IoError() = default;
  std::optional<int> os_code_;
  std::string kind_;
  std::string message_;
  std::shared_ptr<const ErrorObject> inner_;
};

// An operating-system error number on its own.
class ErrnoError : public ErrorObject {
public:
  explicit ErrnoError(int code) : code_(code) {}
  int code() const { return code_; }

  std::string description() const override;
  const ErrorObject* cause() const override { return nullptr; }
  std::string display() const override;
  std::string debug() const override;

private:
  int code_;
};

// The system's text for an error number ("No such file or directory").
std::string errno_text(int code);

// The name of an error number ("ENOENT"), or "UNKNOWN".
std::string errno_name(int code);

} // namespace platform
