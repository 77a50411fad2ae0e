// Floors for the benchmarks: the least work that gives the same result, in
// plain C-style code with no layers, so a ratio to it says what the layers
// cost.
//
//   basefmt_floor zip-json FILE   walks the ZIP's local headers and writes the
//                                 bytes `basefmt list --json FILE` writes for
//                                 an archive of stored entries with ASCII
//                                 names (what peers.py makes)
//   basefmt_floor read ROOT...    reads every regular file below the roots
//                                 once, and nothing else
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char gOut[1 << 17];
size_t gUsed = 0;

// Callers store their progress in gUsed before this runs, since only that many bytes go out. A
// short write ends the process with status 1, so truncated output is not reported as success.
void Flush() {
  if (gUsed && fwrite(gOut, 1, gUsed, stdout) != gUsed) {
    perror("basefmt_floor: write");
    exit(1);
  }
  gUsed = 0;
}

// Room for n more bytes; the caller writes through the pointer and adds
// what it wrote to gUsed.
char* Room(size_t n) {
  // A flush moves the write position back to the start of gOut, so a pointer held from before the
  // call is stale and the caller must go on from the returned one.
  if (gUsed + n > sizeof gOut) Flush();
  return gOut + gUsed;
}

char* Text(char* p, const char* s) {
  const size_t n = strlen(s);
  memcpy(p, s, n);
  return p + n;
}

// Digits are filled from the back of b, lowest first: 305 sets b[9], b[8] and b[7], then three
// bytes are copied. Ten places hold the largest value, 4294967295, and the do loop makes 0 print
// as one digit.
char* Unsigned(char* p, uint32_t v) {
  char b[10];
  int i = 10;
  do {
    b[--i] = char('0' + v % 10);
    v /= 10;
  } while (v);
  memcpy(p, b + i, size_t(10 - i));
  return p + (10 - i);
}

// A JSON string; '\' becomes '/' when `path`. At most 2 + 6n bytes.
char* String(char* p, const uint8_t* s, size_t n, bool path) {
  static const char kHex[] = "0123456789ABCDEF";
  *p++ = '"';
  for (size_t i = 0; i < n; ++i) {
    char c = char(s[i]);
    // The swap comes before the escape test, so A\B is written as A/B in a path but with a doubled
    // backslash in a name.
    if (path && c == '\\') c = '/';
    if (c == '"' || c == '\\') {
      *p++ = '\\';
      *p++ = c;
    } else if (uint8_t(c) < 0x20) {
      memcpy(p, "\\u00", 4);
      p[4] = kHex[uint8_t(c) >> 4];
      p[5] = kHex[c & 15];
      p += 6;
    } else {
      *p++ = c;
    }
  }
  *p++ = '"';
  return p;
}

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

// Writes two digits with a leading zero; v must be below 100.
char* Two(char* p, unsigned v) {
  p[0] = char('0' + v / 10);
  p[1] = char('0' + v % 10);
  return p + 2;
}

char* Date(char* p, uint32_t dt) {
  // The date is the high half and the time the low half. 0x2B9FBF7D splits into 0x2B9F, giving
  // 1980 + 21, month 12, day 31, and 0xBF7D, giving 23:59 and 29 * 2 = 58 seconds.
  const unsigned date = dt >> 16, time = dt & 0xFFFF;
  const unsigned y = 1980 + (date >> 9), mo = date >> 5 & 15, d = date & 31;
  const unsigned h = time >> 11, mi = time >> 5 & 63, s = (time & 31) * 2;
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  // The month is tested first because it indexes kDays. An all-zero value has month 0 and so gives
  // null, as do stored seconds of 30 or 31, which double to 60 and 62.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap) || h > 23 ||
      mi > 59 || s > 59)
    return Text(p, "null");
  *p++ = '"';
  p = Two(p, y / 100);
  p = Two(p, y % 100);
  *p++ = '-';
  p = Two(p, mo);
  *p++ = '-';
  p = Two(p, d);
  *p++ = 'T';
  p = Two(p, h);
  *p++ = ':';
  p = Two(p, mi);
  *p++ = ':';
  p = Two(p, s);
  *p++ = '"';
  return p;
}

