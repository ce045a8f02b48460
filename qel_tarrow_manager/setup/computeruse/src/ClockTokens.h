// Letting go of a clock token from inside its own call.
// Main thread only.
#pragma once

#include "tarrow/manager/kit/CardNotice.h"

#include <QCoreApplication>

namespace tarrow::manager::setup {

// A clock's token must not die inside its own call (the event loop's timer would be
// deleted while it emits); it is let go on the next turn of the loop instead.
inline void releaseLater(kit::NoticeClock::Token token) {
  if (token) QMetaObject::invokeMethod(QCoreApplication::instance(), [token] {}, Qt::QueuedConnection);
}

}  // namespace tarrow::manager::setup
