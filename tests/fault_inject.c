/* Makes system calls fail for chosen files, for the whole-program tests of
 * faults that no real file system produces on demand (a failing fchmod,
 * close or sync, a read error part way through a file). Loaded with
 * LD_PRELOAD into the tool's process only; every other call goes through
 * unchanged.
 *
 * LEXSWAP_FAULT="<fault>[,<fault>...]", each fault "<call>:<name>:<errno>[:<offset>]"
 *   call    fchmod, fchown, close, read, fdatasync, fsync, syncfs,
 *           sync_file_range, fsetxattr or fremovexattr; or pthread_create
 *           (name "*"), which then starts no thread
 *   name    the failing file's (or directory's) name, the last component of
 *           its path, or "*"
 *   errno   the error number the call returns
 *   offset  read only: fail reads that start at or past this byte offset
 * LEXSWAP_FAULT_LOG names a file to which every injected failure appends one
 * line "<call> <path>", so that a test can tell that the fault happened.
 *
 * LEXSWAP_EVENT="<call>:<name>:<action>:<argument>" makes something happen
 * once, just before the first call that matches goes through:
 *   call      flush (syncfs, fdatasync, fsync or a sync_file_range that
 *             waits), read, or rename (rename,
 *             renameat or renameat2, matched by the name of the file renamed)
 *   name      as above
 *   action    signal: the process is sent the signal numbered <argument>;
 *             write: another program saves the file <argument> in place
 *             (truncated and written anew); replace: another program saves
 *             it as editors do, writing <argument>.saved and renaming it
 *             over <argument>, whatever stands there;
 *             move: <argument> is "<from>|<to>": another program renames
 *             the file or directory <from> to <to>;
 *             swaplink: <argument> is "<from>|<to>|<target>": another program
 *             renames <from> to <to> and puts in its place a symbolic link
 *             <from> that leads to <target>;
 *             setxattr: <argument> is "<path>|<name>|<hex>": another program
 *             gives <path> the extended attribute <name> with the value the
 *             hexadecimal digits <hex> spell (a default ACL, say).
 *             A relative path is taken from the tool's working directory. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

struct fault {
  char call[16];
  char name[4096];
  int error;
  long long offset;
};

/* Parses the fault that starts at `setting` (ended by ',' or the end). */
static int parse_one(const char* setting, struct fault* f) {
  const char* c1 = strchr(setting, ':');
  const char* c2 = c1 ? strchr(c1 + 1, ':') : NULL;
  if (c2 == NULL || (size_t)(c1 - setting) >= sizeof f->call ||
      (size_t)(c2 - c1 - 1) >= sizeof f->name) {
    return 0;
  }
  memcpy(f->call, setting, (size_t)(c1 - setting));
  f->call[c1 - setting] = '\0';
  memcpy(f->name, c1 + 1, (size_t)(c2 - c1 - 1));
  f->name[c2 - c1 - 1] = '\0';
  char* end = NULL;
  f->error = (int)strtol(c2 + 1, &end, 10);
  f->offset = (end != NULL && *end == ':') ? strtoll(end + 1, NULL, 10) : 0;
  return 1;
}

/* True when a fault is set for `call` and `fd` is the file it names; fills
 * `path` with the file's path and `*f` with the fault. */
static int targets_fault(const char* call, int fd, char* path, size_t size, struct fault* f) {
  const char* setting = getenv("LEXSWAP_FAULT");
  for (; setting != NULL; setting = strchr(setting, ',') ? strchr(setting, ',') + 1 : NULL) {
    if (!parse_one(setting, f) || strcmp(f->call, call) != 0) continue;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, size - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    if (strcmp(f->name, "*") == 0) return 1;
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (strcmp(base, f->name) == 0) return 1;
  }
  return 0;
}

