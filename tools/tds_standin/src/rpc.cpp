/*
 * Decodes the body of an RPC request into an RpcCall. skip_all_headers gives the offset past the
 * ALL_HEADERS block; parse_rpc reads the procedure name or id there, then each parameter through
 * read_param. read_param reads the type's metadata and value bytes, then fills text or number by
 * type. One WireReader carries all the reading, and its ok() is checked after each step, so a
 * truncated payload gives nullopt instead of a partial call. proc_display_name and proc_id_of map
 * calls made by name or by id onto the same procedure ids for the log and for dispatch.
 */
#include "rpc.h"

#include "tds_types.h"
#include "text.h"
#include "wire_reader.h"

namespace standin {

namespace {

bool is_char_type(uint8_t t) {
  return t == kTypeBigVarChar || t == kTypeBigChar || t == kTypeText || t == kTypeVarChar || t == kTypeChar;
}
bool is_nchar_type(uint8_t t) { return t == kTypeNVarChar || t == kTypeNChar || t == kTypeNText; }
bool is_integer_type(uint8_t t) {
  return t == kTypeIntN || t == kTypeInt1 || t == kTypeBit || t == kTypeInt2 || t == kTypeInt4 || t == kTypeInt8 ||
         t == kTypeBitN;
}

// Reads the value of a PLP (varchar(max) and friends) parameter.
bool read_plp(WireReader& c, RpcParam& prm, std::string& raw) {
  uint64_t total = c.le64();
  if (!c.ok()) return false;
  // The total length is used only to tell NULL apart. Otherwise chunks are read until one of
  // length zero, so chunks of 3 and 2 bytes give a raw of 5 bytes whatever the total said.
  if (total == 0xFFFFFFFFFFFFFFFFull) {
    prm.is_null = true;
    return true;
  }
  prm.is_null = false;
  for (;;) {
    uint32_t chunk = c.le32();
    if (!c.ok()) return false;
    if (chunk == 0) break;
    raw += c.bytes(chunk);
    if (!c.ok()) return false;
  }
  return true;
}

bool read_param(WireReader& c, RpcParam& prm, std::string* why, bool collations) {
  // The name length counts UTF-16 code units of two bytes each, so a length of 6 reads 12 bytes.
  uint8_t name_len = c.u8();
  prm.name = utf16le_to_utf8(c.bytes(size_t(name_len) * 2));
  prm.status = c.u8();
  prm.type = c.u8();
  if (!c.ok()) return false;
  uint8_t t = prm.type;
  // Collation bytes follow the length of character types only, and only when the client's version
  // carries them.
  const size_t collation = collations ? 5 : 0;
  std::string raw;
  switch (t) {
    case kTypeNull:
      prm.is_null = true;
      return true;
    case kTypeInt1:
    case kTypeBit:
      raw = c.bytes(1);
      prm.is_null = false;
      break;
    case kTypeInt2:
      raw = c.bytes(2);
      prm.is_null = false;
      break;
    case kTypeInt4:
    case kTypeFlt4:
    case kTypeDateTime4:
    case kTypeMoney4:
      raw = c.bytes(4);
      prm.is_null = false;
      break;
    case kTypeInt8:
    case kTypeFlt8:
    case kTypeDateTime:
    case kTypeMoney:
      raw = c.bytes(8);
      prm.is_null = false;
      break;
    // byte-length types: a max length (a scale for the time types; date has
    // neither), then the value's length
    case kTypeIntN:
    case kTypeBitN:
    case kTypeFltN:
    case kTypeMoneyN:
    case kTypeDateTimeN:
    case kTypeGuid:
    case kTypeDateN:
    case kTypeTimeN:
    case kTypeDateTime2N:
    case kTypeDateTimeOffsetN: {
      // Every type here but date has one metadata byte before the value length. A length of zero
      // marks NULL, so an IntN with length 4 reads four value bytes.
      if (t != kTypeDateN) c.skip(1);
      uint8_t len = c.u8();
      prm.is_null = len == 0;
      raw = c.bytes(len);
      break;
    }
    case kTypeDecimalN:
    case kTypeNumericN: {  // max length, precision, scale
      c.skip(3);
      uint8_t len = c.u8();
      prm.is_null = len == 0;
      raw = c.bytes(len);
      break;
    }
    // ushort-length types
    case kTypeBigVarBinary:
    case kTypeBigVarChar:
    case kTypeBigBinary:
    case kTypeBigChar:
    case kTypeNVarChar:
    case kTypeNChar: {
      uint16_t max = c.le16();
      if (t != kTypeBigVarBinary && t != kTypeBigBinary) c.skip(collation);
      // A maximum of 0xFFFF marks a PLP value read in chunks. Otherwise a value length of 0xFFFF
      // marks NULL.
      if (max == 0xFFFF) {
        if (!read_plp(c, prm, raw)) break;
      } else {
        uint16_t len = c.le16();
        prm.is_null = len == 0xFFFF;
        if (!prm.is_null) raw = c.bytes(len);
      }
      break;
    }
    // long-length types
    case kTypeText:
    case kTypeNText:
    case kTypeImage: {
      c.skip(4);
      if (t != kTypeImage) c.skip(collation);
      uint32_t len = c.le32();
      prm.is_null = len == 0xFFFFFFFFu;
      if (!prm.is_null) raw = c.bytes(len);
      break;
    }
    default:
      if (why) *why = "unsupported parameter type";
      c.fail();
      return false;
  }
  // Any short read in the cases above ends here, including a failed PLP read, so a truncated value
  // never fills text or number.
  if (!c.ok()) return false;
  if (prm.is_null) return true;
  prm.raw = raw;
  if (is_nchar_type(t)) {
    prm.is_text = true;
    prm.text = utf16le_to_utf8(raw);
  } else if (is_char_type(t)) {
    prm.is_text = true;
    prm.text = raw;
  } else if (is_integer_type(t)) {
    int64_t v = 0;
    // Little-endian bytes are assembled, then sign-extended for signed types shorter than eight
    // bytes. An Int2 of FE FF gives 65534, minus 1 << 16, which is -2, while an Int1 of FF stays
    // 255.
    for (size_t b = 0; b < raw.size() && b < 8; ++b) v |= int64_t(uint8_t(raw[b])) << (8 * b);
    bool is_unsigned = t == kTypeInt1 || t == kTypeBitN;
    if (raw.size() < 8 && !raw.empty() && (uint8_t(raw.back()) & 0x80) && !is_unsigned)
      v -= int64_t(1) << (8 * raw.size());
    prm.number = v;
  }
  return true;
}

}  // namespace

// Without TDS 7.2 there are no headers, and the body starts at 0. Otherwise the first DWORD is the
// whole block's length, including itself, and that length is the returned offset: a 22-byte block
// holding one 18-byte header returns 22.
std::optional<size_t> skip_all_headers(const std::string& payload, bool tds72) {
  if (!tds72) return 0;
  WireReader r(payload);
  uint32_t total = r.le32();
  if (!r.ok() || total < 4 || total > payload.size()) return std::nullopt;
  // Each header: DWORD length (including itself), USHORT type, data.
  WireReader h(reinterpret_cast<const uint8_t*>(payload.data()), total, 4);
  while (!h.at_end()) {
    size_t start = h.pos();
    uint32_t len = h.le32();
    h.le16();
    // Each header's length includes its own six fixed bytes. So a length below 6 is inconsistent,
    // and a length of 0 would keep the loop from advancing.
    if (!h.ok() || len < 6) return std::nullopt;
    h.seek(start + len);
    if (!h.ok()) return std::nullopt;
  }
  return size_t(total);
}

// A name length of 0xFFFF means the procedure is given by a two-byte id. Parameters are read until
// the payload ends or a byte starting another call of the batch appears; those later calls are
// left unread.
std::optional<RpcCall> parse_rpc(const std::string& payload, size_t offset, std::string* why, bool collations) {
  WireReader c(payload, offset);
  RpcCall call;
  uint16_t name_len = c.le16();
  if (name_len == 0xFFFF) {
    call.proc_id = c.le16();
  } else {
    call.proc_name = utf16le_to_utf8(c.bytes(size_t(name_len) * 2));
  }
  c.le16();  // option flags
  if (!c.ok()) {
    if (why) *why = "truncated procedure header";
    return std::nullopt;
  }
  while (!c.at_end()) {
    uint8_t b = c.peek();
    if (b == 0x80 || b == 0xFF || b == 0xFE) break;  // next call of a batch: not used here
    RpcParam prm;
    if (!read_param(c, prm, why, collations)) {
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
    case 1:
      return "sp_cursor";
    case 2:
      return "sp_cursoropen";
    case 3:
      return "sp_cursorprepare";
    case 4:
      return "sp_cursorexecute";
    case 5:
      return "sp_cursorprepexec";
    case 6:
      return "sp_cursorunprepare";
    case 7:
      return "sp_cursorfetch";
    case 8:
      return "sp_cursoroption";
    case 9:
      return "sp_cursorclose";
    case kSpExecuteSql:
      return "sp_executesql";
    case kSpPrepare:
      return "sp_prepare";
    case kSpExecute:
      return "sp_execute";
    case kSpPrepExec:
      return "sp_prepexec";
    case 14:
      return "sp_prepexecrpc";
    case kSpUnprepare:
      return "sp_unprepare";
    default:
      return "proc " + std::to_string(call.proc_id);
  }
}

// Names are compared upper-cased after dropping a leading "DBO." and then a leading "SYS.". So
// "sys.sp_executesql" gives kSpExecuteSql, while "sys.dbo.sp_prepare" keeps its "DBO." and gives
// 0, the value for any procedure not listed.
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
