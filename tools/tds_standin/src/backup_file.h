// The backup file: one or more backup sets, each a header, the database bytes
// and a trailer with one hash per block. A set without its trailer is an
// unfinished backup and is never restored.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

constexpr uint32_t kBlockSize = 64 * 1024;
constexpr uint32_t kPageSize = 8192;

constexpr int kFormatVersion = 2;

// XXH3-64 of one block (or of a header or trailer, with its own seed).
uint64_t hash_block(const void* data, size_t n, uint64_t seed = 0);

struct SetHeader {
  uint64_t data_size = 0;
  uint64_t created_ms = 0;
  std::string db_name;  // UTF-8
};

// at: the file offset the header is written to.
std::string encode_header(const SetHeader& h, uint64_t at);
std::string encode_trailer(const std::vector<uint64_t>& hashes);
inline uint64_t block_count(uint64_t data_size) { return (data_size + kBlockSize - 1) / kBlockSize; }
inline uint64_t trailer_size(uint64_t data_size) { return 8 + 8 + 8 * block_count(data_size) + 8; }

struct SetInfo {
  uint64_t offset = 0;       // where the header starts
  uint64_t data_offset = 0;  // where the database bytes start
  SetHeader header;
  bool complete = false;  // trailer present and sound
  std::vector<uint64_t> hashes;
};

struct MediaScan {
  // OldFormat: the file starts with a set of backup format 1.
  enum Result { Ok, NotMedia, OldFormat, IoError } result = Ok;
  std::vector<SetInfo> sets;  // every set found, the last one maybe incomplete
  uint64_t good_end = 0;      // end of the last complete set
  int os_error = 0;
};

// Reads the set headers and trailers of an open file (data is not checked).
MediaScan scan_media(int fd);

}  // namespace standin
