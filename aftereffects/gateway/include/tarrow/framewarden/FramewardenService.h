// Framewarden's HTTP service: the routes behind the loopback request guard,
// and the start-up that ties the mailbox folder, the mailbox, the tick task,
// the reset reader and the server together.
#pragma once

#include <memory>
#include <stdexcept>

#include "tarrow/framewarden/Framewarden.h"
#include "tarrow/framewarden/Mailbox.h"
#include "tarrow/framewarden/ResetReader.h"
#include "tarrow/framewarden/TickTask.h"
#include "tarrow/http/Server.h"
#include "tarrow/loopback/LoopbackFrame.h"

namespace tarrow::framewarden {

// A start that could not be completed; what() is the line for standard error.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server with the guard, the routes and the catch-alls, bound to
// 127.0.0.1 and `port`. When it begins to stop, the mailbox settles its
// waiting caller so that the stop does not wait on the panel.
std::unique_ptr<loopback::LoopbackFrame> makeApplication(Mailbox& mailbox, int port,
                                                        http::ServerConfig settings = {});

// Runs until SIGTERM or SIGINT has stopped the service. Throws StartError,
// MailboxIOError or MailboxFolderError when the start fails. `input` is the
// descriptor the reset lines come from (standard input).
void run(const Configuration& configuration, int input = 0);

}  // namespace tarrow::framewarden
