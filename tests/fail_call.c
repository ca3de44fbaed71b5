/* Runs a command under ptrace and makes one of its system calls fail, for the
 * whole-program test in which every call the tool makes fails once.
 *
 *   fail_call CALL K ERRNO -- command [args...]
 *     The K-th call of CALL (counted from 1, over all threads of the
 *     command together, in the order the calls are entered) is not run:
 *     the kernel skips it and it returns -1 with errno ERRNO (a number, or a
 *     name such as EIO). What failed is described on standard error, in
 *     lines that start with "fail_call: ".
 *   fail_call --count CALL... -- command [args...]
 *     Runs the command untouched and then prints on standard error, for
 *     each CALL, "fail_call: count CALL N": how often it was called.
 *
 * Counting starts at the command's first set_robust_list. The dynamic
 * loader of glibc makes that call once, when every library is mapped (it
 * sets up the main thread just before the program's own start-up code), and
 * opens, reads or examines no file after it; so the calls counted are the
 * program's, not the loading of its libraries. A program that never makes
 * the call (one not built on glibc) has nothing counted.
 *
 * Signals are passed on to the command as they come; a stop (SIGSTOP,
 * SIGTSTP) holds the command stopped until SIGCONT, as without the tracer.
 * fail_call ends as the command ended: with its exit code, or by the signal
 * that ended it. If fail_call itself is killed, so is the command.
 *
 * Only x86_64 Linux is supported: elsewhere fail_call says so and exits 77. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef __x86_64__

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>

/* The calls that can be named, and how their arguments read: the first
 * argument is a descriptor, or a descriptor and a path (the *at calls), or
 * a path. */
enum arguments { kOther, kFd, kAt, kPath };

struct call {
  const char* name;
  long number;
  enum arguments arguments;
};

static const struct call kCalls[] = {
    {"read", SYS_read, kFd},
    {"write", SYS_write, kFd},
    {"pread64", SYS_pread64, kFd},
    {"pwrite64", SYS_pwrite64, kFd},
    {"readv", SYS_readv, kFd},
    {"writev", SYS_writev, kFd},
    {"open", SYS_open, kPath},
    {"openat", SYS_openat, kAt},
    {"close", SYS_close, kFd},
    {"stat", SYS_stat, kPath},
    {"lstat", SYS_lstat, kPath},
    {"fstat", SYS_fstat, kFd},
    {"newfstatat", SYS_newfstatat, kAt},
    {"statx", SYS_statx, kAt},
    {"lseek", SYS_lseek, kFd},
    {"getdents64", SYS_getdents64, kFd},
    {"access", SYS_access, kPath},
    {"rename", SYS_rename, kPath},
    {"renameat", SYS_renameat, kAt},
    {"renameat2", SYS_renameat2, kAt},
    {"unlink", SYS_unlink, kPath},
    {"unlinkat", SYS_unlinkat, kAt},
    {"fsync", SYS_fsync, kFd},
    {"fdatasync", SYS_fdatasync, kFd},
    {"syncfs", SYS_syncfs, kFd},
    {"sync_file_range", SYS_sync_file_range, kFd},
    {"ftruncate", SYS_ftruncate, kFd},
    {"fallocate", SYS_fallocate, kFd},
    {"fchmod", SYS_fchmod, kFd},
    {"fchmodat", SYS_fchmodat, kAt},
    {"fchown", SYS_fchown, kFd},
    {"fchownat", SYS_fchownat, kAt},
    {"fsetxattr", SYS_fsetxattr, kFd},
    {"fgetxattr", SYS_fgetxattr, kFd},
    {"flistxattr", SYS_flistxattr, kFd},
    {"fremovexattr", SYS_fremovexattr, kFd},
    {"fcntl", SYS_fcntl, kFd},
    {"ioctl", SYS_ioctl, kFd},
    {"getcwd", SYS_getcwd, kOther},
    {"mmap", SYS_mmap, kOther},
    {"munmap", SYS_munmap, kOther},
    {"mprotect", SYS_mprotect, kOther},
    {"brk", SYS_brk, kOther},
    {"clone", SYS_clone, kOther},
    {"clone3", SYS_clone3, kOther},
    {"futex", SYS_futex, kOther},
    {"rt_sigaction", SYS_rt_sigaction, kOther},
    {"rt_sigprocmask", SYS_rt_sigprocmask, kOther},
    {"prlimit64", SYS_prlimit64, kOther},
    {"sched_getaffinity", SYS_sched_getaffinity, kOther},
    {"set_robust_list", SYS_set_robust_list, kOther},
};
enum { kCallCount = sizeof kCalls / sizeof kCalls[0] };

