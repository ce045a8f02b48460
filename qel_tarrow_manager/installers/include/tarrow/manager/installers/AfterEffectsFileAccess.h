// The one place where the manager changes files inside After Effects installations.
// A batch of panel file writes and removals becomes one shell command, run as the user
// when every folder it touches is writable and otherwise through one administrator
// authorization (polkit's pkexec) for the whole batch.
//
// Stateless; applyPanelFileChanges blocks the calling thread (a background task of
// the install controller) until the shell has ended. Nothing here needs the main
// thread: the authorization dialog belongs to the polkit agent of the session.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarrow::manager {

namespace fs = std::filesystem;

// A failure with the installer's error code and its user-facing (Chinese) message.
class PanelFileError : public std::runtime_error {
 public:
  static constexpr const char* domain = "AfterEffectsInstaller";
  static constexpr int cancelledCode = -128;

  PanelFileError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

struct AfterEffectsFileAccess {
  AfterEffectsFileAccess() = delete;

  struct Write {
    std::string data;
    fs::path destination;
  };

  struct Tools {
    fs::path shell = "/bin/sh";
    fs::path install = "/usr/bin/install";
    fs::path move = "/bin/mv";
    fs::path remove = "/bin/rm";
    fs::path pkexec = "/usr/bin/pkexec";
  };

  // A shell program and the words it is given. The program text is fixed; every path
  // reaches it as an argument ($1, $2, ...), never as part of the text, so that no
  // name of a file or folder is ever read as shell syntax.
  struct ShellCommand {
    std::string script;
    std::vector<std::string> arguments;
    bool operator==(const ShellCommand&) const = default;
  };

  // Runs a command; throws PanelFileError (or the platform's error) on failure.
  using Runner = std::function<void(const ShellCommand& command)>;

  struct Environment {
    fs::path temporaryFolder;  // the user's temporary directory; must exist
    // Whether the user may create and replace files in a folder. Injectable because
    // the tests run as root, for whom access() always grants.
    std::function<bool(const fs::path& folder)> isWritableFolder;
    Tools tools;
    Runner userRunner;        // default: runShell with `tools`
    Runner privilegedRunner;  // default: runPrivilegedShell with `tools`

    // The running manager's: $TMPDIR (else /tmp), access(W_OK), the standard tools.
    static Environment system();
  };

  // Applies all changes or throws. Destinations that are folders or symbolic links
  // are refused before anything is created. Empty lists do nothing at all.
  static void applyPanelFileChanges(const std::vector<Write>& writes, const std::vector<fs::path>& removals,
                                    const Environment& environment);

  // The command for writes staged at `staged[i]` (same order as `writes`): the tools,
  // then "write" <staged> <destination> <temporary sibling> per write, then "remove"
  // and the removals.
  static ShellCommand panelCommand(const std::vector<fs::path>& staged, const std::vector<Write>& writes,
                                   const std::vector<fs::path>& removals, const Tools& tools);
  // The fixed program of every panel command.
  static const std::string& panelProgram();

  // `sh -c program sh arguments...` as the user; a non-zero exit is the "退出码" error
  // with the trimmed standard error.
  static void runShell(const ShellCommand& command, const Tools& tools);
  // `pkexec sh -c program sh arguments...`; the user's dismissal of the dialog is the
  // cancel error, a missing pkexec the "cannot create the request" error.
  static void runPrivilegedShell(const ShellCommand& command, const Tools& tools);
};

}  // namespace tarrow::manager
