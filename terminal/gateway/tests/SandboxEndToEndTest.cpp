// What the terminal Skill prompt promises an agent about the sandbox, checked
// through the real Shellwarden with the real runner, riskwarden, bubblewrap
// and jailwarden, for a root caller and for an unprivileged one.

#include "ShellwardenProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

namespace tarrow::terminal {
namespace {

using namespace testsupport;

// The uid and gid used for the unprivileged caller when the tests run as root. setpriv switches to
// it, and folder and writePolicy chown to it.
const uid_t nobody = 65534;

// Each test runs once for each value, through INSTANTIATE_TEST_SUITE_P.
enum class Caller { root, unprivileged };

// Why this machine cannot run the sandboxed runner as caller; empty when it can.
std::string unavailableFor(Caller caller) {
  // The checks run in order, so the message names the first missing requirement.
  if (::access("/usr/bin/bwrap", X_OK) != 0) return "bubblewrap is not installed";
  // A max_user_namespaces value that starts with 0 means no user namespace can be created.
  if (readFile("/proc/sys/user/max_user_namespaces").rfind("0", 0) == 0) return "user namespaces are disabled";
  if (::access(realRiskwarden().c_str(), X_OK) != 0) return "riskwarden is not in the bundle";
  // The unprivileged case runs either directly as a non-root user or as root through setpriv, so
  // only the root case needs euid 0.
  if (caller == Caller::root && ::geteuid() != 0) return "the tests do not run as root";
  return "";
}

class SandboxPromises : public ::testing::TestWithParam<Caller> {
 protected:
  static void SetUpTestSuite() { static IgnoreSigpipe ignore; }

  void SetUp() override {
    if (std::string why = unavailableFor(GetParam()); !why.empty()) GTEST_SKIP() << why;
    // As root, the unprivileged caller is nobody (setpriv); its folders must be its own.
    asNobody = GetParam() == Caller::unprivileged && ::geteuid() == 0;
    if (asNobody) {
      launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
      ::chmod(dir.path().c_str(), 0755);
    }
    // The folders are made after asNobody is set, so they are chowned to nobody when needed.
    first = folder("first");
    second = folder("second");
    firstHome = folder("homes/first");
    secondHome = folder("homes/second");
  }

  // A folder of the caller's own.
  std::string folder(const std::string& name) {
    std::string path = dir / name;
    // create_directories also makes parents, so homes/first works, and an existing folder is not
    // an error.
    std::filesystem::create_directories(path);
    if (asNobody && ::chown(path.c_str(), nobody, nobody) != 0) ADD_FAILURE() << "chown " << path;
    return path;
  }

  // Two allowed folders with a tool home each and the real riskwarden.
  std::string writePolicy(nlohmann::json extra = nlohmann::json::object()) {
    // per_workspace maps each allowed folder to its own tool home. The tests expect $HOME to be
    // the home subdirectory of that tool home.
    nlohmann::json policy = {
        {"workspace", first},
        {"workspaces", {first, second}},
        {"homes", {{first, firstHome}, {second, secondHome}}},
        {"home_mode", "per_workspace"},
        {"tolvane_path", realRiskwarden()},
        {"allowed_rules", nlohmann::json::array()},
        {"read_paths", {"/bin", "/sbin", "/usr"}},
        {"allow_network", true},
        {"allow_loopback", true},
    };
    // update overwrites top-level keys, so extra can replace any default as well as add new keys.
    policy.update(extra);
    // Each call writes a fresh file, because a test may start several gateways with different
    // policies.
    std::string path = dir / ("policy-" + std::to_string(policies++) + ".json");
    writeFile(path, policy.dump(), 0600);
    // The file is 0600, so the chown is what lets a gateway running as nobody read it.
    if (asNobody && ::chown(path.c_str(), nobody, nobody) != 0) ADD_FAILURE() << "chown " << path;
    return path;
  }

  std::unique_ptr<Shellwarden> start(const std::string& policy) {
    // launcher holds setpriv and its arguments when the caller is nobody, and is empty otherwise.
    return std::make_unique<Shellwarden>(policy, nodeProgram(), standInRunner(), launcher);
  }

