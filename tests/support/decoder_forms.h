// Runs a check with the vector forms of the alphabet test and the decoder off and, where the
// processor has them, on.
#pragma once

#include <gtest/gtest.h>

#include "codec/codec.h"

namespace quil::test {

template <typename Check>
void with_each_decoder_form(Check check) {
  for (bool vector : {false, true}) {
    SCOPED_TRACE(vector ? "vector form" : "plain form");
    const bool before = use_vector_decoding(vector);
    check();
    use_vector_decoding(before);
  }
}

}  // namespace quil::test
