// The line codec: 48-byte blocks to 64-character lines and back, the safe alphabet, the password
// keystream and the running line numbers. No I/O: everything works on CodecState and on spans.
// This header only gathers the codec's parts, one header each.
#pragma once

#include "codec/alphabet.h"
#include "codec/codec_state.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/keystream.h"
#include "codec/password_rules.h"
