/* A stand-in game for the launch tests. It writes what it was started with
 * into "report.txt" in its working folder (pid, session, working folder,
 * argument count, where its standard streams lead and every open
 * descriptor), then runs until a file "stop" appears there, its report is
 * removed (the test's folder went away) or two minutes have passed. */
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void write_link(FILE* out, const char* name, int fd) {
  char path[64];
  char target[PATH_MAX];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(path, target, sizeof target - 1);
  if (length < 0)
    length = 0;
  target[length] = '\0';
  fprintf(out, "%s=%s\n", name, target);
}

static void write_descriptors(FILE* out) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == NULL)
    return;
  int own[2] = {dirfd(folder), fileno(out)};
  fputs("fds=", out);
  const char* separator = "";
  struct dirent* entry;
  while ((entry = readdir(folder)) != NULL) {
    if (entry->d_name[0] == '.')
      continue;
    int fd = atoi(entry->d_name);
    if (fd == own[0] || fd == own[1])
      continue;
    fprintf(out, "%s%d", separator, fd);
    separator = ",";
  }
  fputs("\n", out);
  closedir(folder);
}

int main(int argc, char** argv) {
  (void)argv;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == NULL)
    return 2;
  FILE* out = fopen("report.tmp", "w");
  if (out == NULL)
    return 3;
  fprintf(out, "pid=%ld\nsid=%ld\ncwd=%s\nargc=%d\n", (long)getpid(), (long)getsid(0), cwd, argc);
  write_link(out, "stdin", 0);
  write_link(out, "stdout", 1);
  write_link(out, "stderr", 2);
  write_descriptors(out);
  if (fclose(out) != 0 || rename("report.tmp", "report.txt") != 0)
    return 4;

  const struct timespec pause = {0, 20 * 1000 * 1000};
  struct stat info;
  for (int i = 0; i < 6000; ++i) {
    if (stat("stop", &info) == 0 || stat("report.txt", &info) != 0)
      return 0;
    nanosleep(&pause, NULL);
  }
  return 0;
}
