#pragma once
// The shape shared by the layered error types (the host's and the browser
// library's): a kind that carries a text or wraps a lower layer's error, plus
// the chain state. Each kind answers the error operations in one of four ways.
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform {

enum class KindShape {
  Text,           // a free text: description and display are the text
  Wrapped,        // a lower layer's error: its texts, and its cause
  WrappedNoCause, // a lower layer's error: its texts, but no cause of its own
  OwnText,        // the layer's own kind: description is the kind's name, display "Name: text"
};

// A kind's name as the debug text writes it, and how it answers.
struct KindInfo {
  std::string_view name;
  KindShape shape;
};

class LayeredError : public ErrorObject {
public:
  std::string description() const override;
  const ErrorObject* cause() const override;
  std::string display() const override;
  std::string debug() const override;

  const State& state() const { return state_; }
  State& state() { return state_; }

protected:
  // A text kind (Text or OwnText); the chain state is captured now.
  LayeredError(KindInfo kind, std::string text);
  // A wrapping kind (Wrapped or WrappedNoCause); the chain state is captured now.
  LayeredError(KindInfo kind, ErrorBox wrapped);

private:
  std::string_view kind_name_;
  KindShape shape_;
  std::string text_;
  ErrorBox wrapped_;
  State state_;
};

} // namespace platform
