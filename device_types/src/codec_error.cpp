/*
 * Gives codec errors their text forms. display() returns a fixed short message per kind, except
 * Other, which returns its own message. debug() returns the kind's name, wrapped as a tuple around
 * the payload for Utf8Error and Other. Only a Utf8Error carries a cause, the InvalidUtf8 holding
 * the count of valid leading bytes.
 */
#include "device_types/codec_error.hpp"

#include "platform/text/debug_text.hpp"

namespace device_types {

std::string InvalidUtf8::description() const {
  return "invalid utf-8 sequence";
}

std::string InvalidUtf8::display() const {
  return "invalid utf-8 sequence after " + std::to_string(valid_up_to_) + " valid bytes";
}

std::string InvalidUtf8::debug() const {
  return platform::debug_struct("InvalidUtf8", {{"valid_up_to", std::to_string(valid_up_to_)}});
}

// The only factory that fills utf8_, so cause() is non-null only for this kind. Example: utf8(3)
// displays "UTF8 Error", and its cause displays "invalid utf-8 sequence after 3 valid bytes".
CodecError CodecError::utf8(std::size_t valid_up_to) {
  CodecError error(CodecErrorKind::Utf8Error);
  error.utf8_.emplace(valid_up_to);
  return error;
}

CodecError CodecError::other(std::string message) {
  CodecError error(CodecErrorKind::Other);
  error.message_ = std::move(message);
  return error;
}

const platform::ErrorObject* CodecError::cause() const {
  return utf8_ ? &*utf8_ : nullptr;
}

// The switch covers every kind, so the trailing return is reached only for a value outside the
// enum.
std::string CodecError::display() const {
  switch (kind_) {
  case CodecErrorKind::TooBig:
    return "Overflowing value";
  case CodecErrorKind::EndOfStream:
    return "End of stream";
  case CodecErrorKind::BadType:
    return "Invalid type";
  case CodecErrorKind::BadLength:
    return "Invalid length";
  case CodecErrorKind::Utf8Error:
    return "UTF8 Error";
  case CodecErrorKind::Other:
    return message_;
  }
  return {};
}

std::string CodecError::debug() const {
  switch (kind_) {
  case CodecErrorKind::TooBig:
    return "TooBig";
  case CodecErrorKind::EndOfStream:
    return "EndOfStream";
  case CodecErrorKind::BadType:
    return "BadType";
  case CodecErrorKind::BadLength:
    return "BadLength";
  case CodecErrorKind::Utf8Error:
    // Dereferencing utf8_ relies on utf8() being the only way to make this kind.
    return platform::debug_tuple("Utf8Error", {utf8_->debug()});
  case CodecErrorKind::Other:
    return platform::debug_tuple("Other", {platform::debug_quote(message_)});
  }
  return {};
}

} // namespace device_types
