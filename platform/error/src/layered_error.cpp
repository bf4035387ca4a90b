/*
 * Answers the error operations of every layered error according to its KindShape. Text kinds use
 * their own text or kind name, and wrapping kinds defer to the wrapped error. A cause attached
 * through the chain state comes before any cause of the wrapped error.
 */
#include "platform/error/layered_error.hpp"

#include "platform/text/debug_text.hpp"

namespace platform {

LayeredError::LayeredError(KindInfo kind, std::string text)
    : kind_name_(kind.name), shape_(kind.shape), text_(std::move(text)), state_(State::capture()) {}

LayeredError::LayeredError(KindInfo kind, ErrorBox wrapped)
    : kind_name_(kind.name), shape_(kind.shape), wrapped_(std::move(wrapped)),
      state_(State::capture()) {}

std::string LayeredError::description() const {
  switch (shape_) {
  case KindShape::Text:
    return text_;
  case KindShape::OwnText:
    return std::string(kind_name_);
  case KindShape::Wrapped:
  case KindShape::WrappedNoCause:
    break;
  }
  // Reached only for the two wrapping shapes, whose constructor is the one that sets wrapped_.
  return wrapped_->description();
}

const ErrorObject* LayeredError::cause() const {
  // A cause set on the state takes precedence over the wrapped error's own cause; WrappedNoCause
  // never passes the wrapped error's cause on.
  if (state_.next_error) {
    return state_.next_error.get();
  }
  return shape_ == KindShape::Wrapped ? wrapped_->cause() : nullptr;
}

std::string LayeredError::display() const {
  switch (shape_) {
  case KindShape::Text:
    return text_;
  case KindShape::OwnText:
    return std::string(kind_name_) + ": " + text_;
  case KindShape::Wrapped:
  case KindShape::WrappedNoCause:
    break;
  }
  return wrapped_->display();
}

std::string LayeredError::debug() const {
  const std::string payload = wrapped_ ? wrapped_->debug() : debug_quote(text_);
  // The payload, either the wrapped error's debug text or the quoted text, is nested under the
  // kind name and followed by the chain state.
  return debug_tuple("Error", {debug_tuple(kind_name_, {payload}), state_.debug()});
}

} // namespace platform