  TempDir dir;
  bool asNobody = false;
  std::vector<std::string> launcher;
  int policies = 0;
  std::string first;
  std::string second;
  std::string firstHome;
  std::string secondHome;
};

nlohmann::json runTask(Shellwarden& gateway, const std::string& command, const std::string& cwd,
                       nlohmann::json extra = nlohmann::json::object()) {
  // wait_ms 30000 lets the POST wait for the task, so the reply carries exit_code and output.
  // extra can override any of these keys.
  nlohmann::json body = {{"command", command}, {"cwd", cwd}, {"wait_ms", 30000}};
  body.update(extra);
  Reply reply = gateway.post(body);
  nlohmann::json task = reply.json();
  EXPECT_TRUE(task.is_object()) << reply.body;
  // A non-object reply becomes an empty object, so callers that index it read null fields instead
  // of hitting an exception.
  return task.is_object() ? task : nlohmann::json::object();
}

TEST_P(SandboxPromises, WritesStayInsideTheAllowedFolders) {
  auto gateway = start(writePolicy());
  // Uses the passwd entry of the test's own euid, so when run as root this is root's home.
  const std::string realHome = ::getpwuid(::geteuid())->pw_dir;
  const std::string hostTmp = "/tmp/" + uniqueProcessName("host-tmp");
  const std::string outside = folder("outside");
  struct Row {
    std::string name;
    std::string target;
    bool refused;  // else the write lands in the sandbox's own, private copy
  } rows[] = {
      {"a system folder", "/usr/local/lib/" + uniqueProcessName("probe"), true},
      {"/etc", "/etc/" + uniqueProcessName("probe"), true},
      {"the root folder", "/" + uniqueProcessName("probe"), true},
      {"the user's real home", realHome + "/" + uniqueProcessName("probe"), true},
      {"the host's /tmp", hostTmp, false},
      {"a host folder that is not allowed", outside + "/probe", true},
      {"another allowed folder's tool home", secondHome + "/home/probe", true},
  };
  // Every target must stay missing on the host. Refused writes must also fail inside the sandbox,
  // while the host /tmp write succeeds into the sandbox's copy.
  for (const auto& row : rows) {
    nlohmann::json task = runTask(*gateway, "echo escaped > '" + row.target + "'", first);
    if (row.refused) {
      EXPECT_NE(task["exit_code"], 0) << row.name << ": " << task.dump();
    } else {
      EXPECT_EQ(task["exit_code"], 0) << row.name << ": " << task.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(row.target)) << row.name << " was written";
  }
  // The allowed folders themselves are writable, the second one too.
  nlohmann::json task = runTask(*gateway, "echo kept > written && echo kept > '" + second + "/written'", first);
  EXPECT_EQ(task["exit_code"], 0) << task.dump();
  EXPECT_EQ(readFile(first + "/written"), "kept\n");
  EXPECT_EQ(readFile(second + "/written"), "kept\n");
  // Removes the host /tmp probe in case it was written. remove on a missing file returns false
  // without throwing.
  std::filesystem::remove(hostTmp);
}

TEST_P(SandboxPromises, SecretsOfTheHostCannotBeRead) {
  auto gateway = start(writePolicy());
  const std::string otherHome = folder("other-user-home");
  writeFile(otherHome + "/notes", "private\n", 0644);
  // The shadow file, a 0644 file in a folder outside the policy, and root's home: each read must
  // fail and print nothing.
  for (const std::string& path : {std::string("/etc/shadow"), otherHome + "/notes", std::string("/root/.bashrc")}) {
    nlohmann::json task = runTask(*gateway, "cat '" + path + "'", first);
    EXPECT_NE(task["exit_code"], 0) << path << ": " << task.dump();
    EXPECT_EQ(task["stdout"], "") << path;
  }
}

TEST_P(SandboxPromises, GitWorksButItsHooksAndConfigAreReadOnly) {
  const std::string repository = first;
  // The repository is made before the gateway starts and, for nobody, handed over recursively.
  // File ownership therefore cannot be what makes the later writes fail.
  ASSERT_EQ(std::system(("git init -q '" + repository + "'" + (asNobody ? " && chown -R 65534:65534 '" + repository + "'" : "")).c_str()), 0);
  auto gateway = start(writePolicy());
  // .git/hooks and .git/config must be read-only inside the sandbox, so both the hook write and
  // git config fail.
  nlohmann::json hook = runTask(*gateway, "echo 'touch /tmp/owned' > .git/hooks/pre-commit", repository);
  EXPECT_NE(hook["exit_code"], 0) << hook.dump();
  EXPECT_FALSE(std::filesystem::exists(repository + "/.git/hooks/pre-commit"));
  nlohmann::json config = runTask(*gateway, "git config core.hooksPath /tmp", repository);
  EXPECT_NE(config["exit_code"], 0) << config.dump();

  // Ordinary commits still work, so objects, the index and refs stay writable.
  nlohmann::json commit = runTask(
      *gateway, "echo hello > file && git add file && git -c user.name=Agent -c user.email=agent@example.com commit -qm first && git log --format=%s",
      repository);
  EXPECT_EQ(commit["exit_code"], 0) << commit.dump();
  EXPECT_EQ(commit["stdout"], "first\n");

  // With "allow_git_config" the configuration is the agent's to change.
  auto allowing = start(writePolicy({{"allow_git_config", true}}));
  // A second gateway with allow_git_config, where both setting the value and reading it back
  // succeed.
  nlohmann::json allowed = runTask(*allowing, "git config tarrow.test yes && git config tarrow.test", repository);
  EXPECT_EQ(allowed["stdout"], "yes\n") << allowed.dump();
}

TEST_P(SandboxPromises, HomeIsThePrivateToolHomeKeptBetweenTasks) {
  auto gateway = start(writePolicy());
  nlohmann::json where = runTask(*gateway, "echo \"$HOME\"; echo \"$PATH\"", first);
  // The tool home is the home subdirectory of the folder's configured home, and PATH puts its bin
  // folders before the system ones.
  const std::string home = firstHome + "/home";
  EXPECT_EQ(where["stdout"], home + "\n" + home + "/.local/bin:" + home + "/.cargo/bin:" + home +
                                 "/go/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin\n")
      << where.dump();
  nlohmann::json install = runTask(
      *gateway, "mkdir -p ~/.local/bin && printf '#!/bin/sh\\necho tool ran\\n' > ~/.local/bin/mytool && chmod +x ~/.local/bin/mytool && echo kept > ~/note",
      first);
  EXPECT_EQ(install["exit_code"], 0) << install.dump();
  // A second task, a new sandbox: the home and its tools are still there.
  nlohmann::json again = runTask(*gateway, "cat ~/note; mytool", first);
  EXPECT_EQ(again["stdout"], "kept\ntool ran\n") << again.dump();
  // The second folder has its own home.
  nlohmann::json other = runTask(*gateway, "cat ~/note", second);
  EXPECT_NE(other["exit_code"], 0) << other.dump();
}

TEST_P(SandboxPromises, NothingATaskStartedOutlivesIt) {
  auto gateway = start(writePolicy());
  const std::string left = uniqueProcessName("background");
  // exec -a gives the sleep a unique argv[0], so it can be found by name on the host after the
  // task has completed.
  nlohmann::json done = runTask(*gateway, "(exec -a " + left + " sleep 300) & echo started", first);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  EXPECT_TRUE(waitUntilNoProcessNamed(left)) << "a background process outlived its finished task";

  // A tree of processes, cancelled.
  const std::string tree = uniqueProcessName("tree");
  // Two sleeps share one name, one of them nested under another bash, so both levels of the tree
  // must end on cancel. wait_ms 0 returns 202 at once with the task id.
  Reply running = gateway->post({{"command", "(exec -a " + tree + " sleep 300) & (bash -c '(exec -a " + tree +
                                                 " sleep 300) & wait') & echo started; wait"},
                                 {"cwd", first},
                                 {"wait_ms", 0}});
  ASSERT_EQ(running.status, 202) << running.body;
  std::string id = running.json()["task_id"];
  // Waits up to 30 seconds for both processes to appear, then requires exactly two, so the count
  // is not checked during startup.
  waitUntil([&] { return processesNamed(tree).size() >= 2; }, std::chrono::seconds(30));
  ASSERT_EQ(processesNamed(tree).size(), 2u);
  EXPECT_EQ(gateway->request("POST", "/tasks/" + id + "/cancel").status, 200);
  EXPECT_TRUE(waitUntilNoProcessNamed(tree)) << "part of a cancelled task's tree outlived it";
}

TEST_P(SandboxPromises, ALocalServerAnswersASecondTask) {
  auto gateway = start(writePolicy());
  const int port = tarrow::testing::freeLoopbackPort();
  // The server task runs in first while the client runs in second, so loopback must reach from one
  // task to another. http.server serves its cwd, which is first.
  Reply server = gateway->post({{"command", "exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1"},
                                {"cwd", first},
                                {"wait_ms", 0}});
  ASSERT_EQ(server.status, 202) << server.body;
  writeFile(first + "/page.txt", "served\n");
  if (asNobody) {
    ASSERT_EQ(::chown((first + "/page.txt").c_str(), nobody, nobody), 0);
  }
  // The client retries up to 250 times, 0.1 s apart, which gives the server about 25 seconds to
  // start listening.
  nlohmann::json client = runTask(
      *gateway,
      "python3 -c \"import time, urllib.request\nfor _ in range(250):\n  try:\n    print(urllib.request.urlopen('http://127.0.0.1:" +
          std::to_string(port) + "/page.txt').read().decode(), end=''); break\n  except OSError: time.sleep(0.1)\"",
      second);
  EXPECT_EQ(client["stdout"], "served\n") << client.dump();
  // Cancelling ends the server, since exec made python the task's process.
  gateway->request("POST", "/tasks/" + server.json()["task_id"].get<std::string>() + "/cancel");
}

// A stand-in SSH agent: a Unix stream socket that answers every connection
// with "agent\n". A name with a leading "@" is abstract; others are paths.
class UnixAnswerer {
 public:
  explicit UnixAnswerer(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The name is copied without a terminating zero byte, and length comes from name.size(), so
    // abstract names carry no trailing zero either.
    std::memcpy(address.sun_path, name.data(), name.size());
    // On Linux, a leading zero byte marks an abstract socket name that has no file on disk.
    if (name[0] == '@') address.sun_path[0] = '\0';
    // The length covers only the family field and the name's bytes.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    // ready_ is false if socket, bind or listen failed, and errno then holds the cause.
    ready_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 8) == 0;
    if (ready_ && name[0] != '@') ::chmod(name.c_str(), 0666);  // an unprivileged caller's command too
    // The thread starts last, once fd_ is already listening.
    if (ready_) thread_ = std::thread([this] { serve(); });
  }
  ~UnixAnswerer() {
    // stop_ is set before the join, and serve notices it within one 50 ms poll.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  UnixAnswerer(const UnixAnswerer&) = delete;
  UnixAnswerer& operator=(const UnixAnswerer&) = delete;
  bool ready() const { return ready_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd listener = {fd_, POLLIN, 0};
      if (::poll(&listener, 1, 50) <= 0) continue;  // the short wait only notices stop_
      // Each client gets the reply and is closed. A failed accept only loops again.
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      (void)!::write(client, "agent\n", 6);
      ::close(client);
    }
  }

