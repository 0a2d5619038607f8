/*
 * Runs a command by spawning it with posix_spawnp, with its standard input tied to a socket pair
 * and its output and error to two pipes. One poll loop then feeds the input and drains both
 * outputs until all three are closed, after which the child is reaped for its exit code. The
 * child's environment is the caller's with changes applied by variable name. RunsCleanly wraps
 * RunCommand as a gtest assertion that shows the command line and output on a non-zero exit.
 */
#include "testing/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace winsys::test {
namespace {

// Arguments are joined with single spaces and no quoting: {"a", "b c"} gives "a b c".
std::string Describe(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv)
    text += (text.empty() ? "" : " ") + arg;
  return text;
}

// The variable name of an environment entry ("NAME=value" or "NAME").
std::string_view NameOf(std::string_view entry) {
  // "A=1" gives "A"; for "A", find returns npos and substr keeps the whole entry.
  return entry.substr(0, entry.find('='));
}

// The caller's environment with `changes` made (see CommandOptions).
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  // Any inherited entry whose name matches a change is dropped. Then only changes holding '=' are
  // added, so "PATH" removes the variable and "PATH=/bin" replaces it.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    bool changed = false;
    for (const std::string& change : changes)
      changed = changed || NameOf(change) == NameOf(*entry);
    if (!changed)
      entries.push_back(*entry);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos)
      entries.push_back(change);
  }
  return entries;
}

// The pointers point into `texts`, which must outlive them unchanged. The trailing nullptr ends
// the list as posix_spawnp expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
  CommandResult result;
  if (argv.empty()) {
    result.err = "no command";
    return result;
  }
  // Standard input is a socket, so that a child that leaves before reading
  // it all makes the write fail (MSG_NOSIGNAL) instead of raising SIGPIPE in
  // the test.
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Every end is close-on-exec so the child inherits none of them; the dup2 actions give it its
  // own copies as 0, 1 and 2. On failure only ends that were opened (not -1) are closed.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      pipe2(err, O_CLOEXEC) != 0) {
    result.err = std::string("cannot set up ") + argv[0] + ": " + strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0)
        close(fd);
    }
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (!options.directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = EnvironmentWith(options.environment);
  std::vector<char*> argp = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  pid_t pid = 0;
  // posix_spawnp returns an error number instead of setting errno, which is why strerror(spawned)
  // is used below.
  const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends at once; while out[1] or err[1] stayed open here, the reads
  // below would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    result.err = "cannot start " + argv[0] + ": " + strerror(spawned) +
                 " (is it installed? scripts/install-deps)";
    return result;
  }

  // Feeds the input and drains both outputs together, so that no pipe fills
  // while the child waits for another.
  size_t written = 0;
  // With no input, writing is shut at once so the child reads end of file. fds[0] is -1, which
  // poll ignores.
  if (options.input.empty())
    shutdown(in[1], SHUT_WR);
  pollfd fds[3] = {
      {options.input.empty() ? -1 : in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[3] = {nullptr, &result.out, &result.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[0].fd >= 0 && fds[0].revents) {
      // A non-blocking send writes what fits now. MSG_NOSIGNAL turns a child that left into EPIPE,
      // which ends the input like a finished write.
      const ssize_t n = send(in[1], options.input.data() + written, options.input.size() - written,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
        shutdown(in[1], SHUT_WR);
        fds[0].fd = -1;
      }
    }
    // revents also covers hang-up, so a closed pipe reads 0 and is dropped. A read interrupted by
    // a signal keeps its fd for the next poll.
    for (int i = 1; i < 3; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents)
        continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0)
        sinks[i]->append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        fds[i].fd = -1;
    }
  }
  close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal gives -1, like one that never started.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

testing::AssertionResult RunsCleanly(const std::vector<std::string>& argv,
                                     const CommandOptions& options) {
  const CommandResult result = RunCommand(argv, options);
  if (result.exit_code == 0)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << Describe(argv) << "\nexit code " << result.exit_code << "\n"
                                     << result.out << result.err;
}

}  // namespace winsys::test