int ZipJson(const char* file) {
  const int fd = open(file, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(file);
    return 1;
  }
  const size_t size = size_t(st.st_size);
  // mmap refuses a length of zero, so an empty file is not mapped; the loop below then never reads
  // z and the item list stays empty.
  const uint8_t* z = static_cast<const uint8_t*>(
      size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr);
  char* p = Room(100 + 6 * strlen(file));
  p = Text(p, "{\"charset\":\"auto\",\"archives\":[{\"file\":");
  p = String(p, reinterpret_cast<const uint8_t*>(file), strlen(file), false);
  p = Text(p, ",\"format\":\"ZIP\",\"offset\":0,\"items\":[");
  gUsed = size_t(p - gOut);
  size_t at = 0;
  bool first = true;
  // The fixed part of a local header is 30 bytes. The walk ends at the first other signature,
  // normally that of the central directory.
  while (at + 30 <= size && memcmp(z + at, "PK\3\4", 4) == 0) {
    const uint8_t* h = z + at;
    const uint32_t dt = U16(h + 12) << 16 | U16(h + 10);
    const uint32_t packed = U32(h + 18), unpacked = U32(h + 22);
    const size_t nameLen = U16(h + 26), extraLen = U16(h + 28);
    if (at + 30 + nameLen > size) break;
    const uint8_t* name = h + 30;
    // Two escaped strings need up to 6 bytes per name byte each and the hex form 2, hence 14; the
    // 200 covers the quotes, keys, numbers and date.
    p = Room(200 + 14 * nameLen);
    p = Text(p, first ? "{\"name\":" : ",{\"name\":");
    first = false;
    p = String(p, name, nameLen, false);
    p = Text(p, ",\"path\":");
    p = String(p, name, nameLen, true);
    p = Text(p, ",\"name_hex\":\"");
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < nameLen; ++i) {
      *p++ = kDigits[name[i] >> 4];
      *p++ = kDigits[name[i] & 15];
    }
    p = Text(p, "\",\"size\":");
    p = Unsigned(p, unpacked);
    p = Text(p, ",\"packed\":");
    p = Unsigned(p, packed);
    p = Text(p, ",\"dos_datetime\":");
    p = Unsigned(p, dt);
    p = Text(p, ",\"datetime\":");
    p = Date(p, dt);
    p = Text(p, ",\"attr\":0}");
    // The count moves only once the item is complete, ready for the next Room call, which may
    // flush.
    gUsed = size_t(p - gOut);
    // The packed data is stepped over by its size and never read.
    at += 30 + nameLen + extraLen + packed;
  }
  p = Room(64);
  p = Text(p, "],\"charset\":\"CP437\",\"result\":\"NoMoreItems\"}]}\n");
  gUsed = size_t(p - gOut);
  Flush();
  return 0;
}

uint64_t gFiles = 0, gBytes = 0;
// Every read overwrites this buffer; only the byte count is kept.
char gBuf[1 << 18];

void ReadTree(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened is left out of both totals.
  if (fd < 0) return;
  ssize_t n;
  while ((n = read(fd, gBuf, sizeof gBuf)) > 0) gBytes += uint64_t(n);
  close(fd);
  ++gFiles;
}

void Walk(const char* dir) {
  // A path that does not open as a directory is tried as a file, so a root may name a single file.
  DIR* d = opendir(dir);
  if (!d) {
    ReadTree(dir);
    return;
  }
  while (const dirent* e = readdir(d)) {
    // Following . or .. would recurse without end; names such as .a or ..a still pass.
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2])))
      continue;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    // The type comes from the directory entry without a stat call. Symbolic links match neither
    // test, so they are not followed.
    if (e->d_type == DT_DIR) Walk(path);
    else if (e->d_type == DT_REG) ReadTree(path);
  }
  closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "zip-json") == 0) return ZipJson(argv[2]);
  if (argc >= 3 && strcmp(argv[1], "read") == 0) {
    for (int i = 2; i < argc; ++i) Walk(argv[i]);
    printf("%llu files, %llu bytes\n", static_cast<unsigned long long>(gFiles),
           static_cast<unsigned long long>(gBytes));
    return 0;
  }
  fputs("usage: basefmt_floor zip-json FILE | read ROOT...\n", stderr);
  return 2;
}
