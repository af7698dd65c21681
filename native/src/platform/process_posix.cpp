// POSIX side of the process layer: the stand-in machine's PowerShell is started here exactly as
// the Windows side starts the real one.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/unique_handle.h"

extern char** environ;

namespace quillmere::platform {

void end_process_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
namespace {

struct Pipe {
  OpenFile read_end;
  OpenFile write_end;
};

int open_pipe(Pipe& pipe) {
  int fds[2];
  // Close-on-exec, so a child started by another thread at the same time does not hold our ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
  return 0;
}

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      if (text.size() > name.size() && text.compare(0, name.size(), name) == 0 &&
          text[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(std::move(text));
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

// Reads both pipes until each reports its end, so that neither can fill up and stall the child.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

Result<ProcessOutput> run_hidden_process(const ProcessRequest& request) {
  Pipe out, err;
  if (int code = open_pipe(out)) return fail(os_error_text(code));
  if (int code = open_pipe(err)) return fail(os_error_text(code));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end.get(), 2);

  const std::string program = request.program.native();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = child_environment(request.extra_environment);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int spawn_error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) return fail(os_error_text(spawn_error));

  // Only the child may hold the write ends, or the reads below would never see the end.
  out.write_end.reset();
  err.write_end.reset();
  ProcessOutput output;
  drain(out.read_end.get(), err.read_end.get(), output.standard_output, output.standard_error);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) output.exit_code = 128 + WTERMSIG(status);
  else output.exit_code = 1;
  return output;
}

}  // namespace quillmere::platform
#endif
