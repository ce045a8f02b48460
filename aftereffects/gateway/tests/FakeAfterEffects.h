// A fake After Effects for the end-to-end tests: a bundle named like the real
// one whose executable is the stand-in panel.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace tarrow::framewarden::test {

// "Adobe After Effects <year>.app" whose declared executable is a link to the stand-in panel.
inline std::string makeFakeAfterEffects(const std::string& parent, const std::string& panelProgram,
                                        const std::string& year = "2031") {
  namespace fs = std::filesystem;
  const std::string bundle = parent + "/Adobe After Effects " + year + ".app";
  fs::create_directories(bundle + "/Contents/MacOS");
  std::ofstream(bundle + "/Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleName</key><string>After Effects</string>\n"
         "  <key>CFBundleExecutable</key><string>After Effects</string>\n</dict>\n</plist>\n";
  const std::string exe = bundle + "/Contents/MacOS/After Effects";
  fs::create_symlink(panelProgram, exe);
  return exe;
}

}  // namespace tarrow::framewarden::test
