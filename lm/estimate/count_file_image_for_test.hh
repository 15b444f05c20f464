// CountFileImage: a count file's parts as plain values, for tests and the
// fuzz target that make hostile count files: parse a file's bytes, change
// any part, and write bytes again whose checksum matches (Seal), so that a
// reader gets past the checksum to what the parts hold.
#ifndef LM_ESTIMATE_COUNT_FILE_IMAGE_FOR_TEST_H
#define LM_ESTIMATE_COUNT_FILE_IMAGE_FOR_TEST_H

#include "lm/estimate/count_file.hh"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lm {
namespace estimate {

// Recomputes the checksum of the count file `bytes` in place, whatever its
// header says; bytes after the header that do not fill 8 are not folded.
inline void Seal(std::string &bytes) {
  if (bytes.size() < sizeof(CountFileHeader)) return;
  CountFileHeader header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  header.checksum = 0;
  const std::size_t body = (bytes.size() - sizeof(header)) / 8 * 8;
  uint64_t state = ChecksumBytes(kChecksumSeed, bytes.data() + sizeof(header), body);
  header.checksum = ChecksumBytes(state, &header, sizeof(header));
  std::memcpy(bytes.data(), &header, sizeof(header));
}

struct CountRecord {
  std::vector<WordId> words;
  uint64_t count;
};

struct CountFileImage {
  CountFileHeader header;
  // The words after </s>, written each with a NUL, then padded to 8.
  std::vector<std::string> words;
  std::vector<CountRecord> records;

  // Parses a well-formed count file.
  static CountFileImage Parse(const std::string &bytes) {
    CountFileImage image;
    std::memcpy(&image.header, bytes.data(), sizeof(image.header));
    const char *word = bytes.data() + sizeof(image.header);
    for (uint64_t i = 0; i < image.header.words; ++i) {
      image.words.emplace_back(word);
      word += image.words.back().size() + 1;
    }
    const unsigned order = image.header.order;
    const std::size_t size = RecordSizeWith<uint64_t>(order);
    const char *record = bytes.data() + sizeof(image.header) + image.header.vocabulary_bytes;
    for (uint64_t i = 0; i < image.header.records; ++i, record += size) {
      const WordId *ids = Words(record);
      image.records.push_back({std::vector<WordId>(ids, ids + order), Payload<uint64_t>(record, order)});
    }
    return image;
  }

  // The file: the header's words, vocabulary bytes and records follow the
  // parts; its lines and tokens stay as they are.
  std::string Bytes() const {
    std::string vocabulary;
    for (const std::string &word : words) vocabulary += word + '\0';
    vocabulary.resize((vocabulary.size() + 7) / 8 * 8, '\0');
    CountFileHeader out = header;
    out.words = words.size();
    out.vocabulary_bytes = vocabulary.size();
    out.records = records.size();
    std::string bytes(reinterpret_cast<const char *>(&out), sizeof(out));
    bytes += vocabulary;
    const std::size_t size = RecordSizeWith<uint64_t>(out.order);
    for (const CountRecord &record : records) {
      std::string raw(size, '\0');
      std::memcpy(raw.data(), record.words.data(), record.words.size() * sizeof(WordId));
      Payload<uint64_t>(raw.data(), out.order) = record.count;
      bytes += raw;
    }
    Seal(bytes);
    return bytes;
  }
};

}  // namespace estimate
}  // namespace lm

#endif  // LM_ESTIMATE_COUNT_FILE_IMAGE_FOR_TEST_H
