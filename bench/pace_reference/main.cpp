// What the serial loop's idle pacing costs by itself: the device opened the
// way the program opens it, then one byte read after another, each waiting
// at most 100 ms, and nothing else. The idle figure measures it beside the
// program.
//
//     pace_reference DEVICE      (reads until the device fails or goes away)
#include <chrono>
#include <iostream>

#include "platform/serial/port.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pace_reference DEVICE\n";
    return 2;
  }
  auto port = platform::SerialPort::open(argv[1]);
  if (!port) {
    std::cerr << "pace_reference: " << port.error().display() << "\n";
    return 1;
  }
  if (auto set = port->set_timeout(std::chrono::milliseconds(100)); !set) {
    std::cerr << "pace_reference: " << set.error().display() << "\n";
    return 1;
  }
  for (;;) {
    const auto byte = port->read_byte();
    if (!byte && byte.error().kind() != platform::SerialErrorKind::TimedOut) {
      std::cerr << "pace_reference: " << byte.error().display() << "\n";
      return 1;
    }
  }
}
