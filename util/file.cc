/*
 * Wraps POSIX file calls for opening, sizing, reading, writing, seeking and temporary files,
 * turning each failure into a thrown exception, or into an abort in the closers. Reads and writes
 * retry on EINTR and loop over partial transfers; PartialRead is the single read that ReadOrThrow
 * and ReadOrEOF repeat. NameFromFD supplies the file names used in end-of-file messages. Temporary
 * files are unlinked as soon as they are made, so only the returned descriptor reaches them.
 */
#include "util/file.hh"

#include "util/exception.hh"
#include "util/number_format.hh"

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace util {

scoped_fd::~scoped_fd() {
  // -1 marks an empty handle; a failed close aborts because a destructor cannot throw it.
  if (fd_ != -1 && close(fd_)) {
    std::cerr << "Could not close file " << fd_ << std::endl;
    std::abort();
  }
}

void scoped_FILE_closer::operator()(std::FILE *file) const noexcept {
  // The stream's address ("0x..." as a stream shows it) is written out
  // before the stream is closed.
  char address[ToStringBuf<const void *>::kBytes];
  // ToString returns the end of the text it wrote, so subtracting address gives its length.
  const StringPiece shown(address, ToString(static_cast<const void *>(file), address) - address);
  // A null stream has nothing to close.
  if (file && std::fclose(file)) {
    std::cerr << "Could not close file " << shown << std::endl;
    std::abort();
  }
}

int OpenReadOrThrow(const char *name) {
  int ret;
  UTIL_THROW_IF_TEXT(-1 == (ret = open(name, O_RDONLY)), "-1 == (ret = open(name, 0x0000))", ErrnoException, ,
                     "while opening " << name);
  return ret;
}

int CreateOrThrow(const char *name) {
  int ret;
  UTIL_THROW_IF_TEXT(-1 == (ret = open(name, O_CREAT | O_TRUNC | O_RDWR, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH)),
                     "-1 == (ret = open(name, 0x0200 | 0x0400 | 0x0002, 0000400 | 0000200 | 0000040 | 0000004))",
                     ErrnoException, , "while creating " << name);
  return ret;
}

uint64_t SizeFile(int fd) {
  struct stat sb;
  // fstat failing, or a zero size on something other than a regular file (a pipe or terminal,
  // where st_size means nothing), gives kBadSize; an empty regular file gives 0.
  if (fstat(fd, &sb) == -1 || (sb.st_size == 0 && !S_ISREG(sb.st_mode))) return kBadSize;
  return static_cast<uint64_t>(sb.st_size);
}

bool IsDirectory(int fd) {
  struct stat sb;
  return fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode);
}

namespace {
// Same device and inode means the same file, even when reached through different paths or links.
bool SameInode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
}  // namespace

bool IsSameFile(int fd, const char *path) {
  struct stat open_file, named;
  return fstat(fd, &open_file) == 0 && stat(path, &named) == 0 && SameInode(open_file, named);
}

bool IsSameFile(const char *a, const char *b) {
  struct stat first, second;
  return stat(a, &first) == 0 && stat(b, &second) == 0 && SameInode(first, second);
}

uint64_t SizeOrThrow(int fd) {
  uint64_t ret = SizeFile(fd);
  UTIL_THROW_IF_ARG(ret == kBadSize, FDException, (fd), "Failed to size");
  return ret;
}

void ResizeOrThrow(int fd, uint64_t to) {
  int ret = ftruncate(fd, static_cast<off_t>(to));
  UTIL_THROW_IF_ARG(ret, FDException, (fd), "while resizing to " << to << " bytes");
}

// Always throws UnsupportedOSException, whatever the arguments.
void HolePunch(int, uint64_t, uint64_t) {
  UTIL_THROW(UnsupportedOSException, "fallocate hole punching requires Linux and glibc >= 2.18");
}

std::size_t PartialRead(int fd, void *to, std::size_t byte_count) {
  errno = 0;
  ssize_t ret;
  do {
    ret = read(fd, to, byte_count);
  } while (ret == -1 && errno == EINTR);
  UTIL_THROW_IF_ARG(ret < 0, FDException, (fd), "while reading " << byte_count << " bytes");
  // Zero means end of file; the caller decides whether that is an error.
  return static_cast<std::size_t>(ret);
}

void ReadOrThrow(int fd, void *to_void, std::size_t byte_count) {
  char *to = static_cast<char *>(to_void);
  while (byte_count) {
    std::size_t ret = PartialRead(fd, to, byte_count);
    // An end before all bytes arrive throws: asking for 10 bytes from a 4-byte file reports 6 more
    // bytes.
    UTIL_THROW_IF(ret == 0, EndOfFileException,
                  " in " << NameFromFD(fd) << " but there should be " << byte_count << " more bytes to read.");
    byte_count -= ret;
    to += ret;
  }
}

