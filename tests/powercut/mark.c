/* Runs in the guest: copies each line of standard input to standard output,
 * then writes one block naming that line to the logged disk, past the end of
 * its file system. The block lands in the write log after every write that
 * was done before the line was printed, which ties the line to a point of
 * the log. O_DIRECT and no flush: the mark must not make anything durable. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { BLOCK = 4096 };

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: mark DEVICE OFFSET\n");
    return 2;
  }
  int fd = open(argv[1], O_WRONLY | O_DIRECT);
  if (fd < 0) {
    perror("mark: open");
    return 1;
  }
  off_t base = strtoll(argv[2], NULL, 10);
  char* block;
  if (posix_memalign((void**)&block, BLOCK, BLOCK)) return 1;
  char line[BLOCK - 64];
  for (long seq = 0; fgets(line, sizeof line, stdin); ++seq) {
    fputs(line, stdout);
    fflush(stdout);
    memset(block, 0, BLOCK);
    snprintf(block, BLOCK, "LXMARK %08ld %s", seq, line);
    if (pwrite(fd, block, BLOCK, base + seq * BLOCK) != BLOCK) {
      perror("mark: write");
      return 1;
    }
  }
  return 0;
}