static const struct call* CallNamed(const char* name) {
  for (int i = 0; i < kCallCount; ++i) {
    if (strcmp(kCalls[i].name, name) == 0) return &kCalls[i];
  }
  return NULL;
}

static const struct {
  const char* name;
  int number;
} kErrors[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},   {"EINTR", EINTR},     {"EIO", EIO},
    {"EBADF", EBADF},   {"EAGAIN", EAGAIN},   {"ENOMEM", ENOMEM},   {"EACCES", EACCES},
    {"EBUSY", EBUSY},   {"EEXIST", EEXIST},   {"EXDEV", EXDEV},     {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR}, {"EINVAL", EINVAL},   {"ENFILE", ENFILE},   {"EMFILE", EMFILE},
    {"EFBIG", EFBIG},   {"ENOSPC", ENOSPC},   {"ESPIPE", ESPIPE},   {"EROFS", EROFS},
    {"ERANGE", ERANGE}, {"ENODATA", ENODATA}, {"ENOTSUP", ENOTSUP}, {"EDQUOT", EDQUOT},
};

/* The error number `text` names or spells; 0 when it is neither. */
static int ErrorNumber(const char* text) {
  for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
    if (strcmp(kErrors[i].name, text) == 0) return kErrors[i].number;
  }
  char* end = NULL;
  long number = strtol(text, &end, 10);
  return (*text != '\0' && *end == '\0' && number > 0 && number < 4096) ? (int)number : 0;
}

static int Usage(void) {
  fprintf(stderr,
          "usage: fail_call CALL K ERRNO -- command [args...]\n"
          "       fail_call --count CALL... -- command [args...]\n");
  return 2;
}

/* What the descriptor `fd` of the thread `tid` leads to, or "" (AT_FDCWD:
 * the working directory). */
