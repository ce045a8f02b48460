// What an assistive client reads of the manager's windows: for every visible window
// its title and frame, and the tree of its accessible elements, each with its name,
// role, whether it is enabled, its rectangle on the screen (global, in device-
// independent pixels) and the part of it the enclosing elements leave in view.
// Hidden elements are left out with everything below them.
//
// The running manager answers it on its single-instance socket, the same per-user
// socket a second launch reaches; a test on a real X server uses it to find the
// controls it then clicks through the X server, as a user would. Main thread only.
#pragma once

#include <nlohmann/json.hpp>

class QWidget;

namespace tarrow::manager::shell {

// {"windows": [{"title", "rect": [x, y, w, h], "elements": [node...]}]}, a node being
// {"name", "role", "enabled", "rect", "shown", "children": [node...]} (empty names
// and children left out).
nlohmann::json describeVisibleWindows();
nlohmann::json describeWindow(QWidget* window);

}  // namespace tarrow::manager::shell
