// Whole reads and writes at an offset, retried after a signal. A false
// return leaves errno set: EIO for a file that ended early, ENOSPC for a
// write that wrote nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

bool pread_all(int fd, void* buf, size_t n, uint64_t off);
bool pwrite_all(int fd, const void* buf, size_t n, uint64_t off);
// Copies n bytes of `in` from in_off to `out` at out_off.
bool copy_range(int in, uint64_t in_off, int out, uint64_t out_off, uint64_t n);

std::string parent_of(const std::string& path);
bool is_dir(const std::string& path);

}  // namespace standin
