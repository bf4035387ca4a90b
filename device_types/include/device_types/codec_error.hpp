#pragma once
// The MessagePack codec's error: six kinds, only the UTF-8 one with a cause.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/error/error.hpp"

namespace device_types {

// Text that is not valid UTF-8, with the number of leading bytes that were.
class InvalidUtf8 : public platform::ErrorObject {
public:
  explicit InvalidUtf8(std::size_t valid_up_to) : valid_up_to_(valid_up_to) {}
  std::size_t valid_up_to() const { return valid_up_to_; }

  std::string description() const override;
  const platform::ErrorObject* cause() const override { return nullptr; }
  std::string display() const override;
  std::string debug() const override;

private:
  std::size_t valid_up_to_;
};

enum class CodecErrorKind {
  TooBig,      // a value too big for the format
  EndOfStream, // the input ended inside the value
  BadType,     // a byte that starts no supported value
  BadLength,   // a map written with another number of entries than announced
  Utf8Error,   // text that is not valid UTF-8
  Other,       // any other refusal, with its message
};

class CodecError : public platform::ErrorObject {
public:
  static CodecError too_big() { return CodecError(CodecErrorKind::TooBig); }
  static CodecError end_of_stream() { return CodecError(CodecErrorKind::EndOfStream); }
  static CodecError bad_type() { return CodecError(CodecErrorKind::BadType); }
  static CodecError bad_length() { return CodecError(CodecErrorKind::BadLength); }
  static CodecError utf8(std::size_t valid_up_to);
  static CodecError other(std::string message);

  CodecErrorKind kind() const { return kind_; }
  // The message of the Other kind, empty for the others.
  const std::string& message() const { return message_; }

  std::string description() const override { return display(); }
  const platform::ErrorObject* cause() const override;
  std::string display() const override;
  std::string debug() const override;

private:
  explicit CodecError(CodecErrorKind kind) : kind_(kind) {}

  CodecErrorKind kind_;
  std::string message_;
  std::optional<InvalidUtf8> utf8_;
};

} // namespace device_types
