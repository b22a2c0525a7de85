/*
 * Writes and reads the backup media format: each set is a header padded to a 4 KiB file boundary,
 * the raw data, and a trailer of per-block XXH3 hashes. encode_header and encode_trailer build
 * these byte strings, and scan_media walks a file set by set with pread, checking magic, fixed
 * fields and hashes, seeded 1 for headers and 2 for trailers. All integers are little-endian. The
 * scan stops at the first set that is unreadable, cut short or fails its trailer check, and
 * good_end marks the end of the last complete set.
 */
#include "backup_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_io.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace standin {

namespace {

// Format 2 hashes with XXH3-64; format 1 used a checksum that a crafted
// change could pass, and its files are refused.
const char kHeaderMagic[8] = {'Z', 'S', 'T', 'D', 'B', 'A', 'K', '2'};
const char kTrailerMagic[8] = {'Z', 'S', 'T', 'D', 'E', 'N', 'D', '2'};
const char kOldHeaderMagic[8] = {'Z', 'S', 'T', 'D', 'B', 'A', 'K', '1'};

void put64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s += char((v >> (8 * i)) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
uint64_t get64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
uint32_t get32(const unsigned char* p) { return uint32_t(get64(p) & 0xFFFFFFFF); }

}  // namespace

uint64_t hash_block(const void* data, size_t n, uint64_t seed) { return XXH3_64bits_withSeed(data, n, seed); }

std::string encode_header(const SetHeader& h, uint64_t at) {
  std::string s(kHeaderMagic, 8);
  std::string name = h.db_name.substr(0, 1024);
  // The data starts on a 4 KiB boundary of the file, so that the kernel can
  // copy whole pages into it.
  uint64_t raw = 8 + 4 + 4 + 8 + 8 + 2 + name.size() + 8;
  uint64_t end = (at + raw + 4095) / 4096 * 4096;
  // The size is measured from at, so the padded header ends on a boundary of the file, not of the
  // header.
  uint32_t size = uint32_t(end - at);
  put32(s, size);
  put32(s, kBlockSize);
  put64(s, h.data_size);
  put64(s, h.created_ms);
  s += char(name.size() & 0xFF);
  s += char(name.size() >> 8);
  s += name;
  // The seed-1 hash covers everything before it; the zero padding added next is not hashed.
  put64(s, hash_block(s.data(), s.size(), 1));
  s.resize(size, '\0');
  return s;
}

std::string encode_trailer(const std::vector<uint64_t>& hashes) {
  std::string s(kTrailerMagic, 8);
  // The trailer holds the block count, one hash per block, then a seed-2 hash over all of that.
  put64(s, hashes.size());
  for (uint64_t h : hashes) put64(s, h);
  put64(s, hash_block(s.data(), s.size(), 2));
  return s;
}

MediaScan scan_media(int fd) {
  MediaScan m;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    m.result = MediaScan::IoError;
    m.os_error = errno;
    return m;
  }
  uint64_t size = uint64_t(st.st_size), off = 0;
  while (off < size) {
    unsigned char fixed[34];
    // 34 bytes is the fixed header up to and including the name length.
    if (size - off < sizeof fixed || !pread_all(fd, fixed, sizeof fixed, off) ||
        std::memcmp(fixed, kHeaderMagic, 8) != 0) {
      // A bad start only sets the result before the first set; after good sets it just ends the
      // scan, leaving the result unchanged.
      if (m.sets.empty())
        m.result = size - off >= sizeof fixed && std::memcmp(fixed, kOldHeaderMagic, 8) == 0 ? MediaScan::OldFormat
                                                                                             : MediaScan::NotMedia;
      break;
    }
    uint32_t hsize = get32(fixed + 8);
    uint32_t block = get32(fixed + 12);
    uint16_t name_len = uint16_t(fixed[32] | (fixed[33] << 8));
    // The header size must hold the name and hash with at most 4096 bytes of padding, and must fit
    // in what is left of the file.
    if (block != kBlockSize || hsize < 34u + name_len + 8u || hsize > 34u + name_len + 8u + 4096u ||
        size - off < hsize) {
      if (m.sets.empty()) m.result = MediaScan::NotMedia;
      break;
    }
    std::string hdr(hsize, '\0');
    if (!pread_all(fd, hdr.data(), hsize, off)) {
      m.result = MediaScan::IoError;
      m.os_error = errno;
      break;
    }
    const auto* hp = reinterpret_cast<const unsigned char*>(hdr.data());
    if (get64(hp + 34 + name_len) != hash_block(hdr.data(), 34 + name_len, 1)) {
      if (m.sets.empty()) m.result = MediaScan::NotMedia;
      break;
    }
    SetInfo s;
    s.offset = off;
    s.data_offset = off + hsize;
    s.header.data_size = get64(hp + 16);
    s.header.created_ms = get64(hp + 24);
    s.header.db_name.assign(hdr.data() + 34, name_len);
    uint64_t blocks = block_count(s.header.data_size);
    uint64_t tsize = trailer_size(s.header.data_size);
    uint64_t toff = s.data_offset + s.header.data_size;
    // Data or a trailer running past the end of the file, or more than 2^32 blocks, records the
    // set as incomplete and stops the scan.
    if (s.header.data_size > size || toff > size || size - toff < tsize || blocks > (1ull << 32)) {
      m.sets.push_back(std::move(s));
      break;  // an unfinished (or cut) set ends the media
    }
    std::string tr(tsize, '\0');
    if (!pread_all(fd, tr.data(), tsize, toff)) {
      m.result = MediaScan::IoError;
      m.os_error = errno;
      break;
    }
    const auto* tp = reinterpret_cast<const unsigned char*>(tr.data());
    bool ok = std::memcmp(tp, kTrailerMagic, 8) == 0 && get64(tp + 8) == blocks &&
              get64(tp + tsize - 8) == hash_block(tr.data(), tsize - 8, 2);
    if (ok) {
      s.complete = true;
      s.hashes.resize(blocks);
      for (uint64_t i = 0; i < blocks; ++i) s.hashes[i] = get64(tp + 16 + 8 * i);
      m.sets.push_back(std::move(s));
      // good_end moves forward only over sets whose trailer checked out.
      off = toff + tsize;
      m.good_end = off;
    } else {
      m.sets.push_back(std::move(s));
      break;
    }
  }
  return m;
}

}  // namespace standin
