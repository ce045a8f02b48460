/*
 * Holds one process-wide diagnostics receiver, created on first use; messages reach it only while
 * one is set and are otherwise dropped.
 */
#include "tarrow/tolvane/diagnostics.h"

namespace tarrow::tolvane::diagnostics {
namespace {

Receiver& receiver() {
  static Receiver current;
  return current;
}

}  // namespace

void set_receiver(Receiver r) { receiver() = std::move(r); }
bool enabled() { return static_cast<bool>(receiver()); }
void emit(Level level, std::string_view message) {
  if (receiver()) receiver()(level, message);
}

}  // namespace tarrow::tolvane::diagnostics
