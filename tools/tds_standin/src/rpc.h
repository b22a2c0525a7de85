// Request bodies: ALL_HEADERS and RPC calls.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// Offset of the request body after ALL_HEADERS (TDS 7.2+), or nullopt when
// the headers are inconsistent with the payload.
std::optional<size_t> skip_all_headers(const std::string& payload, bool tds72);

struct RpcParam {
  std::string name;
  uint8_t status = 0;
  uint8_t type = 0;
  bool is_null = true;
  bool is_text = false;
  int64_t number = 0;
  std::string text;  // UTF-8 for character types
  std::string raw;   // the value bytes as sent
};

struct RpcCall {
  uint16_t proc_id = 0;   // 0 when called by name
  std::string proc_name;  // set when called by name
  std::vector<RpcParam> params;
};

// Well-known procedure ids.
enum ProcId : uint16_t {
  kSpExecuteSql = 10,
  kSpPrepare = 11,
  kSpExecute = 12,
  kSpPrepExec = 13,
  kSpUnprepare = 15,
};

// collations: the client speaks TDS 7.1 or later, whose character types
// carry five collation bytes.
std::optional<RpcCall> parse_rpc(const std::string& payload, size_t offset, std::string* why, bool collations = true);
std::string proc_display_name(const RpcCall& call);
// Id of a call made by name, when the name is one of the procedures above.
uint16_t proc_id_of(const RpcCall& call);

}  // namespace standin
