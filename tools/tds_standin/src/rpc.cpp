#include "rpc.h"

#include "text.h"

namespace standin {

namespace {

struct Cursor {
  const uint8_t* p;
  size_t n, i;
  bool ok = true;
  bool need(size_t k) {
    if (!ok || i + k > n) { ok = false; return false; }
    return true;
  }
  uint64_t le(size_t k) {
    if (!need(k)) return 0;
    uint64_t v = 0;
    for (size_t b = 0; b < k; ++b) v |= uint64_t(p[i + b]) << (8 * b);
    i += k;
    return v;
  }
  std::string bytes(size_t k) {
    if (!need(k)) return {};
    std::string s(reinterpret_cast<const char*>(p + i), k);
    i += k;
    return s;
  }
};

bool is_char_type(uint8_t t) {
  return t == 0xA7 || t == 0xAF || t == 0x23 || t == 0x27 || t == 0x2F;
}
bool is_nchar_type(uint8_t t) { return t == 0xE7 || t == 0xEF || t == 0x63; }

// Reads the value of a PLP (varchar(max) and friends) parameter.
bool read_plp(Cursor& c, RpcParam& prm, std::string& raw) {
  uint64_t total = c.le(8);
  if (!c.ok) return false;
  if (total == 0xFFFFFFFFFFFFFFFFull) { prm.is_null = true; return true; }
  prm.is_null = false;
  for (;;) {
    uint32_t chunk = uint32_t(c.le(4));
    if (!c.ok) return false;
    if (chunk == 0) break;
    raw += c.bytes(chunk);
    if (!c.ok) return false;
  }
  return true;
}

bool read_param(Cursor& c, RpcParam& prm, std::string* why) {
  uint8_t name_len = uint8_t(c.le(1));
  prm.name = utf16le_to_utf8(c.bytes(size_t(name_len) * 2));
  prm.status = uint8_t(c.le(1));
  prm.type = uint8_t(c.le(1));
  if (!c.ok) return false;
  uint8_t t = prm.type;
  std::string raw;
  switch (t) {
    // fixed-length types
    case 0x1F: prm.is_null = true; return true;
    case 0x30: case 0x32: raw = c.bytes(1); prm.is_null = false; break;
    case 0x34: raw = c.bytes(2); prm.is_null = false; break;
    case 0x38: case 0x3B: case 0x3A: case 0x7A: raw = c.bytes(4); prm.is_null = false; break;
    case 0x7F: case 0x3E: case 0x3D: case 0x3C: raw = c.bytes(8); prm.is_null = false; break;
    // byte-length types
    case 0x26: case 0x68: case 0x6D: case 0x6E: case 0x6F: case 0x24:
    case 0x28: case 0x29: case 0x2A: case 0x2B: {
      if (t != 0x28) c.le(1);  // max length (date has none)
      if (t == 0x29 || t == 0x2A || t == 0x2B) { /* scale already consumed as "max length" */ }
      uint8_t len = uint8_t(c.le(1));
      prm.is_null = len == 0;
      raw = c.bytes(len);
      break;
    }
    case 0x6A: case 0x6C: {  // decimal/numeric: len, precision, scale
      c.le(3);
      uint8_t len = uint8_t(c.le(1));
      prm.is_null = len == 0;
      raw = c.bytes(len);
      break;
    }
    // ushort-length types
    case 0xA5: case 0xA7: case 0xAD: case 0xAF: case 0xE7: case 0xEF: {
      uint16_t max = uint16_t(c.le(2));
      if (t != 0xA5 && t != 0xAD) c.le(5);  // collation
      if (max == 0xFFFF) {
        if (!read_plp(c, prm, raw)) break;
      } else {
        uint16_t len = uint16_t(c.le(2));
        prm.is_null = len == 0xFFFF;
        if (!prm.is_null) raw = c.bytes(len);
      }
      break;
    }
    // long-length types (text, ntext, image)
    case 0x23: case 0x63: case 0x22: {
      c.le(4);
      if (t != 0x22) c.le(5);
      uint32_t len = uint32_t(c.le(4));
      prm.is_null = len == 0xFFFFFFFFu;
      if (!prm.is_null) raw = c.bytes(len);
      break;
    }
    default:
      if (why) *why = "unsupported parameter type";
      c.ok = false;
      return false;
  }
  if (!c.ok) return false;
  if (prm.is_null) return true;
  prm.raw = raw;
  if (is_nchar_type(t)) {
    prm.is_text = true;
    prm.text = utf16le_to_utf8(raw);
  } else if (is_char_type(t)) {
    prm.is_text = true;
    prm.text = raw;
  } else if (t == 0x26 || t == 0x30 || t == 0x32 || t == 0x34 || t == 0x38 || t == 0x7F ||
             t == 0x68) {
    int64_t v = 0;
    for (size_t b = 0; b < raw.size() && b < 8; ++b) v |= int64_t(uint8_t(raw[b])) << (8 * b);
    if (raw.size() < 8 && !raw.empty() && (uint8_t(raw.back()) & 0x80) && t != 0x30 && t != 0x68)
      v -= int64_t(1) << (8 * raw.size());
    prm.number = v;
  }
  return true;
}

}  // namespace

std::optional<size_t> skip_all_headers(const std::string& payload, bool tds72) {
  if (!tds72) return 0;
  if (payload.size() < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
  uint32_t total = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
  if (total < 4 || total > payload.size()) return std::nullopt;
  // Each header: DWORD length (including itself), USHORT type, data.
  size_t i = 4;
  while (i < total) {
    if (i + 6 > total) return std::nullopt;
    uint32_t len = p[i] | (p[i + 1] << 8) | (p[i + 2] << 16) | (uint32_t(p[i + 3]) << 24);
    if (len < 6 || i + len > total) return std::nullopt;
    i += len;
  }
  return size_t(total);
}

std::optional<RpcCall> parse_rpc(const std::string& payload, size_t offset, std::string* why) {
  Cursor c{reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), offset};
  RpcCall call;
  uint16_t name_len = uint16_t(c.le(2));
  if (name_len == 0xFFFF) {
    call.proc_id = uint16_t(c.le(2));
  } else {
    call.proc_name = utf16le_to_utf8(c.bytes(size_t(name_len) * 2));
  }
  c.le(2);  // option flags
  if (!c.ok) {
    if (why) *why = "truncated procedure header";
    return std::nullopt;
  }
  while (c.i < c.n) {
    uint8_t b = c.p[c.i];
    if (b == 0x80 || b == 0xFF || b == 0xFE) break;  // next call of a batch: not used here
    RpcParam prm;
    if (!read_param(c, prm, why)) {
      if (why && why->empty()) *why = "truncated parameter";
      return std::nullopt;
    }
    call.params.push_back(std::move(prm));
    if (call.params.size() > 2100) {
      if (why) *why = "too many parameters";
      return std::nullopt;
    }
  }
  return call;
}

std::string proc_display_name(const RpcCall& call) {
  if (!call.proc_name.empty()) return call.proc_name;
  switch (call.proc_id) {
    case 1: return "sp_cursor";
    case 2: return "sp_cursoropen";
    case 3: return "sp_cursorprepare";
    case 4: return "sp_cursorexecute";
    case 5: return "sp_cursorprepexec";
    case 6: return "sp_cursorunprepare";
    case 7: return "sp_cursorfetch";
    case 8: return "sp_cursoroption";
    case 9: return "sp_cursorclose";
    case kSpExecuteSql: return "sp_executesql";
    case kSpPrepare: return "sp_prepare";
    case kSpExecute: return "sp_execute";
    case kSpPrepExec: return "sp_prepexec";
    case 14: return "sp_prepexecrpc";
    case kSpUnprepare: return "sp_unprepare";
    default: return "proc " + std::to_string(call.proc_id);
  }
}

uint16_t proc_id_of(const RpcCall& call) {
  if (call.proc_name.empty()) return call.proc_id;
  std::string n = ascii_upper(call.proc_name);
  if (n.rfind("DBO.", 0) == 0) n = n.substr(4);
  if (n.rfind("SYS.", 0) == 0) n = n.substr(4);
  if (n == "SP_EXECUTESQL") return kSpExecuteSql;
  if (n == "SP_PREPARE") return kSpPrepare;
  if (n == "SP_EXECUTE") return kSpExecute;
  if (n == "SP_PREPEXEC") return kSpPrepExec;
  if (n == "SP_UNPREPARE") return kSpUnprepare;
  return 0;
}

}  // namespace standin
