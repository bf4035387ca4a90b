#pragma once
// The shape shared by the layered error types (the host's and the browser
// library's): a kind that carries a text or wraps a lower layer's error, plus
// the chain state. Each kind answers the error operations in one of four ways.
#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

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

// A layered error whose kinds are the enumeration Kind, which has a `Msg`
// kind for free texts. The component defines `KindInfo kind_info(Kind)` beside
// its enumeration (found by argument-dependent lookup), so that its kinds'
// names and shapes are written once, in one table.
template <typename Self, typename Kind> class KindedError : public LayeredError {
public:
  static Self msg(std::string text) { return Self(Kind::Msg, std::move(text)); }
  // A lower layer's error under one of the wrapping kinds.
  static Self wrap(Kind kind, ErrorBox wrapped) { return Self(kind, std::move(wrapped)); }
  // A lower layer's error value, moved into the error.
  template <typename E>
  requires std::derived_from<std::decay_t<E>, ErrorObject>
  static Self wrap(Kind kind, E&& wrapped) {
    return wrap(kind, ErrorBox(std::make_unique<std::decay_t<E>>(std::forward<E>(wrapped))));
  }

  Kind kind() const { return kind_; }

protected:
  KindedError(Kind kind, std::string text)
      : LayeredError(kind_info(kind), std::move(text)), kind_(kind) {}
  KindedError(Kind kind, ErrorBox wrapped)
      : LayeredError(kind_info(kind), std::move(wrapped)), kind_(kind) {}

private:
  Kind kind_;
};

} // namespace platform
