/*
 * Implements the shared error machinery: stack traces captured through Boost.Stacktrace, and the
 * VEMO_BACKTRACE switch that State::capture consults on every call. It also writes the debug text
 * of a chain state and builds IoError and ErrnoError from error numbers. The texts for error
 * numbers come from GNU strerror_r and strerrorname_np.
 */
#include "platform/error/error.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <boost/stacktrace.hpp>

#include "platform/text/debug_text.hpp"

namespace platform {

std::shared_ptr<const Backtrace> Backtrace::capture() {
  std::string text;
  // A std::exception while formatting the trace becomes a placeholder text, so the error is still
  // made without a trace.
  try {
    text = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
  } catch (const std::exception& e) {
    text = std::string("<stack trace unavailable: ") + e.what() + ">";
  }
  // Trailing newlines are dropped so that the trace nests inside the Some(...) that State::debug
  // writes.
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  // Built with new because the constructor is private, which std::make_shared cannot reach.
  return std::shared_ptr<const Backtrace>(new Backtrace(std::move(text)));
}

bool backtrace_wanted() {
  const char* value = std::getenv("VEMO_BACKTRACE");
  // Any value but exactly "0" turns traces on, so a variable that is set but empty counts as on.
  return value != nullptr && std::strcmp(value, "0") != 0;
}

State State::capture() {
  State state;
  if (backtrace_wanted()) {
    state.backtrace = Backtrace::capture();
  }
  return state;
}

std::string State::debug() const {
  const std::optional<std::string> next =
      next_error ? std::optional<std::string>(next_error->debug()) : std::nullopt;
  const std::optional<std::string> trace =
      backtrace ? std::optional<std::string>(backtrace->debug()) : std::nullopt;
  return debug_struct("State",
                      {{"next_error", debug_option(next)}, {"backtrace", debug_option(trace)}});
}

std::string errno_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  return ::strerror_r(code, buffer, sizeof buffer);
}

std::string errno_name(int code) {
  // strerrorname_np returns null for numbers it does not know.
  const char* name = ::strerrorname_np(code);
  return name != nullptr ? name : "UNKNOWN";
}

IoError IoError::from_errno(int code) {
  IoError error;
  error.os_code_ = code;
  error.kind_ = errno_name(code);
  error.message_ = errno_text(code);
  return error;
}

IoError IoError::custom(std::string kind, std::string message, ErrorBox inner) {
  IoError error;
  error.kind_ = std::move(kind);
  error.message_ = std::move(message);
  error.inner_ = std::move(inner);
  return error;
}

std::string IoError::description() const {
  return message_;
}

const ErrorObject* IoError::cause() const {
  return inner_.get();
}

std::string IoError::display() const {
  if (os_code_) {
    // ENOENT gives "No such file or directory (os error 2)".
    return message_ + " (os error " + std::to_string(*os_code_) + ")";
  }
  return message_;
}

std::string IoError::debug() const {
  // There are three debug forms: Os for errors made from an error number, Custom with the inner
  // error's debug text when one is wrapped, and otherwise Custom with the quoted message; kind is
  // written unquoted.
  if (os_code_) {
    return debug_struct(
        "Os",
        {{"code", std::to_string(*os_code_)}, {"kind", kind_}, {"message", debug_quote(message_)}});
  }
  if (inner_) {
    return debug_struct("Custom", {{"kind", kind_}, {"error", inner_->debug()}});
  }
  return debug_struct("Custom", {{"kind", kind_}, {"error", debug_quote(message_)}});
}

std::string ErrnoError::description() const {
  return errno_text(code_);
}

std::string ErrnoError::display() const {
  return errno_name(code_) + ": " + errno_text(code_);
}

std::string ErrnoError::debug() const {
  return errno_name(code_);
}

} // namespace platform
