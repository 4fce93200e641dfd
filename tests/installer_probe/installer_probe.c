/* A stand-in launcher installer for the self-update tests: records its
   working folder and its arguments, one per line, into the file named by
   VANTMOOR_INSTALLER_RECORD, written beside it first and then renamed, so
   that a reader sees the whole record or none. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* record = getenv("VANTMOOR_INSTALLER_RECORD");
  if (record == NULL || record[0] == '\0')
    return 2;
  char partial[PATH_MAX];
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