static void note(const char* call, const char* path) {
  const char* log = getenv("LEXSWAP_FAULT_LOG");
  if (log == NULL) return;
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[4200];
  int n = snprintf(line, sizeof line, "%s %s\n", call, path);
  if (n > 0) (void)!write(fd, line, (size_t)n);
  /* The real close: this file's own close must not be the one that fails. */
  int (*real_close)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
  real_close(fd);
}

static void event(const char* call, int fd, const char* path);

/* The real rename, which this library's own rename must not reach. */
static int real_rename(const char* from, const char* to) {
  int (*real)(const char*, const char*) =
      (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}

/* The actions move ("<from>|<to>") and swaplink ("<from>|<to>|<target>"):
 * <from> is renamed to <to>, and for swaplink a symbolic link to <target>
 * takes the name <from>. */
static void move_away(const char* action, const char* argument) {
  char from[4096], to[4096], target[4096];
  const char* bar1 = strchr(argument, '|');
  if (bar1 == NULL || (size_t)(bar1 - argument) >= sizeof from) return;
  memcpy(from, argument, (size_t)(bar1 - argument));
  from[bar1 - argument] = '\0';
  const char* bar2 = strchr(bar1 + 1, '|');
  const char* to_end = bar2 ? bar2 : bar1 + 1 + strlen(bar1 + 1);
  if ((size_t)(to_end - bar1 - 1) >= sizeof to) return;
  memcpy(to, bar1 + 1, (size_t)(to_end - bar1 - 1));
  to[to_end - bar1 - 1] = '\0';
  int link = strcmp(action, "swaplink") == 0;
  if (link) {
    if (bar2 == NULL || strlen(bar2 + 1) >= sizeof target) return;
    strcpy(target, bar2 + 1);
  }
  if (real_rename(from, to) != 0) return;
  if (link) (void)symlink(target, from);
}

/* The action setxattr ("<path>|<name>|<hex>"). */
static void set_attribute(const char* argument) {
  char path[4096], name[256];
  unsigned char value[2048];
  const char* bar1 = strchr(argument, '|');
  const char* bar2 = bar1 ? strchr(bar1 + 1, '|') : NULL;
  if (bar2 == NULL || (size_t)(bar1 - argument) >= sizeof path ||
      (size_t)(bar2 - bar1 - 1) >= sizeof name) {
    return;
  }
  memcpy(path, argument, (size_t)(bar1 - argument));
  path[bar1 - argument] = '\0';
  memcpy(name, bar1 + 1, (size_t)(bar2 - bar1 - 1));
  name[bar2 - bar1 - 1] = '\0';
  size_t size = 0;
  for (const char* hex = bar2 + 1; hex[0] && hex[1] && size < sizeof value; hex += 2) {
    unsigned byte;
    if (sscanf(hex, "%2x", &byte) != 1) return;
    value[size++] = (unsigned char)byte;
  }
  (void)setxattr(path, name, value, size, 0);
}

/* True, with errno set, when `call` is to fail for `fd` now. */
static int injected(const char* call, int fd) {
  char path[4096];
  struct fault f;
  if (!targets_fault(call, fd, path, sizeof path, &f)) return 0;
  note(call, path);
  errno = f.error;
  return 1;
}

int fchmod(int fd, mode_t mode) {
  if (injected("fchmod", fd)) return -1;
  int (*real)(int, mode_t) = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");
  return real(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (injected("fchown", fd)) return -1;
  int (*real)(int, uid_t, gid_t) = (int (*)(int, uid_t, gid_t))dlsym(RTLD_NEXT, "fchown");
  return real(fd, owner, group);
}

int close(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
  char path[4096];
  struct fault f;
  if (targets_fault("close", fd, path, sizeof path, &f)) {
    /* As on Linux, the descriptor is released even when close reports an
     * error (a deferred write error, say). */
    real(fd);
    note("close", path);
    errno = f.error;
    return -1;
  }
  return real(fd);
}

ssize_t read(int fd, void* buffer, size_t size) {
  ssize_t (*real)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  char path[4096];
  struct fault f;
  event("read", fd, NULL);
  if (targets_fault("read", fd, path, sizeof path, &f)) {
    if (lseek(fd, 0, SEEK_CUR) >= f.offset) {
      note("read", path);
      errno = f.error;
      return -1;
    }
  }
  return real(fd, buffer, size);
}

/* Runs the event of LEXSWAP_EVENT when `call` matches it for the file at
 * `path` (NULL: the file of `fd`), once. */
static void event(const char* call, int fd, const char* path) {
  static int done = 0;
  const char* setting = getenv("LEXSWAP_EVENT");
  if (done || setting == NULL) return;
  char want[16], name[4096], action[16], argument[4096];
  if (sscanf(setting, "%15[^:]:%4095[^:]:%15[^:]:%4095[^\n]", want, name, action, argument) != 4) {
    return;
  }
  if (strcmp(want, call) != 0) return;
  char own[4096];
  if (path == NULL) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, own, sizeof own - 1);
    if (n < 0) return;
    own[n] = '\0';
    path = own;
  }
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  if (strcmp(name, "*") != 0 && strcmp(base, name) != 0) return;
  done = 1;
  if (strcmp(action, "signal") == 0) {
    kill(getpid(), atoi(argument));
    return;
  }
  if (strcmp(action, "move") == 0 || strcmp(action, "swaplink") == 0) {
    move_away(action, argument);
    return;
  }
  if (strcmp(action, "setxattr") == 0) {
    set_attribute(argument);
    return;
  }
  static const char saved[] = "saved by another program\n";
  char target[4200];
  snprintf(target, sizeof target, "%s%s", argument, strcmp(action, "replace") == 0 ? ".saved" : "");
  int (*real_close)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
  int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  (void)!write(out, saved, sizeof saved - 1);
  real_close(out);
  if (strcmp(action, "replace") == 0) real_rename(target, argument);
}

