// The device's frames read the way the serial loop reads them: first as a
// device-information reply, and when that fails as a device message. Beside
// the sanitizers it checks that an accepted reply's name lies inside the
// frame and is UTF-8, that an accepted reply or echo response written in its
// plain array form reads back equal, and that every refusal has its texts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "device_types/msgpack.hpp"
#include "fuzz_check.hpp"
#include "platform/text/utf8.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An unsigned integer in its shortest MessagePack form.
void append_unsigned(Bytes& out, std::uint32_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFF) {
    out.insert(out.end(), {0xCC, static_cast<std::uint8_t>(value)});
  } else {
    out.insert(out.end(), {0xCD, static_cast<std::uint8_t>(value >> 8),
                           static_cast<std::uint8_t>(value & 0xFF)});
  }
}

// The reply as the array [meta, name, v], the name as str 16.
Bytes device_info_array(const device_types::DeviceInfoResponseV1& info) {
  Bytes out{0x93};
  append_unsigned(out, info.meta);
  out.insert(out.end(), {0xDA, static_cast<std::uint8_t>(info.name.size() >> 8),
                         static_cast<std::uint8_t>(info.name.size() & 0xFF)});
  out.insert(out.end(), info.name.begin(), info.name.end());
  append_unsigned(out, info.v);
  return out;
}

// The echo response as [0, [8 bytes]].
Bytes echo_response_array(const device_types::EchoResponse& echo) {
  Bytes out{0x92, 0x00, 0x98};
  for (const std::uint8_t byte : echo.bytes) {
    append_unsigned(out, byte);
  }
  return out;
}

void check_refusal(const device_types::CodecError& error) {
  fuzz::require(!error.display().empty() && !error.debug().empty(), "a refusal has its texts");
  const bool has_cause = error.cause() != nullptr;
  fuzz::require(has_cause == (error.kind() == device_types::CodecErrorKind::Utf8Error),
                "only the UTF-8 refusal has a cause");
  if (error.kind() == device_types::CodecErrorKind::Other) {
    fuzz::require(!error.message().empty(), "a refusal of the other kind has a message");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> frame(data, size);
  const auto info = device_types::read_device_info(frame);
  if (info) {
    const auto* name = reinterpret_cast<const std::uint8_t*>(info->name.data());
    fuzz::require(info->name.empty() ||
                      (std::greater_equal<>()(name, data) &&
                       std::less_equal<>()(name + info->name.size(), data + size)),
                  "the name lies inside the frame");
    fuzz::require(platform::is_valid_utf8(info->name), "the name is UTF-8");
    const Bytes again = device_info_array(*info);
    const auto reread = device_types::read_device_info(again);
    fuzz::require(reread.has_value() && *reread == *info, "the reply reads back equal");
    return 0;
  }
  check_refusal(info.error());

  const auto message = device_types::read_from_device(frame);
  if (!message) {
    check_refusal(message.error());
    return 0;
  }
  const auto& echo = std::get<device_types::EchoResponse>(*message);
  const auto reread = device_types::read_from_device(echo_response_array(echo));
  fuzz::require(reread.has_value() && *reread == *message, "the echo response reads back equal");
  return 0;
}