std::size_t ReadOrEOF(int fd, void *to_void, std::size_t byte_count) {
  char *to = static_cast<char *>(to_void);
  std::size_t remaining = byte_count;
  while (remaining) {
    std::size_t ret = PartialRead(fd, to, remaining);
    if (!ret) break;
    remaining -= ret;
    to += ret;
  }
  // Short of byte_count only when the file ended.
  return byte_count - remaining;
}

void WriteOrThrow(int fd, const void *data_void, std::size_t size) {
  const char *data = static_cast<const char *>(data_void);
  while (size) {
    errno = 0;
    ssize_t ret;
    do {
      ret = write(fd, data, size);
    } while (ret == -1 && errno == EINTR);
    // ret < 1 treats a zero-byte write as failure too, so the loop cannot spin.
    UTIL_THROW_IF_ARG(ret < 1, FDException, (fd), "while writing " << size << " bytes");
    data += ret;
    size -= static_cast<std::size_t>(ret);
  }
}

void WriteOrThrow(std::FILE *to, const void *data, std::size_t size) {
  // fwrite of zero bytes returns 0, which the check below would report as a short write.
  if (!size) return;
  // Writing one element of size bytes makes fwrite return 1 only when all of it was written.
  UTIL_THROW_IF(1 != std::fwrite(data, size, 1, to), ErrnoException, "Short write; requested size " << size);
}

void ErsatzPRead(int fd, void *to_void, std::size_t size, uint64_t offset) {
  char *to = static_cast<char *>(to_void);
  while (size) {
    errno = 0;
    // pread leaves the descriptor's offset alone, so the position is tracked in offset.
    ssize_t ret = pread(fd, to, size, static_cast<off_t>(offset));
    if (ret == -1) {
      if (errno == EINTR) continue;
      UTIL_THROW_ARG(FDException, (fd), "while reading " << size << " bytes at offset " << offset);
    }
    // The end of the file before size bytes are read throws.
    UTIL_THROW_IF(ret == 0, EndOfFileException,
                  " for reading " << size << " bytes at " << offset << " from " << NameFromFD(fd));
    to += ret;
    size -= static_cast<std::size_t>(ret);
    offset += static_cast<uint64_t>(ret);
  }
}

void ErsatzPWrite(int fd, const void *data_void, std::size_t size, uint64_t offset) {
  const char *data = static_cast<const char *>(data_void);
  while (size) {
    errno = 0;
    ssize_t ret = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (ret == -1) {
      if (errno == EINTR) continue;
      UTIL_THROW_ARG(FDException, (fd), "while writing " << size << " bytes at offset " << offset);
    }
    UTIL_THROW_IF(ret == 0, EndOfFileException,
                  " for writing " << size << " bytes at " << offset << " from " << NameFromFD(fd));
    data += ret;
    size -= static_cast<std::size_t>(ret);
    offset += static_cast<uint64_t>(ret);
  }
}

void FSyncOrThrow(int fd) { UTIL_THROW_IF_ARG(-1 == fsync(fd), FDException, (fd), "while syncing"); }

namespace {

uint64_t InternalSeek(int fd, int64_t offset, int whence) {
  // Returns the new absolute offset.
  off_t ret = lseek(fd, static_cast<off_t>(offset), whence);
  UTIL_THROW_IF_TEXT(ret == static_cast<off_t>(-1), "(Offset)-1 == ret", FDException, (fd),
                     "while seeking to " << offset << " whence " << whence);
  return static_cast<uint64_t>(ret);
}

}  // namespace

uint64_t SeekOrThrow(int fd, uint64_t position) {
  return InternalSeek(fd, static_cast<int64_t>(position), SEEK_SET);
}

uint64_t AdvanceOrThrow(int fd, int64_t position) { return InternalSeek(fd, position, SEEK_CUR); }

// The end's offset is the file's size.
uint64_t SeekEnd(int fd) { return InternalSeek(fd, 0, SEEK_END); }

std::FILE *FDOpenOrThrow(scoped_fd &handle) {
  // "r+b" needs a descriptor open for both reading and writing, as CreateOrThrow and mkstemp give.
  std::FILE *ret = fdopen(handle.get(), "r+b");
  UTIL_THROW_IF_ARG(!ret, FDException, (handle.get()), "Could not fdopen for write");
  // Released only after fdopen succeeds, so the FILE takes over the descriptor; on failure the
  // handle still owns it and closes it.
  handle.release();
  return ret;
}