/* glibc's rename does not go through renameat, nor renameat through
 * renameat2: each is its own way in. */
int rename(const char* from, const char* to) {
  event("rename", -1, from);
  return real_rename(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  event("rename", -1, from);
  int (*real)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  event("rename", -1, from);
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

int fdatasync(int fd) {
  event("flush", fd, NULL);
  if (injected("fdatasync", fd)) return -1;
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return real(fd);
}

int fsync(int fd) {
  event("flush", fd, NULL);
  if (injected("fsync", fd)) return -1;
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real(fd);
}

int syncfs(int fd) {
  event("flush", fd, NULL);
  if (injected("syncfs", fd)) return -1;
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
  return real(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  /* Only the call that waits is part of a flush, and reports a write-back
   * error. */
  if (flags & SYNC_FILE_RANGE_WAIT_AFTER) {
    event("flush", fd, NULL);
    if (injected("sync_file_range", fd)) return -1;
  }
  int (*real)(int, off64_t, off64_t, unsigned int) =
      (int (*)(int, off64_t, off64_t, unsigned int))dlsym(RTLD_NEXT, "sync_file_range");
  return real(fd, offset, count, flags);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (injected("fsetxattr", fd)) return -1;
  int (*real)(int, const char*, const void*, size_t, int) =
      (int (*)(int, const char*, const void*, size_t, int))dlsym(RTLD_NEXT, "fsetxattr");
  return real(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char* name) {
  if (injected("fremovexattr", fd)) return -1;
  int (*real)(int, const char*) = (int (*)(int, const char*))dlsym(RTLD_NEXT, "fremovexattr");
  return real(fd, name);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
  struct fault f;
  const char* setting = getenv("LEXSWAP_FAULT");
  for (; setting != NULL; setting = strchr(setting, ',') ? strchr(setting, ',') + 1 : NULL) {
    if (parse_one(setting, &f) && strcmp(f.call, "pthread_create") == 0) {
      note("pthread_create", "*");
      return f.error;
    }
  }
  int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
      (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT,
                                                                                 "pthread_create");
  return real(thread, attr, start, arg);
}
