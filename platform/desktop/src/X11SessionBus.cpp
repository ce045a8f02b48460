// Sleep, screen lock, session switches and the screen saver, heard over
// D-Bus: logind on the system bus (the manager's PrepareForSleep, this
// session's Lock and its Active property) and the screen saver on the user's
// session bus. Where no bus answers, nothing is heard and nothing is said.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "X11DesktopImpl.h"

namespace tarrow::desktop {

// Holds the two bus connections. `owner` is the Impl that every signal handler notifies; it is
// passed as userdata to each match.
struct X11Desktop::Impl::SessionBus {
  struct Connection {
    sd_bus* bus = nullptr;
    std::shared_ptr<MainLoop::Watch> watch;
  };
  Impl* owner = nullptr;
  Connection system, user;

  // Each watch is cancelled before its bus is flushed and unreferenced. A connection whose bus
  // never opened has a null bus and no watch, so both steps are skipped for it.
  ~SessionBus() {
    for (Connection* c : {&system, &user}) {
      if (c->watch) c->watch->cancel();
      if (c->bus) sd_bus_flush_close_unref(c->bus);
    }
  }

  // sd_bus_process returns a positive value while it dispatched something, 0 once nothing is
  // queued, and a negative value on error. Looping drains every message one readable event brought
  // in.
  void pump(Connection& c) {
    for (;;) {
      int r = sd_bus_process(c.bus, nullptr);
      if (r <= 0) break;
    }
  }

  // With no descriptor, nothing is watched. The immediate pump handles messages the synchronous
  // calls in start() may already have read into the bus, which the watch alone would not report.
  void attach(Connection& c) {
    int fd = sd_bus_get_fd(c.bus);
    if (fd < 0) return;
    c.watch = owner->mainLoop.watchReadable(fd, [this, &c] { pump(c); });
    pump(c);
  }

  // PrepareForSleep carries one boolean: true before sleeping, false on resume. Only true
  // notifies. Returning 0 leaves the message to any other matching handler.
  static int onSleep(sd_bus_message* m, void* data, sd_bus_error*) {
    int sleeping = 0;
    if (sd_bus_message_read(m, "b", &sleeping) >= 0 && sleeping) {
      static_cast<Impl*>(data)->notify(SystemNotification::willSleep);
    }
    return 0;
  }
  // Lock carries no arguments, so every match notifies.
  static int onLock(sd_bus_message*, void* data, sd_bus_error*) {
    static_cast<Impl*>(data)->notify(SystemNotification::screenIsLocked);
    return 0;
  }
  // ActiveChanged true means the screen saver came on. False is ignored.
  static int onScreenSaver(sd_bus_message* m, void* data, sd_bus_error*) {
    int active = 0;
    if (sd_bus_message_read(m, "b", &active) >= 0 && active) {
      static_cast<Impl*>(data)->notify(SystemNotification::screensDidSleep);
    }
    return 0;
  }
  // PropertiesChanged of this session: Active turning false is a switch to
  // another session.
  static int onSessionProperties(sd_bus_message* m, void* data, sd_bus_error*) {
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0) return 0;
    // The body is the interface name, then an a{sv} of changed properties. {"Active": false}
    // notifies; {"Active": true} or any other name is skipped entry by entry.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      if (sd_bus_message_read(m, "s", &name) < 0) return 0;
      if (name && std::strcmp(name, "Active") == 0 && sd_bus_message_enter_container(m, 'v', "b") > 0) {
        // Starts true so that a failed read does not count as a switch away.
        int active = 1;
        if (sd_bus_message_read(m, "b", &active) >= 0 && !active) {
          static_cast<Impl*>(data)->notify(SystemNotification::sessionDidResignActive);
        }
        sd_bus_message_exit_container(m);
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    return 0;
  }

  void start() {
    if (sd_bus_open_system(&system.bus) >= 0) {
      sd_bus_match_signal(system.bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", "PrepareForSleep", onSleep, owner);
      // This process's session, else the one the environment names.
      sd_bus_message* reply = nullptr;
      const char* path = nullptr;
      std::string sessionPath;
      // `path` points into `reply`, so it is copied into sessionPath before the reply is released.
      if (sd_bus_call_method(system.bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "GetSessionByPID", nullptr, &reply, "u",
                             static_cast<std::uint32_t>(::getpid())) >= 0 &&
          sd_bus_message_read(reply, "o", &path) >= 0 && path) {
        sessionPath = path;
      } else if (const char* id = std::getenv("XDG_SESSION_ID")) {
        // The failed call's reply is dropped before the pointer is reused for the second call.
        sd_bus_message_unref(reply);
        reply = nullptr;
        if (sd_bus_call_method(system.bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "GetSession", nullptr, &reply, "s", id) >= 0 &&
            sd_bus_message_read(reply, "o", &path) >= 0 && path) {
          sessionPath = path;
        }
      }
      sd_bus_message_unref(reply);
      // Without a session path, only sleep is heard on the system bus.
      if (!sessionPath.empty()) {
        sd_bus_match_signal(system.bus, nullptr, "org.freedesktop.login1", sessionPath.c_str(),
                            "org.freedesktop.login1.Session", "Lock", onLock, owner);
        sd_bus_match_signal(system.bus, nullptr, "org.freedesktop.login1", sessionPath.c_str(),
                            "org.freedesktop.DBus.Properties", "PropertiesChanged", onSessionProperties, owner);
      }
      attach(system);
    } else {
      // Left null so the destructor skips this connection.
      system.bus = nullptr;
    }
    if (sd_bus_open_user(&user.bus) >= 0) {
      sd_bus_match_signal(user.bus, nullptr, nullptr, nullptr, "org.freedesktop.ScreenSaver", "ActiveChanged",
                          onScreenSaver, owner);
      attach(user);
    } else {
      user.bus = nullptr;
    }
  }
};

void X11Desktop::Impl::startSessionBus() {
  // Does nothing when a bus already runs or `lost` is set, so repeated calls open nothing twice.
  if (bus || lost) return;
  bus = std::make_shared<SessionBus>();
  bus->owner = this;
  bus->start();
}

// Resetting runs ~SessionBus, cancelling the watches and closing both buses.
void X11Desktop::Impl::stopSessionBus() { bus.reset(); }

}  // namespace tarrow::desktop
