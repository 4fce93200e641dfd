/* A stand-in game for the launch tests. It writes what it was started with
 * into "report.txt" in its working folder (pid, session, working folder,
 * argument count, its own name, the first line of "beside.txt" in the folder
 * its name names, where its standard streams lead and every open
 * descriptor), then runs until a file "stop" appears there, its report is
 * removed (the test's folder went away) or two minutes have passed.
 *
 * Built with TEST_GAME_RUNS_ONCE, it only leaves an empty file
 * "game-ran-<pid>" in its working folder and ends, so that launches can
 * follow each other at once. Built with TEST_GAME_MAIN_THREAD_ENDS, its main
 * thread ends once the report is written, and a second thread waits in its
 * place, as a game whose engine runs on threads of its own may do. */
#include <dirent.h>
#include <libgen.h>
#include <limits.h>
#include <pthread.h>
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

/* The first line of "beside.txt" in the folder of `name`, found through the
 * name as a game finds its own files. */
static void write_beside(FILE* out, const char* name) {
  char folder[PATH_MAX];
  char path[PATH_MAX + 16];
  char line[256] = "";
  snprintf(folder, sizeof folder, "%s", name);
  snprintf(path, sizeof path, "%s/beside.txt", dirname(folder));
  FILE* in = fopen(path, "r");
  if (in != NULL) {
    if (fgets(line, sizeof line, in) == NULL)
      line[0] = '\0';
    line[strcspn(line, "\n")] = '\0';
    fclose(in);
  }
  fprintf(out, "beside=%s\n", line);
}

static void* wait_for_stop(void* unused) {
  (void)unused;
  const struct timespec pause = {0, 20 * 1000 * 1000};
  struct stat info;
  for (int i = 0; i < 6000; ++i) {
    if (stat("stop", &info) == 0 || stat("report.txt", &info) != 0)
      return NULL;
    nanosleep(&pause, NULL);
  }
  return NULL;
}

int main(int argc, char** argv) {
#ifdef TEST_GAME_RUNS_ONCE
  char marker[64];
  snprintf(marker, sizeof marker, "game-ran-%ld", (long)getpid());
  FILE* ran = fopen(marker, "w");
  (void)argc;
  (void)argv;
  return ran != NULL && fclose(ran) == 0 ? 0 : 3;
#endif
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == NULL)
    return 2;
  FILE* out = fopen("report.tmp", "w");
  if (out == NULL)
    return 3;
  fprintf(out, "pid=%ld\nsid=%ld\ncwd=%s\nargc=%d\nname=%s\n", (long)getpid(), (long)getsid(0), cwd,
          argc, argc > 0 ? argv[0] : "");
  write_beside(out, argc > 0 ? argv[0] : "");
  write_link(out, "stdin", 0);
  write_link(out, "stdout", 1);
  write_link(out, "stderr", 2);
  write_descriptors(out);
  if (fclose(out) != 0 || rename("report.tmp", "report.txt") != 0)
    return 4;

#ifdef TEST_GAME_MAIN_THREAD_ENDS
  pthread_t waiter;
  if (pthread_create(&waiter, NULL, wait_for_stop, NULL) != 0)
    return 5;
  pthread_exit(NULL);  // the process ends with the waiter
#else
  wait_for_stop(NULL);
  return 0;
#endif
}
