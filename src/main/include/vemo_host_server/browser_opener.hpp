#pragma once
// Opens the page in the desktop's default browser, once.
#include <string>

namespace vemo_host_server {

// Thread body: announces the address on standard output, runs `launcher`
// (xdg-open) with it, logs the outcome and returns.
void browser_opener_thread(std::string page_address, std::string launcher = "xdg-open");

} // namespace vemo_host_server
