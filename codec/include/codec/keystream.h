// The password keystream: a register seeded with the CRC-32 of the password and replaced after
// every byte by the CRC-32 of its own four bytes; each keystream byte is the XOR of the
// register's four bytes. XOR enciphers and deciphers alike.
#pragma once

#include <cstdint>
#include <span>

#include "codec/codec_state.h"

namespace quil {

// The standard CRC-32 (reflected 0xEDB88320, preset and final complement) of bytes.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);
// key_register = CRC-32 of the first key_length bytes of key_text.
void crc32_key(CodecState& state);
// Seeds the keystream with the CRC-32 of the password (a NUL-terminated string, 4-29 chars).
void set_password(CodecState& state, const char* password);
// XORs all 48 bytes of raw_block with the keystream and advances key_register 48 steps.
void apply_keystream(CodecState& state);

}  // namespace quil
