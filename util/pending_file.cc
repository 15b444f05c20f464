/*
 * Implements PendingFile: mkstemp makes the file beside the output, Commit closes, chmods and
 * renames it, and the destructor removes it unless committed.
 */
#include "util/pending_file.hh"

#include "util/exception.hh"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace util {

PendingFile::PendingFile(const std::string &output) : output_(output), path_(output + ".XXXXXX") {
  struct stat named;
  // A missing output is fine; only an existing directory is refused.
  UTIL_THROW_IF(!stat(output.c_str(), &named) && S_ISDIR(named.st_mode), Exception,
                output_ << " is a directory: name a file to write");
  fd_.reset(mkstemp(path_.data()));
  UTIL_THROW_IF(fd_.get() == -1, ErrnoException, "cannot create a file beside " << output_);
}

PendingFile::~PendingFile() {
  if (!committed_) std::remove(path_.c_str());
}

void PendingFile::Commit() {
  fd_.reset();
  // umask can only be read by setting it, so it is restored at once; with mask 022 the file gets
  // 0644.
  const mode_t mask = umask(0);
  umask(mask);
  UTIL_THROW_IF(chmod(path_.c_str(), 0666 & ~mask) || std::rename(path_.c_str(), output_.c_str()),
                ErrnoException, "cannot move " << path_ << " to " << output_);
  committed_ = true;
}

}  // namespace util
