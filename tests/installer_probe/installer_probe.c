/* A stand-in launcher installer for the self-update tests: records its
   working folder and its arguments, one per line, into the file named by
   VANTMOOR_INSTALLER_RECORD, written beside it first and then renamed, so
   that a reader sees the whole record or none. Before that it lists the
   descriptors it holds ("0,1,2") into the record's name with ".fds" added,
   its own name (argv[0]) and what /proc/self/exe links to, one a line, into
   ".self", and the bytes of the image that runs (/proc/self/exe) into
   ".image", the same way. */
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

/* Writes the name this program was started with and the link of its image,
   then the image's bytes, each through `partial`; 0 or the exit code. */
static int write_self(const char* name, const char* self_path, const char* image_path,
                      const char* partial) {
  char link[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", link, sizeof link - 1);
  if (length < 0)
    return 9;
  link[length] = '\0';
  FILE* out = fopen(partial, "w");
  if (out == NULL)
    return 10;
  fprintf(out, "%s\n%s\n", name, link);
  if (fclose(out) != 0 || rename(partial, self_path) != 0)
    return 11;
  FILE* image = fopen("/proc/self/exe", "rb");
  out = fopen(partial, "wb");
  if (image == NULL || out == NULL)
    return 12;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, image)) > 0)
    if (fwrite(buffer, 1, got, out) != got)
      return 13;
  if (ferror(image) || fclose(image) != 0 || fclose(out) != 0 || rename(partial, image_path) != 0)
    return 13;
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
  char self[PATH_MAX];
  char image[PATH_MAX];
  if (snprintf(self, sizeof self, "%s.self", record) >= (int)sizeof self ||
      snprintf(image, sizeof image, "%s.image", record) >= (int)sizeof image)
    return 2;
  const int described = write_self(argc > 0 ? argv[0] : "", self, image, partial);
  if (described != 0)
    return described;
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
