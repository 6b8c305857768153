/* A host of the Barrowlift library written from what README.md and
 * barrowlift.h tell a host about the source version: it reads a
 * container's header version where they say it lies, calls the entry
 * point of the file's kind with it (Barrowlift140 takes it as the source
 * version; UpgradeJgwj and UpgradeClk check it themselves) and prints the
 * version it read and the result byte:
 *
 *   source_version_host OFFSET project|price|material FILE
 *
 * OFFSET is the byte the documents name. A file that does not begin with
 * the part header's first six bytes has other bytes before its part
 * header; the version then lies OFFSET bytes after the first place where
 * those six bytes are followed, 280 bytes on, by the container's
 * signature. FILE is absolute: loading the library moves the current
 * folder. Exit status 0 when the file was read, 1 when not. */
#include <barrowlift.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const unsigned char kPartMagic[6] = {0x09, 0x0A, 0x0B, 0x0C, 0x08, 0x20};
static const unsigned char kSignature[8] = {'A',  'N',  'A',  'N',
                                            0x09, 0x0A, 0x1F, 0x15};
enum { kPartHeaderSize = 280 };

/* The whole file, or NULL. */
static unsigned char* ReadAll(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes = NULL;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) >= 0 &&
      fseek(f, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)*size + 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(f);
  return bytes;
}

/* Where the part header begins: 0, or behind other bytes; -1 if nowhere. */
static long PartHeaderAt(const unsigned char* bytes, long size) {
  long at;
  if (size >= 6 && memcmp(bytes, kPartMagic, 6) == 0) return 0;
  for (at = 0; at + kPartHeaderSize + 8 <= size; ++at) {
    if (memcmp(bytes + at, kPartMagic, 6) == 0 &&
        memcmp(bytes + at + kPartHeaderSize, kSignature, 8) == 0) {
      return at;
    }
  }
  return -1;
}

int main(int argc, char** argv) {
  unsigned char name[256];
  unsigned char* bytes;
  long size = 0, at;
  long offset;
  int32_t version;
  uint8_t ok = 0;
  size_t length;
  if (argc != 4) {
    fprintf(stderr, "usage: source_version_host OFFSET KIND FILE\n");
    return 2;
  }
  offset = strtol(argv[1], NULL, 10);
  length = strlen(argv[3]);
  bytes = ReadAll(argv[3], &size);
  if (bytes == NULL || length > 255) return 1;
  at = PartHeaderAt(bytes, size);
  if (at < 0 || at + offset + 4 > size) return 1;
  at += offset;
  version = (int32_t)((uint32_t)bytes[at] | (uint32_t)bytes[at + 1] << 8 |
                      (uint32_t)bytes[at + 2] << 16 |
                      (uint32_t)bytes[at + 3] << 24);
  free(bytes);
  name[0] = (unsigned char)length;
  memcpy(name + 1, argv[3], length);
  if (strcmp(argv[2], "project") == 0) {
    Barrowlift140(140, version, name, &ok);
  } else if (strcmp(argv[2], "price") == 0) {
    UpgradeJgwj(name, &ok);
  } else {
    UpgradeClk(0, name, &ok);
  }
  printf("version %d\nresult %d\n", (int)version, (int)ok);
  return 0;
}