std::FILE *FDOpenReadOrThrow(scoped_fd &handle) {
  std::FILE *ret = fdopen(handle.get(), "rb");
  UTIL_THROW_IF_ARG(!ret, FDException, (handle.get()), "Could not fdopen for read");
  handle.release();
  return ret;
}

int DupOrThrow(int fd) {
  int ret = dup(fd);
  UTIL_THROW_IF_ARG(ret == -1, FDException, (fd), "in duplicating the file descriptor");
  return ret;
}

int mkstemp_and_unlink(char *tmpl) {
  // Signals wait until the name is gone, so that one ending the process
  // cannot leave the file behind.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  int ret = mkstemp(tmpl);
  // Saved before unlink can overwrite it.
  const int made_errno = errno;
  // A failed mkstemp leaves nothing to unlink and counts as unlinked, so its errno is restored and
  // -1 returned for MakeTemp to throw.
  const bool unlinked = ret == -1 || !unlink(tmpl);
  const int unlink_errno = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // Set after restoring the mask, so the errno matching the failure, if any, is the one left.
  errno = unlinked ? made_errno : unlink_errno;
  UTIL_THROW_IF_TEXT(!unlinked, "unlink(tmpl)", ErrnoException, , "while deleting " << tmpl);
  return ret;
}

int MakeTemp(const StringPiece &name_prefix) {
  std::string name(name_prefix.data(), name_prefix.size());
  // mkstemp needs a template ending in six X's: the prefix "/tmp/lm" becomes "/tmp/lmXXXXXX".
  name += "XXXXXX";
  int ret;
  // mkstemp writes the chosen characters over the X's in name's buffer.
  UTIL_THROW_IF(-1 == (ret = mkstemp_and_unlink(&name[0])), ErrnoException,
                "while making a temporary based on " << name_prefix);
  return ret;
}

std::FILE *FMakeTemp(const StringPiece &name_prefix) {
  scoped_fd file(MakeTemp(name_prefix));
  return FDOpenOrThrow(file);
}

std::string DefaultTempDirectory() {
  // The first variable that is set and non-empty wins; an empty value counts as unset.
  for (const char *variable : {"TMPDIR", "TMP", "TEMPDIR", "TEMP"}) {
    const char *value = std::getenv(variable);
    if (value && *value) {
      std::string ret(value);
      NormalizeTempPrefix(ret);
      return ret;
    }
  }
  return "/tmp/";
}

void NormalizeTempPrefix(std::string &name_prefix) {
  // An empty prefix or one ending in '/' is left alone; an existing directory such as "/var/tmp"
  // becomes "/var/tmp/" so names go inside it, and any other prefix stays a file-name prefix.
  if (name_prefix.empty() || name_prefix.back() == '/') return;
  struct stat sb;
  if (stat(name_prefix.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) name_prefix += '/';
}

namespace {

// The target of the descriptor's link under /proc/self/fd, when it is a path
// (or empty); false for pipes, sockets and systems without the links.
bool LinkTarget(int fd, std::string &target) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  struct stat sb;
  if (lstat(link.c_str(), &sb) == -1) return false;
  // lstat gives a link's size as its target's length; the extra byte lets a full buffer signal
  // that the target may have been cut short.
  target.resize(static_cast<std::size_t>(sb.st_size) + 1);
  while (true) {
    ssize_t ret = readlink(link.c_str(), &target[0], target.size());
    if (ret == -1) return false;
    // readlink adds no terminator; a result shorter than the buffer is the whole target, otherwise
    // the buffer doubles and the read repeats.
    if (static_cast<std::size_t>(ret) < target.size()) {
      target.resize(static_cast<std::size_t>(ret));
      break;
    }
    target.resize(target.size() * 2);
  }
  // Targets that are not paths, such as those of pipes, do not start with '/'.
  return target.empty() || target[0] == '/';
}

}  // namespace

std::string NameFromFD(int fd) {
  // Saved and restored so that naming a file while reporting an error leaves that error's errno in
  // place.
  int saved_errno = errno;
  std::string name;
  if (!LinkTarget(fd, name)) {
    switch (fd) {
      // Without a link target, the standard descriptors get their usual names and others their
      // number.
      case 0: name = "stdin"; break;
      case 1: name = "stdout"; break;
      case 2: name = "stderr"; break;
      default: name = "fd " + std::to_string(fd);
    }
  }
  errno = saved_errno;
  return name;
}

// "-" and "/dev/stdin" both mean standard input.
bool InputFileIsStdin(StringPiece file_name) { return file_name == "-" || file_name == "/dev/stdin"; }

bool OutputFileIsStdout(StringPiece file_name) { return file_name == "-" || file_name == "/dev/stdout"; }

}  // namespace util