static void DescriptorPath(pid_t tid, long long fd, char* out, size_t size) {
  char link[64];
  if (fd == AT_FDCWD) {
    snprintf(link, sizeof link, "/proc/%d/cwd", (int)tid);
  } else {
    snprintf(link, sizeof link, "/proc/%d/fd/%lld", (int)tid, fd);
  }
  ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

/* The NUL-terminated string at `address` in the thread `tid`, or "". */
static void StringAt(pid_t tid, unsigned long long address, char* out, size_t size) {
  char mem[64];
  snprintf(mem, sizeof mem, "/proc/%d/mem", (int)tid);
  out[0] = '\0';
  int fd = open(mem, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = pread(fd, out, size - 1, (off_t)address);
  close(fd);
  out[n > 0 ? n : 0] = '\0';
}

/* Describes on standard error the call that is made to fail. */
static void Describe(const struct call* call, long k, int error, pid_t tid,
                     const struct user_regs_struct* regs) {
  char fd_path[4096], path[4096];
  fprintf(stderr, "fail_call: %s call %ld failed with errno %d (%s) in thread %d\n", call->name, k,
          error, strerror(error), (int)tid);
  if (call->arguments == kFd || call->arguments == kAt) {
    long long fd = (long long)(int)regs->rdi;
    DescriptorPath(tid, fd, fd_path, sizeof fd_path);
    fprintf(stderr, "fail_call: argument fd %lld = %s\n", fd, fd_path);
  }
  if (call->arguments == kAt || call->arguments == kPath) {
    StringAt(tid, call->arguments == kAt ? regs->rsi : regs->rdi, path, sizeof path);
    fprintf(stderr, "fail_call: argument path = %s\n", path);
  }
}

/* Ends this process as the command ended (`status` from waitpid). */
static int EndAs(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  int signal_number = WTERMSIG(status);
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(signal_number, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal_number);
  sigprocmask(SIG_UNBLOCK, &just, NULL);
  kill(getpid(), signal_number);
  return 128 + signal_number;
}

static int IsStopSignal(int signal_number) {
  return signal_number == SIGSTOP || signal_number == SIGTSTP || signal_number == SIGTTIN ||
         signal_number == SIGTTOU;
}

int main(int argc, char** argv) {
  /* The arguments before "--": the calls to count, or one call, K and the
   * error. */
  int dashes = 1;
  while (dashes < argc && strcmp(argv[dashes], "--") != 0) ++dashes;
  if (dashes >= argc - 1) return Usage();
  char** command = argv + dashes + 1;
  const int counting_only = strcmp(argv[1], "--count") == 0;
  const int first = counting_only ? 2 : 1;
  const int last = counting_only ? dashes : 2;
  if (last <= first || (!counting_only && dashes != 4)) return Usage();
  const struct call* watched[kCallCount];
  long counts[kCallCount] = {0};
  int watched_count = 0;
  for (int i = first; i < last; ++i) {
    const struct call* call = CallNamed(argv[i]);
    if (call == NULL) {
      fprintf(stderr, "fail_call: no call named %s is known\n", argv[i]);
      return 2;
    }
    if (watched_count == kCallCount) return Usage();
    watched[watched_count++] = call;
  }
  long fail_at = 0;
  int error = 0;
  if (!counting_only) {
    fail_at = strtol(argv[2], NULL, 10);
    error = ErrorNumber(argv[3]);
    if (fail_at < 1 || error == 0) return Usage();
  }

  /* The child waits until it is traced, then runs the command: its first
   * stop is the exec. */
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) {
    perror("fail_call: pipe");
    return 2;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("fail_call: fork");
    return 2;
  }
  if (child == 0) {
    char byte;
    close(gate[1]);
    while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
    }
    execvp(command[0], command);
    fprintf(stderr, "fail_call: cannot run %s: %s\n", command[0], strerror(errno));
    _exit(127);
  }
  close(gate[0]);
  const long options =
      PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SEIZE, child, 0, options) != 0) {
    perror("fail_call: ptrace");
    kill(child, SIGKILL);
    return 2;
  }
  close(gate[1]);

  int started = 0;   /* The exec happened. */
  int counting = 0;  /* The loader is done: calls are counted. */
  pid_t failing = 0; /* The thread whose call was skipped, until its exit stop. */
  int command_status = 0;
  for (;;) {
    int status;
    pid_t tid = waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break; /* ECHILD: every thread is gone. */
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == child) command_status = status;
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int signal_number = WSTOPSIG(status);
    const int event = status >> 16;
    int pass = 0;
    if (signal_number == (SIGTRAP | 0x80)) {
      struct __ptrace_syscall_info info;
      if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0) {
        perror("fail_call: PTRACE_GET_SYSCALL_INFO");
        kill(child, SIGKILL);
        return 2;
      }
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        const long number = (long)info.entry.nr;
        if (!counting && started && number == SYS_set_robust_list) counting = 1;
        for (int i = 0; counting && i < watched_count; ++i) {
          if (watched[i]->number != number) continue;
          ++counts[i];
          if (counting_only || counts[i] != fail_at) continue;
          struct user_regs_struct regs;
          ptrace(PTRACE_GETREGS, tid, 0, &regs);
          Describe(watched[i], fail_at, error, tid, &regs);
          regs.orig_rax = (unsigned long long)-1; /* No call: the kernel skips it. */
          ptrace(PTRACE_SETREGS, tid, 0, &regs);
          failing = tid;
        }
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && tid == failing) {
        struct user_regs_struct regs;
        ptrace(PTRACE_GETREGS, tid, 0, &regs);
        regs.rax = (unsigned long long)(long long)-error;
        ptrace(PTRACE_SETREGS, tid, 0, &regs);
        failing = 0;
      }
    } else if (event == PTRACE_EVENT_STOP) {
      /* A group-stop is held until SIGCONT; any other trap (a new thread's
       * first stop) goes on. */
      if (IsStopSignal(signal_number)) {
        ptrace(PTRACE_LISTEN, tid, 0, 0);
        continue;
      }
    } else if (event == PTRACE_EVENT_EXEC) {
      started = 1;
    } else if (event == 0) {
      pass = signal_number; /* A signal for the command: passed on. */
    }
    ptrace(PTRACE_SYSCALL, tid, 0, pass);
  }
  if (counting_only) {
    for (int i = 0; i < watched_count; ++i) {
      fprintf(stderr, "fail_call: count %s %ld\n", watched[i]->name, counts[i]);
    }
  } else if (counts[0] < fail_at) {
    fprintf(stderr, "fail_call: %s was called %ld times: none failed\n", watched[0]->name,
            counts[0]);
  }
  return EndAs(command_status);
}

#else

int main(void) {
  fprintf(stderr, "fail_call: only x86_64 Linux is supported\n");
  return 77;
}

#endif
