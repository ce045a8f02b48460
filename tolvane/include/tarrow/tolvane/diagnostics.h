// The library's diagnostics: levelled messages that reach a receiver only when
// the host program installs one (riskwarden installs none, so nothing reaches
// its standard error). Messages are only formatted when a receiver is set.
// Installing a receiver is not synchronised with logging; do it at start-up.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarrow::tolvane::diagnostics {

enum class Level { Debug, Info, Warning };

using Receiver = std::function<void(Level, std::string_view)>;

// Installs `receiver`, or removes the current one when it is empty.
void set_receiver(Receiver receiver);
bool enabled();
void emit(Level level, std::string_view message);

// Emits the message `make()` returns, building it only when a receiver is set.
template <class Make>
void log(Level level, Make&& make) {
  if (enabled()) emit(level, make());
}

}  // namespace tarrow::tolvane::diagnostics