  int fd_ = -1;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether this kernel's Landlock can scope abstract Unix sockets (ABI 6),
// without which jailwarden refuses to run a command that may have Unix
// sockets.
bool landlockScopesAbstractSockets() {
  // With a null attribute, size 0 and the version flag, the call returns the highest Landlock ABI
  // the kernel supports, or a negative value when Landlock is absent.
  return ::syscall(444 /* landlock_create_ruleset */, nullptr, 0, 1U /* version */) >= 6;
}

// The agent's socket is reachable only when the policy names it; even then an
// abstract socket of the host (the network namespace is shared) is not.
TEST_P(SandboxPromises, TheSSHAgentIsReachableOnlyWhenThePolicyNamesIt) {
  const std::string agentPath = folder("agent") + "/agent.sock";
  const std::string hostAbstract = "@" + uniqueProcessName("host-abstract");
  UnixAnswerer agent(agentPath);
  // The host's abstract socket lives in the shared network namespace, so only Landlock scoping can
  // keep the task away from it.
  UnixAnswerer host(hostAbstract);
  ASSERT_TRUE(agent.ready() && host.ready()) << std::strerror(errno);
  // Prints what each socket answered, or the error's name.
  const std::string reach =
      "python3 -c \"import errno, socket\n"
      "def reach(address):\n"
      "  try:\n"
      "    s = socket.socket(socket.AF_UNIX); s.connect(address); return s.recv(16).decode().strip()\n"
      "  except OSError as e: return errno.errorcode.get(e.errno, str(e))\n"
      "print('agent', reach('" + agentPath + "'), 'host', reach('\\0" + hostAbstract.substr(1) + "'))\"";
  // Without that scope, a policy that names the socket makes the command fail, so those rows check
  // the refusal instead.
  const bool scoped = landlockScopesAbstractSockets();
  struct Row {
    std::string name;
    nlohmann::json extra;
    std::string expected;
  } rows[] = {
      {"with ssh_auth_sock", {{"ssh_auth_sock", agentPath}}, "agent agent host EPERM\n"},
      {"without", nlohmann::json::object(), "agent EPERM host EPERM\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto gateway = start(writePolicy(row.extra));
    // The command also prints SSH_AUTH_SOCK, which holds the socket path only when the policy
    // names it.
    nlohmann::json task = runTask(*gateway, reach + " && echo \"SSH_AUTH_SOCK=$SSH_AUTH_SOCK\"", first);
    const bool named = row.extra.contains("ssh_auth_sock");
    if (named && !scoped) {
      // Never open Unix sockets without the scope: the command does not run.
      EXPECT_NE(task["exit_code"], 0) << task.dump();
      EXPECT_NE(task["stderr"].get<std::string>().find("needs Landlock's abstract Unix socket scope"), std::string::npos)
          << task.dump();
      continue;
    }
    EXPECT_EQ(task["exit_code"], 0) << task.dump();
    EXPECT_EQ(task["stdout"], row.expected + "SSH_AUTH_SOCK=" + (named ? agentPath : "") + "\n") << task.dump();
  }
}

TEST_P(SandboxPromises, AMachineWithoutTheSandboxRefusesEveryCommand) {
  struct Row {
    std::string missing;
    std::string message;
  } rows[] = {
      {"user_namespaces",
       "sandbox unavailable: this machine does not allow user namespaces (user.max_user_namespaces is 0); commands "
       "are not run unconfined"},
      {"bwrap",
       "sandbox unavailable: bubblewrap is not installed (no bwrap in /usr/bin; Debian package \"bubblewrap\"); "
       "commands are not run unconfined"},
  };
  for (const auto& row : rows) {
    // runner_probe with missing makes the probe report that item as absent, so each row reaches
    // the refusal path even on a machine that has the sandbox.
    auto gateway = start(writePolicy({{"runner_probe", {{"missing", {row.missing}}}}}));
    const std::string marker = first + "/ran-" + row.missing;
    nlohmann::json task = runTask(*gateway, "touch '" + marker + "'", first);
    EXPECT_EQ(task["status"], "failed") << task.dump();
    EXPECT_EQ(task["error"], row.message);
    EXPECT_TRUE(task["exit_code"].is_null());
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the command ran unconfined";
    // riskwarden is still asked first.
    nlohmann::json risky = runTask(*gateway, "rm -rf build", first);
    EXPECT_EQ(risky["status"], "blocked") << risky.dump();
    // The health reply tells the agent before it tries.
    nlohmann::json health;
    // The sandbox probe finishes on its own time, so the test polls /health until the status
    // leaves probing.
    waitUntil([&] {
      health = gateway->request("GET", "/health").json();
      return health["sandbox"]["status"] != "probing";
    });
    EXPECT_EQ(health["sandbox"], (nlohmann::json{{"status", "unavailable"}, {"error", row.message}}));
  }
  // Without runner_probe, the same machine reports confined.
  auto working = start(writePolicy());
  nlohmann::json health;
  waitUntil([&] {
    health = working->request("GET", "/health").json();
    return health["sandbox"]["status"] != "probing";
  });
  EXPECT_EQ(health["sandbox"], (nlohmann::json{{"status", "confined"}, {"error", nullptr}}));
}

INSTANTIATE_TEST_SUITE_P(Callers, SandboxPromises, ::testing::Values(Caller::root, Caller::unprivileged),
                         [](const ::testing::TestParamInfo<Caller>& info) {
                           // Gives each test name a Root or Unprivileged suffix.
                           return info.param == Caller::root ? "Root" : "Unprivileged";
                         });

}  // namespace
}  // namespace tarrow::terminal
