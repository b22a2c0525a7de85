// Numbers of the TDS protocol shared by the packet reader, the request
// parsers, the token writer and the session.
#pragma once
#include <cstdint>

namespace standin {

// Packet types (the first header byte).
enum PacketType : uint8_t {
  kSqlBatch = 1,
  kRpc = 3,
  kReply = 4,
  kAttention = 6,
  kBulk = 7,
  kTransMgr = 14,
  kLogin7 = 16,
  kSspi = 17,
  kPrelogin = 18,
};

// LOGIN7 TDSVersion values as the client sends them.
enum TdsVersion : uint32_t {
  kTds70 = 0x70000000,
  kTds71 = 0x71000001,
  kTds71Rev0 = 0x07010000,
  kTds72 = 0x72090002,
  kTds73A = 0x730A0003,
  kTds73B = 0x730B0003,
  kTds74 = 0x74000004,
};
// 7.1 brought collations on character types; 7.2 ALL_HEADERS, 8-byte row
// counts, 4-byte user types and line numbers.
// Both take the version the server answered with (never kTds71Rev0).
inline bool has_collations(uint32_t tds_version) { return tds_version >= kTds71; }
inline bool is_tds72(uint32_t tds_version) { return tds_version >= kTds72; }

// Reply tokens.
enum Token : uint8_t {
  kTokReturnStatus = 0x79,
  kTokColMetadata = 0x81,
  kTokError = 0xAA,
  kTokInfo = 0xAB,
  kTokReturnValue = 0xAC,
  kTokLoginAck = 0xAD,
  kTokFeatureExtAck = 0xAE,
  kTokRow = 0xD1,
  kTokEnvChange = 0xE3,
  kTokDone = 0xFD,
  kTokDoneProc = 0xFE,
  kTokDoneInProc = 0xFF,
};

// DONE, DONEPROC and DONEINPROC status bits.
enum DoneStatus : uint16_t {
  kDoneFinal = 0x00,
  kDoneMore = 0x01,
  kDoneError = 0x02,
  kDoneCount = 0x10,
  kDoneAttn = 0x20,
  kDoneSrvError = 0x100,
};

// ENVCHANGE types.
enum EnvChange : uint8_t {
  kEnvDatabase = 1,
  kEnvLanguage = 2,
  kEnvPacketSize = 4,
  kEnvCollation = 7,
};

// Data types of TYPE_INFO, as they appear in RPC parameters and column
// metadata.
enum DataType : uint8_t {
  kTypeNull = 0x1F,
  kTypeImage = 0x22,
  kTypeText = 0x23,
  kTypeGuid = 0x24,
  kTypeIntN = 0x26,
  kTypeVarChar = 0x27,  // pre-7 form
  kTypeDateN = 0x28,
  kTypeTimeN = 0x29,
  kTypeDateTime2N = 0x2A,
  kTypeDateTimeOffsetN = 0x2B,
  kTypeChar = 0x2F,  // pre-7 form
  kTypeInt1 = 0x30,
  kTypeBit = 0x32,
  kTypeInt2 = 0x34,
  kTypeInt4 = 0x38,
  kTypeDateTime4 = 0x3A,
  kTypeFlt4 = 0x3B,
  kTypeMoney = 0x3C,
  kTypeDateTime = 0x3D,
  kTypeFlt8 = 0x3E,
  kTypeNText = 0x63,
  kTypeBitN = 0x68,
  kTypeDecimalN = 0x6A,
  kTypeNumericN = 0x6C,
  kTypeFltN = 0x6D,
  kTypeMoneyN = 0x6E,
  kTypeDateTimeN = 0x6F,
  kTypeMoney4 = 0x7A,
  kTypeInt8 = 0x7F,
  kTypeBigVarBinary = 0xA5,
  kTypeBigVarChar = 0xA7,
  kTypeBigBinary = 0xAD,
  kTypeBigChar = 0xAF,
  kTypeNVarChar = 0xE7,
  kTypeNChar = 0xEF,
};

}  // namespace standin
