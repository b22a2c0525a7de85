// A bounds-checked reader over received bytes. Every read past the end sets
// a sticky error flag and yields zeros, so a parser reads a whole structure
// and checks ok() once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

class WireReader {
 public:
  WireReader(const uint8_t* data, size_t size, size_t at = 0) : p_(data), n_(size), i_(at) {
    if (at > size) ok_ = false;
  }
  explicit WireReader(const std::string& s, size_t at = 0)
      : WireReader(reinterpret_cast<const uint8_t*>(s.data()), s.size(), at) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  size_t pos() const { return i_; }
  size_t size() const { return n_; }
  size_t left() const { return ok_ ? n_ - i_ : 0; }
  bool at_end() const { return !ok_ || i_ >= n_; }

  // True when k more bytes are there; otherwise the reader fails.
  bool need(size_t k) {
    if (!ok_ || k > n_ - i_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  uint8_t peek() const { return ok_ && i_ < n_ ? p_[i_] : 0; }
  uint8_t u8() { return uint8_t(le(1)); }
  uint16_t le16() { return uint16_t(le(2)); }
  uint32_t le32() { return uint32_t(le(4)); }
  uint64_t le64() { return le(8); }
  uint64_t le(size_t k) {
    if (!need(k)) return 0;
    uint64_t v = 0;
    for (size_t b = 0; b < k; ++b) v |= uint64_t(p_[i_ + b]) << (8 * b);
    i_ += k;
    return v;
  }
  uint16_t be16() {
    if (!need(2)) return 0;
    uint16_t v = uint16_t((p_[i_] << 8) | p_[i_ + 1]);
    i_ += 2;
    return v;
  }
  std::string bytes(size_t k) {
    if (!need(k)) return {};
    std::string s(reinterpret_cast<const char*>(p_ + i_), k);
    i_ += k;
    return s;
  }
  void skip(size_t k) {
    if (need(k)) i_ += k;
  }
  void seek(size_t at) {
    if (!ok_ || at > n_)
      ok_ = false;
    else
      i_ = at;
  }
  // Bytes [off, off + len) of the whole buffer, without moving; fails the
  // reader when they are not all there.
  std::string slice(size_t off, size_t len) {
    if (!ok_ || off > n_ || len > n_ - off) {
      ok_ = false;
      return {};
    }
    return std::string(reinterpret_cast<const char*>(p_ + off), len);
  }

 private:
  const uint8_t* p_;
  size_t n_, i_;
  bool ok_ = true;
};

}  // namespace standin
