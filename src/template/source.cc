#include "template/source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "template/output.h"

namespace meridex {

namespace {

// The newlines in [p, end): 16 bytes per test, summed in byte lanes.
std::size_t count_newlines(const unsigned char* p, const unsigned char* end) {
  std::size_t count = 0;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    // Each lane counts down by one per match, at most 255 rounds at a time.
    __m128i lanes = _mm_setzero_si128();
    const unsigned char* stop = p + std::min<std::ptrdiff_t>((end - p) / 16, 255) * 16;
    for (; p != stop; p += 16)
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), newline));
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  return count + static_cast<std::size_t>(std::count(p, end, '\n'));
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

// Whether the bytes of the file may be told unchanged. The change time
// counts: a rewrite that restores the size and modification time shows
// only there. But a change of the link count (the file renamed over,
// linked or unlinked) moves it too, and cannot change a byte.
bool same_contents(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
         (same_time(a.st_ctim, b.st_ctim) || a.st_nlink != b.st_nlink);
}

}  // namespace

std::uint32_t Source::line_at(std::size_t offset) const {
  const unsigned char* from = data + (counted_ - block_start);
  const unsigned char* to = data + (offset - block_start);
  if (to >= from)
    newlines_ += count_newlines(from, to);
  else
    newlines_ -= count_newlines(to, from);
  counted_ = offset;
  return static_cast<std::uint32_t>(1 + newlines_);
}

bool Source::refill() {
  if (at_end) return false;
  // The lines of the block left behind, before its bytes go.
  line_at(block_start + end);
  ssize_t n;
  do n = ::read(fd, block, block_size);
  while (n < 0 && errno == EINTR);
  // A read error would otherwise look like an end that never comes.
  if (n < 0) raise(*where, ERR_FILE_SYSTEM, where->file);
  // Rewritten in place (the same file, emptied and written anew), its
  // bytes from here on are the new file's, after the old file's so far.
  // Judged by the file the descriptor reads, not by its name: one renamed
  // over the name leaves this file whole to the frame.
  struct stat now {};
  if (checked && (::fstat(fd, &now) != 0 || !same_contents(now, identity))) {
    // Every block before passed, and they add up to the whole file as
    // the pass began: the frame has all of the old file.
    const bool whole = n == 0 && block_start + end == static_cast<std::size_t>(identity.st_size);
    if (!whole)
      raise_hinted(*where, ERR_FILE_SYSTEM, where->file,
                   where->file + " changed while frame " + std::to_string(frame) + " was being written from it: " +
                       (now.st_size == identity.st_size && same_time(now.st_mtim, identity.st_mtim)
                            ? "its size and time are as they were, but a change of its mode or name cannot be "
                              "told from a rewrite that restored them"
                            : "the frame would be neither the old file nor the new one") +
                       "; run meridex again");
  }
  if (n == 0) {
    at_end = true;
    return false;
  }
  block_start += end;
  data = block;
  pos = 0;
  end = static_cast<std::size_t>(n);
  return true;
}

const std::vector<Marker>* TemplateFile::begin(Definitions& S, Source& source) {
  // The file as it is now: unchanged since it was read into memory, or read
  // afresh from its start. Only a regular file can be told unchanged.
  struct stat now {};
  const bool regular = ::fstat(fd_.get(), &now) == 0 && S_ISREG(now.st_mode);
  const bool fits = regular && static_cast<std::size_t>(now.st_size) <= memory_limit_;
  const bool unchanged = fits && held_valid_ && same_file_state(now, identity_);
  if (!regular || !same_file_state(now, seen_)) passed_ = 0;
  seen_ = now;
  if (!unchanged) {
    held_valid_ = false;
    indexed_ = false;
    memory_.reset();
    held_size_ = 0;
    std::vector<Marker>().swap(markers_);
    // A pipe cannot go back: a later scene gets what is left of it.
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0 && scenes_ > 0 && S.warnings.first("template not rewound"))
      S.warnings.print(S.where.file, "cannot be read again from its start (a pipe or a device): frame " +
                                         std::to_string(S.frame) +
                                         " and the frames after it get only what it gives after what the "
                                         "first frame read, usually nothing; give the template as a file");
  }
  ++scenes_;

  source.where = &S.where;
  source.checked = regular;
  source.identity = now;
  source.frame = S.frame;
  source.fd = fd_.get();
  source.block_size = block_size_;
  if (fits) {
    if (!unchanged) hold(source, now, S);
    source.data = reinterpret_cast<const unsigned char*>(memory_.get());
    source.end = held_size_;
    source.at_end = true;
    return indexed_ ? &markers_ : nullptr;
  }
  if (!block_) block_.reset(new unsigned char[block_size_ + Output::PAD]());
  source.block = block_.get();
  // Nothing at hand yet, but a run of no bytes is copied from somewhere.
  source.data = source.block;
  return nullptr;
}

void TemplateFile::hold(Source& source, const struct stat& now, Definitions& S) {
  // Read through the block path, each block straight to its place, so read
  // errors are reported the same way. Room for one more block and the
  // padding is kept ahead, since the file may grow while read.
  std::size_t capacity = 0;
  for (;;) {
    const std::size_t got = source.block_start + source.end;
    if (capacity < got + block_size_ + Output::PAD) {
      const std::size_t larger = std::max(static_cast<std::size_t>(now.st_size), 2 * got) + block_size_ + Output::PAD;
      std::unique_ptr<char[]> grown(new char[larger]);
      if (got > 0) std::memcpy(grown.get(), memory_.get(), got);
      memory_ = std::move(grown);
      capacity = larger;
      // The block read last is still counted from when the next comes.
      if (got > 0) source.data = reinterpret_cast<unsigned char*>(memory_.get()) + source.block_start;
    }
    source.block = reinterpret_cast<unsigned char*>(memory_.get()) + got;
    if (!source.refill()) break;
  }
  held_size_ = source.block_start + source.end;
  // Runs are copied in whole pieces that may read past their end.
  std::memset(memory_.get() + held_size_, 0, Output::PAD);
  // Kept for later scenes only if the file did not change while read.
  struct stat after {};
  held_valid_ = ::fstat(fd_.get(), &after) == 0 && same_file_state(now, after);
  identity_ = now;
  // An index larger than the template (a stop every few bytes) would cost
  // more memory than searching costs time.
  indexed_ = held_size_ <= memory_limit_ &&
             index_stops(S, std::string_view(memory_.get(), held_size_), std::max(held_size_, block_size_), markers_);
  const Where* where = source.where;
  source = Source();
  source.where = where;
}

}  // namespace meridex
