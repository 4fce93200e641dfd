/* A stand-in launcher installer for the self-update tests: records its
   working folder and its arguments, one per line, into the file named by
   VANTMOOR_INSTALLER_RECORD, written beside it first and then renamed, so
   that a reader sees the whole record or none. Before that it lists the
   descriptors it holds ("0,1,2") into the record's name with ".fds" added,
   the same way. */
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Writes the open descriptors, but the listing's own and the file's, into
   `path` through `partial`; 0 or the exit code of the failure. */
static int write_descriptors(const char* path, const char* partial) {
  FILE* out = fopen(partial, "w");
  if (out == NULL)
    return 6;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == NULL)
    return 7;
  const int own[2] = {dirfd(folder), fileno(out)};
  const char* separator = "";
  struct dirent* entry;
  while ((entry = readdir(folder)) != NULL) {
    if (entry->d_name[0] == '.')
      continue;
    const int fd = atoi(entry->d_name);
    if (fd == own[0] || fd == own[1])
      continue;
    fprintf(out, "%s%d", separator, fd);
    separator = ",";
  }
  closedir(folder);
  if (fclose(out) != 0 || rename(partial, path) != 0)
    return 8;
  return 0;
}

int main(int argc, char** argv) {
  const char* record = getenv("VANTMOOR_INSTALLER_RECORD");
  if (record == NULL || record[0] == '\0')
    return 2;
  char partial[PATH_MAX];
  char descriptors[PATH_MAX];
  if (snprintf(descriptors, sizeof descriptors, "%s.fds", record) >= (int)sizeof descriptors ||
      snprintf(partial, sizeof partial, "%s.fds.partial", record) >= (int)sizeof partial)
    return 2;
  const int listed = write_descriptors(descriptors, partial);
  if (listed != 0)
    return listed;
  if (snprintf(partial, sizeof partial, "%s.partial", record) >= (int)sizeof partial)
    return 2;
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == NULL)
    return 3;
  FILE* out = fopen(partial, "w");
  if (out == NULL)
    return 4;
  fprintf(out, "%s\n", folder);
  for (int i = 1; i < argc; ++i)
    fprintf(out, "%s\n", argv[i]);
  if (fclose(out) != 0 || rename(partial, record) != 0)
    return 5;
  return 0;
}
