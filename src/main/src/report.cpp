/*
 * Builds a text report of an error: a line with the error's own display, then one "Caused by" line
 * for each cause down the chain, then the backtrace when one was captured.
 */
#include "vemo_host_server/report.hpp"

namespace vemo_host_server {

std::string format_report(const platform::LayeredError& error) {
  std::string report = "Error: " + error.display() + "\n";
  for (const platform::ErrorObject* cause = error.cause(); cause != nullptr;
       cause = cause->cause()) {
    report += "Caused by: " + cause->display() + "\n";
  }
  if (error.state().backtrace) {
    report += error.state().backtrace->debug() + "\n";
  }
  return report;
}

} // namespace vemo_host_server
